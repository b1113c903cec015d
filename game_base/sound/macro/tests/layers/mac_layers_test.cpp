// Macros over the real layers around them: sounds started through the
// synthesiser, voices allocated and linked by voice allocation, objects
// found in the data tables, and the synthesiser's frame driving the macro
// and the hardware voice. The macros are written with the sound-project
// builder's assembler.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "heap.h"
#include "hw_cells.h"
#include "hw_guest.h"
#include "pc_guestmem.h"
#include "snd_api.h"
#include "snd_data.h"
#include "snd_input.h"
#include "snd_macro.h"
#include "soundproj.h"
#include "synth.h"

namespace {

using namespace hwmem;

constexpr uint32_t kHwVoices = 0x80210000u;
constexpr uint32_t kMacros = 0x80230000u;  // 0x100 bytes per macro
constexpr uint32_t kDirectory = 0x80234000u, kBank = 0x80240000u;
constexpr uint32_t kRate = 32000;
constexpr uint32_t kNone = 0xFFFFFFFFu;

uint32_t hw(uint32_t s, uint32_t field) { return kHwVoices + s * HW_VOICE_BYTES + field; }
uint32_t sv(uint32_t s, uint32_t field) { return synth_voice_addr(s) + field; }

class Layers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pc_guestmem_init(), 0);
    put<uint32_t>(HEAP_MODE_RECORD_CELL, 0x80300100u);
    heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80140000u);
    std::memset(guest_ptr<void>(0x80200000u), 0, 0x40000);
    put<uint32_t>(HW_SYNTH_RATE, kRate);
    put<uint32_t>(HW_VOICE_OBJECTS, kHwVoices);
    put<uint16_t>(HW_VOICE_OBJECT_COUNT, 32);
    for (uint32_t v = 0; v < 32; ++v)
      for (uint32_t b : {HWV_ORDINAL, HWV_STUDIO_LEFT, HWV_STUDIO, HWV_NEXT, HWV_PREV}) put<uint8_t>(hw(v, b), HW_NONE);
    for (uint32_t s = 0; s < HW_MAX_STUDIOS; ++s) put<uint8_t>(HW_STUDIO_HEAD + s, HW_NONE);
    for (uint32_t i = 0; i <= 128; ++i) put(HW_VOLUME_CURVE + 4 * i, i >= 127 ? 1.0f : float(i) / 127.0f);
    for (uint32_t d = 0; d < HW_PITCH_TABLE_ENTRIES; ++d) {
      put<float>(HW_PITCH_UP + 4 * d, std::pow(2.0f, float(d) / 12.0f));
      put<float>(HW_PITCH_DOWN + 4 * d, std::pow(2.0f, -float(d) / 12.0f));
    }
    for (uint32_t i = 0; i < 1024; ++i)
      put<int16_t>(SND_SINTAB + 2 * i, int16_t(std::lround(4096.0 * std::sin(i * M_PI / 2048.0))));
    put<uint32_t>(SND_RAND_STATE, 12345);
    put<uint8_t>(SYNTH_VOICE_NUM, 8);
    put<uint8_t>(SYNTH_MAX_MUSIC, 8);
    put<uint8_t>(SYNTH_MAX_SFX, 8);
    put<uint8_t>(SND_ACTIVE, 1);
    dataInit();
    synthInit(kRate);
    for (uint32_t t = 0; t < SYNTH_TRACKS; ++t) put<uint8_t>(SYNTH_TRACK_VOLUMES + t, 127);
    put<uint32_t>(SYNTH_FRAME_SAMPLES, 576);  // 18 ms frames

    // One PCM sample, id 5: base key 60 at 16000 Hz, 8000 samples.
    const uint32_t e = kDirectory;
    put<uint16_t>(e + SDE_ID, 5);
    put<uint32_t>(e + SDE_OFFSET, 0);
    put<uint32_t>(e + SDE_INFO, (60u << 24) | 16000);
    put<uint32_t>(e + SDE_FORMAT_LENGTH, 8000);
    put<uint16_t>(e + SDE_BYTES + SDE_ID, SDE_END_ID);
    ASSERT_EQ(dataInsertSDir(kDirectory, kBank), 1u);
    dataAddSampleReference(5, kDirectory);
  }
  // Assembles `text` into guest memory and registers it as macro `id`.
  static void macro(uint32_t id, const std::string& text) {
    std::vector<soundproj::MacroCommand> commands;
    std::string error;
    ASSERT_TRUE(soundproj::assemble_macro(text, &commands, &error)) << error;
    const uint32_t at = kMacros + 0x100 * id;
    for (size_t i = 0; i < commands.size(); ++i) {
      put<uint32_t>(at + 8 * uint32_t(i), commands[i].w0);
      put<uint32_t>(at + 8 * uint32_t(i) + 4, commands[i].w1);
    }
    dataInsertMacro(id, at);
  }
  static void frames(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) synthHandle();
  }
  static uint32_t effect(uint32_t id) {
    return synthStartSound(id << 16 | 64 << 8 | 8, 0x80 | 60, 100, 64, 255, 255, 0, 255, 31, 0, 0);
  }
};

TEST_F(Layers, AMacroPlaysItsSampleKeysItOffAndEnds) {
  macro(1,
        "setkey 72\n"
        "sample 5\n"
        "waitms time=100 ms=1\n"
        "keyoffsample\n"
        "wait time=50 ms=1\n"
        "end\n");
  const uint32_t id = effect(1);
  ASSERT_NE(id, kNone);
  const uint32_t slot = vidGetInternalId(id) & 0xFF;
  frames(1);
  // Started in the frame's voice pass, an octave above the sample's key:
  // 16000 x 2 / 32000 in 4.12.
  EXPECT_EQ(get<uint8_t>(hw(slot, HWV_STATE)) != 0, true);
  EXPECT_EQ(get<uint16_t>(hw(slot, HWV_PITCH)), 4096);
  EXPECT_EQ(get<uint8_t>(hw(slot, HWV_KEY_HELD)), 1);
  frames(5);  // 108 ms: the wait has ended, the key-off is on its way
  frames(1);
  EXPECT_EQ(get<uint8_t>(hw(slot, HWV_KEY_HELD)), 0);
  EXPECT_TRUE(get<uint32_t>(sv(slot, SV_MACRO_START)) != 0);
  frames(4);
  // The macro has ended: the slot is free, the voice id gone, the hardware
  // voice plays its release on.
  EXPECT_EQ(get<uint32_t>(sv(slot, SV_MACRO_START)), 0u);
  EXPECT_EQ(get<uint32_t>(sv(slot, SV_ID)), kNone);
  EXPECT_EQ(vidGetInternalId(id), kNone);
}

TEST_F(Layers, ChildVoicesBelongToTheSoundAndDieWithIt) {
  macro(2, "wait time=0xFFFF\n");
  macro(1,
        "startmacro macro=2 key=7 priority=64 limit=8\n"
        "startmacro macro=2 key=-3 priority=64 limit=8\n"
        "wait time=0xFFFF\n");
  const uint32_t id = effect(1);
  ASSERT_NE(id, kNone);
  frames(1);
  uint32_t keys[8] = {}, running = 0;
  for (uint32_t s = 0; s < 8; ++s)
    if (get<uint32_t>(sv(s, SV_MACRO_START))) keys[running++] = get<uint16_t>(sv(s, SV_KEY));
  ASSERT_EQ(running, 3u);
  EXPECT_EQ(keys[0] + keys[1] + keys[2], 60u + 67 + 57);
  // The whole chain is one sound: key-off reaches all three, a kill ends all.
  EXPECT_EQ(synthSendKeyOff(id), 0);
  for (uint32_t s = 0; s < 3; ++s) EXPECT_TRUE(get<uint32_t>(sv(s, SV_FLAGS)) & SVF_KEYOFF) << s;
  EXPECT_EQ(voiceKillSound(id), 0);
  for (uint32_t s = 0; s < 8; ++s) EXPECT_EQ(get<uint32_t>(sv(s, SV_MACRO_START)), 0u) << s;
  EXPECT_EQ(vidGetInternalId(id), kNone);
}

TEST_F(Layers, AMacroVoiceSilencedForBadDataLeavesTheOthersPlaying) {
  macro(1, "sample 5\nwait time=0xFFFF\n");
  macro(2, "sample 5\nsetvar flag=1 index=200 value=5\nwait time=0xFFFF\n");
  const uint32_t good = effect(1), bad = effect(2);
  ASSERT_NE(good, kNone);
  ASSERT_NE(bad, kNone);
  const uint32_t good_slot = vidGetInternalId(good) & 0xFF, bad_slot = vidGetInternalId(bad) & 0xFF;
  ::testing::internal::CaptureStderr();
  frames(10);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("macro controller 200"), std::string::npos) << err;
  EXPECT_EQ(get<uint32_t>(sv(bad_slot, SV_MACRO_START)), 0u);
  EXPECT_EQ(get<uint8_t>(hw(bad_slot, HWV_STATE)), 0);
  EXPECT_NE(get<uint32_t>(sv(good_slot, SV_MACRO_START)), 0u);
  EXPECT_NE(get<uint8_t>(hw(good_slot, HWV_STATE)), 0);
}

}  // namespace
