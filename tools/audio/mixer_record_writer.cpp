/*
 * Serialises plain structs into raw record bytes at fixed offsets. The writers go through put,
 * which copies as many bytes as the value's type has, so the width of a struct member is part of
 * the layout: widening one overwrites its neighbour. Callers supply the buffers and must size
 * them, as no bounds are checked.
 */
#include "mixer_record_writer.h"

#include <cstring>

namespace audiotools {
namespace {

template <class T>
void put(uint8_t* at, uint32_t offset, T value) {
  // memcpy works at any alignment and keeps host byte order.
  std::memcpy(at + offset, &value, sizeof value);
}

void put_segment(uint8_t* at, uint32_t offset, const MixerSegment& s) {
  put(at, offset, s.piece0);
  put(at, offset + 4, s.piece1);
  put(at, offset + 8, s.length0);
  put(at, offset + 10, s.length1);
}

}  // namespace

void write_mixer_header(uint8_t* r, const MixerHeader& h) {
  put(r, 0, h.voice_count);
  put(r, 2, h.delay_position);
  put(r, 4, h.ended_mask);
  put(r, 8, h.studio_state);
  put(r, 12, h.effect);
  put(r, 16, h.input_table);
  put(r, 20, h.input_mask);
  put(r, 21, h.removed_inputs);
  put(r, 22, h.output_mask);
  put(r, 24, h.output_table);
  put(r, 28, h.surround_carry);
  put(r, 32, h.ai_buffer);
  put(r, 36, h.input_state);
}

void write_mixer_voice(uint8_t* record, int slot, const MixerVoice& v) {
  // Slot 31 starts at 40 + 80 x 31 = 2520 and ends at 2600, the record size.
  uint8_t* s = record + kHeaderBytes + kSubRecordBytes * static_cast<uint32_t>(slot);
  for (int c = 0; c < 4; ++c) {
    put(s, 4 * c, v.volume[c]);
    put(s, 16 + 4 * c, v.increment[c]);
  }
  put(s, 32, v.fraction);
  put(s, 34, v.pitch);
  put_segment(s, 36, v.seg_a);
  put_segment(s, 48, v.seg_b);
  put(s, 60, v.frames_a);
  put(s, 61, v.frames_b);
  put(s, 62, v.start_a);
  put(s, 63, v.start_b);
  // The word at 64 has two uses: the book for ADPCM, two 16-bit counts for PCM. frames_a alone
  // decides, whatever frames_b holds.
  if (v.frames_a != 0) {
    put(s, 64, v.book);
  } else {
    put(s, 64, v.count_a);
    put(s, 66, v.count_b);
  }
  put(s, 68, v.end_of_list);
  put(s, 72, v.end_index);
  put(s, 74, v.wrap_target);
  put(s, 76, v.span);
  put(s, 78, v.initial_skip);
}

void write_input_cmd(uint8_t* table, int k, uint16_t volume, uint16_t send, uint32_t source) {
  uint8_t* c = table + 24 * static_cast<uint32_t>(k);
  // Bytes 8 to 19 are not written below and stay 0.
  std::memset(c, 0, 24);
  for (int i = 0; i < 3; ++i) put(c, 2 * i, volume);
  put(c, 6, send);
  put(c, 20, source);
}

void write_effect(uint8_t* at, const MixerEffect& fx) {
  put(at, 0, fx.delay_line);
  put(at, 4, fx.length);
  put(at, 8, fx.tap_count);
  put(at, 10, fx.feedback);
  for (int t = 0; t < 8; ++t) {
    put(at, 12 + 4 * t, fx.tap_delay[t]);
    put(at, 44 + 2 * t, fx.tap_gain[t]);
  }
  put(at, 60, fx.return_lr);
  put(at, 62, fx.return_surround);
  for (int c = 0; c < 4; ++c) put(at, 64 + 2 * c, fx.coeff[c]);
}

void write_output_entry(uint8_t* table, int j, uint32_t buffer, int16_t volume) {
  uint8_t* e = table + 8 * static_cast<uint32_t>(j);
  put(e, 0, buffer);
  put(e, 4, volume);
  // The cast fixes the width at 2 bytes; a bare 0 is an int and would write 4, past the 8-byte
  // entry.
  put(e, 6, static_cast<int16_t>(0));
}

}  // namespace audiotools
