// A native descriptor heap and the ranges handed out of it.
#include "facet_d3d12.h"

namespace facet {

D3D12DescriptorHeapAllocator::D3D12DescriptorHeapAllocator(D3D12Device* device, uint32_t heapSize,
                                                           D3D12_DESCRIPTOR_HEAP_TYPE heapType)
    : heapSize(heapSize), device(device) {
  descriptorHandleIncrement = device->d3d->GetDescriptorHandleIncrementSize(heapType);
  // Direct3D 12 allows the shader-visible flag only on these two heap types; creating a target
  // heap with it would fail.
  const bool shaderVisible =
      heapType == D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV || heapType == D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER;
  D3D12_DESCRIPTOR_HEAP_DESC heapDesc = {};
  heapDesc.Type = heapType;
  heapDesc.NumDescriptors = heapSize;
  heapDesc.Flags = shaderVisible ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE : D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
  heapDesc.NodeMask = 0;
  const HRESULT result = device->d3d->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(&heap));
  if (FAILED(result)) {
    heap = nullptr;
    d3d12ReportFailure("CreateDescriptorHeap", result);
    // The bookkeeping exists even without a heap, but with nothing free, so allocate answers
    // NoSpace for a real request instead of reaching through a null pointer.
    freeBlocks = std::make_unique<D3D12FreeBlocks>(heapSize, false);
    return;
  }
  // Struct results come back through an out argument on this compiler's ABI.
  heap->GetCPUDescriptorHandleForHeapStart(&cpuDescriptorHandle);
  // Only a shader-visible heap has GPU addresses, so getGPUHandleAt is meaningful for those heaps
  // alone.
  if (shaderVisible) {
    heap->GetGPUDescriptorHandleForHeapStart(&gpuDescriptorHandle);
  }
  freeBlocks = std::make_unique<D3D12FreeBlocks>(heapSize, true);
}

D3D12DescriptorHeapAllocator::~D3D12DescriptorHeapAllocator() {
  if (heap != nullptr) {
    heap->Release();
  }
}

uint32_t D3D12DescriptorHeapAllocator::allocate(uint32_t count) {
  std::lock_guard<std::mutex> lock(allocationMutex);
  return freeBlocks->allocate(count);
}

void D3D12DescriptorHeapAllocator::free(uint32_t offset, uint32_t count) {
  std::lock_guard<std::mutex> lock(allocationMutex);
  // The result is dropped: a refused range has already been reported by D3D12FreeBlocks and
  // changed nothing.
  freeBlocks->free(offset, count);
}

uint32_t D3D12DescriptorHeapAllocator::getFreeCount() {
  std::lock_guard<std::mutex> lock(allocationMutex);
  return freeBlocks->getFreeCount();
}

// Takes no lock, because the start address and increment are not changed by allocate or free. With
// an increment of 32, index 5 lies 160 bytes past the start. The index is not checked against the
// heap size.
D3D12_CPU_DESCRIPTOR_HANDLE D3D12DescriptorHeapAllocator::getCPUHandleAt(uint32_t index) const {
  return {cpuDescriptorHandle.ptr + size_t(index) * descriptorHandleIncrement};
}

D3D12_GPU_DESCRIPTOR_HANDLE D3D12DescriptorHeapAllocator::getGPUHandleAt(uint32_t index) const {
  return {gpuDescriptorHandle.ptr + uint64_t(index) * descriptorHandleIncrement};
}

}  // namespace facet
