// Enumerations and flag bits that cross the render interface. Values are fixed:
// callers store them and both back ends convert them by number.
#pragma once

#include <cstdint>

namespace facet {

// Values 1 to 74 follow the order of the DXGI format list.
enum class RenderFormat : uint32_t {
  UNKNOWN = 0,
  R32G32B32A32_TYPELESS = 1,
  R32G32B32A32_FLOAT = 2,
  R32G32B32A32_UINT = 3,
  R32G32B32A32_SINT = 4,
  R32G32B32_TYPELESS = 5,
  R32G32B32_FLOAT = 6,
  R32G32B32_UINT = 7,
  R32G32B32_SINT = 8,
  R16G16B16A16_TYPELESS = 9,
  R16G16B16A16_FLOAT = 10,
  R16G16B16A16_UNORM = 11,
  R16G16B16A16_UINT = 12,
  R16G16B16A16_SNORM = 13,
  R16G16B16A16_SINT = 14,
  R32G32_TYPELESS = 15,
  R32G32_FLOAT = 16,
  R32G32_UINT = 17,
  R32G32_SINT = 18,
  // The numbers equal DXGI's own only up to 18. From here on they differ: R8G8B8A8_UNORM is 20
  // here but 28 in DXGI, so a plain cast does not convert a format.
  R8G8B8A8_TYPELESS = 19,
  R8G8B8A8_UNORM = 20,
  R8G8B8A8_UINT = 21,
  R8G8B8A8_SNORM = 22,
  R8G8B8A8_SINT = 23,
  B8G8R8A8_UNORM = 24,
  R16G16_TYPELESS = 25,
  R16G16_FLOAT = 26,
  R16G16_UNORM = 27,
  R16G16_UINT = 28,
  R16G16_SNORM = 29,
  R16G16_SINT = 30,
  R32_TYPELESS = 31,
  D32_FLOAT = 32,
  D32_FLOAT_S8_UINT = 33,
  R32_FLOAT = 34,
  R32_UINT = 35,
  R32_SINT = 36,
  R8G8_TYPELESS = 37,
  R8G8_UNORM = 38,
  R8G8_UINT = 39,
  R8G8_SNORM = 40,
  R8G8_SINT = 41,
  R16_TYPELESS = 42,
  R16_FLOAT = 43,
  D16_UNORM = 44,
  R16_UNORM = 45,
  R16_UINT = 46,
  R16_SNORM = 47,
  R16_SINT = 48,
  R8_TYPELESS = 49,
  R8_UNORM = 50,
  R8_UINT = 51,
  R8_SNORM = 52,
  R8_SINT = 53,
  BC1_TYPELESS = 54,
  BC1_UNORM = 55,
  BC1_UNORM_SRGB = 56,
  BC2_TYPELESS = 57,
  BC2_UNORM = 58,
  BC2_UNORM_SRGB = 59,
  BC3_TYPELESS = 60,
  BC3_UNORM = 61,
  BC3_UNORM_SRGB = 62,
  BC4_TYPELESS = 63,
  BC4_UNORM = 64,
  BC4_SNORM = 65,
  BC5_TYPELESS = 66,
  BC5_UNORM = 67,
  BC5_SNORM = 68,
  BC6H_TYPELESS = 69,
  BC6H_UF16 = 70,
  BC6H_SF16 = 71,
  BC7_TYPELESS = 72,
  BC7_UNORM = 73,
  BC7_UNORM_SRGB = 74,
};

// One past the highest value (BC7_UNORM_SRGB is 74), so an array of this length can be indexed by
// every format, UNKNOWN included. Raise it when a format is appended.
constexpr uint32_t RenderFormatCount = 75;

// Formats stored as 4x4 texel blocks.
constexpr bool RenderFormatIsBlockCompressed(RenderFormat format) {
  // A range test that works because the BC formats hold the unbroken run 54 to 74: BC4_UNORM (64)
  // passes, R8_SINT (53) does not. A block format numbered outside the run would be missed.
  return uint32_t(format) >= uint32_t(RenderFormat::BC1_TYPELESS) &&
         uint32_t(format) <= uint32_t(RenderFormat::BC7_UNORM_SRGB);
}

// The depth formats are compared one by one because their values 32, 33 and 44 have colour formats
// between them. Typeless formats answer false, even R32_TYPELESS, which D3D12 allows under a depth
// view; ask with the view's format instead.
constexpr bool RenderFormatIsDepth(RenderFormat format) {
  return format == RenderFormat::D32_FLOAT || format == RenderFormat::D32_FLOAT_S8_UINT ||
         format == RenderFormat::D16_UNORM;
}

// Exclusive states, not bits. Combining two with OR names a third: SHADER_READ | DEPTH_WRITE is 2
// | 4 = 6, which is COPY_SOURCE.
enum class RenderTextureLayout : uint32_t {
  UNKNOWN = 0,
  GENERAL = 1,
  SHADER_READ = 2,
  COLOR_WRITE = 3,
  DEPTH_WRITE = 4,
  DEPTH_READ = 5,
  COPY_SOURCE = 6,
  COPY_DEST = 7,
  RESOLVE_SOURCE = 8,
  RESOLVE_DEST = 9,
  PRESENT = 10,
};

// Not D3D12's numbering, where direct lists are 0 and 1 means a bundle, so DIRECT must be mapped
// rather than cast.
enum class RenderCommandListType : uint32_t {
  UNKNOWN = 0,
  DIRECT = 1,
  COMPUTE = 2,
  COPY = 3,
};

enum class RenderDescriptorRangeType : uint32_t {
  UNKNOWN = 0,
  CONSTANT_BUFFER = 1,
  FORMATTED_BUFFER = 2,
  READ_WRITE_FORMATTED_BUFFER = 3,
  TEXTURE = 4,
  READ_WRITE_TEXTURE = 5,
  SAMPLER = 6,
  STRUCTURED_BUFFER = 7,
  READ_WRITE_STRUCTURED_BUFFER = 8,
  BYTE_ADDRESS_BUFFER = 9,
  READ_WRITE_BYTE_ADDRESS_BUFFER = 10,
  ACCELERATION_STRUCTURE = 11,
};

enum class RenderShaderFormat : uint32_t {
  UNKNOWN = 0,
  DXIL = 1,
  SPIRV = 2,
};

enum class RenderDeviceType : uint32_t {
  UNKNOWN = 0,
  INTEGRATED = 1,
  DISCRETE = 2,
  VIRTUAL = 3,
  CPU = 4,
};

enum class RenderHeapType : uint32_t {
  UNKNOWN = 0,
  DEFAULT = 1,
  UPLOAD = 2,
  READBACK = 3,
  // D3D12 uses 4 for custom heaps and 5 for GPU upload heaps, so this value needs mapping although
  // the three before it agree.
  GPU_UPLOAD = 4,
};

namespace RenderBufferFlag {
// A plain enum inside a namespace, so the bits convert to uint32_t without a cast and can be
// combined in a flags field: VERTEX | INDEX is 0x3. A new flag must take an unused power of two.
enum Bits : uint32_t {
  NONE = 0x0,
  VERTEX = 0x1,
  INDEX = 0x2,
  STORAGE = 0x4,
  CONSTANT = 0x8,
  FORMATTED = 0x10,
  ACCELERATION_STRUCTURE = 0x20,
  ACCELERATION_STRUCTURE_INPUT = 0x40,
  UNORDERED_ACCESS = 0x80,
  SHADER_BINDING_TABLE = 0x100,
  D3D12_UNORDERED_ACCESS = 0x200,
};
}  // namespace RenderBufferFlag

namespace RenderTextureFlag {
enum Bits : uint32_t {
  NONE = 0x0,
  RENDER_TARGET = 0x1,
  DEPTH_TARGET = 0x2,
  STORAGE = 0x4,
  UNORDERED_ACCESS = 0x8,
  // Vulkan wants cube use declared when the image is created, so this cannot be left until a cube
  // view is made.
  CUBE = 0x10,
};
}  // namespace RenderTextureFlag

enum class RenderTextureDimension : uint32_t {
  UNKNOWN = 0,
  TEXTURE_1D = 1,
  TEXTURE_2D = 2,
  TEXTURE_3D = 3,
};

enum class RenderTextureViewDimension : uint32_t {
  UNKNOWN = 0,
  TEXTURE_1D = 1,
  TEXTURE_2D = 2,
  TEXTURE_3D = 3,
  // Exists for views only: a cube's storage is a 2D texture with six array layers per cube, which
  // is why RenderTextureDimension has no such value.
  TEXTURE_CUBE = 4,
};

enum class RenderTextureArrangement : uint32_t {
  UNKNOWN = 0,
  ROW_MAJOR = 1,
};

// Byte-sized: four of them make a view's component mapping.
enum class RenderSwizzle : uint8_t {
  // Keeps the channel of the slot it stands in, so it differs from R: in the g slot IDENTITY
  // yields green, while R yields red. Being zero, it makes a zeroed mapping a pass-through.
  IDENTITY = 0,
  ZERO = 1,
  ONE = 2,
  R = 3,
  G = 4,
  B = 5,
  A = 6,
};

enum class RenderFilter : uint32_t {
  UNKNOWN = 0,
  NEAREST = 1,
  LINEAR = 2,
};

enum class RenderMipmapMode : uint32_t {
  UNKNOWN = 0,
  NEAREST = 1,
  LINEAR = 2,
};

enum class RenderTextureAddressMode : uint32_t {
  UNKNOWN = 0,
  WRAP = 1,
  MIRROR = 2,
  CLAMP = 3,
  BORDER = 4,
  // Optional in Vulkan; RenderDeviceCapabilities reports samplerMirrorClampToEdge separately, so
  // check that before relying on this mode.
  MIRROR_ONCE = 5,
};

enum class RenderBorderColor : uint32_t {
  UNKNOWN = 0,
  TRANSPARENT_BLACK = 1,
  OPAQUE_BLACK = 2,
  OPAQUE_WHITE = 3,
};

// The values equal D3D12's; Vulkan's are one lower, since it starts with never at 0. In a depth
// test the incoming value is on the left: LESS passes 0.3 against a stored 0.5.
enum class RenderComparisonFunction : uint32_t {
  UNKNOWN = 0,
  NEVER = 1,
  LESS = 2,
  EQUAL = 3,
  LESS_EQUAL = 4,
  GREATER = 5,
  NOT_EQUAL = 6,
  GREATER_EQUAL = 7,
  ALWAYS = 8,
};

enum class RenderPrimitiveTopology : uint32_t {
  UNKNOWN = 0,
  POINT_LIST = 1,
  LINE_LIST = 2,
  LINE_STRIP = 3,
  TRIANGLE_LIST = 4,
  TRIANGLE_STRIP = 5,
  // Not available on every device; see triangleFan in RenderDeviceCapabilities.
  TRIANGLE_FAN = 6,
};

enum class RenderCullMode : uint32_t {
  UNKNOWN = 0,
  NONE = 1,
  FRONT = 2,
  BACK = 3,
};

enum class RenderFrontFace : uint32_t {
  UNKNOWN = 0,
  CLOCKWISE = 1,
  COUNTER_CLOCKWISE = 2,
};

enum class RenderInputSlotClassification : uint32_t {
  UNKNOWN = 0,
  PER_VERTEX_DATA = 1,
  PER_INSTANCE_DATA = 2,
};

enum class RenderBlend : uint32_t {
  UNKNOWN = 0,
  ZERO = 1,
  ONE = 2,
  SRC_COLOR = 3,
  INV_SRC_COLOR = 4,
  SRC_ALPHA = 5,
  INV_SRC_ALPHA = 6,
  DEST_ALPHA = 7,
  INV_DEST_ALPHA = 8,
  DEST_COLOR = 9,
  INV_DEST_COLOR = 10,
  SRC_ALPHA_SAT = 11,
  // The values equal D3D12's up to SRC_ALPHA_SAT at 11 and part here: the blend factor is 14
  // there, so the later factors need a table.
  BLEND_FACTOR = 12,
  INV_BLEND_FACTOR = 13,
  // The four SRC1 factors read the pixel shader's second colour output (dual-source blending), not
  // a second render target.
  SRC1_COLOR = 14,
  INV_SRC1_COLOR = 15,
  SRC1_ALPHA = 16,
  INV_SRC1_ALPHA = 17,
};

enum class RenderBlendOperation : uint32_t {
  UNKNOWN = 0,
  ADD = 1,
  // Source minus destination; REV_SUBTRACT swaps the operands. With weighted inputs 0.75 and 0.25
  // this gives 0.5, the other -0.5 before any clamping to the target format.
  SUBTRACT = 2,
  REV_SUBTRACT = 3,
  // MIN and MAX compare the unweighted source and destination; the blend factors are ignored.
  MIN = 4,
  MAX = 5,
};

enum class RenderLogicOperation : uint32_t {
  UNKNOWN = 0,
  CLEAR = 1,
  SET = 2,
  COPY = 3,
  COPY_INVERTED = 4,
  NOOP = 5,
  INVERT = 6,
  AND = 7,
  NAND = 8,
  OR = 9,
  NOR = 10,
  XOR = 11,
  EQUIV = 12,
  // REVERSE inverts the destination, INVERTED the source. For source 1100 and destination 1010,
  // AND_REVERSE gives 0100 and AND_INVERTED gives 0010.
  AND_REVERSE = 13,
  AND_INVERTED = 14,
  OR_REVERSE = 15,
  OR_INVERTED = 16,
};

enum class RenderStencilOp : uint32_t {
  UNKNOWN = 0,
  KEEP = 1,
  ZERO = 2,
  REPLACE = 3,
  // The CLAMP forms stop at the ends of the range and the WRAP forms go round: incrementing an
  // 8-bit 255 leaves 255 here but gives 0 with INCREMENT_AND_WRAP.
  INCREMENT_AND_CLAMP = 4,
  DECREMENT_AND_CLAMP = 5,
  INVERT = 6,
  INCREMENT_AND_WRAP = 7,
  DECREMENT_AND_WRAP = 8,
};

namespace RenderShaderStageFlag {
enum Bits : uint32_t {
  NONE = 0x0,
  VERTEX = 0x1,
  GEOMETRY = 0x2,
  PIXEL = 0x4,
  COMPUTE = 0x8,
  RAYGEN = 0x10,
  ANY_HIT = 0x20,
  CLOSEST_HIT = 0x40,
  MISS = 0x80,
  // Bit 0x100 has no name here, so code that walks the stages by doubling must allow for the gap
  // after MISS.
  CALLABLE = 0x200,
};
}  // namespace RenderShaderStageFlag

namespace RenderBarrierStage {
enum Bits : uint32_t {
  NONE = 0x0,
  GRAPHICS = 0x1,
  COMPUTE = 0x2,
  COPY = 0x4,
};
}  // namespace RenderBarrierStage

namespace RenderBufferAccess {
enum Bits : uint32_t {
  NONE = 0x0,
  READ = 0x1,
  WRITE = 0x2,
};
}  // namespace RenderBufferAccess

enum class RenderRootDescriptorType : uint32_t {
  UNKNOWN = 0,
  CONSTANT_BUFFER = 1,
  SHADER_RESOURCE = 2,
  UNORDERED_ACCESS = 3,
};

enum class RenderTextureCopyType : uint32_t {
  UNKNOWN = 0,
  SUBRESOURCE = 1,
  PLACED_FOOTPRINT = 2,
};

enum class RenderResolveMode : uint32_t {
  // There is no UNKNOWN in this enumeration, so a zeroed value already means MIN. D3D12 numbers
  // its minimum mode 1, so the two do not line up.
  MIN = 0,
  MAX = 1,
  AVERAGE = 2,
};

enum class RenderAccelerationStructureType : uint32_t {
  UNKNOWN = 0,
  TOP_LEVEL = 1,
  BOTTOM_LEVEL = 2,
};

enum class RenderRaytracingPipelineLibrarySymbolType : uint32_t {
  UNKNOWN = 0,
  RAYGEN = 1,
  MISS = 2,
  CLOSEST_HIT = 3,
  ANY_HIT = 4,
  INTERSECTION = 5,
  CALLABLE = 6,
};

}  // namespace facet
