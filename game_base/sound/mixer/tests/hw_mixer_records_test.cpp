// Mixer records built from voice objects: the fetch plan of each loop and
// end geometry, the records of a frame across studios, and records decoded
// by the runtime's audio-task decoder into samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "adpcm_encoder.h"
#include "hw_caches.h"
#include "hw_hooks.h"
#include "hw_mixer_records.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"
#include "pc_spdma.h"
#include "support/sound_rig.h"

namespace {
uint32_t g_heap = 0;
}  // namespace

extern "C" __attribute__((used, noinline)) uint32_t rectest_alloc(uint32_t size, uint32_t) {
  const uint32_t a = (g_heap + 127) & ~127u;
  g_heap = a + size;
  return a;
}

namespace {

using namespace soundtest;
using namespace hwmem;
constexpr double kPi = 3.14159265358979323846;

struct FetchCase {
  const char* what;
  uint32_t start, length, loop_start, loop_length;
  uint32_t seg_a, len_a;        // segment A offset from the sample and its bytes
  uint16_t count_a;
  uint32_t seg_b, len_b;        // segment B (len 0: none)
  uint16_t count_b;
  uint16_t end_index, wrap_target, initial_skip;
  uint8_t state_after;
};

// Pitch 4096 reads 192 samples a frame; the window is 198.
const FetchCase kPcmCases[] = {
    {"no loop", 100, 10000, 0, 0, 200, 400, 198, 0, 0, 0, 0x4000, 0, 0, 2},
    {"ends this frame", 100, 250, 0, 0, 200, 376, 188, 0, 0, 0, 182, 150, 0, 0},
    {"loop far ahead", 100, 5000, 0, 5000, 200, 400, 198, 0, 0, 0, 0x4000, 0, 0, 2},
    {"loop starts ahead", 101, 250, 200, 50, 200, 312, 155, 0, 0, 0, 150, 100, 0, 2},
    {"short loop fetched whole", 110, 120, 100, 20, 200, 56, 26, 0, 0, 0, 20, 0, 10, 2},
    {"loop end then loop start", 900, 1000, 0, 1000, 1800, 216, 106, 0, 192, 92, 100, 0x8000, 0, 2},
};

TEST(MixerRecords, PcmFetchPlans) {
  for (const FetchCase& c : kPcmCases) {
    Rig rig;
    Rig::start(0, 0, {kSamples, c.start, c.length, c.loop_start, c.loop_length, HW_FORMAT_PCM16});
    hwBuildMixerRecords(kAi);
    ASSERT_EQ(Rig::records(), 1) << c.what;
    const HwVoiceSubRecord& s = record(0).sub[0];
    EXPECT_EQ(record(0).header.voice_count, 1) << c.what;
    EXPECT_EQ(s.seg_a.piece0, kSamples + c.seg_a) << c.what;
    EXPECT_EQ(s.seg_a.length0, c.len_a) << c.what;
    EXPECT_EQ(s.seg_a.length1, 0) << c.what;
    EXPECT_EQ(s.frames_a, 0) << c.what;
    EXPECT_EQ(s.start_a, (c.initial_skip ? c.loop_start : c.start) & 3) << c.what;
    EXPECT_EQ(s.src.pcm.count_a, c.count_a) << c.what;
    EXPECT_EQ(s.seg_b.piece0, c.len_b ? kSamples + c.seg_b : 0u) << c.what;
    EXPECT_EQ(s.seg_b.length0, c.len_b) << c.what;
    EXPECT_EQ(s.src.pcm.count_b, c.count_b) << c.what;
    EXPECT_EQ(s.end_index, c.end_index) << c.what;
    if (c.end_index != 0x4000) EXPECT_EQ(s.wrap_target, c.wrap_target) << c.what;
    EXPECT_EQ(s.initial_skip, c.initial_skip) << c.what;
    EXPECT_EQ(s.pitch, 4096) << c.what;
    EXPECT_EQ(s.end_of_list, kStudioBufs) << c.what << ": the last sub-record ends the list";
    EXPECT_EQ(u8(voice_obj(0) + HWV_STATE), c.state_after) << c.what;
    EXPECT_EQ(u8(HW_STUDIO_HEAD), c.state_after ? 0 : HW_NONE) << c.what << ": an ended voice leaves its studio";
  }
}

// ADPCM: 64-sample blocks of 40 bytes after the 256-byte book; the fetch
// start's place in its block picks the first frame.
TEST(MixerRecords, AdpcmFetchPlans) {
  struct Case {
    uint32_t start, length, loop_start, loop_length;
    uint32_t seg_a, len_a;
    uint8_t frames_a, start_a;
    uint32_t seg_b, len_b;
    uint8_t frames_b, start_b;
    uint16_t end_index, wrap_target;
  } const cases[] = {
      // (198 + 31 + 4) >> 5 = 7 frames from block 1, frame 1: ((1 + 1 + 7) >> 1) blocks.
      {100, 10000, 0, 0, 256 + 40, 160, 7, 36, 0, 0, 0, 0, 0x4000, 0},
      // Segment A from 900 (106 samples), segment B from the loop start 10 (92 samples).
      {900, 1000, 10, 990, 256 + 14 * 40, 80, 4, 4, 256, 80, 4, 10, 104, 0x8000 | 10},
  };
  for (const Case& c : cases) {
    Rig rig;
    Rig::start(0, 0, {kSamples, c.start, c.length, c.loop_start, c.loop_length, HW_FORMAT_ADPCM});
    hwBuildMixerRecords(kAi);
    const HwVoiceSubRecord& s = record(0).sub[0];
    EXPECT_EQ(s.seg_a.piece0, kSamples + c.seg_a) << c.start;
    EXPECT_EQ(s.seg_a.length0, c.len_a) << c.start;
    EXPECT_EQ(s.frames_a, c.frames_a) << c.start;
    EXPECT_EQ(s.start_a, c.start_a) << c.start;
    EXPECT_EQ(s.src.book, kSamples) << c.start;
    EXPECT_EQ(s.seg_b.piece0, c.len_b ? kSamples + c.seg_b : 0u) << c.start;
    EXPECT_EQ(s.seg_b.length0, c.len_b) << c.start;
    EXPECT_EQ(s.frames_b, c.frames_b) << c.start;
    EXPECT_EQ(s.start_b, c.start_b) << c.start;
    EXPECT_EQ(s.end_index, c.end_index) << c.start;
    if (c.end_index != 0x4000) EXPECT_EQ(s.wrap_target, c.wrap_target) << c.start;
  }
}

// Every loop geometry, run frame after frame through the decoder: the loop
// holds 8192 everywhere and the samples past its end hold 30000, so any fetch
// or wrap that reads past the loop shows in the output. The resampler's taps
// look a few samples ahead of the wrap point (sample data repeats the loop's
// first samples there), so those few hold 8192 too; between source samples
// the filter rows weigh a constant within a few units.
TEST(MixerRecords, LoopingVoicesDecodeToTheLoopOnly) {
  struct Case {
    uint32_t start, loop_start, loop_length;
    uint16_t pitch;
  } const cases[] = {
      {0, 0, 4000, 4096},     // frames inside the loop, then across its end
      {0, 300, 150, 4096},    // starts before the loop
      {0, 40, 24, 4096},      // a loop shorter than a frame's window
      {5, 100, 37, 6000},     // odd lengths at a higher pitch
      {3, 0, 500, 2500},      // two segments at a lower pitch
      {0, 0, 500, 4096},      // two segments whose second ends with the frame
  };
  for (const Case& c : cases) {
    Rig rig;
    const uint32_t end = c.loop_start + c.loop_length;
    for (uint32_t i = 0; i < end + 400; ++i) pcm(kSamples)[i] = i < end + 4 ? 8192 : 30000;
    Rig::start(0, 0, {kSamples, c.start, end, c.loop_start, c.loop_length, HW_FORMAT_PCM16}, c.pitch);
    for (int frame = 0; frame < 12; ++frame) {
      Rig::select_table(0);
      hwBuildMixerRecords(kAi);
      ASSERT_EQ(pc_spdma_exec_audio_task(kTable, Rig::records()), 1);
      const int16_t* out = studio_out(0, frame & 1);
      for (int j = 0; j < 192; ++j)
        ASSERT_NEAR(out[j], 8193, 30) << "loop " << c.loop_start << "+" << c.loop_length << " frame " << frame
                                      << " sample " << j;
    }
    EXPECT_EQ(u8(voice_obj(0) + HWV_STATE), 2) << "a held loop keeps playing";
  }
}

// An ADPCM voice through the encoder and the decoder: a slow sine comes back
// within the codec's error, frame after frame.
TEST(MixerRecords, AdpcmVoiceDecodesToItsSamples) {
  Rig rig;
  std::vector<int16_t> tone(4096);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(8000.0 * std::sin(double(i) * 2.0 * kPi / 200.0));
  const audiotools::AdpcmBook book = audiotools::adpcm_default_book();
  audiotools::adpcm_write_book(guest_ptr<uint8_t>(kSamples), book);
  const std::vector<uint8_t> blocks = audiotools::adpcm_encode(tone.data(), tone.size(), book);
  std::memcpy(guest_ptr<uint8_t>(kSamples + 256), blocks.data(), blocks.size());
  Rig::start(0, 0, {kSamples, 0, uint32_t(tone.size()), 0, 0, HW_FORMAT_ADPCM});
  double worst = 0;
  for (int frame = 0; frame < 8; ++frame) {
    Rig::select_table(0);
    hwBuildMixerRecords(kAi);
    ASSERT_EQ(pc_spdma_exec_audio_task(kTable, Rig::records()), 1);
    const int16_t* out = studio_out(0, frame & 1);
    for (int j = 8; j < 192; ++j) {
      // The resampler's four taps centre between source samples n + 1 and n + 2.
      const double want = 8000.0 * std::sin((double(frame * 192 + j) + 1.5) * 2.0 * kPi / 200.0);
      worst = std::max(worst, std::abs(out[j] - want));
    }
  }
  EXPECT_LT(worst, 400.0);
}

// A streamed voice: its sample lies on the cartridge, so the record reads
// it from stream cache blocks that the update's DMA list fills. Playing the
// DMA list from a cartridge image between frames, the decoder hears the sample.
TEST(MixerRecords, StreamedVoiceReadsThroughTheStreamCache) {
  Rig rig;
  pc_fnptr_table_reset();
  pc_fnptr_join(0x40001000u, "rectest_alloc", pc_loader_host_symbols());
  pc_fnptr_table_sort();
  constexpr uint32_t kHookTable = 0x80230000u, kCart = 0xB0400000u;
  for (uint32_t i = 0; i < 8; ++i) put<uint32_t>(kHookTable + 4 * i, 0);
  put(kHookTable + 4 * HW_HOOK_ALLOC, uint32_t(uintptr_t(&rectest_alloc)));
  hwSetHooks(kHookTable);
  g_heap = 0x80400000u;
  put<uint16_t>(HW_CACHES_TABLE + 2, 4);
  hwInitCaches(1, 32000, 1);
  std::vector<int16_t> cart(8000);
  for (size_t i = 0; i < cart.size(); ++i) cart[i] = i < 3004 ? 8192 : 30000;  // the taps look past the loop end
  Rig::start(0, 0, {kCart, 0, 3000, 1000, 2000, HW_FORMAT_PCM16});
  ASSERT_EQ(u16(voice_obj(0) + HWV_FLAGS) & 1, 1);
  for (int frame = 0; frame < 20; ++frame) {
    hwResetDmaQueue();
    Rig::select_table(0);
    hwBuildMixerRecords(kAi);
    for (uint32_t i = 0; i < u16(HW_DMA_COUNT); ++i) {
      const uint32_t e = u32(HW_DMA_LIST) + 12 * i;
      const uint32_t from = u32(e + 4) - kCart;
      ASSERT_LE(from + u32(e), cart.size() * 2);
      std::memcpy(guest_ptr<void>(u32(e + 8)), reinterpret_cast<uint8_t*>(cart.data()) + from, u32(e));
    }
    const HwVoiceSubRecord& s = record(0).sub[0];
    ASSERT_NE(s.seg_a.piece0, 0u);
    ASSERT_LT(s.seg_a.piece0, 0x80800000u) << "read from RAM, not the cartridge";
    ASSERT_EQ(pc_spdma_exec_audio_task(kTable, Rig::records()), 1);
    const int16_t* out = studio_out(0, frame & 1);
    for (int j = 0; j < 192; ++j) ASSERT_NEAR(out[j], 8193, 30) << "frame " << frame << " sample " << j;
  }
}

// Two studios: one record each, ordinals shared across the frame, the
// output only in the last record, and the ended mask from voices stopped
// from outside (not from a voice whose sample ran out).
TEST(MixerRecords, FrameRecordsAcrossStudios) {
  Rig rig(2);
  for (uint32_t i = 0; i < 2000; ++i) pcm(kSamples)[i] = 1000;
  Rig::start(0, 0, {kSamples, 0, 2000, 0, 0, HW_FORMAT_PCM16});
  Rig::start(1, 1, {kSamples, 0, 2000, 0, 0, HW_FORMAT_PCM16});
  Rig::start(2, 1, {kSamples, 0, 250, 0, 0, HW_FORMAT_PCM16});  // runs out in the second frame
  hwBuildMixerRecords(kAi);
  ASSERT_EQ(Rig::records(), 2);
  EXPECT_EQ(record(0).header.voice_count, 1);
  EXPECT_EQ(record(1).header.voice_count, 2);
  EXPECT_EQ(record(0).header.output_mask, 0) << "not the frame's last record";
  EXPECT_EQ(record(1).header.output_mask, 0x1 | 0x4) << "both studios, half 0";
  EXPECT_EQ(record(1).header.ai_buffer, kAi);
  EXPECT_EQ(record(1).header.output_table, kOutTable);
  EXPECT_EQ(record(1).header.surround_carry, kCarry);
  EXPECT_EQ(record(1).header.studio_state, kStates + 280);
  EXPECT_EQ(record(0).sub[0].end_of_list, kStudioBufs);
  EXPECT_EQ(record(1).sub[0].end_of_list, 0u);
  EXPECT_EQ(record(1).sub[1].end_of_list, kStudioBufs + 2304);
  // Studio 1's list runs newest first: voice 2, then voice 1.
  EXPECT_EQ(u8(voice_obj(0) + HWV_ORDINAL), 0);
  EXPECT_EQ(u8(voice_obj(2) + HWV_ORDINAL), 1);
  EXPECT_EQ(u8(voice_obj(1) + HWV_ORDINAL), 2);
  EXPECT_EQ(u8(HW_SAL_AUX_FRAME), 1);

  // Frame 2: voice 2 ends by itself (250 samples), voice 1 is broken off.
  hwBreak(1);
  Rig::select_table(1);
  hwBuildMixerRecords(kAi + 768);
  ASSERT_EQ(Rig::records(), 2);
  const HwMixerRecord& s1 = record(1, kTable1);
  EXPECT_EQ(s1.header.ended_mask, 1u << 2) << "only the broken voice's last ordinal";
  EXPECT_EQ(s1.header.output_mask, 0x2 | 0x8) << "half 1 this frame";
  EXPECT_EQ(s1.sub[0].end_of_list, kStudioBufs + 2304 + 1152);
  EXPECT_EQ(u8(voice_obj(2) + HWV_STATE), 0);
  EXPECT_EQ(u8(voice_obj(2) + HWV_STUDIO_LEFT), HW_NONE);

  // Frame 3: voice 2 left without a trace; studio 1 is empty.
  Rig::select_table(0);
  hwBuildMixerRecords(kAi);
  EXPECT_EQ(record(1).header.ended_mask, 0u);
  EXPECT_EQ(record(1).header.voice_count, 0);
  EXPECT_EQ(record(1).sub[0].seg_a.length0, 0) << "a record without voices";
  EXPECT_EQ(record(1).sub[0].end_of_list, kStudioBufs + 2304);
}

TEST(MixerRecords, NoActiveStudioStillGivesOneRecord) {
  Rig rig(2);
  put<uint8_t>(HW_STUDIO_STATE, 0);
  put<uint8_t>(HW_STUDIO_STATE + 1, 0);
  for (int i = 0; i < 192; ++i) guest_ptr<uint32_t>(kAi)[i] = 0x12345678u;
  hwBuildMixerRecords(kAi);
  ASSERT_EQ(Rig::records(), 1);
  EXPECT_EQ(record(0).header.voice_count, 0);
  EXPECT_EQ(record(0).header.output_mask, 0);
  EXPECT_EQ(record(0).header.ai_buffer, kAi);
  ASSERT_EQ(pc_spdma_exec_audio_task(kTable, 1), 1);
  EXPECT_EQ(guest_ptr<uint32_t>(kAi)[0], 0x12345678u) << "nothing is written into that AI buffer";
}

// The first frame starts at its volume; later frames ramp to the new target
// over 192 samples, truncating toward zero.
TEST(MixerRecords, VolumeRamps) {
  Rig rig;
  for (uint32_t i = 0; i < 4000; ++i) pcm(kSamples)[i] = 100;
  Rig::start(0, 0, {kSamples, 0, 4000, 0, 0, HW_FORMAT_PCM16});
  hwBuildMixerRecords(kAi);
  const HwVoiceSubRecord& s = record(0).sub[0];
  EXPECT_EQ(s.volume[0], 32767 << 16);
  EXPECT_EQ(s.increment[0], 0);
  EXPECT_EQ(s.volume[2], 0);
  hwSetVolume(0, 0, 0x400000, 0, 0);  // to silence
  Rig::select_table(0);
  hwBuildMixerRecords(kAi);
  EXPECT_EQ(s.volume[0], 32767 << 16);
  EXPECT_EQ(s.increment[0], -(32767 << 16) / 192);
  EXPECT_EQ(get<int16_t>(voice_obj(0) + HWV_CURRENT_VOL), 0);
}

// Positions: a pitch of 1.5 moves 288 samples a frame; the published
// position lags one sync behind and carries bit 31 past 2^31.
TEST(MixerRecords, PositionsAdvanceAndPublish) {
  Rig rig;
  Rig::start(0, 0, {kSamples, 0, 100000, 0, 0, HW_FORMAT_PCM16}, 6144);
  hwAdvanceVoicePos(0, 192);
  EXPECT_DOUBLE_EQ(get<double>(voice_obj(0) + HWV_POSITION), 288.0);
  hwSyncVoicePos();
  EXPECT_EQ(u32(voice_obj(0) + HWV_PUBLISHED), 288u);
  EXPECT_EQ(hwGetPos(0), 0u);
  put(voice_obj(0) + HWV_POSITION, 2147483648.0 + 77.5);
  hwSyncVoicePos();
  EXPECT_EQ(u32(voice_obj(0) + HWV_PUBLISHED), 0x80000000u | 77u);
  EXPECT_EQ(hwGetPos(0), 288u);
  // Past the end without a loop the position rests on the last sample.
  put(voice_obj(0) + HWV_POSITION, 99990.0);
  hwAdvanceVoicePos(0, 192);
  EXPECT_DOUBLE_EQ(get<double>(voice_obj(0) + HWV_POSITION), 99999.0);
  // In a loop the overshoot folds back into it.
  put(voice_obj(0) + HWV_LOOP_START, 1000u);
  put(voice_obj(0) + HWV_LOOP_LENGTH, 100u);
  put(voice_obj(0) + HWV_POSITION, 1050.0);
  hwAdvanceVoicePos(0, 192);  // 1050 + 288 = 1338 -> 1000 + (238 - 200)
  EXPECT_DOUBLE_EQ(get<double>(voice_obj(0) + HWV_POSITION), 1038.0);
}

}  // namespace
