// Textures and texture views.
#include "d3d12_formats.h"
#include "d3d12_resource_descs.h"
#include "facet_d3d12.h"

namespace facet {

// Creates a texture's resource through the device's allocator and describes views of it. The
// resource starts in the common state, which resourceStates records for later barriers. If
// creation fails, the error is reported and d3d stays null, so naming and destruction check for
// that. Views keep a plain pointer to their texture, which must outlive them.
D3D12Texture::D3D12Texture(D3D12Device* device, D3D12Pool* pool, const RenderTextureDesc& desc)
    : device(device), pool(pool), desc(desc) {
  const D3D12_RESOURCE_DESC resourceDesc = textureResourceDesc(desc);
  D3D12_CLEAR_VALUE clearValue = {};
  if (desc.optimizedClearValue != nullptr) {
    clearValue = clearValueOf(*desc.optimizedClearValue);
  }
  D3D12AllocationDesc allocationDesc;
  allocationDesc.committed = desc.committed;
  allocationDesc.heapType = D3D12_HEAP_TYPE_DEFAULT;
  allocationDesc.pool = pool != nullptr ? pool->d3d.get() : nullptr;
  const HRESULT result = device->allocator->createResource(
      allocationDesc, resourceDesc, D3D12_RESOURCE_STATE_COMMON,
      desc.optimizedClearValue != nullptr ? &clearValue : nullptr, allocation, &d3d);
  if (FAILED(result)) {
    d3d = nullptr;
    allocation.reset();
    d3d12ReportFailure("CreateResource", result);
    return;
  }
  resourceStates = D3D12_RESOURCE_STATE_COMMON;
  layout = RenderTextureLayout::UNKNOWN;
}

// The resource goes before the allocation, as it may still be placed in that memory.
D3D12Texture::~D3D12Texture() {
  if (d3d != nullptr) {
    d3d->Release();
  }
  allocation.reset();
}

std::unique_ptr<RenderTextureView> D3D12Texture::createTextureView(const RenderTextureViewDesc& viewDesc) {
  return std::make_unique<D3D12TextureView>(this, viewDesc);
}

void D3D12Texture::setName(const std::string& name) {
  if (d3d != nullptr) d3d->SetName(toUtf16(name).c_str());
}

// The counts are clamped against the texture's own: from mip slice 3 of a 10-level texture, at
// most 7 levels remain.
D3D12TextureView::D3D12TextureView(D3D12Texture* texture, const RenderTextureViewDesc& desc)
    : format(toDXGIShaderResource(desc.format)),
      texture(texture),
      desc(desc),
      dimension(desc.dimension),
      mipLevels(clampedViewMipLevels(desc.mipLevels, desc.mipSlice, texture->desc.mipLevels)),
      mipSlice(desc.mipSlice),
      arraySize(clampedViewArraySize(desc.arraySize, desc.arrayIndex, texture->desc.arraySize)),
      arrayIndex(desc.arrayIndex),
      shader4ComponentMapping(componentMapping(desc.componentMapping)) {}

}  // namespace facet
