// Native descriptions of buffers, textures and texture views made from the
// render interface's descriptions.
#pragma once

#include <cstdint>

#include "d3d12_native.h"
#include "facet_types.h"

namespace facet {

// Where a buffer lives and the state it is created in.
struct D3D12BufferPlacement {
  D3D12_RESOURCE_DESC resourceDesc = {};
  D3D12_HEAP_TYPE heapType = D3D12_HEAP_TYPE_DEFAULT;
  D3D12_RESOURCE_STATES initialState = D3D12_RESOURCE_STATE_COMMON;
};
D3D12BufferPlacement bufferPlacement(const RenderBufferDesc& desc);

// The heap type a pool of `heapType` allocates from, outside the custom
// upload heap of unified-memory devices.
D3D12_HEAP_TYPE poolHeapType(RenderHeapType heapType);

D3D12_RESOURCE_DESC textureResourceDesc(const RenderTextureDesc& desc);
D3D12_CLEAR_VALUE clearValueOf(const RenderClearValue& value);

// The native four-component mapping of a view's swizzles.
uint32_t componentMapping(const RenderComponentMapping& mapping);

// Mip levels and layers a view covers, clamped to what the texture has past
// the view's first level and layer.
uint32_t clampedViewMipLevels(uint32_t viewMipLevels, uint32_t mipSlice, uint32_t textureMipLevels);
uint32_t clampedViewArraySize(uint32_t viewArraySize, uint32_t arrayIndex, uint32_t textureArraySize);

// The rounding used for constant buffers, acceleration-structure sizes and
// binding tables.
constexpr uint64_t alignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace facet
