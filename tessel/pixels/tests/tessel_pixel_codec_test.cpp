// The CPU twins of the framebuffer programs' pixel conversions.
#include <gtest/gtest.h>

#include "tessel_pixel_codec.h"

using namespace Tessel::PixelCodec;
using Tessel::float4;

TEST(PixelCodec, DepthWordsOfTheEnds) {
  EXPECT_EQ(floatToDepth16(1.0f), 0xFFFCu);
  EXPECT_EQ(floatToDepth16(0.0f), 0u);
  EXPECT_EQ(depth16ToFloat(0xFFFC), 1.0f);
  EXPECT_EQ(depth16ToFloat(0), 0.0f);
  // The word of depth 1.0 drawn as a colour: red 31, green 31, blue 30, alpha 0.
  const float4 c = rgba16ToFloat4(0xFFFC);
  EXPECT_EQ(c.x, 1.0f);
  EXPECT_EQ(c.y, 1.0f);
  EXPECT_EQ(c.z, float((30 << 3) | (30 >> 2)) / 255.0f);
  EXPECT_EQ(c.w, 0.0f);
}

TEST(PixelCodec, EveryDepthWordSurvivesARoundTrip) {
  for (uint32_t word = 0; word < 0x10000; word += 4) {
    ASSERT_EQ(floatToDepth16(depth16ToFloat(word)), word) << std::hex << word;
  }
}

TEST(PixelCodec, CoverageBitAndDither) {
  EXPECT_EQ(float4ToRGBA16({1, 1, 1, 0.5f}, 0, false), 0xFFFEu);
  EXPECT_EQ(endianSwap(0xFFFE, 2), 0xFEFFu);  // stored as the bytes FF FE
  EXPECT_EQ(float4ToRGBA16({1, 1, 1, 1}, 0, false), 0xFFFFu);
  // With the Bayer pattern a channel of 125 is 15 at (0, 0) and 16 at (1, 0).
  const float v = 125.0f / 255.0f;
  EXPECT_EQ(ditherPatternValue(DitherBayer, 0, 0, 0), 0u);
  EXPECT_EQ(ditherPatternValue(DitherBayer, 1, 0, 0), 4u);
  EXPECT_EQ(float4ToRGBA16({v, 0, 0, 0}, ditherPatternValue(DitherBayer, 0, 0, 0), false) >> 11, 15u);
  EXPECT_EQ(float4ToRGBA16({v, 0, 0, 0}, ditherPatternValue(DitherBayer, 1, 0, 0), false) >> 11, 16u);
  EXPECT_EQ(ditherPatternValue(DitherRandom, 3, 2, 0x1234567F), 7u);
  EXPECT_EQ(ditherPatternValue(DitherNone, 3, 2, 0x1234567F), 0u);
  EXPECT_EQ(ditherPatternValue(DitherMagicSquare, 1, 0, 0), 6u);
}

// A pixel read from RAM and written back under any dither comes back as it
// was: a frame that does not draw it leaves it alone.
TEST(PixelCodec, EveryRGBA16PixelSurvivesADitheredRoundTrip) {
  for (uint32_t word = 0; word < 0x10000; word++) {
    for (uint32_t dither = 0; dither < 8; dither++) {
      ASSERT_EQ(float4ToRGBA16(rgba16ToFloat4(word), dither, false), word) << std::hex << word << " dither " << dither;
    }
  }
}

TEST(PixelCodec, FormatsAndSizes) {
  EXPECT_EQ(float4ToUINT({0.2f, 0.4f, 0, 0}, 1, 4, true, 0, false), floatToUINT8(0.4f));
  EXPECT_EQ(float4ToUINT({0.2f, 0.4f, 0, 0}, 1, 2, false, 0, false), floatToUINT8(0.2f));
  EXPECT_EQ(float4ToUINT({1, 0, 0, 1}, 3, 0, false, 0, false), 0xFF0000FFu);
  EXPECT_EQ(float4ToUINT({1, 1, 1, 1}, 0, 0, false, 0, false), 0u);
  EXPECT_EQ(float4ToUINT({1, 1, 1, 1}, 2, 3, false, 0, false), 0u);
  EXPECT_EQ(endianSwap(0x11223344, 3), 0x44332211u);
  EXPECT_EQ(endianSwap(0x11223344, 1), 0x11223344u);
  EXPECT_EQ(endianSwap(0x11223344, 4), 0u);
  EXPECT_EQ(uintToFloat4(0x80, 1, 3).w, 128.0f / 255.0f);
  EXPECT_EQ(uintToFloat4(0xFF0000FF, 3, 0).x, 1.0f);
  EXPECT_EQ(uintToFloat4(0xFFFF, 2, 3).x, 0.0f);
  // Halves round to even.
  EXPECT_EQ(floatToUINT8(0.5f / 255.0f), 0u);
  EXPECT_EQ(floatToUINT8(1.5f / 255.0f), 2u);
  EXPECT_EQ(initRand(1, 2, 0), 1u);
  EXPECT_NE(initRand(1, 2, 16), initRand(1, 3, 16));
}
