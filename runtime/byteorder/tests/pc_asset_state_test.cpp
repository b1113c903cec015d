// The conversion's state: depth per thread, DMA tracking and the blob.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pc_asset_state.h"

// Starts and ends at depth 0, so it needs a thread with no load open. Negative steps close loads,
// and a step below zero is held at 0.
TEST(AssetState, DepthCountsNestedLoadsAndFreesItsSlotAtZero) {
  EXPECT_EQ(pc_asset_depth(), 0);
  EXPECT_EQ(resload_add_depth(1), 1);
  EXPECT_EQ(resload_add_depth(1), 2);
  EXPECT_EQ(pc_asset_depth(), 2);
  EXPECT_EQ(resload_add_depth(-2), 0);
  EXPECT_EQ(pc_asset_depth(), 0);
  EXPECT_EQ(resload_add_depth(-1), 0);  // below zero takes no slot
  resload_add_depth(1);
  // Destroying the thread drops the load opened just above, so a later user of the same key starts
  // from 0.
  pc_asset_endian_on_thread_destroy(1);  // no guest thread: the caller's slot key
  EXPECT_EQ(pc_asset_depth(), 0);
}

// Taking a record empties its slot, so one transfer cannot be handled twice. Slot 8 is out of
// range: recording there is ignored.
TEST(AssetState, DmaRecordsAreTakenOnce) {
  pc_asset_dma_record(3, 0xB0000010u, 0x80100000u, 64);
  PcAssetDmaRecord r;
  ASSERT_TRUE(pc_asset_dma_take(3, &r));
  EXPECT_EQ(r.cart, 0xB0000010u);
  EXPECT_EQ(r.length, 64u);
  EXPECT_FALSE(pc_asset_dma_take(3, &r));
  pc_asset_dma_record(8, 1, 2, 3);  // no such slot
  EXPECT_FALSE(pc_asset_dma_take(8, &r));
}

TEST(AssetState, BlobRoundTripRestoresDepthAndTrackingAndEmptiesThePathCache) {
  // A null buffer asks for the size. One byte less than that fails for saving (1) and restoring
  // (0) alike.
  EXPECT_EQ(pc_asset_endian_state_rw(1, nullptr, 0), 136);
  std::vector<uint8_t> small(135);
  EXPECT_EQ(pc_asset_endian_state_rw(1, small.data(), small.size()), -1);
  EXPECT_EQ(pc_asset_endian_state_rw(0, small.data(), small.size()), -1);

  resload_add_depth(2);
  pc_asset_dma_record(5, 0xB0001000u, 0x80200000u, 8);
  pc_asset_path_put(4, 0x80300000u, 0x80300020u, "level/ogeo");
  std::vector<uint8_t> blob(136);
  ASSERT_EQ(pc_asset_endian_state_rw(1, blob.data(), blob.size()), 0);

  // Clears the depth and slot 5 after saving, so what is seen next can only come from the blob.
  resload_add_depth(-2);
  PcAssetDmaRecord r;
  ASSERT_TRUE(pc_asset_dma_take(5, &r));
  ASSERT_EQ(pc_asset_endian_state_rw(0, blob.data(), blob.size()), 0);
  EXPECT_EQ(pc_asset_depth(), 2);
  ASSERT_TRUE(pc_asset_dma_take(5, &r));
  EXPECT_EQ(r.ram, 0x80200000u);
  char path[96];
  EXPECT_FALSE(pc_asset_path_get(4, 0x80300000u, 0x80300020u, path, sizeof path));
}

TEST(AssetState, PathCacheKeepsAPathPerHandleAndNode) {
  pc_asset_path_put(2, 0x100, 0x120, "a/b/c");
  char path[96];
  ASSERT_TRUE(pc_asset_path_get(2, 0x100, 0x120, path, sizeof path));
  EXPECT_STREQ(path, "a/b/c");
  EXPECT_FALSE(pc_asset_path_get(2, 0x100, 0x140, path, sizeof path));  // the handle now names another file
  // Longer than the buffer: 95 characters and the terminator fill its 96 bytes.
  const std::string longer(120, 'x');
  pc_asset_path_put(3, 0x100, 0x160, longer.c_str());
  ASSERT_TRUE(pc_asset_path_get(3, 0x100, 0x160, path, sizeof path));
  EXPECT_EQ(std::strlen(path), 95u);
}
