// Reinterpreting a framebuffer's tile copy for a tile of another texel size:
// the texel shift and mask of a rectangle that reads one texel in N, the
// upper-left fix, the palette bytes a paletted tile hashes, and the key that
// lets one frame's draws share a reinterpretation.
#include <gtest/gtest.h>

#include "tessel_tile_reinterpretation.h"

namespace {

using namespace Tessel;

// The left edge `uls` is in quarter texels, so callers write 4 * 5 for texel 5. The id 77 is what
// the tests expect back as the source of the reinterpretation.
DrawCallTile copyTile(uint8_t siz, uint8_t sourceSiz, uint16_t uls) {
  DrawCallTile t;
  t.valid = true;
  t.tileCopyUsed = true;
  t.reinterpretTile = 1;
  t.tmemHashOrID = 77;
  t.loadTile.siz = siz;
  t.loadTile.uls = uls;
  t.reinterpretSiz = sourceSiz;
  return t;
}

TEST(TileReinterpretation, TexelShiftMaskAndUpperLeftScale) {
  struct Case {
    const char* name;
    uint8_t siz, sourceSiz;
    uint16_t uls;
    int16_t dsdx;
    bool fixULS;
    uint32_t shift, mask;
    bool ulScaleS;
  };
  const uint32_t none = 0xFFFFFFFFu;
  // For a step of N texels the mask is -N, which clears the low bits, and the shift is the left
  // texel modulo N: texel 5 at step 2 gives 1, texel 6 at step 4 gives 2. With the fix on, texel 2
  // at step 2 loses its upper-left scale but texel 3 keeps it.
  for (const Case& c : {
           Case{"8-bit tile over a 16-bit copy, 2 texels a pixel", 1, 2, 4 * 5, 2 << 10, false, 1, uint32_t(-2), true},
           Case{"4 texels a pixel", 0, 2, 4 * 6, 4 << 10, false, 2, uint32_t(-4), true},
           Case{"the fix drops the upper-left scale", 1, 2, 4 * 2, 2 << 10, true, 0, uint32_t(-2), false},
           Case{"the fix only near the left edge", 1, 2, 4 * 3, 2 << 10, true, 1, uint32_t(-2), true},
           Case{"a step that is not a power of two", 1, 2, 4 * 5, 3 << 10, false, 0, none, true},
           Case{"a fractional step", 1, 2, 4 * 5, (2 << 10) | 1, false, 0, none, true},
           Case{"a fractional upper left", 1, 2, 4 * 5 + 1, 2 << 10, false, 0, none, true},
           Case{"a tile no smaller than its copy", 2, 2, 4 * 5, 2 << 10, false, 0, none, true},
           Case{"a step of one texel", 1, 2, 4 * 5, 1 << 10, false, 0, none, true},
       }) {
    const TileReinterpretation r = tileReinterpretation(copyTile(c.siz, c.sourceSiz, c.uls), c.dsdx, c.fixULS, 0);
    EXPECT_EQ(r.texelShift.x, c.shift) << c.name;
    EXPECT_EQ(r.texelMask.x, c.mask) << c.name;
    // The vertical axis keeps the identity in every case: no shift and a mask of all ones.
    EXPECT_EQ(r.texelShift.y, 0u) << c.name;
    EXPECT_EQ(r.texelMask.y, none) << c.name;
    EXPECT_EQ(r.ulScaleS, c.ulScaleS) << c.name;
    EXPECT_TRUE(r.ulScaleT) << c.name;
    EXPECT_EQ(r.sourceId, 77u) << c.name;
  }
}

TEST(TileReinterpretation, KeysSeparateWhatDiffers) {
  const TileReinterpretation a = tileReinterpretation(copyTile(1, 2, 20), 2 << 10, false, 0);
  EXPECT_EQ(a.key(), tileReinterpretation(copyTile(1, 2, 20), 2 << 10, false, 0).key());
  EXPECT_NE(a.key(), tileReinterpretation(copyTile(1, 2, 20), 2 << 10, false, 5).key()) << "another palette";
  // Moving the left edge from 20 to 24 goes from texel 5 to texel 6, so at step 2 the shift
  // changes from 1 to 0.
  EXPECT_NE(a.key(), tileReinterpretation(copyTile(1, 2, 24), 2 << 10, false, 0).key()) << "another texel shift";
  DrawCallTile other = copyTile(1, 2, 20);
  other.tmemHashOrID = 78;
  EXPECT_NE(a.key(), tileReinterpretation(other, 2 << 10, false, 0).key()) << "another copy";
  // The destination id is supplied here, after the key is formed, so it plays no part in sharing.
  const FramebufferOperation op = a.operation(9);
  EXPECT_EQ(op.srcId, 77u);
  EXPECT_EQ(op.dstId, 9u);
}

TEST(TileReinterpretation, PaletteBytesStayInsideTMEM) {
  LoadTile t;
  t.siz = 1;
  // An 8-bit tile can index all 256 entries of 8 bytes, the whole upper half of TMEM.
  EXPECT_EQ(tilePaletteBytes(t).offset, 0x800);
  EXPECT_EQ(tilePaletteBytes(t).count, 0x800);
  // A 4-bit tile covers its own palette and the following one: palette 3 spans 0x980 to 0xA80.
  // Palette 15 starts at 0xF80, so its count must be cut to 0x80 to end at 0x1000.
  t.siz = 0;
  t.palette = 3;
  EXPECT_EQ(tilePaletteBytes(t).offset, 0x800 + 3 * 0x80);
  EXPECT_EQ(tilePaletteBytes(t).count, 0x100);
  t.palette = 15;  // the last palette has only its own 16 entries left
  EXPECT_EQ(tilePaletteBytes(t).offset + tilePaletteBytes(t).count, 0x1000);
}

}  // namespace
