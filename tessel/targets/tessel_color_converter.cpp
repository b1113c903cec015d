/*
 * Packs float colours into 16-bit and 32-bit words, unpacks them again, and expands 16-bit depth.
 * Packing goes through toByte, so both formats share its clamping and rounding; the 16-bit form
 * then drops the low three bits of each colour channel.
 */
#include "tessel_color_converter.h"

#include <algorithm>
#include <cmath>

namespace Tessel {

namespace {

// c x 255 clamped to [0, 255], with a fractional part of exactly one half
// rounded down.
uint32_t toByte(float c) {
  const float v = std::clamp(c * 255.0f, 0.0f, 255.0f);
  // 127.5 becomes ceil(127.0) = 127, whereas adding a half and truncating would give 128.
  return uint32_t(std::ceil(v - 0.5f));
}

// Repeating the top three bits at the bottom makes the range reach both ends: 31 gives 255, and 16
// gives 128 + 4 = 132.
float fiveBits(uint32_t x) { return float((x << 3) | (x >> 2)) / 255.0f; }

}  // namespace

uint16_t ColorConverter::RGBA16::toRGBA(const float4& color) {
  const uint32_t r = toByte(color.x) >> 3, g = toByte(color.y) >> 3, b = toByte(color.z) >> 3;
  return uint16_t(r << 11 | g << 6 | b << 1 | (toByte(color.w) != 0 ? 1 : 0));
}

float4 ColorConverter::RGBA16::toRGBAF(uint16_t word) {
  return float4(fiveBits(word >> 11), fiveBits((word >> 6) & 31), fiveBits((word >> 1) & 31),
                (word & 1) != 0 ? 1.0f : 0.0f);
}

float4 ColorConverter::RGBA16::toRGBCVGF(uint16_t word, bool usesHDR) {
  float4 color = toRGBAF(word);
  color.w = (word & 1) != 0 ? 7.0f / (usesHDR ? 65535.0f : 255.0f) : 0.0f;
  return color;
}

uint32_t ColorConverter::RGBA32::toRGBA(const float4& color) {
  return toByte(color.x) << 24 | toByte(color.y) << 16 | toByte(color.z) << 8 | toByte(color.w);
}

float4 ColorConverter::RGBA32::toRGBAF(uint32_t word) {
  return float4(float(word >> 24) / 255.0f, float((word >> 16) & 255) / 255.0f, float((word >> 8) & 255) / 255.0f,
                float(word & 255) / 255.0f);
}

float ColorConverter::D16::toF(uint16_t depth) {
  const uint32_t e = depth >> 13;
  const uint32_t m = (depth >> 2) & 0x7FF;
  // Exponent e starts at 0x40000 - (0x40000 >> e), and the mantissa step halves per exponent until
  // it reaches 1 at e = 6. For 0xFFFC, e is 7 and m is 0x7FF: 0x3F800 + 0x7FF = 262143, exactly
  // 1.0.
  const uint32_t shift = 6 - std::min<uint32_t>(e, 6);
  const uint32_t value = (m << shift) + 0x40000 - (0x40000 >> e);
  return float(value) / 262143.0f;
}

}  // namespace Tessel
