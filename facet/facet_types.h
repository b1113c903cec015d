// Plain records that cross the render interface: descriptions of objects to
// create, command arguments and what devices report about themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "facet_enums.h"

// Declared at global scope on purpose: inside the namespace it would name a different type,
// facet::SDL_Window. A pointer is all that is needed, so SDL's headers stay out of this one.
struct SDL_Window;

namespace facet {

// Declarations are enough because the records below refer to these objects by raw pointer. The
// records own none of them, so an object must outlive the use of a description that names it.
class RenderBuffer;
class RenderTexture;
class RenderTextureView;
class RenderSampler;
class RenderShader;
class RenderPipelineLayout;

// The native window a swap chain presents into.
using RenderWindow = SDL_Window*;

// A ray-tracing pipeline's shader group index.
using RenderPipelineProgram = uint32_t;
// What getProgram answers for a name the pipeline has no program under; no
// pipeline has a group at this index, so a binding table refuses it.
constexpr RenderPipelineProgram RenderPipelineProgramUnknown = 0xFFFFFFFF;

struct RenderInterfaceCapabilities {
  RenderShaderFormat shaderFormat = RenderShaderFormat::UNKNOWN;
};

// Everything starts as false or zero, so a feature that a back end does not fill in reads as
// unsupported.
struct RenderDeviceCapabilities {
  bool geometryShader = false;
  bool raytracing = false;
  bool raytracingStateUpdate = false;
  bool sampleLocations = false;
  bool resolveModes = false;
  bool descriptorIndexing = false;
  bool scalarBlockLayout = false;
  bool bufferDeviceAddress = false;
  bool samplerMirrorClampToEdge = false;
  bool presentWait = false;
  bool displayTiming = false;
  uint64_t maxTextureSize = 0;
  bool preferHDR = false;
  bool triangleFan = false;
  bool dynamicDepthBias = false;
  bool uma = false;
  bool cacheCoherentUMA = false;
};

struct RenderDeviceDescription {
  std::string name = "Unknown";
  RenderDeviceType type = RenderDeviceType::UNKNOWN;
  uint32_t vendor = 0;
  uint64_t driverVersion = 0;
  uint64_t dedicatedVideoMemory = 0;
};

// Resources.

struct RenderBufferDesc {
  uint64_t size = 0;
  RenderHeapType heapType = RenderHeapType::UNKNOWN;
  uint32_t flags = RenderBufferFlag::NONE;
  bool committed = false;
};

// Offsets from the pixel centre in sixteenths of a pixel, -8 to 7.
struct RenderSampleLocation {
  // For example -8 is half a pixel left of the centre and 7 is 7/16 (0.4375) right of it; the
  // default 0, 0 is the centre itself.
  int8_t x = 0;
  int8_t y = 0;
};

constexpr uint32_t RenderMaxSampleLocations = 16;

struct RenderMultisampling {
  uint32_t sampleCount = 1;
  RenderSampleLocation sampleLocations[RenderMaxSampleLocations] = {};
  bool sampleLocationsEnabled = false;
};

struct RenderColor {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 0.0f;
};

struct RenderClearValue {
  RenderFormat format = RenderFormat::UNKNOWN;
  // The colour and the depth-stencil pair share storage, and color.r and depth both start at its
  // first byte: setting depth to 1 overwrites the red value. Fill in only the member that suits
  // the format.
  union {
    RenderColor color;
    struct {
      float depth;
      uint8_t stencil;
    };
  };

  // Needed because RenderColor has member initialisers, which leaves the anonymous union without a
  // usable default constructor. It makes color the active member, with all four channels zero.
  RenderClearValue() : color() {}
};

struct RenderTextureDesc {
  RenderTextureDimension dimension = RenderTextureDimension::UNKNOWN;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;
  uint32_t mipLevels = 0;
  uint32_t arraySize = 0;
  RenderMultisampling multisampling;
  RenderFormat format = RenderFormat::UNKNOWN;
  RenderTextureArrangement textureArrangement = RenderTextureArrangement::UNKNOWN;
  // Only the address is held, so the clear value must stay alive until the description has been
  // used.
  const RenderClearValue* optimizedClearValue = nullptr;
  uint32_t flags = RenderTextureFlag::NONE;
  bool committed = false;
};

struct RenderComponentMapping {
  RenderSwizzle r = RenderSwizzle::IDENTITY;
  RenderSwizzle g = RenderSwizzle::IDENTITY;
  RenderSwizzle b = RenderSwizzle::IDENTITY;
  RenderSwizzle a = RenderSwizzle::IDENTITY;
};

struct RenderTextureViewDesc {
  RenderFormat format = RenderFormat::UNKNOWN;
  RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
  uint32_t mipLevels = 0;
  uint32_t mipSlice = 0;
  uint32_t arraySize = 0;
  uint32_t arrayIndex = 0;
  RenderComponentMapping componentMapping;
};

struct RenderSamplerDesc {
  RenderFilter minFilter = RenderFilter::LINEAR;
  RenderFilter magFilter = RenderFilter::LINEAR;
  RenderMipmapMode mipmapMode = RenderMipmapMode::LINEAR;
  RenderTextureAddressMode addressU = RenderTextureAddressMode::WRAP;
  RenderTextureAddressMode addressV = RenderTextureAddressMode::WRAP;
  RenderTextureAddressMode addressW = RenderTextureAddressMode::WRAP;
  float mipLODBias = 0.0f;
  uint32_t maxAnisotropy = 16;
  bool anisotropyEnabled = false;
  RenderComparisonFunction comparisonFunc = RenderComparisonFunction::LESS_EQUAL;
  bool comparisonEnabled = false;
  RenderBorderColor borderColor = RenderBorderColor::OPAQUE_BLACK;
  float minLOD = 0.0f;
  // Far above any real mip chain (a 16384-texel texture has 15 levels), so by default the upper
  // end does not clamp. It is also Vulkan's value for no clamping.
  float maxLOD = 1000.0f;
  uint32_t shaderVisibility = RenderShaderStageFlag::NONE;
};

struct RenderPoolDesc {
  // Unlike RenderBufferDesc, whose heap type starts as UNKNOWN and has to be chosen, a pool starts
  // out as a DEFAULT heap.
  RenderHeapType heapType = RenderHeapType::DEFAULT;
  uint32_t minBlockCount = 0;
  uint32_t maxBlockCount = 0;
  bool useLinearAlgorithm = false;
  bool allowOnlyBuffers = false;
};

struct RenderRange {
  uint64_t begin = 0;
  uint64_t end = 0;
};

struct RenderBufferReference {
  const RenderBuffer* ref = nullptr;
  uint64_t offset = 0;

  // Declared because the constructor below suppresses the implicit one, and the views and
  // ray-tracing records hold references as default-initialised members.
  RenderBufferReference() = default;
  // Deliberately usable as an implicit conversion: a bare buffer pointer becomes a reference at
  // offset 0. In ref(ref) the outer name is the member and the inner one the parameter.
  RenderBufferReference(const RenderBuffer* ref, uint64_t offset = 0) : ref(ref), offset(offset) {}
};

struct RenderAccelerationStructureDesc {
  RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
  RenderBufferReference buffer;
  uint64_t size = 0;
};

struct RenderBufferStructuredView {
  uint32_t structureByteStride = 0;
  // Counted in elements, not bytes: with a stride of 16, firstElement 4 starts at byte 64.
  uint32_t firstElement = 0;
};

struct RenderVertexBufferView {
  RenderBufferReference buffer;
  // Only 32 bits wide although the buffer offset has 64, so a view can begin anywhere in a large
  // buffer but must span less than 4 GiB.
  uint32_t size = 0;
};

struct RenderIndexBufferView {
  RenderBufferReference buffer;
  uint32_t size = 0;
  RenderFormat format = RenderFormat::UNKNOWN;
};

struct RenderInputSlot {
  uint32_t index = 0;
  uint32_t stride = 0;
  RenderInputSlotClassification classification = RenderInputSlotClassification::PER_VERTEX_DATA;
};

// One vertex attribute. D3D12 matches it to the shader by semantic name and index, Vulkan by
// location, so a description for both must fill in all three. The stride comes from the slot: at
// byte offset 12 in a slot of stride 32, vertex 2 is read from 2 * 32 + 12 = 76.
struct RenderInputElement {
  const char* semanticName = nullptr;
  uint32_t semanticIndex = 0;
  uint32_t location = 0;
  RenderFormat format = RenderFormat::UNKNOWN;
  uint32_t slotIndex = 0;
  uint32_t alignedByteOffset = 0;
};

// Command arguments.

struct RenderViewport {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  float minDepth = 0.0f;
  float maxDepth = 1.0f;
};

// Right and bottom are exclusive.
struct RenderRect {
  int32_t left = 0;
  int32_t top = 0;
  // So the width is right - left: 10 to 30 covers the 20 columns 10 to 29, and a default rectangle
  // is empty.
  int32_t right = 0;
  int32_t bottom = 0;
};

// Right, bottom and back are exclusive.
struct RenderBox {
  int32_t left = 0;
  int32_t top = 0;
  int32_t front = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  // Starts at 0, which makes the box empty. Even for a 2D region back must be front + 1.
  int32_t back = 0;
};

struct RenderBufferBarrier {
  RenderBuffer* buffer = nullptr;
  uint32_t accessBits = RenderBufferAccess::NONE;
};

struct RenderTextureBarrier {
  RenderTexture* texture = nullptr;
  // Only one layout is given. The layout being left, which D3D12 and Vulkan transitions also need,
  // is not in this record.
  RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
};

struct RenderTextureCopyLocation {
  const RenderTexture* texture = nullptr;
  const RenderBuffer* buffer = nullptr;
  RenderTextureCopyType type = RenderTextureCopyType::UNKNOWN;
  // The type field must agree with the member filled in: subresource for SUBRESOURCE,
  // placedFootprint for PLACED_FOOTPRINT. They overlap, so writing subresource.index changes
  // placedFootprint.format.
  union {
    struct {
      uint32_t index;
      uint32_t arrayIndex;
    } subresource;
    struct {
      RenderFormat format;
      uint32_t width;
      uint32_t height;
      uint32_t depth;
      uint32_t rowWidth;
      uint64_t offset;
    } placedFootprint;
  };

  // Zeroes the larger member; without this the union would start with indeterminate values.
  RenderTextureCopyLocation() : placedFootprint() {}
};

// Pipelines.

struct RenderDescriptorRange {
  RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
  uint32_t count = 0;
  uint32_t binding = 0;
  // Null for an ordinary range; otherwise an array of count sampler pointers.
  // RenderPipelineLayoutBuilder::addDescriptorSet tests for null and copies exactly count entries,
  // so a count larger than the array reads past its end.
  const RenderSampler* const* immutableSampler = nullptr;
};

struct RenderDescriptorSetDesc {
  // Borrowed, not owned. The layout builder copies the ranges of all sets into one array and its
  // end points each set's copy at its own part: after sets of 2 and 3 ranges, the sets start at
  // entries 0 and 2.
  const RenderDescriptorRange* descriptorRanges = nullptr;
  uint32_t descriptorRangesCount = 0;
  bool lastRangeIsBoundless = false;
  uint32_t boundlessRangeSize = 0;
};

struct RenderPushConstantRange {
  uint32_t binding = 0;
  uint32_t set = 0;
  // RenderPipelineLayoutBuilder::addPushConstant stores 0 here; a different offset means filling
  // in the record directly.
  uint32_t offset = 0;
  uint32_t size = 0;
  // Bits combined with OR: VERTEX | PIXEL is 0x5. The default names no stage.
  uint32_t stageFlags = RenderShaderStageFlag::NONE;
};

struct RenderRootDescriptorDesc {
  uint32_t shaderRegister = 0;
  uint32_t registerSpace = 0;
  RenderRootDescriptorType type = RenderRootDescriptorType::UNKNOWN;
};

// Three borrowed arrays, each with its count. While the layout builder is open the counts already
// grow but the pointers are still null; end sets them together and leaves null for an empty array.
struct RenderPipelineLayoutDesc {
  const RenderPushConstantRange* pushConstantRanges = nullptr;
  uint32_t pushConstantRangesCount = 0;
  const RenderDescriptorSetDesc* descriptorSetDescs = nullptr;
  uint32_t descriptorSetDescsCount = 0;
  const RenderRootDescriptorDesc* rootDescriptorDescs = nullptr;
  uint32_t rootDescriptorDescsCount = 0;
  bool isLocal = false;
  bool allowInputLayout = false;
};

struct RenderSpecConstant {
  uint32_t index = 0;
  // Raw 32 bits, whatever the shader's type: a float constant of 1.0 is passed as 0x3F800000.
  uint32_t value = 0;
};

struct RenderComputePipelineDesc {
  const RenderPipelineLayout* pipelineLayout = nullptr;
  const RenderShader* computeShader = nullptr;
  const RenderSpecConstant* specConstants = nullptr;
  uint32_t specConstantsCount = 0;
};

namespace RenderColorWriteEnable {
enum Bits : uint8_t {
  RED = 0x1,
  GREEN = 0x2,
  BLUE = 0x4,
  ALPHA = 0x8,
  // The four channel bits together; writing colour but keeping the stored alpha would be RED |
  // GREEN | BLUE, 0x7.
  ALL = 0xF,
};
}  // namespace RenderColorWriteEnable

// The default factors give source * 1 + destination * 0, which is the source unchanged, so
// enabling blending alone does not alter the result. Ordinary transparency needs SRC_ALPHA and
// INV_SRC_ALPHA.
struct RenderBlendDesc {
  bool blendEnabled = false;
  RenderBlend srcBlend = RenderBlend::ONE;
  RenderBlend dstBlend = RenderBlend::ZERO;
  RenderBlendOperation blendOp = RenderBlendOperation::ADD;
  RenderBlend srcBlendAlpha = RenderBlend::ONE;
  RenderBlend dstBlendAlpha = RenderBlend::ZERO;
  RenderBlendOperation blendOpAlpha = RenderBlendOperation::ADD;
  uint8_t renderTargetWriteMask = RenderColorWriteEnable::ALL;
};

// Sizes the per-target arrays in RenderGraphicsPipelineDesc, so renderTargetCount must not exceed
// it.
constexpr uint32_t RenderMaxRenderTargets = 8;

struct RenderStencilFaceDesc {
  // The pass operation comes first, unlike in D3D12 and Vulkan, whose structures begin with the
  // fail operation; take care with positional initialisers. With the defaults the test passes and
  // the stored value is kept.
  RenderStencilOp passOp = RenderStencilOp::KEEP;
  RenderStencilOp failOp = RenderStencilOp::KEEP;
  RenderStencilOp depthFailOp = RenderStencilOp::KEEP;
  RenderComparisonFunction function = RenderComparisonFunction::ALWAYS;
};

struct RenderGraphicsPipelineDesc {
  const RenderPipelineLayout* pipelineLayout = nullptr;
  const RenderShader* vertexShader = nullptr;
  const RenderShader* geometryShader = nullptr;
  const RenderShader* pixelShader = nullptr;
  RenderComparisonFunction depthFunction = RenderComparisonFunction::LESS;
  bool depthClipEnabled = true;
  int32_t depthBias = 0;
  float depthBiasClamp = 0.0f;
  float slopeScaledDepthBias = 0.0f;
  bool dynamicDepthBiasEnabled = false;
  bool depthEnabled = false;
  bool depthWriteEnabled = false;
  bool stencilEnabled = false;
  uint32_t stencilReadMask = 0xFF;
  uint32_t stencilWriteMask = 0xFF;
  uint32_t stencilReference = 0;
  RenderStencilFaceDesc stencilFrontFace;
  RenderStencilFaceDesc stencilBackFace;
  RenderMultisampling multisampling;
  bool alphaToCoverageEnabled = false;
  RenderPrimitiveTopology primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
  RenderCullMode cullMode = RenderCullMode::NONE;
  RenderFrontFace frontFace = RenderFrontFace::CLOCKWISE;
  // The empty braces give each entry the value 0, which is UNKNOWN. Entries from renderTargetCount
  // on are spare.
  RenderFormat renderTargetFormat[RenderMaxRenderTargets] = {};
  // Here the empty braces run RenderBlendDesc's own initialisers, so each target starts unblended
  // with all channels writable, not with a zero write mask.
  RenderBlendDesc renderTargetBlend[RenderMaxRenderTargets] = {};
  uint32_t renderTargetCount = 0;
  bool logicOpEnabled = false;
  RenderLogicOperation logicOp = RenderLogicOperation::NOOP;
  RenderFormat depthTargetFormat = RenderFormat::UNKNOWN;
  const RenderInputSlot* inputSlots = nullptr;
  uint32_t inputSlotsCount = 0;
  const RenderInputElement* inputElements = nullptr;
  uint32_t inputElementsCount = 0;
  const RenderSpecConstant* specConstants = nullptr;
  uint32_t specConstantsCount = 0;
};

struct RenderFramebufferDesc {
  const RenderTexture* const* colorAttachments = nullptr;
  const RenderTextureView* const* colorAttachmentViews = nullptr;
  // There is one count for both colour arrays, so whichever of them is supplied needs at least
  // this many entries.
  uint32_t colorAttachmentsCount = 0;
  const RenderTexture* depthAttachment = nullptr;
  const RenderTextureView* depthAttachmentView = nullptr;
  bool depthAttachmentReadOnly = false;
};

struct RenderSwapChainDesc {
  RenderWindow renderWindow = nullptr;
  RenderFormat format = RenderFormat::UNKNOWN;
  uint32_t textureCount = 0;
  bool copySourceEnabled = false;
  bool presentWaitEnabled = false;
  uint32_t maxFrameLatency = 0;
};

// Ray tracing.

struct RenderRaytracingPipelineLibrarySymbol {
  const char* importName = nullptr;
  RenderRaytracingPipelineLibrarySymbolType type = RenderRaytracingPipelineLibrarySymbolType::UNKNOWN;
  const char* exportName = nullptr;
  const RenderSpecConstant* specConstants = nullptr;
  uint32_t specConstantsCount = 0;
};

struct RenderRaytracingPipelineLibrary {
  const RenderShader* shader = nullptr;
  const RenderRaytracingPipelineLibrarySymbol* symbols = nullptr;
  uint32_t symbolsCount = 0;
};

struct RenderRaytracingPipelineHitGroup {
  const char* hitGroupName = nullptr;
  const char* closestHitName = nullptr;
  const char* anyHitName = nullptr;
  const char* intersectionName = nullptr;
};

struct RenderRaytracingPipelineDesc {
  const RenderRaytracingPipelineLibrary* libraries = nullptr;
  uint32_t librariesCount = 0;
  const RenderRaytracingPipelineHitGroup* hitGroups = nullptr;
  uint32_t hitGroupsCount = 0;
  const RenderPipelineLayout* pipelineLayout = nullptr;
  uint32_t maxPayloadSize = 0;
  uint32_t maxAttributeSize = 0;
  uint32_t maxRecursionDepth = 0;
  bool stateUpdateEnabled = false;
};

struct RenderBottomLevelASMesh {
  RenderBufferReference indexBuffer;
  RenderBufferReference vertexBuffer;
  RenderFormat indexFormat = RenderFormat::UNKNOWN;
  RenderFormat vertexFormat = RenderFormat::UNKNOWN;
  uint32_t indexCount = 0;
  uint32_t vertexCount = 0;
  uint32_t vertexStride = 0;
  bool isOpaque = false;
};

struct RenderTopLevelASInstance {
  RenderBufferReference bottomLevelAS;
  uint32_t instanceID = 0;
  // DXR and Vulkan skip an instance when its mask AND the ray's mask is 0, so with this default no
  // ray can hit it. Set 0xFF to make it visible to every nonzero ray mask.
  uint32_t instanceMask = 0;
  uint32_t instanceContributionToHitGroupIndex = 0;
  bool cullDisable = false;
  // Three rows of four, with the translation in the last column. The default is all zeros, not
  // identity, and would collapse the instance to a point; set [0][0], [1][1] and [2][2] to 1 for
  // no transformation.
  float transform[3][4] = {};
};

struct RenderBottomLevelASBuildInfo {
  uint32_t meshCount = 0;
  // The sum of primitiveCounts, which holds one count per mesh: a build
  // needs each mesh's own.
  uint32_t primitiveCount = 0;
  // For two meshes of 12 and 30 triangles this holds 12 and 30, meshCount is 2 and primitiveCount
  // is 42.
  std::vector<uint32_t> primitiveCounts;
  bool preferFastBuild = false;
  bool preferFastTrace = false;
  uint64_t scratchSize = 0;
  uint64_t accelerationStructureSize = 0;
  std::vector<uint8_t> buildData;
};

struct RenderTopLevelASBuildInfo {
  std::vector<uint8_t> instancesBufferData;
  uint32_t instanceCount = 0;
  bool preferFastBuild = false;
  bool preferFastTrace = false;
  uint64_t scratchSize = 0;
  uint64_t accelerationStructureSize = 0;
};

struct RenderShaderBindingGroup {
  // The same type as RenderPipelineProgram, so the results of getProgram can be listed directly;
  // check them for RenderPipelineProgramUnknown first.
  const uint32_t* pipelinePrograms = nullptr;
  uint32_t pipelineProgramsCount = 0;
};

struct RenderShaderBindingGroups {
  RenderShaderBindingGroup rayGen;
  RenderShaderBindingGroup miss;
  RenderShaderBindingGroup hitGroup;
  RenderShaderBindingGroup callable;
};

struct RenderShaderBindingGroupInfo {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t stride = 0;
  uint32_t startIndex = 0;
};

// Mirrors RenderShaderBindingGroups field for field, so a group added to one needs its counterpart
// in the other.
struct RenderShaderBindingGroupsInfo {
  RenderShaderBindingGroupInfo rayGen;
  RenderShaderBindingGroupInfo miss;
  RenderShaderBindingGroupInfo hitGroup;
  RenderShaderBindingGroupInfo callable;
};

struct RenderShaderBindingTableInfo {
  // The table's bytes, owned by this record, unlike the program lists in RenderShaderBindingGroup,
  // which are only borrowed.
  std::vector<uint8_t> tableBufferData;
  RenderShaderBindingGroupsInfo groups;
};

}  // namespace facet
