#include <gtest/gtest.h>

#include <string>

#include "support/interp_fixture.h"
#include "tessel_gbi_extended.h"

using namespace Tessel;
using namespace interp_test;
namespace rdpc = dlist::rdp;
namespace fx2 = dlist::f3dex2;

namespace {

class Extended : public InterpFixture {
 protected:
  Extended() { select(GBIUCode::F3DEX2)->handlers[0x10] = record; }
  static dlist::Command tagged(uint32_t action, uint32_t parameter) {
    return {0xE0000000u | GBI_EXTENDED::kNoOpTag, action << 28 | (parameter & 0x0FFFFFFF)};
  }
};

}  // namespace

TEST_F(Extended, TaggedNoOpTurnsTheSetOnAndItsCommandsWinOverTheMicrocode) {
  // 0xE7 is the microcode's pipe sync; under the set it is the extended
  // entry. Command 3 (an aligned fill rectangle) spans two records.
  sink.workload.drawData.triPositions.clear();
  walkFlat({rdpc::setColorImage(0, 2, 320, 0x200000), rdpc::setScissor(0, 0, 0, 1280, 960),
            rdpc::setOtherMode(rdpc::kCycleFill, 0), tagged(1, 0xE7), {0xE7000003, 0x800 << 12 | 0x800},
            {(0u << 16) | 0u, (40u << 16) | 40u}, mark(1), tagged(2, 0), fx2::endDl()});
  EXPECT_EQ(seenW1(), (std::vector<uint32_t>{1}));
  EXPECT_EQ(state.extendedOpcode, 0);
  EXPECT_EQ(state.drawCall.triangleCount, 2u);  // the rectangle's two triangles
}

TEST_F(Extended, AlignedFillRectangleTakesBothOriginsFromTheirTwelveBits) {
  // Left origin in bits 0-11, right origin in bits 12-23; the top byte is
  // the command's and belongs to neither.
  walkFlat({rdpc::setColorImage(0, 2, 320, 0x200000), rdpc::setScissor(0, 0, 0, 1280, 960),
            rdpc::setOtherMode(rdpc::kCycleFill, 0), tagged(1, 0xE7), {0xE7000003, 0xFFu << 24 | 0xE3C << 12 | 0x9A5},
            {(4u << 16) | 8u, (40u << 16) | 40u}, tagged(2, 0), fx2::endDl()});
  EXPECT_EQ(state.drawCall.rectLeftOrigin, 0x9A5u);
  EXPECT_EQ(state.drawCall.rectRightOrigin, 0xE3Cu);
  EXPECT_EQ(state.drawCall.rect.ulx, 4);
  EXPECT_EQ(state.drawCall.rect.uly, 8);
}

TEST_F(Extended, TaggedCallReturnsAfterTheNoOpAndPresenceIsReported) {
  uint32_t sub = dlist::placeCommands(rdram, {mark(2), fx2::endDl()});
  uint32_t flag = rdram.alloc(8);
  testing::internal::CaptureStderr();
  walkFlat({tagged(3, sub), mark(1), tagged(0, flag), tagged(0, 0x0FFFFFF0), {0xE0000000, 0}, fx2::endDl()});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(seenW1(), (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(rdram.read32(flag), 1u);
  // A presence address past RDRAM is refused by the view.
  EXPECT_NE(err.find("[rdram-guard] renderer presence"), std::string::npos) << err;
}

TEST_F(Extended, NumbersPastTheTableAndShortCommandsAreHarmless) {
  state.enableExtendedGBI(0x30);
  interp.currentGBI->handlers[0x30] = record;  // never reached while the set is on
  walkFlat({{0x30000035, 0}, {0x30000016, 0}, mark(1), fx2::endDl()});
  EXPECT_EQ(seenW1(), (std::vector<uint32_t>{1}));
  // A three-record command in the last command of RDRAM ends the list.
  uint32_t last = kRdramSize - 8;
  rdram.write32(last, 0x30000002);
  testing::internal::CaptureStderr();
  interp.processDisplayLists(last, at(last), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[rdram-guard] extended command"), std::string::npos) << err;
  EXPECT_EQ(GBI_EXTENDED::handler(53), nullptr);
  EXPECT_NE(GBI_EXTENDED::handler(52), nullptr);
}
