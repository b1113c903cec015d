// Whole audio tasks: refusals, one PCM voice at unity checked sample by
// sample, de-click decay, the surround carry, studio inputs, the effect pass,
// ADPCM voices, and records that point outside guest memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "adpcm_encoder.h"
#include "support/audio_studio.h"

namespace {

using namespace audiotest;

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(AudioTask, RefusesCountsOutsideOneToSixtyFourAndUnmappedRecords) {
  Studio st;
  st.one_voice(st.last_header(), constant_pcm_voice(8192));
  for (int i = 0; i < 192; ++i) guest_ptr<uint32_t>(kAi)[i] = 0xA5A5A5A5u;
  struct Case {
    uint32_t ptr, count;
  } const cases[] = {
      {kRecords, 0},  {kRecords, 65},      {0, 1},           {0x48000000u, 1},
      {0x7FFE0000u, 1}, {0x47FFF000u, 2},  // the second record would run into the guard
      {0xA0100000u, 1},
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) EXPECT_EQ(pc_spdma_exec_audio_task(c.ptr, c.count), 0) << std::hex << c.ptr;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "[yelmo-hle] REFUSED data_ptr=0x40400000 data_size=0\n"), 1) << err;
  EXPECT_EQ(count_of(err, "REFUSED"), 1) << "a refusal is shown once without tracing";
  EXPECT_EQ(pc_spdma_yelmo_stats(5), sizeof cases / sizeof cases[0]);
  EXPECT_EQ(pc_spdma_yelmo_stats(0), 0u);
  EXPECT_EQ(ai_word(0), 0xA5A5A5A5u);

  EXPECT_EQ(st.run(64), 1) << "64 records is the most a task carries";
  EXPECT_EQ(pc_spdma_yelmo_stats(0), 1u);
}

TEST(AudioTask, SwitchedOffRunsNothing) {
  setenv("QAVO_YELMO_HLE", "0", 1);
  Studio st;
  st.one_voice(st.last_header(), constant_pcm_voice(8192));
  EXPECT_EQ(st.run(), 0);
  EXPECT_EQ(pc_spdma_yelmo_stats(0), 0u);
  EXPECT_EQ(pc_spdma_yelmo_stats(5), 0u);
  EXPECT_EQ(ai_word(0), 0u);
}

// Samples of 8192 at row 32 {-337, 16480, 16970, -330} sum to
// -85 + 4120 + 4242 - 83 = 8194. Left at unity: (32767 x 8194) >> 15 = 8193;
// right ramps from 0 by one unit of volume per sample: (j x 8194) >> 15.
TEST(AudioTask, OnePcmVoiceAtUnity) {
  Studio st;
  MixerVoice v = constant_pcm_voice(8192);
  v.volume[0] = 0x7FFF0000;
  v.increment[1] = 0x10000;
  st.one_voice(st.last_header(), v);
  testing::internal::CaptureStderr();
  ASSERT_EQ(st.run(), 1);
  ASSERT_EQ(st.run(), 1);  // the proof line is shown for the first non-zero frame only
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "[yelmo-hle] PCMPROOF task=1 out=0x80100000 frames: 8193/0 8193/0 8193/0"), 1) << err;
  EXPECT_EQ(count_of(err, "PCMPROOF"), 1) << err;
  for (int j = 0; j < 192; ++j) {
    const int32_t right = (j * 8194) >> 15;
    ASSERT_EQ(st.out_left()[j], 8193) << j;
    ASSERT_EQ(st.out_right()[j], right) << j;
    ASSERT_EQ(st.out_surround()[j], 0) << j;
    ASSERT_EQ(ai_left(j), 8193) << j;  // (8193 x 32767 + 0x4000) >> 15
    ASSERT_EQ(ai_right(j), mixed(right)) << j;
  }
  EXPECT_EQ(st.state().last[0][0], 8193);
  EXPECT_EQ(st.state().last[0][1], (191 * 8194) >> 15);
  EXPECT_EQ(st.state().last[0][2], 0);
  EXPECT_EQ(pc_spdma_yelmo_stats(1), 2u);
  EXPECT_EQ(pc_spdma_yelmo_stats(2), 2u);
  EXPECT_EQ(pc_spdma_yelmo_stats(3), 0u);
  EXPECT_EQ(pc_spdma_yelmo_stats(4), 2u);
  EXPECT_EQ(pc_spdma_yelmo_nonzero_frames(), 2u * 192u);
  EXPECT_EQ(s_zyt_out_frames, 2u * 192u);
  EXPECT_EQ(s_zyt_maxabs, 8193);
}

// A looping PCM voice: segment A's 100 samples sit at the end of the decode
// buffer (from 412), segment B's at its start; at the end index reading
// continues in segment B (wrap target bit 15).
TEST(AudioTask, PcmVoiceWrapsIntoSegmentB) {
  Studio st;
  MixerVoice v = constant_pcm_voice(1000, 100);
  for (int i = 0; i < 300; ++i) samples(kPcm + 0x1000)[i] = 2000;
  v.seg_b = {kPcm + 0x1000, 0, 600, 0};
  v.count_b = 300;
  v.end_index = 100;
  v.wrap_target = 0x8000 | 5;
  v.volume[0] = 0x7FFF0000;
  st.one_voice(st.last_header(), v);
  ASSERT_EQ(st.run(), 1);
  // Row 32 on 1000: -11 + 502 + 517 - 11 = 997; on 2000: -21 + 1005 + 1035 - 21 = 1998.
  EXPECT_EQ(st.out_left()[10], (32767 * 997) >> 15);
  // Taps past the decode buffer's end read zeros: at 509 three taps remain, at 511 one.
  EXPECT_EQ(st.out_left()[97], (32767 * (-11 + 502 + 517)) >> 15);
  EXPECT_EQ(st.out_left()[99], (32767 * -11) >> 15);
  EXPECT_EQ(st.out_left()[100], (32767 * 1998) >> 15) << "index 512 wraps to segment B's sample 5";
  EXPECT_EQ(st.out_left()[191], (32767 * 1998) >> 15);
}

// An offset left by stopped voices fills the channel and shrinks by
// 63568/65536 per frame, truncating toward zero.
TEST(AudioTask, DeclickOffsetsDecay) {
  Studio st;
  struct Case {
    int32_t start;
    int16_t ended_entry;  // added through the ended-voice mask in the first frame
    int16_t fill1, fill2;
  } const cases[] = {
      {10000, 0, 9699, 9407},       // 10000 x 63568 / 65536 = 9699.8
      {-10000, 0, -9699, -9407},
      {10000, 5000, 14549, 14112},  // 15000 -> 14549.8 -> 14112.9
      {40000, 0, 32767, 32767},     // at 33783 and above the channel is full
      {-40000, 0, -32768, -32768},
      {1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::memset(&st.state(), 0, sizeof(HwStudioState));
    const uint32_t x = static_cast<uint32_t>(c.start);
    for (int ch = 0; ch < 4; ++ch) {
      st.state().offset_high[ch] = static_cast<int16_t>(x >> 16);
      st.state().offset_low[ch] = static_cast<int16_t>(x & 0xFFFF);
      st.state().last[3][ch] = c.ended_entry;
    }
    MixerHeader h = st.last_header();
    h.ended_mask = c.ended_entry ? 1u << 3 : 0;
    st.no_voices(h);
    ASSERT_EQ(st.run(), 1);
    EXPECT_EQ(st.out_left()[0], c.fill1) << c.start;
    EXPECT_EQ(st.out_surround()[191], c.fill1) << c.start;
    h.ended_mask = 0;
    st.no_voices(h);
    ASSERT_EQ(st.run(), 1);
    EXPECT_EQ(st.out_right()[100], c.fill2) << c.start;
  }
  // What is stored is the decayed 32-bit offset: 40000 -> 38798 -> 37632.
  std::memset(&st.state(), 0, sizeof(HwStudioState));
  st.state().offset_low[0] = static_cast<int16_t>(40000 & 0xFFFF);
  st.no_voices(st.last_header());
  ASSERT_EQ(st.run(), 1);
  ASSERT_EQ(st.run(), 1);
  const int32_t stored = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(st.state().offset_high[0])) << 16 |
                                              static_cast<uint16_t>(st.state().offset_low[0]));
  EXPECT_EQ(stored, 37632);
}

// The surround of frame N is heard in frame N + 1: in phase on the left and
// inverted on the right.
TEST(AudioTask, SurroundCarriedOneFrameLate) {
  Studio st;
  MixerVoice v = constant_pcm_voice(8192);
  v.volume[2] = 0x7FFF0000;  // surround only: 8193 per sample
  st.one_voice(st.last_header(), v);
  ASSERT_EQ(st.run(), 1);
  for (int j = 0; j < 192; ++j) ASSERT_EQ(ai_word(j), 0u) << j;
  EXPECT_EQ(samples(kCarry)[0], 8193);

  v.volume[2] = 0;
  st.one_voice(st.last_header(), v);
  ASSERT_EQ(st.run(), 1);
  for (int j = 0; j < 192; ++j) {
    ASSERT_EQ(ai_left(j), 8193) << j;
    ASSERT_EQ(ai_right(j), -8193) << j;
  }
  EXPECT_EQ(samples(kCarry)[0], 0);

  samples(kCarry)[7] = -32768;  // inverted, -32768 becomes 32767
  ASSERT_EQ(st.run(), 1);
  EXPECT_EQ(ai_word(7), 0x80007FFFu);
  EXPECT_EQ(ai_word(8), 0u);
}

TEST(AudioTask, EmptyOutputMaskWritesNoAiBuffer) {
  Studio st;
  MixerHeader h = st.last_header();
  h.output_mask = 0;
  MixerVoice v = constant_pcm_voice(8192);
  v.volume[0] = 0x7FFF0000;
  st.one_voice(h, v);
  for (int i = 0; i < 192; ++i) guest_ptr<uint32_t>(kAi)[i] = 0x5A5A5A5Au;
  ASSERT_EQ(st.run(), 1);
  EXPECT_EQ(st.out_left()[10], 8193);
  for (int i = 0; i < 192; ++i) ASSERT_EQ(ai_word(i), 0x5A5A5A5Au) << i;
  EXPECT_EQ(s_zyt_out_frames, 0u);
}

// Two records of one frame: studio 1 feeds studio 0 through an input slot,
// and the last record mixes both studios' output halves.
TEST(AudioTask, StudioInputsMixTheSourceAndAreRemovedSmoothly) {
  Studio st;
  for (int i = 0; i < 192; ++i) {
    samples(kSourceOut + HW_OUTPUT_LEFT)[i] = 10000;
    samples(kSourceOut + HW_OUTPUT_RIGHT)[i] = 6000;
    samples(kSourceOut + HW_OUTPUT_SURROUND)[i] = -4000;
  }
  write_input_cmd(at(kInputTable), 1, 0x8000, 0x8000, kSourceOut);
  MixerHeader h = st.last_header();
  h.input_table = kInputTable;
  h.input_mask = 1u << 1;
  st.no_voices(h);
  ASSERT_EQ(st.run(), 1);
  // Gains 0x8000 >> 1: (x x 16384 + 0x4000) >> 15.
  EXPECT_EQ(st.out_left()[0], 5000);
  EXPECT_EQ(st.out_right()[50], 3000);
  EXPECT_EQ(st.out_surround()[191], -2000);
  const HwStudioInputState& in = *guest_ptr<HwStudioInputState>(kInputState);
  EXPECT_EQ(in.after_input[1][0], 5000);
  EXPECT_EQ(in.after_input[1][1], 3000);
  EXPECT_EQ(in.after_input[1][2], -2000);
  EXPECT_EQ(in.after_input[1][3], 4000);  // send: ((10000 + 6000) >> 1) at 16384
  EXPECT_EQ(s_zyt_cmd_recs, 1u);

  // Removed: what the input last gave becomes a decaying offset.
  h.input_mask = 0;
  h.removed_inputs = 1u << 1;
  st.no_voices(h);
  ASSERT_EQ(st.run(), 1);
  EXPECT_EQ(st.out_left()[0], 4849);   // 5000 x 63568 / 65536
  EXPECT_EQ(st.out_right()[0], 2909);  // 3000 -> 2909.9
}

// One tap of half gain over a delay line of 10000s, returned at half to the
// left and right and a quarter to the surround; the send is fed back through
// the first filter coefficient from the previous frame's tap sums.
TEST(AudioTask, EffectPassTapsReturnAndFeedback) {
  Studio st;
  int16_t* line = samples(kDelay);
  for (int i = 0; i < 384; ++i) line[i] = 10000;
  MixerEffect fx;
  fx.delay_line = kDelay;
  fx.length = 384;
  fx.tap_count = 1;
  fx.tap_delay[0] = 192;
  fx.tap_gain[0] = 0x4000;
  fx.feedback = 0x4000;
  fx.return_lr = 0x8000;
  fx.return_surround = 0x4000;
  fx.coeff[0] = 0x7FFF;
  fx.coeff[3] = 0;
  write_effect(at(kEffect), fx);
  for (int c = 0; c < 4; ++c) st.state().history[c] = 1000;
  MixerHeader h = st.last_header();
  h.effect = kEffect;
  h.delay_position = 1;  // writes at 192, the tap reads from 0
  st.no_voices(h);
  ASSERT_EQ(st.run(), 1);
  // Tap sum (10000 x 16384 + 0x4000) >> 15 = 5000; returns 2500 and 1250.
  EXPECT_EQ(st.out_left()[0], 2500);
  EXPECT_EQ(st.out_right()[191], 2500);
  EXPECT_EQ(st.out_surround()[9], 1250);
  // k0 = (16384 x 32767) >> 15 = 16383 on T[i - 3]: the history for i < 3.
  EXPECT_EQ(line[192 + 0], (16383 * 1000) >> 15);
  EXPECT_EQ(line[192 + 2], (16383 * 1000) >> 15);
  EXPECT_EQ(line[192 + 3], (16383 * 5000) >> 15);
  EXPECT_EQ(line[383], (16383 * 5000) >> 15);
  EXPECT_EQ(line[191], 10000);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(st.state().history[c], 5000);
  EXPECT_EQ(s_zyt_sfx_recs, 1u);

  // A delay line shorter than a frame, or outside guest memory, runs no effect.
  fx.length = 191;
  write_effect(at(kEffect), fx);
  ASSERT_EQ(st.run(), 1);
  fx.length = 384;
  fx.delay_line = 0x47FFFF00u;
  write_effect(at(kEffect), fx);
  ASSERT_EQ(st.run(), 1);
  EXPECT_EQ(s_zyt_sfx_recs, 1u);
  EXPECT_EQ(st.out_left()[0], 0);
}

// An ADPCM voice decodes close to the same tone played as PCM.
TEST(AudioTask, AdpcmVoiceMatchesItsPcmSource) {
  Studio st;
  std::vector<int16_t> tone(256);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(10000 * std::sin(0.1 * i));
  const AdpcmBook book = adpcm_default_book();
  adpcm_write_book(at(kAdpcm), book);
  const std::vector<uint8_t> blocks = adpcm_encode(tone.data(), tone.size(), book);
  std::memcpy(at(kAdpcm + 256), blocks.data(), blocks.size());
  std::memcpy(at(kPcm), tone.data(), tone.size() * 2);

  MixerVoice pcm;
  pcm.volume[0] = 0x7FFF0000;
  pcm.count_a = 198;
  pcm.seg_a = {kPcm, 0, 400, 0};
  st.one_voice(st.last_header(), pcm);
  ASSERT_EQ(st.run(), 1);
  std::vector<int16_t> expected(st.out_left(), st.out_left() + 192);

  MixerVoice adpcm;
  adpcm.volume[0] = 0x7FFF0000;
  adpcm.frames_a = 7;  // (198 + 31) >> 5
  adpcm.book = kAdpcm;
  adpcm.seg_a = {kAdpcm + 256, 0, 4 * 40, 0};
  st.one_voice(st.last_header(), adpcm);
  ASSERT_EQ(st.run(), 1);
  // Both put segment A's first sample at 512 - 224 and 512 - 200 respectively
  // and read from there, so the outputs line up sample for sample.
  int worst = 0;
  for (int j = 0; j < 192; ++j) worst = std::max(worst, std::abs(st.out_left()[j] - expected[j]));
  EXPECT_LT(worst, 300);
  EXPECT_GT(std::abs(st.out_left()[16]), 1000);
  EXPECT_EQ(pc_spdma_yelmo_stats(3), 1u);
}

// A voice whose data, book or pieces lie outside guest memory plays silence;
// the line appears once.
TEST(AudioTask, VoiceAddressesOutsideGuestMemoryPlaySilence) {
  Studio st;
  struct Case {
    uint32_t piece0, piece1;
    uint16_t length0, length1;
    uint8_t frames;
    uint32_t book;
  } const cases[] = {
      {0x48000000u, 0, 400, 0, 0, 0},
      {0x7FFE0000u, 0, 400, 0, 0, 0},
      {0x47FFFF00u, 0, 400, 0, 0, 0},            // runs past the end of KUSEG
      {0xA4040000u, 0, 400, 0, 0, 0},            // device registers
      {0x9FFFFF00u, 0x48000000u, 256, 144, 0, 0},  // first piece past KSEG0's end, second in the guard
      {0x48001000u, 0, 160, 0, 7, 0x7FFFFF00u},  // ADPCM: blocks and book both unmapped
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    MixerVoice v;
    v.volume[0] = v.volume[1] = 0x7FFF0000;
    v.seg_a = {c.piece0, c.piece1, c.length0, c.length1};
    v.frames_a = c.frames;
    if (c.frames) v.book = c.book; else v.count_a = 198;
    st.one_voice(st.last_header(), v);
    ASSERT_EQ(st.run(), 1);
    for (int j = 0; j < 192; ++j) ASSERT_EQ(ai_word(j), 0u) << std::hex << c.piece0;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "outside guest memory"), 1) << err;
  EXPECT_EQ(pc_spdma_yelmo_stats(1), sizeof cases / sizeof cases[0]);
}

// The raw dump receives each AI frame as left, right pairs.
TEST(AudioTask, RawDumpAppendsFrames) {
  const std::string path = testing::TempDir() + "yelmo_raw_dump_test.raw";
  std::remove(path.c_str());
  setenv("QAVO_YELMO_DUMP_RAW", path.c_str(), 1);
  Studio st;
  MixerVoice v = constant_pcm_voice(8192);
  v.volume[0] = 0x7FFF0000;
  st.one_voice(st.last_header(), v);
  ASSERT_EQ(st.run(), 1);
  ASSERT_EQ(st.run(), 1);
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<int16_t> pairs(2 * 192 * 2 + 1);
  const size_t got = std::fread(pairs.data(), 2, pairs.size(), f);
  std::fclose(f);
  EXPECT_EQ(got, 2u * 192u * 2u);
  EXPECT_EQ(pairs[0], 8193);
  EXPECT_EQ(pairs[1], 0);
  EXPECT_EQ(pairs[2 * 192 + 2], 8193);
  std::remove(path.c_str());
}

}  // namespace

namespace {

// Tracing shows every refusal and a summary after each of the first 20 tasks.
TEST(AudioTask, TraceSummarisesTasks) {
  setenv("QAVO_YELMO_TRACE", "1", 1);
  Studio st;
  MixerVoice v = constant_pcm_voice(8192);
  v.volume[0] = 0x7FFF0000;
  st.one_voice(st.last_header(), v);
  testing::internal::CaptureStderr();
  EXPECT_EQ(pc_spdma_exec_audio_task(kRecords, 0), 0);
  EXPECT_EQ(pc_spdma_exec_audio_task(kRecords, 65), 0);
  ASSERT_EQ(st.run(), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "[yelmo-hle] REFUSED"), 2) << err;
  EXPECT_NE(err.find("[yelmo-hle] tasks=1 recs=1 subs=1 pcm=1 adpcm=0 studio=1 sfx=0 cmd=0 volnz=1 "
                     "nonzero_frames=192/192 maxabs=8193 refused=2\n"),
            std::string::npos)
      << err;
}

}  // namespace

namespace {

// Taps read around the end of the delay line: at write position 0 a tap 96
// samples back reads 288..383 and then 0..95; two taps add saturated.
TEST(AudioTask, EffectTapsWrapAroundTheDelayLine) {
  Studio st;
  int16_t* line = samples(kDelay);
  for (int i = 0; i < 384; ++i) line[i] = static_cast<int16_t>(i < 192 ? 2000 : 30000);
  MixerEffect fx;
  fx.delay_line = kDelay;
  fx.length = 384;
  fx.tap_count = 9;  // past 8 taps are ignored; here only two have gains
  fx.tap_delay[0] = 96;
  fx.tap_gain[0] = 0x7FFF;
  fx.tap_delay[1] = 96;
  fx.tap_gain[1] = 0x7FFF;
  fx.return_lr = 0xFFFF;
  fx.coeff[3] = 0;  // no feedback: the send stays 0
  write_effect(at(kEffect), fx);
  MixerHeader h = st.last_header();
  h.effect = kEffect;
  h.delay_position = 0;
  st.no_voices(h);
  ASSERT_EQ(st.run(), 1);
  // One tap: (30000 x 32767 + 0x4000) >> 15 = 29999, twice saturates to 32767;
  // (2000 x 32767 + 0x4000) >> 15 = 2000, twice 4000. Return (T x 65535) >> 16.
  EXPECT_EQ(st.out_left()[0], (32767 * 65535) >> 16);
  EXPECT_EQ(st.out_left()[95], (32767 * 65535) >> 16);
  EXPECT_EQ(st.out_left()[96], (4000 * 65535) >> 16);
  EXPECT_EQ(st.out_right()[191], (4000 * 65535) >> 16);
  EXPECT_EQ(line[0], 0) << "the send (silent) is written at position 0";
  EXPECT_EQ(line[192], 30000);
}

}  // namespace
