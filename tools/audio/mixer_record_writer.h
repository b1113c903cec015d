// Writes the sound system's audio-task records for tests: mixer records
// (a 40-byte header and 80-byte voice sub-records), studio input commands,
// effect descriptors and studio output table entries, each at its byte
// offsets in host order. The writer knows the layout by offset on its own,
// so tests that read records through the decoder's structs cross-check both.
#pragma once
#include <cstdint>

namespace audiotools {

constexpr uint32_t kRecordBytes = 2600;
constexpr uint32_t kHeaderBytes = 40;
constexpr uint32_t kSubRecordBytes = 80;
constexpr uint32_t kNoWrap = 0x4000;

struct MixerSegment {
  uint32_t piece0 = 0, piece1 = 0;
  uint16_t length0 = 0, length1 = 0;
};

struct MixerVoice {
  int32_t volume[4] = {};     // 16.16: left, right, surround, send
  int32_t increment[4] = {};
  uint16_t fraction = 0;
  uint16_t pitch = 4096;      // 4.12
  MixerSegment seg_a, seg_b;
  uint8_t frames_a = 0, frames_b = 0;  // ADPCM frames; frames_a 0 = PCM
  uint8_t start_a = 0, start_b = 0;
  uint32_t book = 0;          // ADPCM only
  uint16_t count_a = 0, count_b = 0;  // PCM only (share the book's word)
  uint32_t end_of_list = 0;
  uint16_t end_index = kNoWrap, wrap_target = 0, span = 0, initial_skip = 0;
};

struct MixerHeader {
  uint16_t voice_count = 0, delay_position = 0;
  uint32_t ended_mask = 0, studio_state = 0, effect = 0, input_table = 0;
  uint8_t input_mask = 0, removed_inputs = 0;
  uint16_t output_mask = 0;
  uint32_t output_table = 0, surround_carry = 0, ai_buffer = 0, input_state = 0;
};

struct MixerEffect {
  uint32_t delay_line = 0, length = 0;
  uint16_t tap_count = 0;
  int16_t feedback = 0;
  uint32_t tap_delay[8] = {};
  int16_t tap_gain[8] = {};
  uint16_t return_lr = 0, return_surround = 0;
  int16_t coeff[4] = {0, 0, 0, 0x7FFF};
};

// The header at the start of a record.
void write_mixer_header(uint8_t* record, const MixerHeader& h);
// Voice sub-record `slot` (0..31) of a record.
void write_mixer_voice(uint8_t* record, int slot, const MixerVoice& v);
// Input command k of an input table: main volume (three times), send volume, source buffer.
void write_input_cmd(uint8_t* table, int k, uint16_t volume, uint16_t send, uint32_t source);
// A 72-byte effect descriptor.
void write_effect(uint8_t* at, const MixerEffect& fx);
// Entry j (2 x studio + half) of the studio output table.
void write_output_entry(uint8_t* table, int j, uint32_t buffer, int16_t volume);

}  // namespace audiotools
