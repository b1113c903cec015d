// The synthesiser driving the hardware layer, its mixer records and the
// runtime's audio-task decoder: what a voice's pitch sweep and volume
// envelope do to the rendered samples.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "hw_mixer_records.h"
#include "pc_spdma.h"
#include "snd_data.h"
#include "support/sound_rig.h"
#include "support/upper_layers.h"
#include "synth.h"
#include "tone_measure.h"

namespace {

using namespace soundtest;
using namespace hwmem;
constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kRate = 32000;
constexpr uint32_t kPeriod = 64;  // a 500 Hz tone at the output rate

struct Render {
  Rig rig{1, 8};
  uint32_t frame = 0;
  uint32_t slot = 0;

  Render() {
    synthtest::lay_out_synth(2, 2, 2, kRate);
    put<uint32_t>(SYNTH_FRAME_SAMPLES, 192);  // one mixer record per synthesiser frame
    for (uint32_t g = VG_SONG0; g < VG_SONG0 + 3; ++g) put<int32_t>(synth_group_addr(g) + VG_VOLUME, 127 << 16);
    const uint32_t length = kPeriod * 256;
    for (uint32_t i = 0; i < length; ++i)
      pcm(kSamples)[i] = int16_t(std::lround(8000.0 * std::sin(2.0 * kPi * double(i) / kPeriod)));
    put<uint32_t>(kSampleInfo + HW_SAMPLE_INFO_ADDR, kSamples);
    put<uint32_t>(kSampleInfo + HW_SAMPLE_INFO_START, 0);
    put<uint32_t>(kSampleInfo + HW_SAMPLE_INFO_LENGTH, length);
    put<uint32_t>(kSampleInfo + HW_SAMPLE_INFO_LOOP_START, 0);
    put<uint32_t>(kSampleInfo + HW_SAMPLE_INFO_LOOP_LENGTH, length);
    put<uint8_t>(kSampleInfo + HW_SAMPLE_INFO_FORMAT, HW_FORMAT_PCM16);
    synthtest::macro_play = {(60u << 24) | kRate, kSampleInfo};
    dataInsertMacro(5, 0x80230000u);
    const uint32_t id = synthStartSound((5u << 16) | (100u << 8) | 255, 60, 127, 64, 255, 0, 0, 255, VG_SONG0, 0, 0);
    if (id == 0xFFFFFFFFu) std::abort();
    slot = vidGetInternalId(id) & 0xFF;
  }
  // One synthesiser frame rendered: its 192 output samples.
  std::vector<int16_t> next() {
    synthHandle();
    Rig::select_table(0);
    hwBuildMixerRecords(kAi);
    EXPECT_EQ(pc_spdma_exec_audio_task(kTable, Rig::records()), 1);
    const int16_t* out = studio_out(0, frame++ & 1);
    return std::vector<int16_t>(out, out + 192);
  }
  std::vector<int16_t> next(int frames) {
    std::vector<int16_t> all;
    for (int f = 0; f < frames; ++f) {
      const std::vector<int16_t> one = next();
      all.insert(all.end(), one.begin(), one.end());
    }
    return all;
  }
};

// Frequency from the first and last rising zero crossings, each placed
// between its two samples.
double frequency(const std::vector<int16_t>& s) { return audiotools::frequency(s, 0, s.size(), kRate); }

double rms(const std::vector<int16_t>& s) {
  double sum = 0;
  for (int16_t v : s) sum += double(v) * v;
  return std::sqrt(sum / double(s.size()));
}

TEST(SynthRender, PitchSweepRaisesTheTone) {
  Render r;
  r.next(2);
  EXPECT_NEAR(frequency(r.next(8)), 500.0, 2.0) << "the base key at the sample's rate";
  // Sweep 1: up 20 pitch units (1/4096 of the sample rate) per frame for 40
  // frames, then it starts again from the base pitch.
  put<uint8_t>(synth_voice_addr(r.slot) + SV_SWEEP1_LEN, 40);
  put<uint8_t>(synth_voice_addr(r.slot) + SV_SWEEP1_COUNT, 40);
  put<int32_t>(synth_voice_addr(r.slot) + SV_SWEEP1_STEP, 20 << 16);
  std::vector<double> heard;
  for (int block = 0; block < 4; ++block) heard.push_back(frequency(r.next(8)));
  // Block b covers sweep frames 8b+1 .. 8b+8: a mean pitch of 4096 + 20 (8b + 4.5).
  for (int b = 0; b < 4; ++b) {
    const double want = 500.0 * (4096.0 + 20.0 * (8 * b + 4.5)) / 4096.0;
    EXPECT_NEAR(heard[b], want, want * 0.01) << "block " << b;
  }
  r.next(8);  // frames 33-40: the sweep restarts at frame 40
  EXPECT_NEAR(frequency(r.next(1)), 500.0, 15.0);
}

TEST(SynthRender, EnvelopeFadesTheRenderedTone) {
  Render r;
  r.next(3);
  const double start = rms(r.next(2));
  ASSERT_GT(start, 4000.0);
  // Down to silence over 60 ms: ten 6 ms frames.
  const uint32_t v = synth_voice_addr(r.slot);
  put<int32_t>(v + SV_ENV_TARGET, 0);
  put<int32_t>(v + SV_ENV_STEP, -(0x7F0000 / 60));
  put<int32_t>(v + SV_ENV_TIME, 60 * 256);
  put<uint32_t>(v + SV_FLAGS, u32(v + SV_FLAGS) | SVF_ENVELOPE);
  std::vector<double> level;
  for (int f = 0; f < 12; ++f) level.push_back(rms(r.next()) / start);
  for (int f = 1; f < 11; ++f) EXPECT_LT(level[f], level[f - 1]) << f;
  // Frame f sets 1 - f/10 of the start volume (the first frame still the
  // whole); the hardware ramps to it from the last frame's, so the frame
  // sounds half a step above. The tenth frame reaches the end of the time
  // and lands on the target: a ramp from 0.2 to silence.
  EXPECT_NEAR(level[0], 1.0, 0.02);
  for (int f = 1; f < 9; ++f) EXPECT_NEAR(level[f], 1.0 - (f - 0.5) / 10.0, 0.02) << f;
  EXPECT_NEAR(level[9], 0.2 / std::sqrt(3.0), 0.02);
  EXPECT_LT(level[10], 0.01);
  EXPECT_LT(level[11], 0.01);
}

}  // namespace
