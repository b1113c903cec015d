// The game's two packers' decoders: a back-reference stream with a 4-byte
// header (24-bit big-endian size, token mode) and a zero-run stream. Both
// work on plain bytes. The game gives them neither a source end nor a
// destination size; here both bounds are given and every stop is reported,
// so a stream that is cut short or refers before its output start is
// refused with a line instead of reading or writing beyond its buffers.
#pragma once
#include <cstddef>
#include <cstdint>

enum : int32_t {
  CODEC_OK = 0,
  CODEC_SOURCE_ENDED = -1,   // the stream ended before the output was complete
  CODEC_OUTPUT_FULL = -2,    // the header's size is larger than the destination
  CODEC_BAD_REFERENCE = -3,  // a reference reaches before the output start
  CODEC_BAD_RANGE = -4,      // a guest buffer outside guest memory
};

// Decodes a back-reference stream of `src_len` bytes into at most `dst_cap`
// bytes; `*written` gets the bytes produced. The output stops at the
// header's size (a token that would pass it is cut there).
int32_t codec_backref_decode(const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_cap, size_t* written);
// Decodes a zero-run stream until `dst_len` bytes are written (the last run
// cut at the end).
int32_t codec_rle_zero_decode(const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len, size_t* written);

extern "C" {
// The game's entries over guest buffers [src, src_end) and [dst, dst_end).
int32_t codec_backref_decompress(uint32_t src, uint32_t src_end, uint32_t dst, uint32_t dst_end);
int32_t rle_zero_fill_writer(uint32_t src, uint32_t src_end, uint32_t dst, uint32_t dst_end);
}

// True when [addr, addr + len) lies inside one window of guest data memory
// (the KUSEG game window, or RDRAM through KSEG0 or KSEG1).
bool codec_guest_range_ok(uint32_t addr, uint64_t len);
