/*
 * Expands a zero-run stream: a control byte from 0x80 up copies literals, a lower one writes
 * zeros. The stream holds no size, so the destination length alone decides when decoding ends, and
 * stream bytes left over are ignored. The guest entry checks both ranges before it hands them to
 * the decoder.
 */
#include <cstdio>

#include "codec.h"

int32_t codec_rle_zero_decode(const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len, size_t* written) {
  size_t in = 0, out = 0;
  while (out < dst_len) {
    if (in >= src_len) {
      std::fprintf(stderr, "[codec] zero-run stream ended at output byte %zu of %zu\n", out, dst_len);
      *written = out;
      return CODEC_SOURCE_ENDED;
    }
    const uint8_t c = src[in++];
    // 0x83 copies 3 + 1 = 4 literals; 0x7F writes 127 + 3 = 130 zeros.
    size_t n = c >= 0x80 ? size_t(c & 0x7F) + 1 : size_t(c) + 3;
    if (n > dst_len - out) n = dst_len - out;  // the last run is cut at the end
    // Zero runs take nothing more from the stream, so only literals need this test.
    if (c >= 0x80 && src_len - in < n) {
      std::fprintf(stderr, "[codec] zero-run literal run of %zu bytes passes the stream end\n", n);
      *written = out;
      return CODEC_SOURCE_ENDED;
    }
    for (size_t i = 0; i < n; ++i) dst[out++] = c >= 0x80 ? src[in + i] : 0;
    if (c >= 0x80) in += n;
  }
  *written = out;
  return CODEC_OK;
}

extern "C" int32_t rle_zero_fill_writer(uint32_t src, uint32_t src_end, uint32_t dst, uint32_t dst_end) {
  if (src_end < src || dst_end < dst || !codec_guest_range_ok(src, src_end - src) ||
      !codec_guest_range_ok(dst, dst_end - dst)) {
    std::fprintf(stderr, "[codec] zero-run buffers 0x%08x-0x%08x, 0x%08x-0x%08x are not guest memory\n", src, src_end,
                 dst, dst_end);
    return CODEC_BAD_RANGE;
  }
  size_t written = 0;
  return codec_rle_zero_decode(reinterpret_cast<const uint8_t*>(uintptr_t(src)), src_end - src,
                               reinterpret_cast<uint8_t*>(uintptr_t(dst)), dst_end - dst, &written);
}
