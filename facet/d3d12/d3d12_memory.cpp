// Committed resources and pools of placed resources.
#include "d3d12_memory.h"

namespace facet {

namespace {

D3D12_HEAP_PROPERTIES heapPropertiesOf(D3D12_HEAP_TYPE type) {
  D3D12_HEAP_PROPERTIES properties = {};
  properties.Type = type;
  properties.CPUPageProperty = D3D12_CPU_PAGE_PROPERTY_UNKNOWN;
  properties.MemoryPoolPreference = D3D12_MEMORY_POOL_UNKNOWN;
  return properties;
}

bool isMultisampledTexture(const D3D12_RESOURCE_DESC& desc) {
  return desc.Dimension != D3D12_RESOURCE_DIMENSION_BUFFER && desc.SampleDesc.Count > 1;
}

// Denying both kinds of texture leaves buffers as the only resource a heap accepts. The value
// serves as a block category and as the test for a pool limited to buffers.
constexpr D3D12_HEAP_FLAGS onlyBuffers =
    D3D12_HEAP_FLAGS(uint32_t(D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES) | uint32_t(D3D12_HEAP_FLAG_DENY_NON_RT_DS_TEXTURES));

}  // namespace

// Hardware of resource heap tier 1 cannot mix these three kinds in one heap, so each block is
// created for a single category and place compares categories before it uses a block.
D3D12_HEAP_FLAGS heapCategoryOf(const D3D12_RESOURCE_DESC& resourceDesc) {
  if (resourceDesc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) {
    return onlyBuffers;
  }
  if (resourceDesc.Flags & (D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL)) {
    return D3D12_HEAP_FLAGS(D3D12_HEAP_FLAG_DENY_BUFFERS | D3D12_HEAP_FLAG_DENY_NON_RT_DS_TEXTURES);
  }
  return D3D12_HEAP_FLAGS(D3D12_HEAP_FLAG_DENY_BUFFERS | D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES);
}

// A committed resource has an allocation without a pool, and nothing happens here. Otherwise the
// pages go back to the pool, which must therefore still exist when its allocations are destroyed.
D3D12Allocation::~D3D12Allocation() {
  if (pool != nullptr) {
    pool->release(*this);
  }
}

D3D12MemoryPool::D3D12MemoryPool(ID3D12Device* device, const D3D12PoolDesc& desc) : device(device), desc(desc) {
  // The parameter hides the member of the same name, so this-> is needed to change the stored copy
  // that addBlock reads.
  if (this->desc.blockSize == 0) {
    this->desc.blockSize = DefaultBlockSize;
  }
  // Blocks made up front hold the kind of resource the pool is limited to,
  // or buffers, the most common kind.
  for (uint32_t i = 0; i < desc.minBlockCount; i++) {
    // The first failure ends the loop and is kept for getCreationResult; blocks made before it
    // stay in the pool.
    const HRESULT result = addBlock(onlyBuffers);
    if (FAILED(result)) {
      creationResult = result;
      break;
    }
  }
}

D3D12MemoryPool::~D3D12MemoryPool() {
  for (Block& block : blocks) {
    if (block.heap != nullptr) block.heap->Release();
  }
}

HRESULT D3D12MemoryPool::addBlock(D3D12_HEAP_FLAGS category) {
  // Checked before the heap is created, so a pool at its limit makes no native call. Resources
  // that place commits on their own are not counted.
  if (desc.maxBlockCount != 0 && blocks.size() >= desc.maxBlockCount) {
    return E_OUTOFMEMORY;
  }
  D3D12_HEAP_DESC heapDesc = {};
  heapDesc.SizeInBytes = desc.blockSize;
  heapDesc.Properties = desc.heapProperties;
  heapDesc.Alignment = D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT;
  // The category is added to the pool's own flags, so the heap refuses the other kinds of
  // resource.
  heapDesc.Flags = D3D12_HEAP_FLAGS(desc.heapFlags | category);
  ID3D12Heap* heap = nullptr;
  const HRESULT result = device->CreateHeap(&heapDesc, IID_PPV_ARGS(&heap));
  if (FAILED(result)) {
    return result;
  }
  Block block;
  block.heap = heap;
  block.category = category;
  // One entry per 64 KiB page: the default block of 64 MiB has 1024 pages. A remainder smaller
  // than a page is left unused.
  block.pages = std::make_unique<D3D12FreeBlocks>(uint32_t(desc.blockSize / PageSize), true);
  blocks.push_back(std::move(block));
  return S_OK;
}

HRESULT D3D12MemoryPool::place(const D3D12_RESOURCE_DESC& resourceDesc, D3D12_RESOURCE_STATES state,
                               const D3D12_CLEAR_VALUE* clearValue, std::unique_ptr<D3D12Allocation>& allocation,
                               ID3D12Resource** resource) {
  const D3D12_HEAP_FLAGS category = heapCategoryOf(resourceDesc);
  // In a pool limited to buffers a texture is refused here, before any block is searched or
  // created.
  if ((desc.heapFlags & onlyBuffers) == onlyBuffers && category != onlyBuffers) {
    return E_INVALIDARG;
  }
  // Struct results come back through an out argument on this compiler's ABI.
  D3D12_RESOURCE_ALLOCATION_INFO info = {};
  device->GetResourceAllocationInfo(&info, 0, 1, &resourceDesc);
  // Direct3D 12 reports an invalid resource description by this size, not by an HRESULT. It has to
  // be caught before the rounding below, where the addition would wrap.
  if (info.SizeInBytes == UINT64_MAX) {
    return E_INVALIDARG;
  }
  // Rounds up to whole pages: 100000 bytes take 2 pages, or 131072 bytes.
  const uint64_t pages64 = (info.SizeInBytes + PageSize - 1) / PageSize;
  // Pages start at multiples of 64 KiB, so a stricter alignment cannot be promised inside a block.
  // The size test also ensures that a fresh block can hold the request.
  if (pages64 == 0 || pages64 * PageSize > desc.blockSize || info.Alignment > PageSize) {
    // Too large or too strictly aligned for a block: a resource of its own.
    const HRESULT result = device->CreateCommittedResource(&desc.heapProperties, desc.heapFlags, &resourceDesc, state,
                                                           clearValue, IID_PPV_ARGS(resource));
    if (SUCCEEDED(result)) {
      // Its pool stays null, so destroying it returns no pages.
      allocation = std::make_unique<D3D12Allocation>();
    }
    return result;
  }
  const uint32_t pageCount = uint32_t(pages64);

  // Held to the end of the function: the search, a new block and the page bookkeeping must be seen
  // as one step by other threads calling place or release.
  std::lock_guard<std::mutex> lock(mutex);
  uint32_t blockIndex = 0;
  uint32_t firstPage = D3D12FreeBlocks::NoSpace;
  // Blocks are tried in creation order and the first with room wins; best fit applies only to the
  // pages within a block.
  for (; blockIndex < blocks.size(); blockIndex++) {
    if (blocks[blockIndex].category != category) continue;
    firstPage = blocks[blockIndex].pages->allocate(pageCount);
    if (firstPage != D3D12FreeBlocks::NoSpace) break;
  }
  if (firstPage == D3D12FreeBlocks::NoSpace) {
    const HRESULT result = addBlock(category);
    if (FAILED(result)) {
      return result;
    }
    // The new block is the last one and is empty, so the allocation that follows succeeds for a
    // request that passed the size test above.
    blockIndex = uint32_t(blocks.size() - 1);
    firstPage = blocks[blockIndex].pages->allocate(pageCount);
  }

  const uint64_t offset = uint64_t(firstPage) * PageSize;
  const HRESULT result = device->CreatePlacedResource(blocks[blockIndex].heap, offset, &resourceDesc, state,
                                                      clearValue, IID_PPV_ARGS(resource));
  // The pages were reserved before the native call, so they are given back here or they would stay
  // taken. A block added for this request is kept for later ones.
  if (FAILED(result)) {
    blocks[blockIndex].pages->free(firstPage, pageCount);
    return result;
  }
  allocation = std::make_unique<D3D12Allocation>();
  allocation->pool = this;
  allocation->heap = blocks[blockIndex].heap;
  // An index and not a pointer, because the vector may move its blocks as it grows. Blocks are not
  // removed while the pool lives, so the index stays valid.
  allocation->block = blockIndex;
  allocation->firstPage = firstPage;
  allocation->pageCount = pageCount;
  allocation->offset = offset;
  return S_OK;
}

void D3D12MemoryPool::release(D3D12Allocation& allocation) {
  std::lock_guard<std::mutex> lock(mutex);
  blocks[allocation.block].pages->free(allocation.firstPage, allocation.pageCount);
  // With the pool cleared, the destructor does not return the same pages again after a direct
  // call. The block's heap is kept for reuse even when it is entirely free.
  allocation.pool = nullptr;
}

HRESULT D3D12MemoryAllocator::createResource(const D3D12AllocationDesc& allocationDesc,
                                             const D3D12_RESOURCE_DESC& resourceDesc,
                                             D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE* clearValue,
                                             std::unique_ptr<D3D12Allocation>& allocation,
                                             ID3D12Resource** resource) {
  *resource = nullptr;
  // An earlier allocation passed in gives its pages back at this point, so its resource must
  // already have been released. The resource pointer itself is overwritten without a Release.
  allocation.reset();
  D3D12MemoryPool* pool = allocationDesc.pool;
  // Multisampled textures skip the pool because they commonly need 4 MiB alignment, far above the
  // 64 KiB of a page.
  if (pool != nullptr && !allocationDesc.committed && !isMultisampledTexture(resourceDesc)) {
    return pool->place(resourceDesc, initialState, clearValue, allocation, resource);
  }
  // A committed resource that names a pool takes the heap properties and flags from that pool, and
  // allocationDesc.heapType is then ignored.
  const D3D12_HEAP_PROPERTIES properties =
      pool != nullptr ? pool->getDesc().heapProperties : heapPropertiesOf(allocationDesc.heapType);
  const D3D12_HEAP_FLAGS flags = pool != nullptr ? pool->getDesc().heapFlags : D3D12_HEAP_FLAG_NONE;
  const HRESULT result = device->CreateCommittedResource(&properties, flags, &resourceDesc, initialState, clearValue,
                                                         IID_PPV_ARGS(resource));
  if (SUCCEEDED(result)) {
    allocation = std::make_unique<D3D12Allocation>();
  }
  return result;
}

}  // namespace facet
