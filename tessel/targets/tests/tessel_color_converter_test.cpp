// The exact pixel-word conversions, at their rounding edges.
#include <gtest/gtest.h>

#include "tessel_color_converter.h"

using Tessel::ColorConverter;
using Tessel::float4;

TEST(ColorConverter, ToWordsRoundHalvesDown) {
  // In the last row the channels scale to 8, 16 and 7; the 16-bit word keeps their top five bits,
  // 1, 2 and 0, giving 0x0800 + 0x0080 + 1. The row before it shows clamping, 2.0 to 255 and -1.0
  // to 0, and 127.5 going down to 127.
  const struct {
    float4 colour;
    uint16_t rgba16;
    uint32_t rgba32;
  } cases[] = {
      {{1, 0, 0, 0}, 0xF800, 0xFF000000},
      {{0, 0, 0, 0.003f}, 0x0001, 0x00000001},
      {{0, 0, 0, 0.0019f}, 0x0000, 0x00000000},
      // 2.5 / 255 lies exactly half-way: down to 2.
      {{0, 0, 0, 2.5f / 255.0f}, 0x0001, 0x00000002},
      {{2.0f, -1.0f, 0.5f, 1.0f}, 0xF81F, 0xFF007FFF},
      {{8.0f / 255.0f, 16.0f / 255.0f, 7.0f / 255.0f, 1.0f}, 0x0881, 0x081007FF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ColorConverter::RGBA16::toRGBA(c.colour), c.rgba16) << c.colour.x << "," << c.colour.w;
    EXPECT_EQ(ColorConverter::RGBA32::toRGBA(c.colour), c.rgba32) << c.colour.x << "," << c.colour.w;
  }
}

TEST(ColorConverter, FromWords) {
  const float4 white = ColorConverter::RGBA16::toRGBAF(0xFFFF);
  EXPECT_EQ(white.x, 1.0f);
  EXPECT_EQ(white.y, 1.0f);
  EXPECT_EQ(white.z, 1.0f);
  EXPECT_EQ(white.w, 1.0f);
  // Each five-bit field holds 1 and the alpha bit is clear; 1 widens to 8, where 31 above widens
  // to 255.
  const float4 grey = ColorConverter::RGBA16::toRGBAF(0x0842);
  EXPECT_FLOAT_EQ(grey.x, 8.0f / 255.0f);
  EXPECT_FLOAT_EQ(grey.y, 8.0f / 255.0f);
  EXPECT_FLOAT_EQ(grey.z, 8.0f / 255.0f);
  EXPECT_EQ(grey.w, 0.0f);
  // A set low bit reads as coverage 7, and the flag selects the divisor, 255 or 65535.
  EXPECT_FLOAT_EQ(ColorConverter::RGBA16::toRGBCVGF(0xFFFF, false).w, 7.0f / 255.0f);
  EXPECT_FLOAT_EQ(ColorConverter::RGBA16::toRGBCVGF(0xFFFF, true).w, 7.0f / 65535.0f);
  EXPECT_EQ(ColorConverter::RGBA16::toRGBCVGF(0xFFFE, false).w, 0.0f);
  const float4 c = ColorConverter::RGBA32::toRGBAF(0xFF800001);
  EXPECT_EQ(c.x, 1.0f);
  EXPECT_FLOAT_EQ(c.y, 128.0f / 255.0f);
  EXPECT_EQ(c.z, 0.0f);
  EXPECT_FLOAT_EQ(c.w, 1.0f / 255.0f);
  // Every 16-bit word survives the trip through floats.
  for (uint32_t w = 0; w < 0x10000; ++w) {
    // The counter is 32 bits wide because a 16-bit one would wrap before reaching 0x10000 and
    // never end the loop.
    ASSERT_EQ(ColorConverter::RGBA16::toRGBA(ColorConverter::RGBA16::toRGBAF(uint16_t(w))), w);
  }
}

TEST(ColorConverter, DepthWords) {
  // All exponent and mantissa bits are set, which gives the 18-bit maximum, 262143 / 262143.
  EXPECT_EQ(ColorConverter::D16::toF(0xFFFC), 1.0f);
  EXPECT_EQ(ColorConverter::D16::toF(0), 0.0f);
  // Exponent 1, mantissa 1: (1 << 5) + 0x40000 - 0x20000.
  EXPECT_FLOAT_EQ(ColorConverter::D16::toF(0x2004), float(32 + 0x20000) / 262143.0f);
  // The depth delta bits do not change the value, and depth only grows with the word.
  EXPECT_EQ(ColorConverter::D16::toF(0x1237), ColorConverter::D16::toF(0x1234));
  // Steps of 4 skip the two delta bits, and starting at 4 keeps d - 4 from wrapping. Exponent
  // changes are covered too: 0x1FFC gives 2047 << 6 = 131008, just below the 131072 of 0x2000.
  for (uint32_t d = 4; d < 0x10000; d += 4) {
    ASSERT_GT(ColorConverter::D16::toF(uint16_t(d)), ColorConverter::D16::toF(uint16_t(d - 4))) << d;
  }
}
