// Quarter-pixel rectangles and the N64 fixed-point matrix.
#include <gtest/gtest.h>

#include <cstring>

#include "tessel_fixed_matrix.h"
#include "tessel_fixed_rect.h"

using namespace Tessel;

namespace {

void expectRect(const FixedRect& r, int32_t l, int32_t t, int32_t rt, int32_t b) {
  EXPECT_EQ(r.ulx, l);
  EXPECT_EQ(r.uly, t);
  EXPECT_EQ(r.lrx, rt);
  EXPECT_EQ(r.lry, b);
}

TEST(TesselFixedRect, NullEmptyAndMerge) {
  FixedRect r;
  EXPECT_TRUE(r.isNull());
  EXPECT_TRUE(r.isEmpty());
  // Merging into a null rectangle takes over the other one; its null edges must not stretch the
  // result.
  r.merge(FixedRect(0, 0, 1280, 960));
  expectRect(r, 0, 0, 1280, 960);
  FixedRect n;
  n.merge(FixedRect());
  EXPECT_TRUE(n.isNull());
  EXPECT_EQ(n, FixedRect());

  // Equal edges make a rectangle empty but not null; null needs a far edge before the near one, as
  // in 9 < 10 below.
  EXPECT_TRUE(FixedRect(8, 8, 8, 40).isEmpty());
  EXPECT_FALSE(FixedRect(8, 8, 8, 40).isNull());
  EXPECT_TRUE(FixedRect(10, 0, 9, 4).isNull());
  r.reset();
  EXPECT_EQ(r, FixedRect());
}

TEST(TesselFixedRect, EdgesInWholePixels) {
  struct Case {
    int32_t quarter;
    bool up;
    int32_t pixels;
  };
  // Flooring and ceiling have to hold for negatives too: -1 is -0.25 pixels, so -1 or 0. INT32_MAX
  // is 536870911.75 pixels, and rounding it up by adding 3 before the shift would overflow.
  const Case cases[] = {{-1, false, -1}, {-1, true, 0}, {5, true, 2}, {5, false, 1}, {8, false, 2}, {8, true, 2},
                        {INT32_MAX, true, 536870912}, {INT32_MIN, false, -536870912}};
  for (const Case& c : cases) {
    const FixedRect r(c.quarter, c.quarter, c.quarter, c.quarter);
    EXPECT_EQ(r.left(c.up), c.pixels) << c.quarter;
    EXPECT_EQ(r.top(c.up), c.pixels) << c.quarter;
    EXPECT_EQ(r.right(c.up), c.pixels) << c.quarter;
    EXPECT_EQ(r.bottom(c.up), c.pixels) << c.quarter;
  }
  // The first flag rounds the near edge up, the second the far edge. Pixels 0.5 to 2.5 span 0 to 3
  // when rounded outward and 1 to 2 inward.
  EXPECT_EQ(FixedRect(2, 0, 10, 4).width(false, true), 3);
  EXPECT_EQ(FixedRect(2, 0, 10, 4).width(true, false), 1);
  EXPECT_EQ(FixedRect(0, 2, 4, 10).height(false, true), 3);
}

TEST(TesselFixedRect, Intersection) {
  const FixedRect a(0, 0, 40, 40);
  const FixedRect touching = a.intersection(FixedRect(40, 0, 80, 40));
  expectRect(touching, 40, 0, 40, 40);
  EXPECT_TRUE(touching.isEmpty());
  EXPECT_FALSE(touching.isNull());
  // The crossed edges, 50 and 40, are kept as they are, whereas a null operand gives the default
  // rectangle.
  const FixedRect apart = a.intersection(FixedRect(50, 0, 80, 40));
  expectRect(apart, 50, 0, 40, 40);
  EXPECT_TRUE(apart.isNull());
  EXPECT_EQ(a.intersection(FixedRect()), FixedRect());
  EXPECT_EQ(FixedRect().intersection(a), FixedRect());
  expectRect(a.intersection(FixedRect(10, -5, 20, 30)), 10, 0, 20, 30);
}

TEST(TesselFixedRect, ContainsAndFullyInside) {
  const FixedRect r(0, 0, 40, 20);
  // All four edges count as inside, the far ones included.
  for (auto [x, y] : {std::pair{0, 0}, {40, 0}, {0, 20}, {40, 20}, {20, 10}}) EXPECT_TRUE(r.contains(x, y));
  for (auto [x, y] : {std::pair{-1, 0}, {41, 0}, {0, 21}, {0, -1}}) EXPECT_FALSE(r.contains(x, y));
  EXPECT_FALSE(FixedRect().contains(0, 0));
  EXPECT_FALSE(FixedRect(10, 0, 9, 4).contains(9, 2));
  // The argument is the one tested for lying within the receiver, and shared edges are allowed.
  EXPECT_TRUE(r.fullyInside(r));
  EXPECT_TRUE(r.fullyInside(FixedRect(4, 4, 8, 8)));
  EXPECT_FALSE(r.fullyInside(FixedRect(4, 4, 44, 8)));
}

TEST(TesselFixedRect, ScaledSnapsOutward) {
  // Edges snap to whole pixels before scaling as well as after: 0.25 to 1.25 becomes 0 to 2, then
  // 0 to 4, which is 16 quarters. Snapping only afterwards would give 0 to 3, or 12.
  expectRect(FixedRect(1, 1, 5, 5).scaled(2, 2), 0, 0, 16, 16);
  // 1.5x of pixels [1, 3): floor(1.5) = 1 and ceil(4.5) = 5.
  expectRect(FixedRect(4, 4, 12, 12).scaled(1.5f, 1.5f), 4, 4, 20, 20);
  expectRect(FixedRect(-8, 0, 8, 4).scaled(1.5f, 1), -12, 0, 12, 4);
  // A far edge beyond the 32-bit range converts to the hardware's result.
  const FixedRect huge = FixedRect(0, 0, 400000000, 4).scaled(1e10f, 1);
  EXPECT_EQ(huge.lrx, 0);  // INT32_MIN * 4 wraps to 0
}

// An image built as the console stores it: word k holds elements 2k (upper
// half) and 2k + 1 (lower half), integer words first.
FixedMatrix imageOf(const int32_t (&fixed)[16]) {
  uint32_t words[16];
  for (int k = 0; k < 8; ++k) {
    const uint32_t a = uint32_t(fixed[2 * k]), b = uint32_t(fixed[2 * k + 1]);
    // On a little-endian host the lower half of a word comes first in memory, so element 2k + 1
    // lands at halfword 2k and element 2k at 2k + 1.
    words[k] = (a & 0xFFFF0000u) | (b >> 16);
    words[8 + k] = (a << 16) | (b & 0xFFFFu);
  }
  FixedMatrix m;
  std::memcpy(&m, words, sizeof m);
  return m;
}

TEST(TesselFixedMatrix, ConvertsTheConsoleImage) {
  int32_t fixed[16];
  // Steps of 1.5 plus e / 65536 make every element differ, so a swapped half or index shows up.
  // The magnitudes stay below 2^24 in fixed point, so the float comparisons can be exact.
  for (int e = 0; e < 16; ++e) fixed[e] = (e - 8) * 0x18000 + e;  // distinct, both signs
  fixed[5] = int32_t(0xFFFF8000);                                  // -0.5
  const FixedMatrix m = imageOf(fixed);
  const float4x4 f = m.toMatrix4x4();
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t c = 0; c < 4; ++c) {
      const float expected = float(fixed[r * 4 + c]) / 65536.0f;
      EXPECT_EQ(f[int(r)][int(c)], expected) << r << "," << c;
      EXPECT_EQ(m.toFloat(r, c), expected);
    }
  EXPECT_EQ(f[1][1], -0.5f);
  // The halves of element (0, 0) are the second halfword of each block.
  EXPECT_EQ(m.integer[1], int16_t(fixed[0] >> 16));
  EXPECT_EQ(m.integer[0], int16_t(fixed[1] >> 16));
  // The fraction is unsigned and adds upwards from the signed integer half: -1 + 0.5 = -0.5.
  EXPECT_EQ(FixedMatrix::fixedToFloat(-1, 0x8000), -0.5f);
  EXPECT_EQ(FixedMatrix::fixedToFloat(1, 0x4000), 1.25f);
  EXPECT_EQ(FixedMatrix::fixedToFloat(-32768, 0), -32768.0f);
}

TEST(TesselFixedMatrix, WordWritesReplaceOneHalf) {
  float4x4 m;
  m[0][0] = 1.25f;
  FixedMatrix::modifyMatrix4x4Fraction(m, 0, 0, 0x8000);
  EXPECT_EQ(m[0][0], 1.5f);
  m[2][3] = -0.5f;
  FixedMatrix::modifyMatrix4x4Integer(m, 2, 3, 2);
  EXPECT_EQ(m[2][3], 2.5f);
  // Splits as -2 + 0.25, since the integer half is the floor. Clearing the fraction therefore
  // leaves -2; truncating towards zero would have left -1.
  m[3][1] = -1.75f;  // 0xFFFE4000
  FixedMatrix::modifyMatrix4x4Fraction(m, 3, 1, 0);
  EXPECT_EQ(m[3][1], -2.0f);
  FixedMatrix::modifyMatrix4x4Integer(m, 3, 1, -3);
  EXPECT_EQ(m[3][1], -3.0f);
}

}  // namespace
