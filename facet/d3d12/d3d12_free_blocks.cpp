// Best-fit descriptor ranges with merging on free.
#include "d3d12_free_blocks.h"

#include <cstdio>
#include <iterator>

namespace facet {

D3D12FreeBlocks::D3D12FreeBlocks(uint32_t size, bool allFree) : size(size), freeCount(allFree ? size : 0) {
  if (allFree && size > 0) {
    addFreeBlock(0, size);
  }
}

// The two containers point at each other: the size entry holds the map iterator, and the block
// holds its size entry. Map iterators survive changes to other elements, so the links last until
// removeFreeBlock.
void D3D12FreeBlocks::addFreeBlock(uint32_t offset, uint32_t count) {
  auto inserted = byOffset.emplace(offset, FreeBlock{count, {}});
  inserted.first->second.sizeEntry = bySize.emplace(count, inserted.first);
}

void D3D12FreeBlocks::removeFreeBlock(OffsetMap::iterator block) {
  // The size entry goes first because its iterator is stored in the map node that the next line
  // destroys.
  bySize.erase(block->second.sizeEntry);
  byOffset.erase(block);
}

uint32_t D3D12FreeBlocks::allocate(uint32_t count) {
  if (freeCount < count) {
    return NoSpace;
  }
  auto best = bySize.lower_bound(count);
  // Enough descriptors may be free without one block being large enough: free blocks of 6 and 4
  // cannot serve a request for 8.
  if (best == bySize.end()) {
    return NoSpace;
  }
  const OffsetMap::iterator block = best->second;
  const uint32_t offset = block->first;
  // An empty request reserves nothing and leaves the block whole.
  if (count == 0) {
    return offset;
  }
  const uint32_t blockCount = block->second.count;
  removeFreeBlock(block);
  if (blockCount > count) {
    // Taking 30 from a block 0+100 returns 0 and leaves 30+70.
    addFreeBlock(offset + count, blockCount - count);
  }
  freeCount -= count;
  return offset;
}

bool D3D12FreeBlocks::free(uint32_t offset, uint32_t count) {
  if (count == 0) {
    return true;
  }
  // 64 bits, so that a large offset plus count cannot wrap round and pass the bounds test.
  const uint64_t end = uint64_t(offset) + count;
  auto next = byOffset.upper_bound(offset);
  auto previous = next == byOffset.begin() ? byOffset.end() : std::prev(next);
  const bool outside = end > size;
  const bool overlapsPrevious = previous != byOffset.end() && uint64_t(previous->first) + previous->second.count > offset;
  const bool overlapsNext = next != byOffset.end() && next->first < end;
  if (outside || overlapsPrevious || overlapsNext) {
    std::fprintf(stderr, "Descriptor range %u+%u was not allocated from this heap; the free is ignored.\n", offset,
                 count);
    return false;
  }

  freeCount += count;
  // Freeing 10+5 between free blocks 0+10 and 15+5 ends as the single block 0+20.
  uint32_t mergedOffset = offset;
  uint32_t mergedCount = count;
  if (previous != byOffset.end() && previous->first + previous->second.count == offset) {
    mergedOffset = previous->first;
    mergedCount += previous->second.count;
    removeFreeBlock(previous);
  }
  if (next != byOffset.end() && next->first == mergedOffset + mergedCount) {
    mergedCount += next->second.count;
    removeFreeBlock(next);
  }
  addFreeBlock(mergedOffset, mergedCount);
  return true;
}

}  // namespace facet
