/*
 * Exercises the RDP state machine on the CPU, with a fresh fixture for each test. Setters store
 * values and mark changed attributes in drawStatus; draws combine the current colour image,
 * scissor and modes into state.drawCall, the triangle arrays and the bounds of the open
 * framebuffer pair. Loads work in two steps: loadTile and its siblings record an operation or drop
 * it, and the matching Operation methods copy the bytes into TMEM, so many tests call the second
 * step directly. Rectangle, scissor and tile-load coordinates are in quarters, hence the shifts by
 * 2.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support/state_fixture.h"

using namespace Tessel;
using tessel_test::StateFixture;

using RDPState = StateFixture;

TEST_F(RDPState, SettersMarkTheirAttributes) {
  struct Case {
    const char* name;
    std::function<void()> set;
    DrawAttribute attribute;
    // False for setters that compare with the stored value and stay silent when it is equal; true
    // for those that mark on each call.
    bool marksAgainWithSameValue;
  } cases[] = {
      {"combine", [&] { rdp().setCombine(0x1234); }, DrawAttribute::Combine, false},
      {"other mode", [&] { rdp().setOtherMode(0x100000, 0x20); }, DrawAttribute::OtherMode, false},
      {"env", [&] { rdp().setEnvColor(0x11223344); }, DrawAttribute::EnvColor, true},
      {"prim", [&] { rdp().setPrimColor(128, 16, 0xFF); }, DrawAttribute::PrimColor, true},
      {"fill", [&] { rdp().setFillColor(7); }, DrawAttribute::FillColor, true},
      {"scissor", [&] { rdp().setScissor(0, 0, 0, 8, 8); }, DrawAttribute::Scissor, true},
      {"tile", [&] { rdp().setTile(0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0); }, DrawAttribute::Texture, true},
      {"key", [&] { rdp().setKeyR(1, 2, 3); }, DrawAttribute::Key, true},
      {"extended", [&] { rdp().forceTrueBilerp(3); }, DrawAttribute::ExtendedFlags, true},
  };
  for (const Case& c : cases) {
    state.drawStatus.reset();
    c.set();
    EXPECT_TRUE(state.drawStatus.isChanged(c.attribute)) << c.name;
    state.drawStatus.reset();
    c.set();
    EXPECT_EQ(state.drawStatus.isChanged(c.attribute), c.marksAgainWithSameValue) << c.name;
  }
  // setPrimColor(128, 16, ...) gives 128 / 256 and 16 / 32, both 0.5. Below, forceTrueBilerp(3) is
  // stored one bit up: 3 << 1 = 6.
  EXPECT_FLOAT_EQ(rdp().primLODStack[0][0], 0.5f);
  EXPECT_FLOAT_EQ(rdp().primLODStack[0][1], 0.5f);
  EXPECT_EQ(rdp().extendedFlags, 6u);
}

TEST_F(RDPState, StacksStopAtSixteenAndOne) {
  rdp().setEnvColor(0xFF000000);
  // Depth starts at 1, so 15 pushes fill the stack and the last two do nothing; likewise 15 of the
  // 20 pops bring it back to 1.
  for (int i = 0; i < 17; i++) rdp().pushEnvColor();
  EXPECT_EQ(rdp().envColorDepth, 16);
  for (int i = 0; i < 20; i++) rdp().popEnvColor();
  EXPECT_EQ(rdp().envColorDepth, 1);
  state.drawStatus.reset();
  rdp().popEnvColor();  // at depth 1: nothing, no mark
  EXPECT_FALSE(state.drawStatus.isChanged());
  EXPECT_EQ(rdp().envColorStack[0].r, 1.0f);
}

TEST_F(RDPState, ColourImageChangesOpenPairsOnce) {
  rdp().setColorImage(0, 2, 320, 0x80200000);
  EXPECT_EQ(rdp().colorImage.address, 0x200000u);  // masked to 24 bits
  EXPECT_TRUE(rdp().colorImageChanged);
  // Cleared by hand to show whether the next call raises it again. It does not: the stored address
  // is already masked and equals the new one.
  rdp().colorImageChanged = false;
  rdp().setColorImage(0, 2, 320, 0x200000);
  EXPECT_FALSE(rdp().colorImageChanged);
  rdp().setColorImage(0, 2, 640, 0x200000);
  rdp().checkFramebufferPair();
  // Three calls set an image, yet there is one pair with the last width: images set before
  // anything is drawn do not each get a pair.
  EXPECT_EQ(workload().fbPairCount, 1u);
  EXPECT_EQ(workload().fbPairs[0].colorImage.width, 640);
}

TEST_F(RDPState, ScissorAlignmentAndBounds) {
  rdp().setColorImage(0, 2, 320, 0x200000);
  ExtendedAlignment a;
  a.rightOrigin = 1024;  // right edge of the colour image
  a.leftOffset = -8;
  a.leftBound = 0;
  // The left edge is 4 - 8 = -4, raised to the bound 0; the right edge is 0 plus the image width,
  // 320 x 4 = 1280. The colour image must therefore be set first.
  rdp().setScissor(0, 4, 0, 0, 960, a);
  EXPECT_EQ(rdp().scissor(), FixedRect(0, 0, 320 * 4, 960));
  a.rightOrigin = 2048;
  rdp().setScissor(1, 0, 0, 40, 40, a);
  EXPECT_EQ(rdp().scissor().lrx, 40);
  EXPECT_EQ(rdp().scissorModeStack[0], 1);
}

using RDPDraw = StateFixture;

TEST_F(RDPDraw, FillAndTextureRectangleRules) {
  rdp().setColorImage(0, 2, 320, 0x200000);
  struct Case {
    const char* name;
    uint32_t cycle;
    bool texture;
    int16_t dsdx;
    FixedRect rect;
    int16_t drawnDsdx;
  } cases[] = {
      {"fill cycle makes edges inclusive", 0x300000, false, 0, FixedRect(0, 0, 7, 7), 0},
      {"one cycle keeps the edges", 0x000000, false, 0, FixedRect(0, 0, 4, 4), 0},
      {"copy texrect steps by four", 0x200000, true, 4096, FixedRect(0, 0, 7, 7), 1024},
  };
  // Fill and copy cycles raise the far edges from 4 to 7, taking in the whole pixel that starts at
  // 4. Copying moves four pixels a step, so the drawn step is 4096 / 4 = 1024.
  for (const Case& c : cases) {
    rdp().setOtherMode(c.cycle, 0);
    if (c.texture)
      rdp().drawTexRect(0, 0, 4, 4, 0, 0, 0, c.dsdx, 1024, false);
    else
      rdp().fillRect(0, 0, 4, 4);
    EXPECT_EQ(state.drawCall.rect, c.rect) << c.name;
    EXPECT_EQ(state.drawCall.rectDsdx, c.drawnDsdx) << c.name;
    EXPECT_EQ(state.drawCall.triangleCount, 2u) << c.name;
    // Ends this draw call, so that the next case counts its two triangles from zero.
    state.flush();
  }
  size_t triangles = data().triPositions.size();
  rdp().fillRect(8, 8, 4, 4);  // lower-right before upper-left: ignored
  EXPECT_EQ(data().triPositions.size(), triangles);
}

TEST_F(RDPDraw, LowerRightSnapsToTheScissorWithinOnePixel) {
  rdp().setColorImage(0, 2, 320, 0x200000);
  rdp().setScissor(0, 0, 0, 400, 400);
  // 398 is 2 quarters short of the scissor edge at 400, under one pixel, and snaps to it; 395 is 5
  // short and stays.
  rdp().fillRect(0, 0, 398, 395);
  EXPECT_EQ(state.drawCall.rect, FixedRect(0, 0, 400, 395));
  state.enhancementConfig.fixRectLRWithScissor = false;
  rdp().fillRect(0, 0, 398, 398);
  EXPECT_EQ(state.drawCall.rect.lrx, 398);
}

TEST_F(RDPDraw, RectanglesFillPairsAndTexcoordBounds) {
  rdp().setColorImage(0, 2, 320, 0x200000);
  rdp().setScissor(0, 0, 0, 1280, 960);
  rdp().setOtherMode(0, 0);
  rdp().setCombine((uint64_t(0xFFFFFFFF) << 32) | (1u << 5) | 0x1F);  // cycle 1 reads TEXEL0 (a1 = 1)
  rdp().setTile(0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
  // 64 x 32 quarters are 16 x 8 pixels, and a step of 1024 is one texel per pixel, which gives the
  // tile bounds 16 and 8.
  rdp().drawTexRect(0, 0, 64, 32, 0, 0, 0, 1024, 1024, false);
  FramebufferPair& pair = workload().currentFramebufferPair();
  EXPECT_EQ(pair.drawColorRect, FixedRect(0, 0, 64, 32));
  EXPECT_EQ(pair.lastProjection().type, Projection::Type::Rectangle);
  ASSERT_EQ(state.drawCall.tileCount, 1u);
  const DrawCallTile& tile = data().drawCallTiles[state.drawCall.tileIndex];
  EXPECT_EQ(tile.minS, 0);
  EXPECT_EQ(tile.maxS, 16);  // 16 pixels at 1 texel per pixel
  EXPECT_EQ(tile.maxT, 8);
}

TEST_F(RDPDraw, RawTrianglesAndHugeCoordinates) {
  rdp().setColorImage(0, 2, 320, 0x200000);
  rdp().setScissor(0, 0, 0, 1280, 960);
  // Three vertices of x, y, z, w in pixels: x = 10 becomes 40 in the pair's bounds, and 1e20 is
  // far beyond a 32-bit integer.
  float pos[12] = {0, 0, 0, 1, 10, 0, 0, 1, 0, 1e20f, 0, 1};
  float tc[6] = {}, col[12] = {};
  rdp().drawTris(1, pos, tc, col, 0, 0);
  EXPECT_EQ(data().triPositions.size(), 12u);
  EXPECT_EQ(workload().currentFramebufferPair().lastProjection().type, Projection::Type::Triangle);
  // The bottom of 1e20 converts to -2147483648 and the bounds stay clipped.
  EXPECT_EQ(workload().currentFramebufferPair().drawColorRect, FixedRect(0, 0, 40, 0));
}

using RDPLoads = StateFixture;

// TMEM word w as the two host words the replay wrote.
static uint64_t tmemWord(const RDP& rdp, uint32_t w) {
  uint64_t v;
  std::memcpy(&v, rdp.TMEM + w * 8, 8);
  return v;
}

TEST_F(RDPLoads, TileLoadRecordsThenReplaysRows) {
  uint32_t image = rdram.alloc(32 * 4 * 2, 8);  // 32 x 4 16-bit texels
  for (uint32_t i = 0; i < 32 * 4; i++) rdram.write16(image + 2 * i, uint16_t(i));
  rdp().setTextureImage(0, 2, 32, image);
  rdp().setTile(7, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadTile(7, 0, 0, 31 << 2, 3 << 2);
  ASSERT_EQ(data().loadOperations.size(), 1u);
  const LoadOperation& op = data().loadOperations[0];
  EXPECT_EQ(op.type, LoadOperation::Type::Tile);
  std::memset(rdp().TMEM, 0, sizeof(rdp().TMEM));
  rdp().loadTileOperation(op.tile, op.texture, false);
  // Row 0 lands unchanged; row 1 (odd) with its 4-byte halves exchanged.
  uint64_t row0;
  std::memcpy(&row0, rdram.data() + image, 8);
  EXPECT_EQ(tmemWord(rdp(), 0), row0);
  uint64_t row1;
  // Row 1 starts 32 x 2 = 64 bytes into the image and, with a line of 8 words, at TMEM word 8.
  std::memcpy(&row1, rdram.data() + image + 64, 8);
  EXPECT_EQ(tmemWord(rdp(), 8), (row1 >> 32) | (row1 << 32));
}

TEST_F(RDPLoads, ImpossibleAndEmptyLoads) {
  rdp().setTextureImage(0, 2, 32, 0x100000);
  rdp().setTile(7, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadBlock(7, 0, 0, 2048, 0);  // lrs past 2047: nothing recorded
  EXPECT_TRUE(data().loadOperations.empty());
  rdp().loadTile(7, 8, 0, 4, 0);  // lrs < uls: nothing recorded
  EXPECT_TRUE(data().loadOperations.empty());
  // The replay has its own checks, apart from those made when recording, and the 0xAA fill reveals
  // a write to the first byte. Counted in rows, the first tile below has 0 - 2 + 1 = -1 and the
  // second 0 - 1 + 1 = 0.
  std::memset(rdp().TMEM, 0xAA, sizeof(rdp().TMEM));
  LoadTile tile = rdp().tiles[7];
  tile.ult = 8, tile.lrt = 0, tile.lrs = 4;  // lrt two rows above ult: dropped
  rdp().loadTileOperation(tile, rdp().texture, false);
  tile.ult = 4, tile.lrt = 0;  // one row above: a row count of 0 copies nothing
  rdp().loadTileOperation(tile, rdp().texture, false);
  EXPECT_EQ(rdp().TMEM[0], 0xAA);
}

TEST_F(RDPLoads, RowsThatWouldBeOverwrittenAreSkipped) {
  // 64 rows of 16 words each into a tile with a 256-byte stride: only the
  // last 16 rows survive in 4096 bytes.
  uint32_t image = rdram.alloc(64 * 128, 8);
  for (uint32_t row = 0; row < 64; row++)
    for (uint32_t i = 0; i < 32; i++) rdram.write32(image + row * 128 + i * 4, row << 16 | i);
  rdp().setTextureImage(0, 2, 64, image);
  LoadTile tile;
  tile.siz = 2, tile.line = 32, tile.lrs = 63 << 2, tile.lrt = 63 << 2;
  rdp().loadTileOperation(tile, rdp().texture, false);
  uint32_t first;
  std::memcpy(&first, rdp().TMEM, 4);
  // Row 48 starts at 48 x 256 = 12288 = 3 x 4096, which wraps to offset 0, the place that rows 0,
  // 16 and 32 would also have taken.
  EXPECT_EQ(first >> 16, 48u);  // row 48 lands at the start (an even row after 48 skipped)
}

TEST_F(RDPLoads, BlockLoadDxtExchangesHalvesAndAdvancesLines) {
  uint32_t image = rdram.alloc(32, 8);
  for (uint32_t i = 0; i < 8; i++) rdram.write32(image + 4 * i, 0x10 + i);
  rdp().setTextureImage(0, 2, 16, image);
  struct Case {
    uint16_t line;
    uint32_t words[4];
  } cases[] = {{0, {0, 1, 2, 3}}, {1, {0, 1, 3, 4}}};
  for (const Case& c : cases) {
    std::memset(rdp().TMEM, 0, sizeof(rdp().TMEM));
    LoadTile tile;
    // In a block load lrs counts whole texels, not quarters, and lrt carries dxt.
    tile.siz = 2, tile.line = c.line, tile.lrs = 15, tile.lrt = 1024;  // 4 words, dxt 1024
    rdp().loadBlockOperation(tile, rdp().texture, false);
    for (uint32_t k = 0; k < 4; k++) {
      uint32_t lo = 0x10 + 2 * k, hi = 0x11 + 2 * k;
      uint64_t expect = k < 2 ? (uint64_t(hi) << 32 | lo) : (uint64_t(lo) << 32 | hi);
      EXPECT_EQ(tmemWord(rdp(), c.words[k]), expect) << "line " << c.line << " word " << k;
    }
  }
}

TEST_F(RDPLoads, PaletteAndRGBA32Placement) {
  uint32_t image = rdram.alloc(32, 8);
  dlist::writeTLUT(rdram, image, {0xABCD, 0x1234});
  rdp().setTextureImage(0, 2, 16, image);
  LoadTile tile;
  // tmem counts 8-byte words, so 256 is byte 2048. An entry fills one word, which puts the second
  // entry 8 bytes after the first.
  tile.siz = 0, tile.tmem = 256, tile.lrs = 1 << 2;  // two entries
  rdp().loadTLUTOperation(tile, rdp().texture, false);
  // Each entry is repeated four times, most significant byte first.
  const uint8_t* e = rdp().TMEM + 256 * 8;
  for (uint32_t k = 0; k < 4; k++) {
    EXPECT_EQ(e[2 * k], 0xAB) << k;
    EXPECT_EQ(e[2 * k + 1], 0xCD) << k;
    EXPECT_EQ(e[8 + 2 * k], 0x12) << k;
    EXPECT_EQ(e[8 + 2 * k + 1], 0x34) << k;
  }

  // A 32-bit RGBA word splits: bytes 0, 1, 4, 5 low, 2, 3, 6, 7 high.
  rdram.write32(image + 8, 0x00112233);
  rdram.write32(image + 12, 0x44556677);
  rdp().setTextureImage(0, 3, 2, image + 8);
  LoadTile rgba;
  rgba.fmt = 0, rgba.siz = 3, rgba.lrs = 1 << 2;
  // The high half goes to the bytes from 2048, where the palette was, so the palette has to be
  // checked before this load runs.
  rdp().loadTileOperation(rgba, rdp().texture, false);
  const uint8_t* b = rdram.data() + image + 8;
  EXPECT_EQ(rdp().TMEM[0], b[0]);
  EXPECT_EQ(rdp().TMEM[2], b[4]);
  EXPECT_EQ(rdp().TMEM[2048], b[2]);
  EXPECT_EQ(rdp().TMEM[2048 + 3], b[7]);
}

TEST_F(RDPLoads, LoadWarningsOnlyInDeveloperMode) {
  rdp().setTextureImage(0, 2, 16, 0x100000);
  rdp().setTile(7, 0, 0, 0, 256, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadTLUT(7, 0, 0, 15 << 2, 0);
  EXPECT_TRUE(workload().commandWarnings.empty());
  state.userConfig.developerMode = true;
  rdp().setTextureImage(0, 1, 16, 0x100000);
  rdp().setTile(7, 0, 1, 0, 256, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadTLUT(7, 0, 0, 15 << 2, 0);
  ASSERT_EQ(workload().commandWarnings.size(), 2u);
  EXPECT_NE(workload().commandWarnings[0].message.find("Load Operation #1: RDP::loadTLUT"), std::string::npos);
}

TEST_F(RDPLoads, LoadsSamplingTheDrawnImageSplitThePair) {
  rdp().setColorImage(0, 2, 320, 0x200000);
  rdp().setScissor(0, 0, 0, 1280, 960);
  rdp().setOtherMode(0x300000, 0);
  rdp().fillRect(0, 0, 1276, 956);
  state.flush();
  rdp().setTextureImage(0, 2, 320, 0x200000);
  // A line of 80 words is 640 bytes, one 320-texel row of the image. The tile copy spans all 320
  // although only 32 texels per row are loaded.
  rdp().setTile(7, 0, 2, 80, 0, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadTile(7, 0, 0, 31 << 2, 3 << 2);
  EXPECT_EQ(workload().fbPairs[0].flushReason, FramebufferPair::FlushReason::SamplingFromColorImage);
  EXPECT_EQ(workload().fbPairSubmitted, 1u);
  // The submission tracked the framebuffer; the load made a tile copy of it.
  ASSERT_NE(state.framebufferManager.find(0x200000), nullptr);
  ASSERT_EQ(state.pendingFramebufferOperations.size(), 1u);
  EXPECT_EQ(state.pendingFramebufferOperations[0].type, FramebufferOperation::Type::CreateTileCopy);
  EXPECT_EQ(state.pendingFramebufferOperations[0].tile.right, 320u);  // the tile's whole line
  EXPECT_EQ(state.pendingFramebufferOperations[0].tile.bottom, 4u);
}

// Loads from a framebuffer the renderer drew record TMEM regions. A game
// repeats the same loads frame after frame; each load cuts away what the
// previous one recorded over the words it overwrites, so the table settles
// at the first frame's size instead of growing by a region or two per load.
TEST_F(RDPLoads, RegionsOfRepeatedFramebufferLoadsStayBounded) {
  constexpr uint32_t kImage = 0x200000, kWidth = 64;
  // The colour write type makes the framebuffer count as rendered, which the loads below need in
  // order to record regions.
  state.framebufferManager.get(kImage, 3, kWidth, 32).lastWriteType = Framebuffer::Type::Color;
  struct Load {
    const char* name;
    uint8_t siz;
    uint16_t line, tmem, lrs, lrt;  // texels, 10.2
    bool block;
  };
  // Two of these wrap: the tile at 240 starts its third row at 240 + 2 x 8 = 256, the end of the
  // low half, and the tile at 480 at 480 + 2 x 16 = 512, the end of TMEM. Both come round to words
  // that the first load also covers, so regions are cut within a frame too.
  const Load loads[] = {
      {"32-bit tile", 3, 8, 0, 15 << 2, 3 << 2, false},
      {"32-bit tile wrapping the low half", 3, 8, 240, 15 << 2, 7 << 2, false},
      {"32-bit block", 3, 0, 96, 63, 0, true},
      {"16-bit tile past the end of TMEM", 2, 16, 480, 63 << 2, 3 << 2, false},
      {"16-bit block", 2, 0, 300, 127, 0, true},
  };
  auto frame = [&] {
    for (const Load& l : loads) {
      rdp().setTextureImage(0, l.siz, kWidth, kImage);
      rdp().setTile(7, 0, l.siz, l.line, l.tmem, 0, 0, 0, 0, 0, 0, 0);
      if (l.block)
        rdp().loadBlock(7, 0, 0, l.lrs, 0);
      else
        rdp().loadTile(7, 0, 0, l.lrs, l.lrt);
    }
    // Only the recorded loads are dropped; the region table carries over from frame to frame.
    data().loadOperations.clear();
  };
  frame();
  const size_t settled = state.framebufferManager.regions().size();
  ASSERT_GE(settled, 5u) << "every load recorded its region";
  for (int f = 1; f < 60; f++) frame();
  EXPECT_EQ(state.framebufferManager.regions().size(), settled) << "after 60 frames";
  // What stays is one frame's loads: no two regions share a word.
  const auto& regions = state.framebufferManager.regions();
  uint32_t overlaps = 0;
  // Ranges are half-open, so [0, 32) and [32, 64) do not overlap; starting b after a compares each
  // pair once.
  for (auto a = regions.begin(); a != regions.end(); ++a)
    for (auto b = std::next(a); b != regions.end(); ++b) overlaps += a->tmemStart < b->tmemEnd && b->tmemStart < a->tmemEnd;
  EXPECT_EQ(overlaps, 0u);
}

TEST_F(RDPState, BackgroundChecks) {
  uint64_t hash = 0x1234;
  EXPECT_FALSE(rdp().loadTileReplacementCheck(0, 8, 0, 4, 0, 0, 0, 0, 0, hash));
  EXPECT_EQ(hash, 0x1234u);  // untouched when lrs < uls
  rdp().setTextureImage(0, 2, 32, 0x100000);
  rdp().setTile(0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
  uint64_t first = 0, second = 0, known = 0;
  // The hash is written even though the answer is false, and it becomes the one the callback below
  // accepts.
  EXPECT_FALSE(rdp().loadTileReplacementCheck(0, 0, 0, 31 << 2, 3 << 2, 2, 0, 0, 0, first));  // no pack
  known = first;
  // Captures known by reference, so it may run only while this test body does.
  rdp().hasReplacement = [&](uint64_t h) { return h == known; };
  EXPECT_TRUE(rdp().loadTileReplacementCheck(0, 0, 0, 31 << 2, 3 << 2, 2, 0, 0, 0, second));
  EXPECT_EQ(first, second);
  rdram.write32(0x100000, 1);  // the hash covers the image bytes
  rdp().loadTileReplacementCheck(0, 0, 0, 31 << 2, 3 << 2, 2, 0, 0, 0, second);
  EXPECT_NE(first, second);
  EXPECT_FALSE(rdp().loadTileCopyCheck(0, 0, 0, 31 << 2, 3 << 2));  // no framebuffer there
}
