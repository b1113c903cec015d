// Reading the recording's bitstream out of the decoder's data ring: bit k is
// bit (k mod 32) of the big-endian word k / 32, so fields come least
// significant bit first and run on into the next word.
#pragma once
#include <cstdint>

#include "speech_slot.h"

// The `width`-bit field (at most 25 bits) at bit `pos` of the recording.
inline uint32_t speech_peek_bits(const SpeechDecoder& d, uint32_t pos, uint32_t width) {
  uint64_t window = 0;
  for (uint32_t w = 0; w < 2; ++w) {
    const uint32_t at = (((pos >> 5) + w) & (SPEECH_DATA_RING_BYTES / 4 - 1)) * 4;
    const uint32_t word = uint32_t(d.data[at]) << 24 | uint32_t(d.data[at + 1]) << 16 |
                          uint32_t(d.data[at + 2]) << 8 | d.data[at + 3];
    window |= uint64_t(word) << (32 * w);
  }
  return uint32_t(window >> (pos & 31)) & ((1u << width) - 1);
}

// The field at the bit position, which then moves past it.
inline uint32_t speech_read_bits(SpeechDecoder& d, uint32_t width) {
  const uint32_t v = speech_peek_bits(d, d.bit_pos, width);
  d.bit_pos += width;
  return v;
}

// How many bits the next frame takes, its run header included.
inline uint32_t speech_next_frame_bits(const SpeechDecoder& d) {
  if (d.coded_left > 0) return SPEECH_CODED_FRAME_BITS;
  if (d.silent_left > 0) return 0;
  return speech_peek_bits(d, d.bit_pos, 1) ? 1 + 4 : 1 + 7 + SPEECH_CODED_FRAME_BITS;
}
