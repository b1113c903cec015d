// The memory allocator of the Direct3D 12 back end: device resources are
// committed resources; pools place resources in heaps of their own, carved
// by a best-fit range allocator in 64 KiB pages. Multisampled textures,
// resources larger than a pool's block and allocations asked to be committed
// get their own committed resource with the pool's heap properties.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "d3d12_free_blocks.h"
#include "d3d12_native.h"

namespace facet {

class D3D12MemoryPool;

struct D3D12AllocationDesc {
  bool committed = false;
  D3D12_HEAP_TYPE heapType = D3D12_HEAP_TYPE_DEFAULT;
  D3D12MemoryPool* pool = nullptr;
};

// Where one resource's memory lives. Released after its resource.
class D3D12Allocation {
 public:
  ~D3D12Allocation();
  uint64_t getOffset() const { return offset; }
  ID3D12Heap* getHeap() const { return heap; }

 private:
  friend class D3D12MemoryAllocator;
  friend class D3D12MemoryPool;
  D3D12MemoryPool* pool = nullptr;
  ID3D12Heap* heap = nullptr;
  uint32_t block = 0;
  uint32_t firstPage = 0;
  uint32_t pageCount = 0;
  uint64_t offset = 0;
};

struct D3D12PoolDesc {
  D3D12_HEAP_PROPERTIES heapProperties = {};
  // Extra heap flags; only buffers may be placed when they deny both texture kinds.
  D3D12_HEAP_FLAGS heapFlags = D3D12_HEAP_FLAG_NONE;
  // 0 for the default block size.
  uint64_t blockSize = 0;
  uint32_t minBlockCount = 0;
  // 0 for no limit.
  uint32_t maxBlockCount = 0;
};

class D3D12MemoryPool {
 public:
  static constexpr uint64_t DefaultBlockSize = 64ull << 20;
  static constexpr uint64_t PageSize = 64ull << 10;

  D3D12MemoryPool(ID3D12Device* device, const D3D12PoolDesc& desc);
  ~D3D12MemoryPool();
  // The first failure of creating the minimum blocks, S_OK otherwise.
  HRESULT getCreationResult() const { return creationResult; }
  const D3D12PoolDesc& getDesc() const { return desc; }

  // Places a resource; E_OUTOFMEMORY when the block limit is reached.
  HRESULT place(const D3D12_RESOURCE_DESC& resourceDesc, D3D12_RESOURCE_STATES state,
                const D3D12_CLEAR_VALUE* clearValue, std::unique_ptr<D3D12Allocation>& allocation,
                ID3D12Resource** resource);
  void release(D3D12Allocation& allocation);

 private:
  struct Block {
    ID3D12Heap* heap = nullptr;
    D3D12_HEAP_FLAGS category = D3D12_HEAP_FLAG_NONE;
    std::unique_ptr<D3D12FreeBlocks> pages;
  };
  HRESULT addBlock(D3D12_HEAP_FLAGS category);

  ID3D12Device* device = nullptr;
  D3D12PoolDesc desc;
  std::mutex mutex;
  std::vector<Block> blocks;
  HRESULT creationResult = S_OK;
};

class D3D12MemoryAllocator {
 public:
  explicit D3D12MemoryAllocator(ID3D12Device* device) : device(device) {}

  // Creates a resource and its allocation; the result is the native call's.
  HRESULT createResource(const D3D12AllocationDesc& allocationDesc, const D3D12_RESOURCE_DESC& resourceDesc,
                         D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE* clearValue,
                         std::unique_ptr<D3D12Allocation>& allocation, ID3D12Resource** resource);

 private:
  ID3D12Device* device = nullptr;
};

// The heap-flag category a resource is placed under: buffers, render-target
// and depth textures, other textures.
D3D12_HEAP_FLAGS heapCategoryOf(const D3D12_RESOURCE_DESC& resourceDesc);

}  // namespace facet
