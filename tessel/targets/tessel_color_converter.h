// Exact conversions between N64 pixel words and floating-point colours, for
// fill colours and the debugger.
#pragma once

#include <cstdint>

#include "tessel_math.h"

namespace Tessel {

struct ColorConverter {
  struct RGBA16 {
    // 5-bit red, green and blue (top bits of each 8-bit channel) and an
    // alpha bit set when alpha rounds to a non-zero 8-bit value.
    static uint16_t toRGBA(const float4& color);
    static float4 toRGBAF(uint16_t word);
    // As toRGBAF, with alpha the full coverage 7 in the target's alpha range.
    static float4 toRGBCVGF(uint16_t word, bool usesHDR);
  };

  struct RGBA32 {
    static uint32_t toRGBA(const float4& color);
    static float4 toRGBAF(uint32_t word);
  };

  struct D16 {
    // The N64's floating-point 16-bit depth as a value from 0 to 1.
    static float toF(uint16_t depth);
  };
};

}  // namespace Tessel
