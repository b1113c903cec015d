#include <gtest/gtest.h>

#include "support/interp_fixture.h"
#include "tessel_gbi_s2dex.h"

using namespace Tessel;
using namespace interp_test;
namespace rdpc = dlist::rdp;

namespace {

// The object status words are process-wide: each test starts and ends with
// them clear.
class S2DEX : public InterpFixture {
 protected:
  S2DEX() { GBI_S2DEX::objectState() = GBI_S2DEX::ObjectState(); }
  ~S2DEX() override { GBI_S2DEX::objectState() = GBI_S2DEX::ObjectState(); }
  // A background record at a new address (console field offsets).
  uint32_t background(uint16_t imageW, uint16_t imageH, uint8_t fmt, uint16_t tmemH) {
    uint32_t a = rdram.alloc(40);
    rdram.write16(a + 2, imageW);
    rdram.write16(a + 6, imageW);
    rdram.write16(a + 10, imageH);
    rdram.write16(a + 14, imageH);
    rdram.write32(a + 16, rdram.alloc(0x8000));
    rdram.write8(a + 22, fmt);
    rdram.write8(a + 23, 2);
    rdram.write16(a + 30, tmemH);
    return a;
  }
  uint32_t texture(uint32_t type, uint16_t sid, uint32_t flag, uint32_t mask, uint32_t image) {
    uint32_t a = rdram.alloc(24);
    rdram.write32(a, type);
    rdram.write32(a + 4, image);
    rdram.write16(a + 8, 0);
    rdram.write16(a + 10, 63);
    rdram.write16(a + 12, 0x800);
    rdram.write16(a + 14, sid);
    rdram.write32(a + 16, flag);
    rdram.write32(a + 20, mask);
    return a;
  }
  size_t loads() { return sink.workload.drawData.loadOperations.size(); }
};

}  // namespace

TEST_F(S2DEX, ObjectLoadsSkipTexturesAlreadyInTMEM) {
  select(GBIUCode::S2DEX2);
  uint32_t image = rdram.alloc(256);
  uint32_t t = texture(0x33, 4, 0x1, 0xF, image);
  walkFlat({{0x05000017, t}, {0xDF000000, 0}});
  EXPECT_EQ(state.rdp().texture.address, image);
  EXPECT_EQ(loads(), 1u);
  EXPECT_EQ(GBI_S2DEX::objectState().status[1], 1u);
  // The same load again: status holds the flag under the mask.
  walkFlat({{0x05000017, t}, {0xDF000000, 0}});
  EXPECT_EQ(loads(), 1u);
}

TEST_F(S2DEX, StatusWordsTakeTheFlagUnderTheMaskAndKeepTheirOtherBits) {
  select(GBIUCode::S2DEX2);
  GBI_S2DEX::objectState().status[2] = 0xE0;
  // The flag has a bit outside the mask: only its masked part is kept.
  uint32_t first = texture(0x33, 8, 0x13, 0x0F, rdram.alloc(256));
  walkFlat({{0x05000017, first}, {0xDF000000, 0}});
  EXPECT_EQ(loads(), 1u);
  EXPECT_EQ(GBI_S2DEX::objectState().status[2], 0xE3u);
  // Under the mask the word now holds 3: a load with that flag is skipped
  // although the word's other bits differ from it.
  uint32_t again = texture(0x33, 8, 0x03, 0x0F, rdram.alloc(256));
  walkFlat({{0x05000017, again}, {0xDF000000, 0}});
  EXPECT_EQ(loads(), 1u);
  EXPECT_EQ(GBI_S2DEX::objectState().status[2], 0xE3u);
}

TEST_F(S2DEX, BackgroundCopyTileLinesFollowTheTexelSize) {
  select(GBIUCode::S2DEX);
  struct Case {
    uint8_t siz;
    uint16_t line;
  } cases[] = {{0, 32}, {1, 16}, {2, 8}, {3, 8}};  // an image 128 wide; 32-bit images take 8 too
  for (const Case& c : cases) {
    uint32_t bg = background(128, 64, 0, 16);
    rdram.write8(bg + 23, c.siz);
    walkFlat({rdpc::setColorImage(0, 2, 320, 0x200000), rdpc::setScissor(0, 0, 0, 1280, 960), {0x02000000, bg},
              {0xB8000000, 0}});
    EXPECT_EQ(state.rdp().tiles[7].line, c.line) << "size " << int(c.siz);
    EXPECT_EQ(state.rdp().tiles[0].line, c.line) << "size " << int(c.siz);
  }
}

TEST_F(S2DEX, StatusIndexPastTheFourWordsKeepsNoStatus) {
  select(GBIUCode::S2DEX2);
  uint32_t t = texture(0x34, 0xFC, 0x1, 0x1, rdram.alloc(256));  // index 63
  walkFlat({{0x05000017, t}, {0x05000017, t}, {0xDF000000, 0}});
  EXPECT_EQ(loads(), 2u);
  for (uint32_t s : GBI_S2DEX::objectState().status) EXPECT_EQ(s, 0u);
}

TEST_F(S2DEX, BackgroundCopiesDrawOneStripPerTMEMLoad) {
  select(GBIUCode::S2DEX);
  struct Case {
    const char* name;
    uint16_t imageH;
    uint8_t fmt;
    uint16_t tmemH;
    size_t strips;
  } cases[] = {
      {"four strips", 64, 0, 16, 4},
      {"image lower than a strip", 8, 0, 16, 0},
      {"strip height 0", 64, 0, 0, 0},
      {"palette image of one row", 64, 2, 1, 0},
  };
  for (const Case& c : cases) {
    size_t before = loads();
    walkFlat({rdpc::setColorImage(0, 2, 320, 0x200000), rdpc::setScissor(0, 0, 0, 1280, 960),
              {0x02000000, background(128, c.imageH, c.fmt, c.tmemH)}, {0xB8000000, 0}});
    EXPECT_EQ(loads() - before, c.strips) << c.name;
  }
}

TEST_F(S2DEX, TablesAndResets) {
  GBI* s2dex2 = select(GBIUCode::S2DEX2);
  EXPECT_EQ(s2dex2->handlers[0xE4], GBI_S2DEX2::rdpHalf0);
  EXPECT_EQ(s2dex2->constant(F3DENUM::G_MTX_PUSH), 1u);
  GBI_S2DEX::objectState().status[2] = 7;
  state.rsp().setObjRenderMode(8);
  s2dex2->resetFromLoad(&state);
  EXPECT_EQ(GBI_S2DEX::objectState().status[2], 0u);
  EXPECT_EQ(state.rsp().objRenderMode, 0u);
  GBI* s2dex = select(GBIUCode::S2DEX);
  EXPECT_EQ(s2dex->handlers[0x02], GBI_S2DEX::bgCopy);
  EXPECT_EQ(s2dex->resetFromLoad, nullptr);
}

TEST_F(S2DEX, ScaledBackgroundsLoadStripsAndRefuseAZeroStep) {
  select(GBIUCode::S2DEX2);
  auto scaled = [&](uint16_t imageW, uint16_t imageH, int16_t frameX, uint16_t scale) {
    uint32_t a = background(imageW, imageH, 0, 0);
    rdram.write16(a + 4, uint16_t(frameX));
    rdram.write16(a + 28, scale);
    rdram.write16(a + 30, scale);
    return a;
  };
  struct Case {
    const char* name;
    uint32_t record;
    bool drawn;
  } cases[] = {
      {"unscaled, 256 lines", scaled(128, 1024, 0, 1024), true},
      // Rows so wide that no row fits TMEM: the step would be 0.
      {"no row fits", scaled(0xFFF0, 64, 0, 1024), false},
      {"outside the scissor", scaled(128, 128, 2000, 1024), false},
      {"scale 0 counts as 1", scaled(128, 128, 0, 0), true},
  };
  for (const Case& c : cases) {
    size_t before = loads();
    walkFlat({rdpc::setColorImage(0, 2, 320, 0x200000), rdpc::setScissor(0, 0, 0, 1280, 960),
              {0x09000000, c.record}, {0xDF000000, 0}});
    EXPECT_EQ(loads() > before, c.drawn) << c.name;
  }
}

TEST_F(S2DEX, BilinearFixDecidesTheExtraRowOfScaledBackgrounds) {
  // A scaled background 340 lines high drawn with the object render mode's
  // bilinear bit: a load holds 170 rows; with the extra texel row it holds
  // 169, so a third load is needed, and the row runs past the image's right
  // edge, so each load wraps in two.
  select(GBIUCode::S2DEX2);
  auto loadsFor = [&](bool fix, bool bilinearFilter) {
    state.enhancementConfig.fixBilerpMismatch = fix;
    state.enhancementConfig.framebufferFastPath = false;
    state.rsp().setObjRenderMode(8);
    state.rdp().setOtherMode(bilinearFilter ? 0x2000 : 0, 0);
    uint32_t a = background(32, 340 * 4, 0, 0);
    rdram.write16(a + 28, 1024);
    rdram.write16(a + 30, 1024);
    const size_t before = loads();
    walkFlat({rdpc::setColorImage(0, 2, 320, 0x200000), rdpc::setScissor(0, 0, 0, 1280, 400 * 4), {0x09000000, a},
              {0xDF000000, 0}});
    return loads() - before;
  };
  const size_t fixedPoint = loadsFor(true, false), unfixedPoint = loadsFor(false, false);
  const size_t fixedBilinear = loadsFor(true, true), unfixedBilinear = loadsFor(false, true);
  EXPECT_EQ(fixedPoint, 2u);
  EXPECT_EQ(unfixedPoint, 6u) << "without the fix point filtering loads the extra row too";
  EXPECT_EQ(fixedBilinear, unfixedBilinear) << "bilinear filtering always loads it";
  EXPECT_EQ(fixedBilinear, unfixedPoint);
}

TEST_F(S2DEX, WithoutAFastPathImageBackgroundsAreDrawnInStrips) {
  // No replacement and no framebuffer copy of the image: the fast path
  // answers no and the strips are loaded as with the path off.
  select(GBIUCode::S2DEX);
  for (bool fastPath : {false, true}) {
    state.enhancementConfig.framebufferFastPath = fastPath;
    const size_t before = loads();
    walkFlat({rdpc::setColorImage(0, 2, 320, 0x200000), rdpc::setScissor(0, 0, 0, 1280, 960),
              {0x02000000, background(128, 64, 0, 16)}, {0xB8000000, 0}});
    EXPECT_EQ(loads() - before, 4u) << "fast path " << fastPath;
  }
}
