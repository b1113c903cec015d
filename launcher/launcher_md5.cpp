/*
 * Computes an MD5 digest over data that may arrive in pieces. Call md5_init first, md5_update any
 * number of times, then md5_final_hex once. Whole 64-byte blocks go straight to md5_transform,
 * while a shorter rest waits in the context's block. The byte count doubles as the fill level of
 * that block.
 */
#include "launcher_md5.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must lie between 1 and 31, as a shift by 32 is undefined; the table above gives 4 to 23.
uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void md5_init(Md5Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->count = 0;
}

void md5_transform(Md5Context* context, const uint8_t block[64]) {
  uint32_t x[16];
  // Assembles little-endian words byte by byte, so neither the host's byte order nor the block's
  // alignment matters.
  for (int i = 0; i < 16; ++i)
    x[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 | uint32_t(block[i * 4 + 2]) << 16 |
           uint32_t(block[i * 4 + 3]) << 24;
  uint32_t a = context->state[0], b = context->state[1], c = context->state[2], d = context->state[3];
  for (int i = 0; i < 64; ++i) {
    int round = i / 16;
    uint32_t f;
    int g;
    // g picks the message word, in a different order each round: steps 16, 17 and 18 read words 1,
    // 6 and 11.
    switch (round) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
    }
    uint32_t next = b + rotl(a + f + kSine[i] + x[g], kShift[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  context->state[0] += a;
  context->state[1] += b;
  context->state[2] += c;
  context->state[3] += d;
}

void md5_update(Md5Context* context, const void* bytes, size_t count) {
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  size_t used = size_t(context->count % 64);
  context->count += count;
  if (used) {
    // Tops up the waiting block first. With 60 bytes held and 10 arriving, take is 4, the block is
    // processed and 6 bytes remain for the code below.
    size_t take = 64 - used < count ? 64 - used : count;
    std::memcpy(context->block + used, in, take);
    in += take;
    count -= take;
    if (used + take < 64) return;
    md5_transform(context, context->block);
  }
  for (; count >= 64; in += 64, count -= 64) md5_transform(context, in);
  if (count) std::memcpy(context->block, in, count);
}

std::string md5_final_hex(Md5Context* context) {
  // Taken before padding, because md5_update also adds the padding to count.
  uint64_t bits = context->count * 8;
  static const uint8_t kPad[64] = {0x80};
  size_t used = size_t(context->count % 64);
  // Pads to 56 bytes modulo 64, leaving room for the 8-byte length: 3 used bytes need 53, while 60
  // need 60 and spill into another block.
  size_t pad = used < 56 ? 56 - used : 120 - used;
  md5_update(context, kPad, pad);
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = uint8_t(bits >> (8 * i));
  md5_update(context, length, 8);
  char hex[33];
  // Low byte first, so a state word 0x67452301 prints as 01234567. Each call's terminator is
  // overwritten by the next pair, and the last one lands in hex[32].
  for (int w = 0; w < 4; ++w)
    for (int b = 0; b < 4; ++b) std::snprintf(hex + w * 8 + b * 2, 3, "%02x", unsigned(context->state[w] >> (8 * b)) & 0xff);
  return std::string(hex, 32);
}
