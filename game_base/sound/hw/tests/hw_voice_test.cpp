// The hardware layer's voices without a mixer: envelopes stepped frame by
// frame, volume and pan conversion over test curves, pitches, and the
// studio voice lists.
#include <gtest/gtest.h>

#include <cstring>

#include "hw_convert.h"
#include "hw_envelope.h"
#include "hw_guest.h"
#include "hw_voice.h"
#include "pc_guestmem.h"

namespace {

using namespace hwmem;

constexpr uint32_t kVoices = 0x80210000u;
constexpr uint32_t kAdsr = 0x80211000u;
uint32_t voice_obj(uint32_t v) { return kVoices + v * HW_VOICE_BYTES; }

class HwVoices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pc_guestmem_init(), 0);
    std::memset(guest_ptr<void>(kVoices), 0, 0x2000);
    put<uint32_t>(HW_DAEMON_RATE, 32000);  // a frame is 6 ms
    put<uint32_t>(HW_SYNTH_RATE, 32000);
    put<uint32_t>(HW_VOICE_OBJECTS, kVoices);
    put<uint16_t>(HW_VOICE_OBJECT_COUNT, 4);
    for (uint32_t v = 0; v < 4; ++v)
      for (uint32_t b : {HWV_STUDIO_LEFT, HWV_STUDIO, HWV_NEXT, HWV_PREV}) put<uint8_t>(voice_obj(v) + b, HW_NONE);
    for (uint32_t s = 0; s < 4; ++s) put<uint8_t>(HW_STUDIO_HEAD + s, HW_NONE);
    for (uint32_t i = 0; i <= 128; ++i) put(HW_VOLUME_CURVE + 4 * i, float(i) / 128.0f);
    const float pan[4] = {0.0f, 0.5f, 0.8f, 1.0f};
    for (uint32_t i = 0; i < 4; ++i) put(HW_PAN_CURVE + 4 * i, pan[i]);
  }
  // Envelope levels after each of `frames` steps, and the frame the voice stopped in (-1: none).
  static std::vector<float> run(uint32_t v, int frames, int key_off_after, int* stopped) {
    std::vector<float> levels;
    *stopped = -1;
    for (int f = 0; f < frames; ++f) {
      if (f == key_off_after) hwKeyOff(v);
      uint8_t cont = 2;
      hwStepVoiceAdsr(voice_obj(v), 192, &cont);
      levels.push_back(get<float>(voice_obj(v) + HWV_ENV_LEVEL));
      if (!cont && *stopped < 0) *stopped = f;
    }
    return levels;
  }
  static void adsr(uint32_t v, uint16_t a, uint16_t d, uint16_t s, uint16_t r) {
    put<uint16_t>(kAdsr, a);
    put<uint16_t>(kAdsr + 2, d);
    put<uint16_t>(kAdsr + 4, s);
    put<uint16_t>(kAdsr + 6, r);
    hwSetADSR(v, kAdsr);
    hwActivateVoice(v);
  }
};

TEST_F(HwVoices, EnvelopePhases) {
  struct Case {
    const char* what;
    uint16_t attack, decay, sustain, release;
    int key_off_after;
    std::vector<float> levels;  // per frame
    int stopped;
  } const cases[] = {
      // 12 ms attack: 0, 0.5 (the level before the step), then the decay from 1.0 over 12 ms to 0.5.
      {"attack then decay", 12, 12, 2048, 6, 99, {0.0f, 0.5f, 1.0f, 0.75f, 0.5f, 0.5f}, -1},
      {"no decay jumps to sustain", 12, 0, 1024, 6, 99, {0.0f, 0.5f, 0.25f, 0.25f}, -1},
      {"no attack decays at once", 0, 12, 2048, 6, 99, {1.0f, 0.75f, 0.5f}, -1},
      // Key-off after the sustain: release of 12 ms from 0.5, then the stop.
      {"release", 0, 0, 2048, 12, 2, {0.5f, 0.5f, 0.5f, 0.25f, 0.0f, 0.0f}, 4},
      {"no release silences at the next step", 0, 0, 4096, 0, 1, {1.0f, 0.0f, 0.0f}, 2},
  };
  for (const Case& c : cases) {
    adsr(0, c.attack, c.decay, c.sustain, c.release);
    put<uint8_t>(voice_obj(0) + HWV_KEY_HELD, 1);
    int stopped = 0;
    const std::vector<float> got = run(0, int(c.levels.size()), c.key_off_after, &stopped);
    for (size_t i = 0; i < c.levels.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.levels[i]) << c.what << " frame " << i;
    EXPECT_EQ(stopped, c.stopped) << c.what;
  }
}

// Volumes over a linear curve (1/128 per step) and the pan curve
// {0, 0.5, 0.8, 1}: hard left reads the fixed blend 0.5/64 + 0.8 x 0.984375.
TEST_F(HwVoices, VolumeAndPan) {
  EXPECT_FLOAT_EQ(lookup_vol(64u << 16), 0.5f);
  EXPECT_FLOAT_EQ(lookup_vol((64u << 16) | 0x8000), 64.5f / 128.0f);
  EXPECT_FLOAT_EQ(lookup_vol(0xFFFFFFFFu), 127.0f / 128.0f) << "past full scale stays at 127";
  struct Case {
    uint32_t volume, pan, surround, send;
    int16_t left, right, surround_out, send_out;
  } const cases[] = {
      // Centre pan, no surround: e = 0.5, front = blend 0.79531 x 0.5; each side x 0.5.
      {64u << 16, 0x400000, 0, 0, 6515, 6515, 0, 0},
      // Hard right (0x800000): right = front x 0.7079, left its negation.
      {64u << 16, 0x800000, 0, 64u << 16, -9223, 9223, 0, 11597},
      // Full surround: front = pan(0) = 0, surround = pan(0x800000) = 0.8, x e x 0.7079.
      {64u << 16, 0x400000, 0x800000, 0, 0, 0, 9278, 0},
  };
  for (const Case& c : cases) {
    hwSetVolume(1, c.volume, c.pan, c.surround, c.send);
    EXPECT_EQ(get<int16_t>(voice_obj(1) + HWV_TARGET_VOL + 0), c.left) << std::hex << c.pan;
    EXPECT_EQ(get<int16_t>(voice_obj(1) + HWV_TARGET_VOL + 2), c.right) << std::hex << c.pan;
    EXPECT_EQ(get<int16_t>(voice_obj(1) + HWV_TARGET_VOL + 4), c.surround_out) << std::hex << c.pan;
    EXPECT_EQ(get<int16_t>(voice_obj(1) + HWV_TARGET_VOL + 6), c.send_out) << std::hex << c.pan;
  }
}

TEST_F(HwVoices, Pitches) {
  for (uint32_t i = 0; i < HW_PITCH_TABLE_ENTRIES; ++i) {
    put(HW_PITCH_UP + 4 * i, float(1 << (i / 12 < 8 ? i / 12 : 8)));
    put(HW_PITCH_DOWN + 4 * i, 1.0f / float(1 << (i / 12 < 8 ? i / 12 : 8)));
  }
  EXPECT_EQ(sndGetPitch(64, 0xFFFFFFFFu), uint32_t(22050.0 * 4096 / 32000));
  EXPECT_EQ(sndGetPitch(72, (60u << 24) | 16000), 4096u) << "an octave up on a half-rate sample";
  EXPECT_EQ(sndGetPitch(48, (60u << 24) | 32000), 2048u);
  EXPECT_EQ(sndGetPitch(0, (127u << 24) | 32000), 4096u >> 8) << "far below the root reads the table's end";
  put<uint32_t>(HW_SYNTH_RATE, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(sndGetPitch(64, 0xFFFFFFFFu), 0u) << "no output rate: silent, not a division by zero";
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(hwScaleSemitone(4096), 4339u);
  EXPECT_DOUBLE_EQ(hwTruncF64(4294967295.75), 4294967295.0);
  EXPECT_DOUBLE_EQ(hwTruncF64(12.9), 12.0);
  hwSetPitch(2, 9000);
  EXPECT_EQ(u16(voice_obj(2) + HWV_PITCH), 8192);
  hwSetPitch(2, 5000);
  EXPECT_EQ(u16(voice_obj(2) + HWV_PITCH), 5000);
}

// Studio lists run newest first; removal mends the neighbours and the head.
// Stopping from outside marks the studio left; a voice index past the
// objects is refused.
TEST_F(HwVoices, StudioListsAndStops) {
  auto list = [](uint32_t s) {
    std::vector<int> out;
    for (uint8_t v = u8(HW_STUDIO_HEAD + s); v != HW_NONE && out.size() < 8; v = u8(voice_obj(v) + HWV_NEXT))
      out.push_back(v);
    return out;
  };
  for (uint32_t v : {0u, 1u, 2u}) hwAddVoiceToStudio(v, 1);
  EXPECT_EQ(list(1), (std::vector<int>{2, 1, 0}));
  hwAddVoiceToStudio(1, 2);
  EXPECT_EQ(list(2), std::vector<int>{}) << "a voice in a studio is not added again";
  hwRemoveVoiceFromStudio(1);
  EXPECT_EQ(list(1), (std::vector<int>{2, 0}));
  EXPECT_EQ(u8(voice_obj(0) + HWV_PREV), 2);
  hwRemoveVoiceFromStudio(2);
  EXPECT_EQ(list(1), std::vector<int>{0});
  EXPECT_EQ(u8(voice_obj(0) + HWV_PREV), HW_NONE);

  hwActivateVoice(0);
  hwChangeStudio(0, 3);
  EXPECT_EQ(list(3), std::vector<int>{0});
  EXPECT_EQ(u8(voice_obj(0) + HWV_STUDIO_LEFT), 1);
  hwBreak(0);
  EXPECT_EQ(hwIsActive(0), 0u);
  EXPECT_EQ(u8(voice_obj(0) + HWV_STUDIO_LEFT), 3);
  EXPECT_EQ(list(3), std::vector<int>{});

  // Off with the key held lets go of the key; off again enters the release.
  hwActivateVoice(1);
  put<uint8_t>(voice_obj(1) + HWV_KEY_HELD, 1);
  hwOff(1);
  EXPECT_EQ(u8(voice_obj(1) + HWV_KEY_HELD), 0);
  EXPECT_EQ(u16(voice_obj(1) + HWV_RELEASE), 20);
  hwOff(1);
  EXPECT_EQ(u8(voice_obj(1) + HWV_ENV_PHASE), HW_PHASE_RELEASE);

  testing::internal::CaptureStderr();
  hwSetPitch(4, 100);
  hwAddVoiceToStudio(0, 4);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("no such voice"), std::string::npos) << err;
  EXPECT_NE(err.find("no such studio"), std::string::npos) << err;
}

// Sample playback copies the sample, keeps a tail of 10 samples or more,
// and reads cartridge addresses through the stream cache.
TEST_F(HwVoices, SamplePlayback) {
  struct Case {
    uint32_t addr, length, loop_start, loop_length, tail;
    uint16_t streamed;
  } const cases[] = {
      {0x80300000u, 1000, 100, 800, 100, 0},
      {0x80300000u, 1000, 100, 891, 0, 0},  // a tail of 9
      {0x80300000u, 1000, 0, 0, 0, 0},
      {0x00123400u, 1000, 0, 0, 0, 1},
      {0xB0123400u, 1000, 0, 0, 0, 1},
  };
  constexpr uint32_t info = 0x80212000u;
  for (const Case& c : cases) {
    put<uint32_t>(info + HW_SAMPLE_INFO_ADDR, c.addr);
    put<uint32_t>(info + HW_SAMPLE_INFO_START, 7);
    put<uint32_t>(info + HW_SAMPLE_INFO_LENGTH, c.length);
    put<uint32_t>(info + HW_SAMPLE_INFO_LOOP_START, c.loop_start);
    put<uint32_t>(info + HW_SAMPLE_INFO_LOOP_LENGTH, c.loop_length);
    put<uint8_t>(info + HW_SAMPLE_INFO_FORMAT, HW_FORMAT_ADPCM);
    hwInitSamplePlayback(3, 2, info, 1);
    const uint32_t v = voice_obj(3);
    EXPECT_EQ(u32(v + HWV_TAIL), c.tail) << c.loop_length;
    EXPECT_EQ(u16(v + HWV_FLAGS) & 1, c.streamed) << std::hex << c.addr;
    EXPECT_DOUBLE_EQ(get<double>(v + HWV_POSITION), 7.0);
    EXPECT_EQ(hwGetPos(3), 7u);
    EXPECT_EQ(u8(v + HWV_FORMAT), HW_FORMAT_ADPCM);
    EXPECT_EQ(u8(v + HWV_STUDIO), 2);
    EXPECT_FLOAT_EQ(get<float>(v + HWV_SUSTAIN), 1.0f);
    EXPECT_EQ(u16(v + HWV_RELEASE), 20);
    hwDeactivateVoice(3);
  }
}

}  // namespace
