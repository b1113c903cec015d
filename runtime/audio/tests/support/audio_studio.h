// One studio laid out in guest memory for decoder tests: its state, input
// and effect blocks, output buffer halves, the output table, the surround
// carry and one AI buffer, with task records written by the test writer.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "mixer_record_writer.h"
#include "pc_audio_counters.h"
#include "pc_audio_record.h"
#include "pc_guestmem.h"
#include "pc_spdma.h"

namespace audiotest {

using namespace audiotools;

constexpr uint32_t kRecords = 0x40400000u;
constexpr uint32_t kState = 0x40410000u;
constexpr uint32_t kInputState = 0x40410200u;
constexpr uint32_t kInputTable = 0x40410400u;
constexpr uint32_t kEffect = 0x40410600u;
constexpr uint32_t kOutTable = 0x40410800u;
constexpr uint32_t kCarry = 0x40410A00u;
constexpr uint32_t kStudioOut = 0x40411000u;  // half 0; half 1 follows at +1152
constexpr uint32_t kSourceOut = 0x40412000u;  // another studio's output half, for inputs
constexpr uint32_t kAi = 0x80100000u;         // the AI buffer, in RDRAM
constexpr uint32_t kPcm = 0x40420000u;
constexpr uint32_t kAdpcm = 0x40430000u;      // book, then blocks
constexpr uint32_t kDelay = 0x40440000u;
constexpr uint32_t kArenaEnd = 0x40450000u;

inline uint8_t* at(uint32_t a) { return guest_ptr<uint8_t>(a); }
inline int16_t* samples(uint32_t a) { return guest_ptr<int16_t>(a); }
inline uint32_t ai_word(int i) { return guest_ptr<uint32_t>(kAi)[i]; }
inline int16_t ai_left(int i) { return static_cast<int16_t>(ai_word(i) >> 16); }
inline int16_t ai_right(int i) { return static_cast<int16_t>(ai_word(i) & 0xFFFF); }

struct Studio {
  Studio() {
    EXPECT_EQ(pc_guestmem_init(), 0);
    std::memset(at(kRecords), 0, kArenaEnd - kRecords);
    std::memset(at(kAi), 0, HW_AI_FRAME_BYTES);
    write_output_entry(at(kOutTable), 0, kStudioOut, 0x7FFF);
    write_output_entry(at(kOutTable), 1, kStudioOut + HW_OUTPUT_HALF_BYTES, 0x7FFF);
    pc_audio_counters_reset();
  }

  // The header of the frame's only (so last) record: state, carry, output to half 0.
  MixerHeader last_header() const {
    MixerHeader h;
    h.studio_state = kState;
    h.input_state = kInputState;
    h.output_mask = 1;
    h.output_table = kOutTable;
    h.surround_carry = kCarry;
    h.ai_buffer = kAi;
    return h;
  }

  // A record of one voice ending the list into half 0.
  void one_voice(const MixerHeader& h, MixerVoice v, int record = 0) {
    uint8_t* rec = at(kRecords + HW_RECORD_BYTES * static_cast<uint32_t>(record));
    MixerHeader hh = h;
    hh.voice_count = 1;
    write_mixer_header(rec, hh);
    v.end_of_list = kStudioOut;
    write_mixer_voice(rec, 0, v);
  }

  // A record without voices, writing half 0.
  void no_voices(const MixerHeader& h, int record = 0) {
    uint8_t* rec = at(kRecords + HW_RECORD_BYTES * static_cast<uint32_t>(record));
    write_mixer_header(rec, h);
    MixerVoice empty;
    empty.end_of_list = kStudioOut;
    write_mixer_voice(rec, 0, empty);
  }

  int run(uint32_t records = 1) { return pc_spdma_exec_audio_task(kRecords, records); }

  HwStudioState& state() const { return *guest_ptr<HwStudioState>(kState); }
  const int16_t* out_left() const { return samples(kStudioOut + HW_OUTPUT_LEFT); }
  const int16_t* out_right() const { return samples(kStudioOut + HW_OUTPUT_RIGHT); }
  const int16_t* out_surround() const { return samples(kStudioOut + HW_OUTPUT_SURROUND); }
};

// A PCM voice over `count` constant samples at kPcm, at one source sample per
// output sample with the fraction at one half (resampler row 32 throughout).
inline MixerVoice constant_pcm_voice(int16_t value, uint16_t count = 200) {
  for (uint32_t i = 0; i < count; ++i) samples(kPcm)[i] = value;
  MixerVoice v;
  v.pitch = 4096;
  v.fraction = 0x8000;
  v.count_a = count;
  v.seg_a = {kPcm, 0, static_cast<uint16_t>(2 * count), 0};
  return v;
}

// The final mix of one studio sample at volume 0x7FFF.
inline int32_t mixed(int32_t s) { return (s * 32767 + 0x4000) >> 15; }

}  // namespace audiotest
