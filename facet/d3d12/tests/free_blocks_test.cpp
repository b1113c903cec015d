// The descriptor-range allocator: best fit, merging, refused frees, and long
// random runs checked against a plain bitmap of the heap.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "d3d12_free_blocks.h"

namespace facet {
namespace {

// Free blocks as (offset, count) pairs in offset order, with the size index
// checked against them.
std::vector<std::pair<uint32_t, uint32_t>> blocksOf(const D3D12FreeBlocks& blocks) {
  std::vector<std::pair<uint32_t, uint32_t>> result;
  // Summed in 64 bits, so the 32-bit counts cannot wrap and hide a mismatch with getFreeCount().
  uint64_t total = 0;
  for (auto it = blocks.blocksByOffset().begin(); it != blocks.blocksByOffset().end(); ++it) {
    result.emplace_back(it->first, it->second.count);
    total += it->second.count;
    // Each entry in the offset map holds an iterator to its entry in the size index, which must
    // hold the same count and point back. A split or merge that updates one map but not the other
    // shows up here. EXPECT is used because ASSERT needs a function returning void.
    EXPECT_EQ(it->second.sizeEntry->first, it->second.count);
    EXPECT_EQ(it->second.sizeEntry->second, it);
  }
  // With the links above holding, equal sizes mean that neither map has an entry the other lacks.
  EXPECT_EQ(blocks.blocksBySize().size(), blocks.blocksByOffset().size());
  EXPECT_EQ(total, blocks.getFreeCount());
  return result;
}

using Blocks = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(FreeBlocks, BestFitHandsOutFrontsAndMergesFreedNeighbours) {
  D3D12FreeBlocks blocks(64, true);
  // All 64 descriptors start as one block, and each request is cut from its front: 0, 10, 30. That
  // leaves [40,64), a block of 24.
  EXPECT_EQ(blocks.allocate(10), 0u);
  EXPECT_EQ(blocks.allocate(20), 10u);
  EXPECT_EQ(blocks.allocate(10), 30u);
  EXPECT_EQ(blocksOf(blocks), (Blocks{{40, 24}}));

  // [10,30) comes back between two ranges still in use and stands alone. Then [0,10) touches its
  // start and they become [0,30), while [30,40), still in use, keeps that apart from [40,64).
  EXPECT_TRUE(blocks.free(10, 20));
  EXPECT_TRUE(blocks.free(0, 10));
  EXPECT_EQ(blocksOf(blocks), (Blocks{{0, 30}, {40, 24}}));

  EXPECT_EQ(blocks.allocate(20), 40u);  // the smaller block that is large enough
  // Only 4 descriptors are left at 60, so 25 must come from [0,30), leaving [25,30).
  EXPECT_EQ(blocks.allocate(25), 0u);
  EXPECT_EQ(blocksOf(blocks), (Blocks{{25, 5}, {60, 4}}));
  EXPECT_EQ(blocks.getFreeCount(), 9u);
}

TEST(FreeBlocks, CountZeroAnswersTheSmallestBlockAndChangesNothing) {
  D3D12FreeBlocks blocks(64, true);
  blocks.allocate(10);
  blocks.allocate(4);
  blocks.free(0, 10);  // free: [0,10) and [14,64)
  // Nothing is taken, so the returned offset is not a range the caller owns or may free. It is 0
  // here because the block of 10 is smaller than the block of 50.
  EXPECT_EQ(blocks.allocate(0), 0u);
  EXPECT_EQ(blocksOf(blocks), (Blocks{{0, 10}, {14, 50}}));
  EXPECT_EQ(blocks.getFreeCount(), 60u);
}

TEST(FreeBlocks, EqualSizesGoInTheOrderTheyWereFreed) {
  D3D12FreeBlocks blocks(30, true);
  // Six requests of 5 use up all 30, so the two ranges freed next cannot merge with a free tail.
  for (int i = 0; i < 6; i++) blocks.allocate(5);
  // The higher offset is freed first, so ordering by offset would answer 5 below and ordering by
  // time of freeing answers 20.
  blocks.free(20, 5);
  blocks.free(5, 5);
  EXPECT_EQ(blocks.allocate(5), 20u);
  EXPECT_EQ(blocks.allocate(5), 5u);
}

TEST(FreeBlocks, ExhaustionAndAHeapThatWasNeverMade) {
  D3D12FreeBlocks blocks(16, true);
  EXPECT_EQ(blocks.allocate(17), D3D12FreeBlocks::NoSpace);
  // The refused request for 17 took nothing, so the whole heap can still be handed out.
  EXPECT_EQ(blocks.allocate(16), 0u);
  EXPECT_EQ(blocks.allocate(1), D3D12FreeBlocks::NoSpace);

  D3D12FreeBlocks failed(16, false);
  EXPECT_EQ(failed.getFreeCount(), 0u);
  EXPECT_EQ(failed.allocate(1), D3D12FreeBlocks::NoSpace);
  // With no free block at all there is no smallest one to name, so even a count of zero gets
  // NoSpace.
  EXPECT_EQ(failed.allocate(0), D3D12FreeBlocks::NoSpace);
}

TEST(FreeBlocks, FragmentedSpaceIsNotEnoughForOneLargeRange) {
  D3D12FreeBlocks blocks(8, true);
  for (int i = 0; i < 8; i++) blocks.allocate(1);
  // Descriptors 2 and 4 stay in use between the freed ones, so three blocks of 1 remain. The free
  // count is a sum and does not tell whether a request will fit.
  blocks.free(1, 1);
  blocks.free(3, 1);
  blocks.free(5, 1);
  EXPECT_EQ(blocks.getFreeCount(), 3u);
  EXPECT_EQ(blocks.allocate(2), D3D12FreeBlocks::NoSpace);
}

TEST(FreeBlocks, DoubleAndForeignFreesAreRefusedWithoutCorruptingTheMaps) {
  D3D12FreeBlocks blocks(64, true);
  blocks.allocate(10);  // [0,10)
  blocks.allocate(10);  // [10,20)
  EXPECT_TRUE(blocks.free(0, 10));
  // Free now are [0,10) and [20,64), with [10,20) still out. Each refused free below must leave
  // exactly this.
  const Blocks before = blocksOf(blocks);

  struct Case {
    const char* what;
    uint32_t offset;
    uint32_t count;
  };
  // With [10,20) out, {15, 10} runs past 20 and {8, 4} begins inside [0,10). In the last case
  // offset plus count wraps in 32 bits to 0x10, an end that looks as if it were inside the heap.
  const Case cases[] = {
      {"the same range again", 0, 10},
      {"a range inside a free block", 2, 3},
      {"a range reaching into the free tail", 15, 10},
      {"a range reaching back into a free block", 8, 4},
      {"a range past the heap's end", 60, 10},
      {"a range wrapping around", 0xFFFFFFF0u, 0x20},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(blocks.free(c.offset, c.count)) << c.what;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("was not allocated from this heap"), std::string::npos)
        << c.what;
    EXPECT_EQ(blocksOf(blocks), before) << c.what;
  }
  // The range that is really out can still be freed after all the refusals, and it merges on both
  // sides at once.
  EXPECT_TRUE(blocks.free(10, 10));
  EXPECT_EQ(blocksOf(blocks), (Blocks{{0, 64}}));
}

// Random allocations and frees, each checked against a bitmap: every range
// handed out was free, every free block is free in the bitmap and nothing
// else is, blocks never touch, and a request fails only when no free run of
// that length exists.
TEST(FreeBlocks, RandomSequencesAgreeWithABitmap) {
  constexpr uint32_t heapSize = 512;
  for (uint32_t seed = 1; seed <= 20; seed++) {
    // The standard fixes the output of mt19937 for a seed, so a failing seed and step can be
    // replayed.
    std::mt19937 random(seed);
    D3D12FreeBlocks blocks(heapSize, true);
    std::vector<bool> used(heapSize, false);
    std::vector<std::pair<uint32_t, uint32_t>> live;
    for (int step = 0; step < 400; step++) {
      // An empty list forces an allocation, since the free branch takes a remainder by
      // live.size(). Allocations are slightly favoured, so the heap tends to fill and refusals get
      // tested too.
      const bool doAllocate = live.empty() || (random() % 100) < 55;
      if (doAllocate) {
        const uint32_t count = 1 + random() % 40;
        const uint32_t offset = blocks.allocate(count);
        // Measured before the new range is marked, so it describes the heap as the allocator saw
        // it.
        uint32_t longestRun = 0;
        for (uint32_t i = 0, run = 0; i < heapSize; i++) {
          run = used[i] ? 0 : run + 1;
          longestRun = std::max(longestRun, run);
        }
        if (offset == D3D12FreeBlocks::NoSpace) {
          ASSERT_LT(longestRun, count) << "seed " << seed << " step " << step;
          // A refusal marks nothing in the bitmap, so there is nothing to update for this step.
          continue;
        }
        ASSERT_LE(offset + count, heapSize);
        for (uint32_t i = offset; i < offset + count; i++) {
          ASSERT_FALSE(used[i]) << "seed " << seed << " step " << step << " descriptor " << i;
          used[i] = true;
        }
        live.emplace_back(offset, count);
      } else {
        const size_t pick = random() % live.size();
        // The binding copies the pair, so offset and count stay valid after the erase.
        const auto [offset, count] = live[pick];
        live.erase(live.begin() + pick);
        ASSERT_TRUE(blocks.free(offset, count));
        for (uint32_t i = offset; i < offset + count; i++) used[i] = false;
      }

      std::vector<bool> freeInMap(heapSize, false);
      // No 32-bit offset can equal this, so the first block passes the check below.
      uint64_t previousEnd = UINT64_MAX;
      for (const auto& [offset, count] : blocksOf(blocks)) {
        // Blocks arrive in offset order, so a block starting where the previous one ended means a
        // merge was missed.
        ASSERT_NE(uint64_t(offset), previousEnd) << "two free blocks touch";
        for (uint32_t i = offset; i < offset + count; i++) freeInMap[i] = true;
        previousEnd = uint64_t(offset) + count;
      }
      for (uint32_t i = 0; i < heapSize; i++) {
        ASSERT_EQ(freeInMap[i], !used[i]) << "seed " << seed << " step " << step << " descriptor " << i;
      }
    }
  }
}

}  // namespace
}  // namespace facet
