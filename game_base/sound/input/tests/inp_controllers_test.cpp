// MIDI controllers on real guest memory: 14-bit pairs and switches, the reset
// defaults as the voice inputs read them, the routing modes that combine
// controllers, the controller numbers macros use, and refusals of numbers
// past the tables.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "heap.h"
#include "hw_guest.h"
#include "pc_guestmem.h"
#include "snd_input.h"
#include "synth_voice.h"

using namespace hwmem;

namespace {

constexpr uint32_t kHeapBase = 0x80100000u;
constexpr uint32_t kHeapEnd = 0x80140000u;
constexpr uint32_t kModeRecord = 0x80300100u;

class Controllers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pc_guestmem_init(), 0);
    put<uint32_t>(HEAP_MODE_RECORD_CELL, kModeRecord);
    heap_region_init_reserve_desc_blocks(0, 0, kHeapBase, kHeapEnd);
  }
  // Voice `slot` on (channel, set), with the default routing.
  static uint32_t voice(uint32_t slot, uint32_t channel, uint32_t set) {
    const uint32_t v = synth_voice_addr(slot);
    put<uint8_t>(v + SV_CHANNEL, uint8_t(channel));
    put<uint8_t>(v + SV_SET, uint8_t(set));
    inpInit(slot);
    return v;
  }
  static void route(uint32_t slot, uint32_t input, std::initializer_list<std::array<int, 3>> entries) {
    const uint32_t in = synth_voice_addr(slot) + SV_ROUTING + input * INP_INPUT_BYTES;
    uint32_t n = 0;
    for (auto& e : entries) {
      put<uint8_t>(in + n * INP_ENTRY_BYTES + INP_ENTRY_CTRL, uint8_t(e[0]));
      put<uint8_t>(in + n * INP_ENTRY_BYTES + INP_ENTRY_MODE, uint8_t(e[1]));
      put<int16_t>(in + n * INP_ENTRY_BYTES + INP_ENTRY_SCALE, int16_t(e[2]));
      ++n;
    }
    put<uint8_t>(in + INP_INPUT_ENTRY_COUNT, uint8_t(n));
  }
};

TEST_F(Controllers, BlockIsAllocatedOncePersistentWithNoLastNotes) {
  const uint32_t block = inp_tables();
  ASSERT_NE(block, 0u);
  EXPECT_EQ(inp_tables(), block);
  EXPECT_EQ(u32(INP_TABLES), block);
  EXPECT_EQ(guest_ptr<uint8_t>(block - HEAP_CELL_HEADER)[HEAP_CELL_FLAGS] & HEAP_ALLOC_PERSISTENT,
            HEAP_ALLOC_PERSISTENT);
  EXPECT_EQ(inpGetMidiLastNote(3, 2), INP_NO_NOTE);
  EXPECT_EQ(inpGetMidiLastNote(31, INP_FX_SET), INP_NO_NOTE);
}

TEST_F(Controllers, FourteenBitStoresAndReads) {
  struct Case {
    uint32_t store, value;       // inpSetMidiCtrl14
    uint32_t hi, lo;             // the two 7-bit controllers it writes
    uint32_t read, expect;       // inpGetMidiCtrl afterwards
  };
  const Case cases[] = {
      {40, 0x1234, 8, 40, 8, 0x1234},        // 32-63 name the same pair as 0-31
      {8, 0x3FFF, 8, 40, 40, 0x3FFF},
      {129, 0x2001, 128, 129, 128, 0x2001},  // pitch bend pair from either half
      {133, 0x0155, 132, 133, 132, 0x0155},  // doppler pair
  };
  for (const Case& c : cases) {
    inpSetMidiCtrl14(c.store, 5, 1, c.value);
    const uint32_t row = inp_tables() + INP_MIDI_CTRL + (1 * 16 + 5) * INP_CONTROLLERS;
    EXPECT_EQ(u8(row + c.hi), c.value >> 7) << c.store;
    EXPECT_EQ(u8(row + c.lo), c.value & 0x7F) << c.store;
    EXPECT_EQ(inpGetMidiCtrl(c.read, 5, 1), c.expect) << c.store;
  }
  // Other controllers keep value / 128; the read gives value x 128 back.
  inpSetMidiCtrl14(91, 2, 0, 0x20FF);
  EXPECT_EQ(inpGetMidiCtrl(91, 2, 0), 0x2080u);
  // The 7-bit store masks; switches read full or nothing; 96-101 read 0.
  inpSetMidiCtrl(64, 2, 0, 0xC0);  // 0x40 after the mask: on
  EXPECT_EQ(inpGetMidiCtrl(64, 2, 0), 0x3FFFu);
  inpSetMidiCtrl(65, 2, 0, 63);
  EXPECT_EQ(inpGetMidiCtrl(65, 2, 0), 0u);
  inpSetMidiCtrl(98, 2, 0, 100);
  EXPECT_EQ(inpGetMidiCtrl(98, 2, 0), 0u);
  // The effect set is its own table, addressed by voice slot.
  inpSetMidiCtrl(7, 2, INP_FX_SET, 99);
  EXPECT_EQ(inpGetMidiCtrl(7, 2, INP_FX_SET), 99u * 128);
  EXPECT_EQ(inpGetMidiCtrl(91, 2, INP_FX_SET), 0u);
}

TEST_F(Controllers, ResetDefaultsAsTheInputsReadThem) {
  for (uint32_t c = 0; c < INP_CONTROLLERS; ++c) inpSetMidiCtrl(c, 4, 0, 0x55);
  inpSetMidiLastNote(4, 0, 60);
  inpSetMidiPortState(4, 0, 1);
  inpResetMidiCtrl(4, 0);
  voice(3, 4, 0);
  EXPECT_EQ(inpGetVolume(3), 16256u);
  EXPECT_EQ(inpGetPanning(3), 8192u);
  EXPECT_EQ(inpGetPitchBend(3), 8192u);
  EXPECT_EQ(inpGetDoppler(3), 8192u);
  EXPECT_EQ(inpGetSurPanning(3), 0u);
  EXPECT_EQ(inpGetPedal(3), 0u);
  EXPECT_EQ(inpGetPreAuxA(3), 0u);
  EXPECT_EQ(inpGetModulation(3), 0u);  // bipolar: controller 0 is the bottom of its range
  EXPECT_EQ(inpGetMidiLastNote(4, 0), INP_NO_NOTE);
  EXPECT_EQ(inpGetMidiPortState(4, 0), 0u);
}

TEST_F(Controllers, RoutingModesCombineEntries) {
  inpResetMidiCtrl(0, 2);
  voice(1, 0, 2);
  inpSetMidiCtrl(11, 0, 2, 64);
  struct Case {
    const char* what;
    std::initializer_list<std::array<int, 3>> entries;
    uint32_t expect;
  };
  const Case cases[] = {
      // Volume 127 times expression 64: (16256 x 8192) / 16384.
      {"multiply", {{7, 0, 256}, {11, 2, 256}}, 8128},
      // A unipolar sum past the top stops at 16383.
      {"add", {{7, 0, 256}, {7, 1, 256}}, 16383},
      {"half scale", {{7, 0, 128}}, 8128},
      // A bipolar entry in mode 1 adds its offset from the centre (pan 64 +
      // 20 = 84, so +2560) to the first value.
      {"bipolar offset", {{11, 0, 256}, {10, 1, 256}}, 8192 + 2560},
      // Bipolar mode 2 scales the centre offset: (4096 x 2560) >> 13.
      {"bipolar scale", {{10, 0, 256}, {1, 2, 256}}, 8192 + 1280},
      // Unknown modes leave the value.
      {"unknown mode", {{7, 0, 256}, {11, 7, 256}}, 16256},
      // A negative scale on a unipolar controller reads 0, never a wrapped value.
      {"negative unipolar", {{7, 0, -256}}, 0},
  };
  inpSetMidiCtrl(10, 0, 2, 84);
  inpSetMidiCtrl14(1, 0, 2, 0x3000);  // modulation 4096 above its centre
  for (const Case& c : cases) {
    route(1, INP_IN_VOLUME, c.entries);
    EXPECT_EQ(inpGetVolume(1), c.expect) << c.what;
  }
  // Bipolar results are clamped to the 14-bit range around the centre.
  inpSetMidiCtrl14(128, 0, 2, 0x3FFF);
  route(1, INP_IN_PITCH_BEND, {{128, 0, 1024}});
  EXPECT_EQ(inpGetPitchBend(1), 16383u);
  route(1, INP_IN_PITCH_BEND, {{128, 0, -1024}});
  EXPECT_EQ(inpGetPitchBend(1), 0u);
}

TEST_F(Controllers, OscillatorsAndMacroControllerNumbers) {
  inpResetMidiCtrl(6, 1);
  const uint32_t v = voice(2, 6, 1);
  const uint32_t translate[][2] = {{128, 128}, {129, 130}, {130, 160}, {131, 161},
                                   {132, 131}, {133, 132}, {7, 7},     {200, 200}};
  for (auto& t : translate) EXPECT_EQ(inpTranslateExCtrl(t[0]), t[1]) << t[0];

  // 130 and 131 are the oscillators: centre while off, value x 2 + 8192.
  EXPECT_EQ(inpGetExCtrl(2, 130), 8192u);
  put<int16_t>(v + SV_LFO2 + SVL_VALUE, -1000);
  EXPECT_EQ(inpGetExCtrl(2, 131), 8192u - 2000);
  inpSetExCtrl(2, 130, 5);  // oscillators are not written
  EXPECT_EQ(inpGetExCtrl(2, 130), 8192u);
  // Routing numbers 160/161 feed an input from an oscillator.
  route(2, INP_IN_PAN, {{160, 0, 256}});
  put<int16_t>(v + SV_LFO1 + SVL_VALUE, 1000);
  EXPECT_EQ(inpGetPanning(2), 8192u + 2000);

  // Writes clamp to 14 bits, negative 16-bit values to 0.
  inpSetExCtrl(2, 1, 0x7FFF);
  EXPECT_EQ(inpGetExCtrl(2, 1), 0x3FFFu);
  inpSetExCtrl(2, 1, 0xFFFF);
  EXPECT_EQ(inpGetExCtrl(2, 1), 0u);
  inpSetExCtrl(2, 129, 0x1555);  // the untranslated number: pitch bend pair
  EXPECT_EQ(inpGetMidiCtrl(128, 6, 1), 0x1555u);

  // Without a channel there is nothing to read or write.
  put<uint8_t>(v + SV_CHANNEL, INP_NO_CHANNEL);
  inpSetExCtrl(2, 7, 100);
  EXPECT_EQ(inpGetExCtrl(2, 7), 0u);
  EXPECT_TRUE(inp_ex_ctrl_valid(133));
  EXPECT_TRUE(inp_ex_ctrl_valid(130));
  EXPECT_FALSE(inp_ex_ctrl_valid(134));
  EXPECT_TRUE(inp_ex_ctrl_valid(160));   // the routing number of the first oscillator reads it too
  EXPECT_FALSE(inp_ex_ctrl_valid(150));
}

TEST_F(Controllers, EffectControllersCopyToAChildVoice) {
  voice(4, 4, INP_FX_SET);
  voice(9, 9, INP_FX_SET);
  inpResetMidiCtrl(4, INP_FX_SET);
  inpResetMidiCtrl(9, INP_FX_SET);
  inpSetMidiCtrl14(128, 4, INP_FX_SET, 0x2ABC);
  inpSetMidiCtrl14(40, 4, INP_FX_SET, 0x0F0F);
  inpSetMidiCtrl(7, 4, INP_FX_SET, 33);
  inpFXCopyCtrl(129, 9, 4);
  inpFXCopyCtrl(40, 9, 4);
  inpFXCopyCtrl(7, 9, 4);
  EXPECT_EQ(inpGetMidiCtrl(128, 9, INP_FX_SET), 0x2ABCu);
  EXPECT_EQ(inpGetMidiCtrl(8, 9, INP_FX_SET), 0x0F0Fu);
  EXPECT_EQ(inpGetMidiCtrl(7, 9, INP_FX_SET), 33u * 128);
  EXPECT_EQ(inpGetMidiCtrl(10, 9, INP_FX_SET), 64u * 128);  // not copied, still the default
}

TEST_F(Controllers, NumbersPastTheTablesAreRefusedWithOneLine) {
  const uint32_t block = inp_tables();
  std::vector<uint8_t> before(guest_ptr<uint8_t>(block), guest_ptr<uint8_t>(block) + INP_BLOCK_BYTES);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    inpSetMidiCtrl(134, 0, 0, 5);
    inpSetMidiCtrl14(255, 0, 0, 5);
    EXPECT_EQ(inpGetMidiCtrl(200, 0, 0), 0u);
    inpSetMidiCtrl(7, 16, 0, 5);            // sequencer sets have 16 channels
    inpSetMidiCtrl(7, 0, 3, 5);             // three sequencer sets
    inpSetMidiCtrl(7, 32, INP_FX_SET, 5);   // 32 effect channels
    inpSetMidiLastNote(40, INP_FX_SET, 1);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::vector<uint8_t> after(guest_ptr<uint8_t>(block), guest_ptr<uint8_t>(block) + INP_BLOCK_BYTES);
  EXPECT_EQ(before, after);
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t p = err.find(what); p != std::string::npos; p = err.find(what, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("controller 134"), 1u) << err;
  EXPECT_EQ(count("channel 16"), 1u) << err;
  EXPECT_EQ(count("[yelmo]"), 2u) << err;
  // The rest keeps working.
  inpSetMidiCtrl(7, 15, 2, 100);
  EXPECT_EQ(inpGetMidiCtrl(7, 15, 2), 100u * 128);
}

}  // namespace
