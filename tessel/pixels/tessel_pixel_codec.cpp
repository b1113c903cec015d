/*
 * Packs float colours and depths into pixel words and unpacks them again, with no state between
 * calls. float4ToUINT and uintToFloat4 pick the conversion by size and format code and give zero
 * for pairs they do not handle. Words are built in numeric order, so byte order is a separate step
 * through endianSwap. Packing rounds with nearbyint, which sends halves to even only in the
 * default floating-point rounding mode.
 */
#include "tessel_pixel_codec.h"

#include <algorithm>
#include <cmath>

namespace Tessel::PixelCodec {

namespace {

// The programs' round(): halves go to the even neighbour.
float roundEven(float v) { return std::nearbyint(v); }

constexpr uint32_t Bayer[16] = {0, 4, 1, 5, 4, 0, 5, 1, 3, 7, 2, 6, 7, 3, 6, 2};
constexpr uint32_t MagicSquare[16] = {0, 6, 1, 7, 4, 2, 5, 3, 3, 5, 2, 4, 7, 1, 6, 0};

float expand5(uint32_t v) { return float((v << 3) | (v >> 2)) / 255.0f; }

}  // namespace

uint32_t initRand(uint32_t val0, uint32_t val1, uint32_t backoff) {
  uint32_t v0 = val0, v1 = val1, sum = 0;
  for (uint32_t n = 0; n < backoff; ++n) {
    sum += 0x9E3779B9u;
    v0 += ((v1 << 4) + 0xA341316Cu) ^ (v1 + sum) ^ ((v1 >> 5) + 0xC8013EA4u);
    v1 += ((v0 << 4) + 0xAD90777Du) ^ (v0 + sum) ^ ((v0 >> 5) + 0x7E95761Eu);
  }
  return v0;
}

uint32_t ditherPatternValue(uint32_t pattern, uint32_t x, uint32_t y, uint32_t randomSeed) {
  // The 4 by 4 pattern repeats in both directions: (5, 2) gives index 9, which is 7 in Bayer.
  const uint32_t index = (y & 3) * 4 + (x & 3);
  if (pattern == DitherMagicSquare) return MagicSquare[index];
  if (pattern == DitherBayer) return Bayer[index];
  if (pattern == DitherRandom) return randomSeed & 7;
  return 0;
}

uint32_t floatToUINT8(float f) { return uint32_t(roundEven(std::clamp(f, 0.0f, 1.0f) * 255.0f)); }

uint32_t float4ToRGBA16(const float4& c, uint32_t dither, bool usesHDR) {
  auto eight = [](float v) { return uint32_t(roundEven(std::clamp(v * 255.0f, 0.0f, 255.0f))); };
  const uint32_t r = eight(c.x), g = eight(c.y), b = eight(c.z);
  auto exact = [](uint32_t v) { return v == ((v >> 3) << 3 | v >> 5); };
  // A colour that is exactly an RGBA16 pixel's is not dithered.
  const uint32_t d = exact(r) && exact(g) && exact(b) ? 0 : dither;
  // The cap stops a bright channel from carrying into its neighbour's bits: 250 + 7 becomes 255
  // and gives 31, where 257 would give 32.
  auto channel = [d](uint32_t v) { return std::min(v + d, 255u) >> 3; };
  const uint32_t a = uint32_t(roundEven(std::max(c.w, 0.0f) * (usesHDR ? 65535.0f : 255.0f)));
  // Full alpha is 255, whose bit 2 is set; 0.5 rounds to 128, whose bit 2 is clear.
  const uint32_t k = ((a % 8) & 4) != 0 ? 1 : 0;
  return channel(r) << 11 | channel(g) << 6 | channel(b) << 1 | k;
}

uint32_t float4ToRGBA32(const float4& c) {
  return floatToUINT8(c.x) << 24 | floatToUINT8(c.y) << 16 | floatToUINT8(c.z) << 8 | floatToUINT8(c.w);
}

uint32_t float4ToUINT(const float4& c, uint32_t siz, uint32_t fmt, bool oddColumn, uint32_t dither, bool usesHDR) {
  if (siz == 1 && (fmt == 2 || fmt == 4)) return floatToUINT8(oddColumn ? c.y : c.x);
  if (siz == 2 && fmt == 0) return float4ToRGBA16(c, dither, usesHDR);
  if (siz == 3 && fmt == 0) return float4ToRGBA32(c);
  return 0;
}

uint32_t endianSwap(uint32_t value, uint32_t siz) {
  if (siz == 0 || siz == 1) return value;
  if (siz == 2) return (value & 0xFF) << 8 | (value >> 8 & 0xFF);
  if (siz == 3) return (value & 0xFF) << 24 | (value & 0xFF00) << 8 | (value >> 8 & 0xFF00) | (value >> 24 & 0xFF);
  return 0;
}

float depth16ToFloat(uint32_t word) {
  const uint32_t e = (word & 0xE000) >> 13, m = (word & 0x1FFC) >> 2;
  // The exponent e selects a base and a step: e = 1 starts at 0x20000 with steps of 32. At e = 7
  // the base is 0x3F800 and the largest m, 0x7FF, reaches 262143, which is 1.0. Capping e at 6
  // keeps the shift from going below 0.
  return float((m << (6 - std::min(6u, e))) + (0x40000 - (0x40000 >> e))) / 262143.0f;
}

uint32_t floatToDepth16(float depth) {
  const uint32_t z = uint32_t(roundEven(depth * 262143.0f));
  // The exponent counts the leading one bits of the 18-bit depth, at most 7.
  uint32_t e = 0;
  while (e < 7 && (z & (0x20000u >> e)) != 0) ++e;
  // The mask below drops the leading ones that e already counts: z = 0x20000 gives e = 1 and m =
  // 0x1000, which is masked to 0, so the word is 0x2000.
  const uint32_t m = z >> (6 - std::min(e, 6u));
  return e << 13 | ((m << 2) & 0x1FFC);
}

float4 rgba16ToFloat4(uint32_t word) {
  return {expand5(word >> 11 & 31), expand5(word >> 6 & 31), expand5(word >> 1 & 31), (word & 1) != 0 ? 1.0f : 0.0f};
}

float4 uintToFloat4(uint32_t word, uint32_t siz, uint32_t fmt) {
  if (siz == 1) return float4(float(word) / 255.0f);
  if (siz == 2 && fmt == 0) return rgba16ToFloat4(word);
  if (siz == 3 && fmt == 0) {
    return {float(word >> 24 & 0xFF) / 255.0f, float(word >> 16 & 0xFF) / 255.0f, float(word >> 8 & 0xFF) / 255.0f,
            float(word & 0xFF) / 255.0f};
  }
  return {};
}

}  // namespace Tessel::PixelCodec
