// Tile completion at full sync: the texel ranges the draws reached per axis,
// tile copies kept or dropped by them, huge sample areas shrunk, and the
// developer warnings for broken tiles.
#include <gtest/gtest.h>

#include "tessel_tile_completion.h"

namespace {

using namespace Tessel;

TEST(TileCompletion, AxisRanges) {
  struct Case {
    const char* name;
    int32_t minimum, maximum;
    uint8_t shift;
    uint16_t ul, lr;
    uint8_t cm, mask;
    int64_t low, high;
  };
  for (const Case& c : {
           Case{"clamped inside its edges", 8, 20, 0, 0, 124, 2, 0, 8, 20},
           Case{"clamped past its right edge", 0, 500, 0, 0, 124, 2, 0, 0, 31},
           Case{"clamped by the mask too", 0, 500, 0, 0, 400, 2, 4, 0, 16},
           Case{"a shift halves the coordinates", 10, 41, 1, 0, 124, 2, 0, 5, 21},
           Case{"a shift of 11 doubles them", 1, 3, 15, 0, 124, 2, 0, 2, 6},
           Case{"the upper left moves the range", 40, 60, 0, 32, 124, 2, 0, 32, 23},
           Case{"nothing reached: the whole tile", 1, 0, 0, 0, 124, 2, 0, 0, 31},
           Case{"wrapped with a mask", 3, 20, 0, 0, 124, 0, 5, 3, 20},
           Case{"wrapped reaching below 0", -4, 20, 0, 0, 124, 0, 5, -4, 32},
           Case{"mirrored past its mask", 3, 90, 0, 0, 124, 1, 5, 3, 32},
           Case{"lower right before upper left", 0, 10, 0, 16, 8, 2, 0, 0, -2},
       }) {
    const TileAxisRange r = tileAxisRange(c.minimum, c.maximum, c.shift, c.ul, c.lr, c.cm, c.mask);
    EXPECT_EQ(r.low, c.low) << c.name;
    EXPECT_EQ(r.high, c.high) << c.name;
  }
}

// A 16-bit tile of `width` texels per row, clamped on both axes, over
// [0, lr] quarter texels, whose draws reached [0, reach].
DrawCallTile tile(uint16_t lr, int32_t reach) {
  DrawCallTile t;
  t.valid = true;
  t.loadTile.siz = 2;
  t.loadTile.line = 8;
  t.loadTile.cms = t.loadTile.cmt = 2;
  t.loadTile.lrs = t.loadTile.lrt = lr;
  t.minS = t.minT = 0;
  t.maxS = t.maxT = reach;
  return t;
}

TEST(TileCompletion, TileCopiesAndHugeSampleAreas) {
  Workload w;
  // A copy of 64 x 64 that the draws stay inside: kept, no longer beyond TMEM.
  w.drawData.drawCallTiles.push_back(tile(4 * 200, 50));
  w.drawData.drawCallTiles[0].tileCopyUsed = true;
  w.drawData.drawCallTiles[0].samplesBeyondTMEM = true;
  w.drawData.drawCallTiles[0].tileCopyWidth = w.drawData.drawCallTiles[0].tileCopyHeight = 64;
  // The same copy reached past its edge: dropped.
  w.drawData.drawCallTiles.push_back(w.drawData.drawCallTiles[0]);
  w.drawData.drawCallTiles[1].maxS = 100;
  // A sample area of 0x2000 rows whose draws reached texel 15 on both axes:
  // shrunk to 15 x 15, back in TMEM.
  w.drawData.drawCallTiles.push_back(tile(4 * 0x2000, 15));
  w.drawData.drawCallTiles[2].sampleWidth = 0x2000;
  w.drawData.drawCallTiles[2].sampleHeight = 0x2000;
  w.drawData.drawCallTiles[2].samplesBeyondTMEM = true;
  // Reached texel 199 of such a tile: shrunk but still beyond TMEM.
  w.drawData.drawCallTiles.push_back(w.drawData.drawCallTiles[2]);
  w.drawData.drawCallTiles[3].maxS = w.drawData.drawCallTiles[3].maxT = 199;
  // Not valid: untouched.
  w.drawData.drawCallTiles.push_back(w.drawData.drawCallTiles[2]);
  w.drawData.drawCallTiles[4].valid = false;

  completeDrawCallTiles(w, false);
  const auto& t = w.drawData.drawCallTiles;
  EXPECT_TRUE(t[0].tileCopyUsed);
  EXPECT_FALSE(t[0].samplesBeyondTMEM);
  EXPECT_FALSE(t[1].tileCopyUsed);
  EXPECT_TRUE(t[1].samplesBeyondTMEM);
  EXPECT_EQ(t[2].sampleWidth, 15);
  EXPECT_EQ(t[2].sampleHeight, 15);
  EXPECT_FALSE(t[2].samplesBeyondTMEM);
  EXPECT_EQ(t[3].sampleWidth, 199);
  EXPECT_TRUE(t[3].samplesBeyondTMEM);
  EXPECT_EQ(t[4].sampleWidth, 0x2000);
  EXPECT_TRUE(w.commandWarnings.empty()) << "warnings only in developer mode";
}

TEST(TileCompletion, DeveloperWarnings) {
  Workload w;
  DrawCallTile backwards = tile(8, 0);
  backwards.loadTile.uls = backwards.loadTile.ult = 16;  // lr < ul on both clamped axes
  w.drawData.drawCallTiles.push_back(DrawCallTile{});     // not valid: no warning
  w.drawData.drawCallTiles.push_back(backwards);
  DrawCallTile huge = tile(4 * 0x2000, 199);
  huge.sampleWidth = huge.sampleHeight = 0x2000;
  huge.samplesBeyondTMEM = true;
  w.drawData.drawCallTiles.push_back(huge);
  completeDrawCallTiles(w, true);
  ASSERT_EQ(w.commandWarnings.size(), 3u);
  EXPECT_EQ(w.commandWarnings[0].message,
            "Texture tile #1: The tile uses horizontal clamp, but the left coordinate is a higher value than the right "
            "coordinate. Only one column of pixels can be used.");
  EXPECT_NE(w.commandWarnings[1].message.find("#1: The tile uses vertical clamp"), std::string::npos);
  EXPECT_EQ(w.commandWarnings[2].message,
            "Texture tile #2: The tile can sample more bytes than what TMEM can hold due to using a big mask or big "
            "clamp coordinates. Unable to provide a fast path for texture sampling.");
  for (const CommandWarning& warning : w.commandWarnings) EXPECT_EQ(warning.kind, CommandWarning::Kind::TextureTile);
  EXPECT_EQ(w.commandWarnings[2].index, 2u);
}

}  // namespace
