// Buffers: placement, mapping, addresses and names.
#include "d3d12_resource_descs.h"
#include "facet_d3d12.h"

namespace facet {

// Creates a buffer where its placement says and gives access to its memory, GPU address and name.
// The constructor records the initial resource state that later barriers start from; when creation
// fails it leaves the resource null. Naming, address lookup and destruction accept that null, but
// map and unmap need a buffer that was created successfully.
D3D12Buffer::D3D12Buffer(D3D12Device* device, D3D12Pool* pool, const RenderBufferDesc& desc)
    : device(device), pool(pool), desc(desc) {
  const D3D12BufferPlacement placement = bufferPlacement(desc);
  D3D12AllocationDesc allocationDesc;
  allocationDesc.committed = desc.committed;
  allocationDesc.heapType = placement.heapType;
  allocationDesc.pool = pool != nullptr ? pool->d3d.get() : nullptr;
  const HRESULT result = device->allocator->createResource(allocationDesc, placement.resourceDesc,
                                                           placement.initialState, nullptr, allocation, &d3d);
  if (FAILED(result)) {
    d3d = nullptr;
    allocation.reset();
    d3d12ReportFailure("CreateResource", result);
    return;
  }
  resourceStates = placement.initialState;
}

D3D12Buffer::~D3D12Buffer() {
  if (d3d != nullptr) {
    d3d->Release();
  }
  // Comes after the resource is released, since the resource lives in this memory.
  allocation.reset();
}

// A null range tells the driver that the CPU may read the whole subresource, while an empty one
// (begin equal to end) says it will read nothing.
void* D3D12Buffer::map(uint32_t subresource, const RenderRange* readRange) {
  D3D12_RANGE range = {};
  if (readRange != nullptr) {
    range.Begin = SIZE_T(readRange->begin);
    range.End = SIZE_T(readRange->end);
  }
  void* data = nullptr;
  if (FAILED(d3d->Map(subresource, readRange != nullptr ? &range : nullptr, &data))) {
    return nullptr;
  }
  return data;
}

// A null range reports the whole subresource as written; an empty one reports no writes.
void D3D12Buffer::unmap(uint32_t subresource, const RenderRange* writtenRange) {
  D3D12_RANGE range = {};
  if (writtenRange != nullptr) {
    range.Begin = SIZE_T(writtenRange->begin);
    range.End = SIZE_T(writtenRange->end);
  }
  d3d->Unmap(subresource, writtenRange != nullptr ? &range : nullptr);
}

std::unique_ptr<RenderBufferFormattedView> D3D12Buffer::createBufferFormattedView(RenderFormat format) {
  return std::make_unique<D3D12BufferFormattedView>(this, format);
}

void D3D12Buffer::setName(const std::string& name) {
  if (d3d != nullptr) d3d->SetName(toUtf16(name).c_str());
}

uint64_t D3D12Buffer::getDeviceAddress() const { return d3d != nullptr ? d3d->GetGPUVirtualAddress() : 0; }

D3D12AccelerationStructure::D3D12AccelerationStructure(D3D12Device* device,
                                                       const RenderAccelerationStructureDesc& desc)
    : device(device),
      buffer(static_cast<const D3D12Buffer*>(desc.buffer.ref)),
      offset(desc.buffer.offset),
      size(desc.size),
      type(desc.type) {}

// With the buffer at 0x10000 and an offset of 512, the result is 0x10200.
uint64_t D3D12AccelerationStructure::address() const {
  return (buffer != nullptr ? buffer->getDeviceAddress() : 0) + offset;
}

}  // namespace facet
