/*
 * Expands a back-reference stream token by token: a control byte below 0x80 starts a run of
 * literals, any other starts a copy from output already written. The guest entry checks both
 * address ranges, then passes them to the decoder as pointers and lengths and returns its status.
 * Bytes written before a refusal stay in the destination, but the guest entry does not report
 * their count.
 */
#include <cstdio>

#include "codec.h"

int32_t codec_backref_decode(const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_cap, size_t* written) {
  *written = 0;
  if (src_len < 4) {
    std::fprintf(stderr, "[codec] back-reference stream of %zu bytes has no header\n", src_len);
    return CODEC_SOURCE_ENDED;
  }
  const size_t size = size_t(src[0]) << 16 | size_t(src[1]) << 8 | src[2];
  const bool long_refs = src[3] != 0;
  // Taking the smaller bound fills a short destination completely before CODEC_OUTPUT_FULL is
  // returned.
  const size_t end = size < dst_cap ? size : dst_cap;
  size_t in = 4, out = 0;
  while (out < end) {
    if (in >= src_len) {
      std::fprintf(stderr, "[codec] back-reference stream ended at output byte %zu of %zu\n", out, size);
      *written = out;
      return CODEC_SOURCE_ENDED;
    }
    const uint8_t b = src[in++];
    if (b < 0x80) {
      size_t n = size_t(b) + 1;
      if (n > end - out) n = end - out;  // cut at the end
      // Tested after the cut, so a shortened run needs only the bytes it copies.
      if (src_len - in < n) {
        std::fprintf(stderr, "[codec] back-reference literal run of %zu bytes passes the stream end\n", n);
        *written = out;
        return CODEC_SOURCE_ENDED;
      }
      for (size_t i = 0; i < n; ++i) dst[out++] = src[in + i];
      in += n;
      continue;
    }
    size_t length, distance;
    if (!long_refs) {
      // Leaves out below end, which the check after the loop reports.
      if (in >= src_len) break;
      // 87 FF gives length 0 + 3 = 3 and distance 0x7FF + 1 = 2048.
      length = ((b >> 3) & 0x0F) + 3;
      distance = (size_t(b & 7) << 8 | src[in++]) + 1;
    } else {
      if (src_len - in < 2) break;
      // FF 00 03 gives length 127 + 4 = 131 and distance 3 + 1 = 4.
      length = size_t(b & 0x7F) + 4;
      distance = (size_t(src[in]) << 8 | src[in + 1]) + 1;
      in += 2;
    }
    // A distance equal to out is still valid: it reaches output byte 0.
    if (distance > out) {
      std::fprintf(stderr, "[codec] back-reference %zu bytes back at output byte %zu reaches before the start\n",
                   distance, out);
      *written = out;
      return CODEC_BAD_REFERENCE;
    }
    if (length > end - out) length = end - out;
    // Byte by byte in increasing order: a short distance repeats what was just written.
    for (size_t i = 0; i < length; ++i, ++out) dst[out] = dst[out - distance];
  }
  *written = out;
  if (out < end) {
    std::fprintf(stderr, "[codec] back-reference stream ended inside a reference at output byte %zu\n", out);
    return CODEC_SOURCE_ENDED;
  }
  if (size > dst_cap) {
    std::fprintf(stderr, "[codec] back-reference stream of %zu bytes does not fit its %zu-byte destination\n", size,
                 dst_cap);
    return CODEC_OUTPUT_FULL;
  }
  return CODEC_OK;
}

extern "C" int32_t codec_backref_decompress(uint32_t src, uint32_t src_end, uint32_t dst, uint32_t dst_end) {
  // The order tests come first because an end below its start would make the unsigned length wrap.
  if (src_end < src || dst_end < dst || !codec_guest_range_ok(src, src_end - src) ||
      !codec_guest_range_ok(dst, dst_end - dst)) {
    std::fprintf(stderr, "[codec] back-reference buffers 0x%08x-0x%08x, 0x%08x-0x%08x are not guest memory\n", src,
                 src_end, dst, dst_end);
    return CODEC_BAD_RANGE;
  }
  size_t written = 0;
  return codec_backref_decode(reinterpret_cast<const uint8_t*>(uintptr_t(src)), src_end - src,
                              reinterpret_cast<uint8_t*>(uintptr_t(dst)), dst_end - dst, &written);
}
