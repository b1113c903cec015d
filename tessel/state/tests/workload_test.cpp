/*
 * Checks the CPU side of a workload, with no device: opening and reusing framebuffer pairs,
 * tracking the new part of each draw-data array, describing uploads and choosing buffer sizes. The
 * range tests follow the order the workload expects: begin, fill the arrays, update the ranges,
 * then ask for the uploads. Advancing the ranges afterwards empties them.
 */
#include <gtest/gtest.h>

#include "tessel_workload.h"

using namespace Tessel;

TEST(Workload, PairsAreOpenedReusedAndKept) {
  Workload w;
  w.begin(7);
  EXPECT_EQ(w.frameCounter, 7u);
  EXPECT_EQ(w.currentFramebufferPairIndex(), 0u);
  EXPECT_TRUE(w.addFramebufferPair(0x100, 0, 2, 320, 0x200));
  EXPECT_FALSE(w.addFramebufferPair(0x300, 0, 2, 320, 0x200));  // the empty pair is reused
  EXPECT_EQ(w.fbPairCount, 1u);
  EXPECT_EQ(w.fbPairs[0].colorImage.address, 0x300u);
  EXPECT_EQ(w.currentFramebufferPairIndex(), 0u);
  // Each pass gives the current pair a game call, so the next add has to open a new one: 1 + 9 =
  // 10 pairs.
  for (int i = 0; i < 9; i++) {
    w.currentFramebufferPair().changeProjection(0, Projection::Type::Rectangle);
    w.currentFramebufferPair().addGameCall(GameCall());
    w.addFramebufferPair(0x100 * i, 0, 2, 320, 0);
  }
  EXPECT_EQ(w.fbPairCount, 10u);
  // Beginning again resets the count but not the vector, so the two pairs used now occupy the
  // first two of ten entries.
  w.begin(8);
  w.addFramebufferPair(0x100, 0, 2, 320, 0);
  w.currentFramebufferPair().changeProjection(0, Projection::Type::Rectangle);
  w.currentFramebufferPair().addGameCall(GameCall());
  w.addFramebufferPair(0x200, 0, 2, 320, 0);
  EXPECT_EQ(w.fbPairCount, 2u);
  EXPECT_EQ(w.fbPairs.size(), 10u);  // pairs beyond the count keep their allocations
}

TEST(Workload, RangesOfAnEmptyWorkload) {
  Workload w;
  w.begin(0);
  w.updateDrawDataRanges();
  for (size_t i = 0; i < w.drawRanges.size(); i++) {
    // These three arrays hold one entry even before anything is drawn, so their ranges end at 1
    // and the others at 0.
    uint64_t expected = (i == size_t(DrawRange::Viewports) || i == size_t(DrawRange::ViewProjTransforms) ||
                         i == size_t(DrawRange::WorldTransforms))
                            ? 1
                            : 0;
    EXPECT_EQ(w.drawRanges[i].second, expected) << i;
  }
  w.nextDrawDataRanges();
  for (const DrawDataUpload& u : w.drawDataUploads(false)) EXPECT_EQ(u.first, u.second) << u.slot;
}

TEST(Workload, UploadsNameTheirSlotsAndUsage) {
  Workload w;
  w.begin(0);
  w.drawData.positions = {1, 2, 3};
  w.drawData.faceIndices = {0, 0, 0};
  w.updateDrawDataRanges();
  std::vector<DrawDataUpload> uploads = w.drawDataUploads(true);
  ASSERT_EQ(uploads.size(), 23u);
  EXPECT_EQ(uploads[0].slot, 0u);
  // The range counts array elements, here three floats, not vertices or bytes.
  EXPECT_EQ(uploads[0].second, 3u);
  EXPECT_EQ(uploads[11].slot, 11u);
  EXPECT_TRUE(uploads[11].usage & facet::RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT);
  // The position in the list is not the slot number: some slots have no upload, so entry 14 names
  // slot 16 and entry 22 slot 29.
  EXPECT_EQ(uploads[14].slot, 16u);
  EXPECT_EQ(uploads[22].slot, 29u);
  // The argument decides whether the face indices carry the acceleration structure flag.
  EXPECT_FALSE(w.drawDataUploads(false)[11].usage & facet::RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT);
}

// Growth is reckoned from the required size, not the old one: 25600 x 1.5 = 38400, while half
// again of 24064 would be 36096. A request that fits returns the allocated size unchanged.
TEST(Workload, OutputBuffersGrowByHalfAgainInWholeBlocks) {
  struct Case {
    uint64_t allocated, required, expected;
  } cases[] = {{0, 16000, 24064}, {0, 8000, 12032}, {24064, 22400, 24064}, {24064, 25600, 38400}};
  for (const Case& c : cases) EXPECT_EQ(grownBufferSize(c.allocated, c.required), c.expected) << c.required;
}
