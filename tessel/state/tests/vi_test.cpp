/*
 * Checks how a VI register snapshot decodes into a framebuffer address, size and pixel size, and
 * how VIHistory stores snapshots and refresh factors. The VI tests fill registers, either from a
 * ready-made record or by hand, and compare the decoded values. The history tests push factors and
 * snapshots separately: factors give a logical rate, snapshots are read back by age.
 */
#include <gtest/gtest.h>

#include "dlist_records.h"
#include "tessel_vi.h"

using namespace Tessel;

// Copies register by register, so a register left out here would keep the VI default and the
// decoding tests would not see it.
static VI fromRegisters(const dlist::ViRegisters& r) {
  VI vi;
  vi.status = r.status, vi.origin = r.origin, vi.width = r.width, vi.intr = r.intr, vi.current = r.current;
  vi.burst = r.burst, vi.vSync = r.vSync, vi.hSync = r.hSync, vi.leap = r.leap, vi.hStart = r.hStart;
  vi.vStart = r.vStart, vi.vBurst = r.vBurst, vi.xScale = r.xScale, vi.yScale = r.yScale;
  return vi;
}

TEST(VI, VisibleFrameDecodes) {
  VI vi = fromRegisters(dlist::visibleFrame(0x100000, 320, 240, 2));
  EXPECT_TRUE(vi.visible());
  EXPECT_EQ(vi.fbSiz(), 2u);
  EXPECT_EQ(vi.fbAddress(), 0x100000u);
  EXPECT_EQ(vi.fbSize(), (uint2{320, 240}));
  EXPECT_EQ(vi.gamma(), 1.0f);
  EXPECT_FLOAT_EQ(vi.xScaleFloat(), 2.0f);
}

TEST(VI, InterlacedFieldsAndOddLines) {
  VI vi;
  vi.status = 0x40 | 2;  // serrate, 16-bit
  vi.width = 640;
  // The span is 748 - 108 = 640, and a scale of 0x200 out of 0x400 halves it to 320 pixels.
  vi.hStart = 108u << 16 | 748u;
  vi.xScale = 0x200;  // 640 / 1.875 > 320: two fields in one framebuffer
  vi.vStart = 37u << 16 | 511u;
  vi.yScale = 0x400;
  vi.origin = 0x200000;
  // A row of 320 16-bit pixels takes 640 bytes. The even field's origin lies one such row past the
  // start, the odd field's two, hence 640 and then 1280.
  EXPECT_EQ(vi.fbAddress(), 0x200000u - 640);
  vi.current = 1;
  EXPECT_EQ(vi.fbAddress(), 0x200000u - 1280);
  EXPECT_EQ(vi.fbSize().x, 320u);
  // Subtracting a 640-byte row from 100 would wrap around in unsigned arithmetic.
  vi.origin = 100;  // smaller than a row: unchanged
  EXPECT_EQ(vi.fbAddress(), 100u);
}

TEST(VI, BlankAndDegenerateRegisters) {
  VI vi;
  vi.origin = 0x1234;
  EXPECT_EQ(vi.fbSiz(), 0u);
  EXPECT_EQ(vi.fbAddress(), 0x1234u);
  EXPECT_EQ(vi.fbSize(), (uint2{0, 0}));  // zero scales divide by zero: no lines
  vi.status = 2;
  vi.width = 320;
  EXPECT_EQ(vi.fbSize(), (uint2{0, 0}));
  // The copies differ in the current line alone, which counts for inequality but not for
  // compatibility.
  VI other = vi;
  other.current = 1;
  EXPECT_TRUE(vi != other);
  EXPECT_TRUE(vi.compatibleWith(other));
}

TEST(VIHistory, LogicalRate) {
  VIHistory h;
  EXPECT_EQ(h.logicalRateFromFactors(), 0u);
  EXPECT_EQ(h.top().width, 0u);
  // The rate is 60 divided by a factor shared by all three entries: 60 / 2 = 30 and 60 / 3 = 20.
  // Mixed factors give 0, as does an empty history.
  struct Case {
    uint32_t f[3], rate;
  } cases[] = {{{2, 2, 2}, 30}, {{1, 1, 1}, 60}, {{2, 2, 3}, 0}, {{3, 3, 3}, 20}};
  for (const Case& c : cases) {
    // A new history per case keeps the factors of the previous case out of the result.
    VIHistory fresh;
    for (uint32_t f : c.f) fresh.pushFactor(f);
    EXPECT_EQ(fresh.logicalRateFromFactors(), c.rate);
  }
  VI vi;
  // 7 and 320 differ so that the register width and the width passed beside it cannot be confused.
  vi.width = 7;
  h.pushVI(vi, 320);
  EXPECT_EQ(h.top().vi.width, 7u);
  EXPECT_EQ(h.top().width, 320u);
}

// The history keeps the last three snapshots, newest first.
TEST(VIHistory, RecentSnapshotsNewestFirst) {
  VIHistory h;
  // Four pushes into three places: 0x100 drops out and 0x200 becomes the oldest.
  for (uint32_t origin : {0x100u, 0x200u, 0x300u, 0x400u}) {
    VI vi;
    vi.width = 320;
    vi.origin = origin;
    h.pushVI(vi, 320);
  }
  EXPECT_EQ(h.recent(0).vi.origin, 0x400u);
  EXPECT_EQ(h.recent(1).vi.origin, 0x300u);
  EXPECT_EQ(h.recent(2).vi.origin, 0x200u);
  EXPECT_EQ(&h.recent(0), &h.top());
}
