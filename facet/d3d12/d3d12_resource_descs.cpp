// Buffer and texture descriptions, heap choice and view mapping.
#include "d3d12_resource_descs.h"

#include <algorithm>
#include <cstring>

#include "d3d12_formats.h"

namespace facet {

// Translates the render interface's buffer, texture, clear-value and swizzle descriptions into the
// D3D12 structures that resource and view creation take. Each function works from its arguments
// alone, with no shared state, so they can be called in any order. Buffers get a description, heap
// type and initial state together, because D3D12 ties the allowed state to the heap; textures get
// only a description. The two clamping helpers keep a view's mip and layer counts within its
// texture.
D3D12BufferPlacement bufferPlacement(const RenderBufferDesc& desc) {
  D3D12BufferPlacement placement;
  D3D12_RESOURCE_DESC& resource = placement.resourceDesc;
  resource.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  // Constant buffer views are sized in 256-byte steps, so a 100-byte constant buffer is made 256
  // bytes wide and a view of the rounded size still fits. Other buffers keep their exact size.
  resource.Width = (desc.flags & RenderBufferFlag::CONSTANT) ? alignUp(desc.size, 256) : desc.size;
  resource.Height = 1;
  resource.DepthOrArraySize = 1;
  resource.MipLevels = 1;
  resource.Format = DXGI_FORMAT_UNKNOWN;
  resource.SampleDesc.Count = 1;
  resource.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  // Acceleration structures are written by the GPU through unordered access, so D3D12 wants the
  // flag on their buffers too.
  constexpr uint32_t unorderedFlags = RenderBufferFlag::ACCELERATION_STRUCTURE | RenderBufferFlag::UNORDERED_ACCESS |
                                      RenderBufferFlag::D3D12_UNORDERED_ACCESS;
  resource.Flags = (desc.flags & unorderedFlags) ? D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS
                                                 : D3D12_RESOURCE_FLAG_NONE;

  switch (desc.heapType) {
    case RenderHeapType::UPLOAD:
      placement.heapType = D3D12_HEAP_TYPE_UPLOAD;
      // D3D12 demands exactly this state for resources on an upload heap, and COPY_DEST for those
      // on a readback heap.
      placement.initialState = D3D12_RESOURCE_STATE_GENERIC_READ;
      break;
    case RenderHeapType::READBACK:
      placement.heapType = D3D12_HEAP_TYPE_READBACK;
      placement.initialState = D3D12_RESOURCE_STATE_COPY_DEST;
      break;
    case RenderHeapType::GPU_UPLOAD:
      placement.heapType = D3D12_HEAP_TYPE_UPLOAD;
      placement.initialState = D3D12_RESOURCE_STATE_COMMON;
      break;
    default:
      placement.heapType = D3D12_HEAP_TYPE_DEFAULT;
      placement.initialState = D3D12_RESOURCE_STATE_COMMON;
      break;
  }
  // COMMON is zero, so on the default heap the OR leaves exactly the acceleration-structure state,
  // the one D3D12 requires such buffers to be created in.
  if (desc.flags & RenderBufferFlag::ACCELERATION_STRUCTURE) {
    placement.initialState =
        D3D12_RESOURCE_STATES(placement.initialState | D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE);
  }
  return placement;
}

// Must agree with the heap types bufferPlacement picks, or a buffer described there would not
// match the pool it is placed in.
D3D12_HEAP_TYPE poolHeapType(RenderHeapType heapType) {
  switch (heapType) {
    case RenderHeapType::UPLOAD:
    case RenderHeapType::GPU_UPLOAD:
      return D3D12_HEAP_TYPE_UPLOAD;
    case RenderHeapType::READBACK:
      return D3D12_HEAP_TYPE_READBACK;
    default:
      return D3D12_HEAP_TYPE_DEFAULT;
  }
}

D3D12_RESOURCE_DESC textureResourceDesc(const RenderTextureDesc& desc) {
  D3D12_RESOURCE_DESC resource = {};
  switch (desc.dimension) {
    case RenderTextureDimension::TEXTURE_1D:
      resource.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE1D;
      break;
    case RenderTextureDimension::TEXTURE_2D:
      resource.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
      break;
    case RenderTextureDimension::TEXTURE_3D:
      resource.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE3D;
      break;
    default:
      // An unrecognised dimension is passed on as UNKNOWN instead of being guessed.
      resource.Dimension = D3D12_RESOURCE_DIMENSION_UNKNOWN;
      break;
  }
  resource.Width = desc.width;
  resource.Height = desc.height;
  // The native field is shared: it is depth for 3D textures and layer count for the rest, so
  // arraySize is ignored for 3D and depth for the others. The field is 16 bits wide, and larger
  // values would be cut.
  resource.DepthOrArraySize =
      uint16_t(desc.dimension == RenderTextureDimension::TEXTURE_3D ? desc.depth : desc.arraySize);
  resource.MipLevels = uint16_t(desc.mipLevels);
  resource.Format = toDXGI(desc.format);
  resource.SampleDesc.Count = desc.multisampling.sampleCount;
  resource.SampleDesc.Quality = 0;
  // UNKNOWN lets the driver choose the texel arrangement; only an explicit row-major request fixes
  // it.
  resource.Layout = desc.textureArrangement == RenderTextureArrangement::ROW_MAJOR ? D3D12_TEXTURE_LAYOUT_ROW_MAJOR
                                                                                    : D3D12_TEXTURE_LAYOUT_UNKNOWN;
  // Gathered in a plain integer because the result of OR-ing enum values needs a cast back to the
  // enum type.
  uint32_t flags = D3D12_RESOURCE_FLAG_NONE;
  if (desc.flags & RenderTextureFlag::RENDER_TARGET) flags |= D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
  if (desc.flags & RenderTextureFlag::DEPTH_TARGET) flags |= D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
  if (desc.flags & RenderTextureFlag::UNORDERED_ACCESS) flags |= D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
  resource.Flags = D3D12_RESOURCE_FLAGS(flags);
  return resource;
}

D3D12_CLEAR_VALUE clearValueOf(const RenderClearValue& value) {
  D3D12_CLEAR_VALUE clear = {};
  clear.Format = toDXGI(value.format);
  static_assert(sizeof(clear.Color) == 16 && sizeof(value.color) == 16, "clear values are 16 bytes");
  // The 16 bytes cover the whole native union, in which colour and depth-stencil share storage.
  std::memcpy(clear.Color, &value.color, sizeof(clear.Color));
  return clear;
}

uint32_t componentMapping(const RenderComponentMapping& mapping) {
  // Any swizzle not listed keeps the channel's own position, passed as `own`, so a default mapping
  // comes out as identity.
  auto source = [](RenderSwizzle swizzle, uint32_t own) -> uint32_t {
    switch (swizzle) {
      case RenderSwizzle::ZERO:
        return D3D12_SHADER_COMPONENT_MAPPING_FORCE_VALUE_0;
      case RenderSwizzle::ONE:
        return D3D12_SHADER_COMPONENT_MAPPING_FORCE_VALUE_1;
      case RenderSwizzle::R:
        return 0;
      case RenderSwizzle::G:
        return 1;
      case RenderSwizzle::B:
        return 2;
      case RenderSwizzle::A:
        return 3;
      default:
        return own;
    }
  };
  // Each source takes 3 bits, lowest for red, and the macro adds a marker bit at position 12.
  // Identity gives 0 + 8 + 128 + 1536 + 4096 = 5768.
  return D3D12_ENCODE_SHADER_4_COMPONENT_MAPPING(source(mapping.r, 0), source(mapping.g, 1), source(mapping.b, 2),
                                                 source(mapping.a, 3));
}

uint32_t clampedViewMipLevels(uint32_t viewMipLevels, uint32_t mipSlice, uint32_t textureMipLevels) {
  // The comparison comes before the subtraction because unsigned values would wrap. With 5 texture
  // levels and slice 2, a request for 10 gives 3; slice 5 or above gives 0.
  return std::min(viewMipLevels, textureMipLevels > mipSlice ? textureMipLevels - mipSlice : 0);
}

// Same rule for layers: a request for 8 from index 4 of a 6-layer texture gives 2.
uint32_t clampedViewArraySize(uint32_t viewArraySize, uint32_t arrayIndex, uint32_t textureArraySize) {
  return std::min(viewArraySize, textureArraySize > arrayIndex ? textureArraySize - arrayIndex : 0);
}

}  // namespace facet
