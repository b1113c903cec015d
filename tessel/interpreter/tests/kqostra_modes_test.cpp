/*
 * Runs short ostra lists and checks the RSP and RDP state they leave: other modes, geometry mode,
 * texture settings, rectangles and a first fill of the colour image. Most tests go through run,
 * which ends the commands with an end command and walks them as one new task on the shared state.
 * Where order matters, marks logged through opcode 0x10 show it.
 */
#include <gtest/gtest.h>

#include "support/interp_fixture.h"
#include "tessel_full_sync_hook.h"
#include "tessel_gbi_kqostra.h"

using namespace Tessel;
using namespace interp_test;
using dlist::OstraChain;
namespace ostra = dlist::ostra;

namespace {

class OstraModes : public InterpFixture {
 protected:
  OstraModes() { select(GBIUCode::KQOSTRA)->handlers[0x10] = record; }
  void run(const dlist::Commands& commands) {
    OstraChain chain(rdram);
    chain.addGroup(commands).end();
    walkTask(chain.head());
  }
  uint32_t otherH() { return state.rsp().otherMode().H; }
  uint32_t otherL() { return state.rsp().otherMode().L; }
};

dlist::Command otherMode(uint8_t op, uint32_t bits, uint32_t data) { return {uint32_t(op) << 24 | bits, data}; }

}  // namespace

TEST_F(OstraModes, OtherModeFieldsFromLengthAndGap) {
  // The field is len1 + 1 bits wide at shift 31 - len1 - gap: 31 - 2 - 12 = 17 in the first case.
  // In the negative one 31 - 31 - 4 = -4 leaves 28 bits at shift 0, yet all 32 bits are expected,
  // so data outside the field is written too.
  struct Case {
    const char* name;
    dlist::Command command;
    uint32_t high, low;
  } cases[] = {
      // len1 = 2, gap = 12: 3 bits at shift 17 of the high word.
      {"three bits of the high word", otherMode(0xBA, 12 << 8 | 2, 0x7u << 17), 0x7u << 17, 0},
      {"bit 18 writes the low word", otherMode(0xBA, 1 << 18 | 12 << 8 | 2, 0x7u << 17), 0, 0x7u << 17},
      // len1 = 31, gap = 4: shift -4, so 28 bits at shift 0.
      {"negative shift", otherMode(0xBA, 4 << 8 | 31, 0xFFFFFFFF), 0xFFFFFFFF, 0},
      {"bits 16-17 ignore the command", otherMode(0xBA, 1 << 16 | 12 << 8 | 2, 0x7u << 17), 0, 0},
      {"selector bit must match DMEM 0x11C", otherMode(0xB9, 1 << 23 | 1 << 18 | 12 << 8 | 2, 0x7u << 17), 0, 0},
  };
  for (const Case& c : cases) {
    // The second case expects a high word of 0 right after the first has filled it, so a run must
    // start with both words cleared.
    run({c.command});
    EXPECT_EQ(otherH(), c.high) << c.name;
    EXPECT_EQ(otherL(), c.low) << c.name;
  }
  // A write leaves the bits outside its field as they were: after all 32
  // bits are set (len1 = 31, gap = 0), the negative-shift field written
  // with 0 clears its 28 bits and keeps the top four.
  run({otherMode(0xBA, 0 << 8 | 31, 0xFFFFFFFF), otherMode(0xBA, 4 << 8 | 31, 0)});
  EXPECT_EQ(otherH(), 0xF0000000u);
}

TEST_F(OstraModes, DepthCompareFollowsDepthUpdateWhenAsked) {
  // 0xB9 with selector 0; data with Z_UPD (0x20) and no forced blending.
  run({ostra::moveWord(0x120, 1), otherMode(0xB9, 1 << 18 | 0 << 8 | 31, 0x20)});
  EXPECT_EQ(otherL(), 0x30u);
}

TEST_F(OstraModes, GeometryCommandsKeepBits30And31) {
  run({ostra::setGeometryMode(0xC0010000)});
  EXPECT_EQ(state.rsp().geometryMode(), 0x40010000u);
  // The operand of 0xB6 is the set of bits to keep: all ones leave 0x12 in place and 0 clears it,
  // while bit 30 survives both.
  run({ostra::setGeometryMode(0x12), {0xB6000000, 0xFFFFFFFF}});
  EXPECT_EQ(state.rsp().geometryMode(), 0x40000012u);
  run({ostra::setGeometryMode(0x12), {0xB6000000, 0}});
  EXPECT_EQ(state.rsp().geometryMode(), 0x40000000u);
}

TEST_F(OstraModes, TextureCommandWritesTheEnableBitDirectly) {
  run({ostra::setGeometryMode(2), ostra::texture(0x8000, 0x4000, 1, 3, 0)});
  EXPECT_EQ(state.rsp().geometryMode() & 2, 0u);
  EXPECT_EQ(state.rsp().texture.tile, 3);
  EXPECT_EQ(state.rsp().texture.sc, 0x8000);
  EXPECT_EQ(ostraContext().dmemWord(0x148), ostra::texture(0x8000, 0x4000, 1, 3, 0).w0);
}

TEST_F(OstraModes, TextureRectanglesTakeTwoSlotsAndStretchOnTheirBit) {
  auto rect = [](uint32_t op) {
    return dlist::Commands{{op << 24 | (40 << 2) << 12 | (30 << 2), 2u << 24 | (8 << 2) << 12 | (4 << 2)},
                           {0x00200040, 0x04000400}};
  };
  state.rdp().setRectAspect(3);
  OstraChain chain(rdram);
  chain.addGroup(rect(0xE4)).addGroup(rect(0xE5)).add(mark(1)).end();
  // The stretch bit of the second rectangle's first slot.
  GBI_KQOSTRA::setTexRectStretch(chain.head() + 8 + 16, true);
  walkTask(chain.head());
  EXPECT_EQ(seenW1(), (std::vector<uint32_t>{1}));
  EXPECT_EQ(state.rdp().rectAspect, 3);
  EXPECT_EQ(state.rdp().scissorAspect, 0);
}

TEST_F(OstraModes, PendingCallRunsBeforeTheTextureRectangle) {
  OstraChain sub(rdram);
  sub.add(mark(5)).end();
  // The {0, 0} is the rectangle's second slot, not a command of its own.
  run({ostra::moveWord(0x58C, sub.head()), {0xE4000000, 0}, {0, 0}, mark(6)});
  EXPECT_EQ(seenW1(), (std::vector<uint32_t>{5, 6}));
}

TEST_F(OstraModes, FirstImageListFillsTheColourImageAndSyncs) {
  int syncs = 0;
  static int* counter = &syncs;
  setFullSyncFunction([](State*) { ++*counter; });
  // Each 16-bit half of the fill colour, 0xF801, is opaque red in 5-5-5-1 format, and the
  // rectangle covers 320 by 240 pixels.
  run({dlist::rdp::setColorImage(0, 2, 320, 0x200000), dlist::rdp::setScissor(0, 0, 0, 1280, 960),
       dlist::rdp::setOtherMode(dlist::rdp::kCycleFill, 0), dlist::rdp::setFillColor(0xF801F801),
       dlist::rdp::fillRect(0, 0, 319 << 2, 239 << 2), dlist::rdp::fullSync()});
  // Removed here because the hook writes to a local counter that ends with this test.
  setFullSyncFunction(nullptr);
  EXPECT_EQ(state.rdp().colorImage.address, 0x200000u);
  EXPECT_EQ(state.rdp().colorImage.width, 320);
  EXPECT_EQ(state.drawCall.triangleCount, 2u);
  EXPECT_EQ(syncs, 1);
  EXPECT_EQ(miInterrupt & 0x20, 0x20u);  // the DP interrupt of the full sync
}
