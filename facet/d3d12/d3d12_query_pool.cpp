// Timestamp queries read back through a buffer.
#include <cstring>

#include "facet_d3d12.h"

namespace facet {

// Creates a timestamp query heap with a readback buffer, and turns the recorded ticks into
// nanoseconds on the CPU. The division goes through floating point: 1000 ticks at 10,000,000 per
// second give 100,000 ns. Results change only when queryResults runs, which should follow the
// GPU's writes to the buffer.
uint64_t timestampTicksToNanoseconds(uint64_t ticks, uint64_t frequency) {
  return uint64_t(double(ticks) / double(frequency) * 1e9);
}

D3D12QueryPool::D3D12QueryPool(D3D12Device* device, uint32_t queryCount) : device(device) {
  D3D12_QUERY_HEAP_DESC heapDesc = {};
  heapDesc.Type = D3D12_QUERY_HEAP_TYPE_TIMESTAMP;
  heapDesc.Count = queryCount;
  heapDesc.NodeMask = 0;
  const HRESULT result = device->d3d->CreateQueryHeap(&heapDesc, IID_PPV_ARGS(&d3d));
  if (FAILED(result)) {
    d3d = nullptr;
    d3d12ReportFailure("CreateQueryHeap", result);
    return;
  }
  RenderBufferDesc bufferDesc;
  bufferDesc.size = uint64_t(queryCount) * sizeof(uint64_t);
  bufferDesc.heapType = RenderHeapType::READBACK;
  bufferDesc.flags = RenderBufferFlag::NONE;
  readbackBuffer = device->createBuffer(bufferDesc);
  // Sized only once the heap exists, so after a failure the count is 0 and queryResults returns
  // early.
  results.resize(queryCount);
}

D3D12QueryPool::~D3D12QueryPool() {
  readbackBuffer.reset();
  if (d3d != nullptr) d3d->Release();
}

void D3D12QueryPool::queryResults() {
  if (readbackBuffer == nullptr || results.empty()) {
    return;
  }
  const void* data = readbackBuffer->map(0, nullptr);
  if (data == nullptr) {
    return;
  }
  // Raw ticks are copied out first so the buffer can be unmapped, then converted in place.
  std::memcpy(results.data(), data, results.size() * sizeof(uint64_t));
  readbackBuffer->unmap(0, nullptr);
  for (uint64_t& result : results) {
    result = timestampTicksToNanoseconds(result, device->timestampFrequency);
  }
}

const uint64_t* D3D12QueryPool::getResults() const { return results.data(); }

uint32_t D3D12QueryPool::getCount() const { return uint32_t(results.size()); }

}  // namespace facet
