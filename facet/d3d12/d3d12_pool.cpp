// Memory pools: placed-resource heaps of one heap type.
#include "d3d12_resource_descs.h"
#include "facet_d3d12.h"

namespace facet {

D3D12Pool::D3D12Pool(D3D12Device* device, const RenderPoolDesc& desc, bool customUploadHeap)
    : device(device), desc(desc) {
  D3D12PoolDesc poolDesc;
  if (customUploadHeap) {
    // Struct results come back through an out argument on this compiler's ABI.
    device->d3d->GetCustomHeapProperties(&poolDesc.heapProperties, 0, D3D12_HEAP_TYPE_UPLOAD);
  } else {
    poolDesc.heapProperties.Type = poolHeapType(desc.heapType);
  }
  // Best fit serves both pool kinds; the linear choice only changes speed.
  poolDesc.heapFlags = desc.allowOnlyBuffers ? D3D12_HEAP_FLAGS(D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES |
                                                                D3D12_HEAP_FLAG_DENY_NON_RT_DS_TEXTURES)
                                             : D3D12_HEAP_FLAG_NONE;
  poolDesc.blockSize = 0;
  poolDesc.minBlockCount = desc.minBlockCount;
  poolDesc.maxBlockCount = desc.maxBlockCount;
  d3d = std::make_unique<D3D12MemoryPool>(device->d3d, poolDesc);
  if (FAILED(d3d->getCreationResult())) {
    d3d12ReportFailure("CreatePool", d3d->getCreationResult());
    d3d.reset();
  }
}

D3D12Pool::~D3D12Pool() = default;

std::unique_ptr<RenderBuffer> D3D12Pool::createBuffer(const RenderBufferDesc& bufferDesc) {
  return std::make_unique<D3D12Buffer>(device, this, bufferDesc);
}

std::unique_ptr<RenderTexture> D3D12Pool::createTexture(const RenderTextureDesc& textureDesc) {
  return std::make_unique<D3D12Texture>(device, this, textureDesc);
}

}  // namespace facet
