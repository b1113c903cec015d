// The bookkeeping of a descriptor heap's free ranges: a best-fit allocator of
// contiguous descriptor ranges. Free blocks are kept by offset and indexed by
// size; neighbouring free blocks are merged as they are freed. It holds no
// lock of its own: the heap allocator that owns it serialises every call.
#pragma once

#include <cstdint>
#include <map>

namespace facet {

class D3D12FreeBlocks {
 public:
  static constexpr uint32_t NoSpace = 0xFFFFFFFF;

  struct FreeBlock;
  using OffsetMap = std::map<uint32_t, FreeBlock>;
  using SizeIndex = std::multimap<uint32_t, OffsetMap::iterator>;
  struct FreeBlock {
    uint32_t count = 0;
    SizeIndex::iterator sizeEntry;
  };

  // A heap of `size` descriptors, all free when `allFree` is set, else none
  // (a heap that could not be created).
  D3D12FreeBlocks(uint32_t size, bool allFree);

  // First descriptor of the smallest free block of at least `count`
  // descriptors (the earliest inserted among equal sizes), or NoSpace. The
  // front of the block is handed out; its tail stays free.
  uint32_t allocate(uint32_t count);

  // Gives a range back and merges it with the free blocks it touches. A range
  // outside the heap, or one that overlaps free descriptors (a second free or
  // a range never handed out), is refused with a line on standard error and
  // changes nothing; the result says whether the range was taken back.
  bool free(uint32_t offset, uint32_t count);

  uint32_t getFreeCount() const { return freeCount; }
  uint32_t getSize() const { return size; }
  const OffsetMap& blocksByOffset() const { return byOffset; }
  const SizeIndex& blocksBySize() const { return bySize; }

 private:
  void addFreeBlock(uint32_t offset, uint32_t count);
  void removeFreeBlock(OffsetMap::iterator block);

  uint32_t size = 0;
  uint32_t freeCount = 0;
  OffsetMap byOffset;
  SizeIndex bySize;
};

}  // namespace facet
