#include <gtest/gtest.h>

#include <vector>

#include "tessel_framebuffer_manager.h"

using namespace Tessel;

TEST(FramebufferManager, GetTracksSizeChangesAndStaleRAM) {
  FramebufferManager m;
  Framebuffer& fb = m.get(0x100000, 2, 320, 240);
  EXPECT_TRUE(fb.widthChanged);
  EXPECT_FALSE(fb.staleRAM);  // new: never stale on its own
  EXPECT_EQ(fb.addressEnd, 0x100000u + 640 * 240);
  fb.readHeight = 100;
  m.get(0x100000, 2, 320, 120);
  EXPECT_EQ(fb.height, 240u);  // the larger height stays
  m.get(0x100000, 2, 640, 120);
  EXPECT_EQ(fb.readHeight, 0u);
  EXPECT_EQ(fb.maxHeight, 120u);
  EXPECT_TRUE(fb.staleRAM);

  // A new framebuffer inside a rendered one of another width is stale.
  FramebufferManager n;
  Framebuffer& big = n.get(0x200000, 2, 640, 480);
  big.lastWriteType = Framebuffer::Type::Color;
  EXPECT_TRUE(n.get(0x200000 + 1280, 2, 320, 100).staleRAM);
  EXPECT_FALSE(n.get(0x400000, 2, 320, 100).staleRAM);
}

TEST(FramebufferManager, DiscardsRetireRenderedFramebuffersUpToSixtyFour) {
  FramebufferManager m;
  std::vector<uint32_t> addresses;
  for (uint32_t i = 0; i < 65; i++) {
    uint32_t a = 0x10000 * (i + 1);
    m.get(a, 2, 16, 16).lastWriteType = Framebuffer::Type::Color;
    addresses.push_back(a);
  }
  addresses.push_back(0xDEAD00);  // untracked: skipped
  m.performDiscards(addresses);
  EXPECT_TRUE(m.framebuffers().empty());
  ASSERT_EQ(m.retired().size(), 64u);
  EXPECT_EQ(m.retired().front().start, 0x20000u);  // the first one dropped
}

TEST(FramebufferStorage, SnapshotsByTimestamp) {
  FramebufferStorage s;
  uint8_t a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
  s.store(3, 0x1000, a, 4);
  s.store(5, 0x1000, b, 4);
  EXPECT_EQ(s.getRDRAM(s.get(4, 0x1000))[0], 1);
  EXPECT_EQ(s.getRDRAM(s.get(9, 0x1000))[0], 5);
  EXPECT_EQ(s.get(2, 0x1000), nullptr);
  EXPECT_EQ(s.capacityBytes(), 12u);  // grown to 1.5 x the use
  s.reset();
  EXPECT_EQ(s.usedBytes(), 0u);
  EXPECT_EQ(s.capacityBytes(), 12u);
}

TEST(FramebufferManager, FramebufferTiles) {
  FramebufferManager m;
  Framebuffer& fb = m.get(0x100000, 2, 320, 240);
  FramebufferTile tile;
  EXPECT_FALSE(m.makeFramebufferTile(fb, 0x100001, 0x100100, 0, 0, tile));  // odd 16-bit offset
  ASSERT_TRUE(m.makeFramebufferTile(fb, 0x100000 + 640 * 10 + 64, 0x100000 + 640 * 14, 32, 4, tile));
  EXPECT_EQ(tile.left, 32u);
  EXPECT_EQ(tile.top, 10u);
  EXPECT_EQ(tile.right, 64u);
  EXPECT_EQ(tile.bottom, 14u);
  EXPECT_FALSE(m.makeFramebufferTile(fb, 0x200000, 0x200100, 0, 0, tile));  // past its end
  // A start before the framebuffer moves down whole rows.
  ASSERT_TRUE(m.makeFramebufferTile(fb, 0x100000 - 640, 0x100000 + 640, 0, 1, tile));
  EXPECT_EQ(tile.top, 0u);
}

TEST(FramebufferManager, RegionsInsertDiscardAndMatch) {
  FramebufferManager m;
  m.insertRegionsTMEM(0x100000, 0, 64, 511, false, false, nullptr);
  m.discardRegionsTMEM(16, 16, 511);  // splits it around [16, 32)
  ASSERT_EQ(m.regions().size(), 2u);
  EXPECT_EQ(m.regions().front().tmemStart, 32u);
  EXPECT_EQ(m.regions().back().tmemEnd, 16u);
  m.discardRegionsTMEM(500, 64, 511);  // wraps: [500, 512) and [0, 52)
  ASSERT_EQ(m.regions().size(), 1u);
  EXPECT_EQ(m.regions().front().tmemStart, 52u);
  m.discardRegionsTMEM(500, 76, 511);
  EXPECT_TRUE(m.regions().empty());

  std::vector<FramebufferManager::RegionList::iterator> inserted;
  m.insertRegionsTMEM(0x100000, 0, 64, 511, false, true, &inserted);
  ASSERT_EQ(inserted.size(), 1u);
  FramebufferTile tile;
  tile.address = 0x100000, tile.siz = 2, tile.fmt = 0, tile.right = 32, tile.bottom = 8, tile.lineWidth = 32;
  inserted[0]->tile = tile;
  inserted[0]->tileCopyId = 7;
  auto match = m.checkRegionsTMEM(0, 64, 32, 2, 0, false, 0);
  EXPECT_EQ(match.tileCopyId, 7u);
  EXPECT_EQ(match.width, 32u);
  EXPECT_FALSE(match.reinterpret);
  EXPECT_TRUE(match.syncRequired);  // pending until the pair is submitted
  EXPECT_EQ(m.checkRegionsTMEM(0, 64, 16, 2, 0, false, 0).width, 0u);  // other line width: no match
  auto asCI8 = m.checkRegionsTMEM(0, 64, 64, 1, 2, false, 0);  // the same bytes as 8-bit texels
  EXPECT_EQ(asCI8.width, 64u);
  EXPECT_TRUE(asCI8.reinterpret);
  EXPECT_EQ(m.checkRegionsTMEM(0, 64, 48, 1, 2, false, 0).width, 0u);  // line widths that do not scale
  auto as32 = m.checkRegionsTMEM(0, 64, 16, 3, 2, false, 0);
  EXPECT_EQ(as32.width, 16u);
  EXPECT_TRUE(as32.reinterpret);
  m.synchronizeRegionsTMEM();
  EXPECT_FALSE(m.checkRegionsTMEM(0, 64, 32, 2, 0, false, 0).syncRequired);

  // A 32-bit RGBA region without its upper-half twin never matches.
  FramebufferManager r;
  r.insertRegionsTMEM(0x100000, 0, 32, 255, false, false, &inserted);
  tile.siz = 3, tile.lineWidth = 16;
  inserted[0]->tile = tile;
  EXPECT_EQ(r.checkRegionsTMEM(0, 32, 16, 3, 0, false, 0).width, 0u);
}

// A 32-bit RGBA load over the same words replaces the region and its twin;
// the new pair matches as the old one did.
TEST(FramebufferManager, ARepeated32BitLoadReplacesItsRegionPair) {
  FramebufferManager m;
  FramebufferTile tile;
  tile.address = 0x100000, tile.siz = 3, tile.fmt = 0, tile.right = 16, tile.bottom = 4, tile.lineWidth = 16;
  std::vector<FramebufferManager::RegionList::iterator> inserted;
  for (uint64_t id : {3u, 4u}) {
    m.discardRegionsTMEM(8, 32, 255);
    m.insertRegionsTMEM(0x100000, 8, 32, 255, true, false, &inserted);
    ASSERT_EQ(inserted.size(), 2u);
    for (auto& region : inserted) region->tile = tile, region->tileCopyId = id;
    ASSERT_EQ(m.regions().size(), 2u) << "id " << id;
    EXPECT_EQ(m.checkRegionsTMEM(8, 40, 16, 3, 0, false, 0).tileCopyId, id);
  }
  // A 16-bit load over the upper half cuts the twin: the pair no longer matches.
  m.discardRegionsTMEM(256 + 8, 4, 511);
  EXPECT_EQ(m.checkRegionsTMEM(8, 40, 16, 3, 0, false, 0).width, 0u);
}

TEST(FramebufferManager, TileCopyIdsAreReusedBySizeAndBounded) {
  FramebufferManager m;
  EXPECT_EQ(m.findTileCopyId(40, 20), 1u);
  EXPECT_EQ(m.findTileCopyId(40, 20), 2u);  // handed out at most once per sync
  m.clearUsedTileCopies();
  EXPECT_EQ(m.findTileCopyId(40, 20), 1u);
  EXPECT_EQ(m.findTileCopyId(40, 20), 2u);
  EXPECT_EQ(m.findTileCopyId(40, 40), 3u);
  // Frame after frame of the same demand keeps the same ids.
  for (int frame = 0; frame < 1000; frame++) {
    m.clearUsedTileCopies();
    m.findTileCopyId(40, 20);
    m.findTileCopyId(40, 40);
  }
  EXPECT_LE(m.tileCopies().size(), 3u);
  // Sizes used once and never again are forgotten, and their ids come back.
  for (uint32_t size = 100; size < 400; size += 32) {
    m.clearUsedTileCopies();
    m.findTileCopyId(size, size);
  }
  for (uint64_t i = 0; i < FramebufferManager::kTileCopyIdleSyncs + 1; i++) {
    m.clearUsedTileCopies();
    m.findTileCopyId(40, 20);
  }
  EXPECT_EQ(m.tileCopies().size(), 1u);
  EXPECT_EQ(m.findTileCopyId(500, 500), 2u);
}
