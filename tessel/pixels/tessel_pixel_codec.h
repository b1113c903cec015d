// Conversions between render-target colours and depths and the N64 pixel
// words of guest RAM: the CPU twins of the framebuffer programs' functions,
// equal to them bit for bit. Pixel-size codes: 0 4-bit, 1 8-bit, 2 16-bit,
// 3 32-bit; format 0 RGBA, 2 CI, 3 IA, 4 I, 5 a depth image.
#pragma once

#include <cstdint>

#include "tessel_math.h"

namespace Tessel::PixelCodec {

// Dither patterns of the RDP's colour dither: 0 magic square, 1 Bayer,
// 2 random (the low 3 bits of the seed), anything else none.
constexpr uint32_t DitherMagicSquare = 0, DitherBayer = 1, DitherRandom = 2, DitherNone = 3;

// TEA rounds over (val0, val1); the per-pixel random dither seed.
uint32_t initRand(uint32_t val0, uint32_t val1, uint32_t backoff);
uint32_t ditherPatternValue(uint32_t pattern, uint32_t x, uint32_t y, uint32_t randomSeed);

uint32_t floatToUINT8(float f);
// RGBA 5-5-5-1; the coverage bit comes from bit 2 of the alpha in 8 bits
// (16 bits with HDR targets). `dither` is added to each 8-bit channel
// before it is cut to 5 bits, unless every channel is exactly a 5-bit value
// as RGBA16 pixels are read (v << 3 | v >> 2): that colour is that pixel.
uint32_t float4ToRGBA16(const float4& c, uint32_t dither, bool usesHDR);
uint32_t float4ToRGBA32(const float4& c);
uint32_t float4ToUINT(const float4& c, uint32_t siz, uint32_t fmt, bool oddColumn, uint32_t dither, bool usesHDR);
// The pixel word as it lies in guest RAM (most significant byte first).
uint32_t endianSwap(uint32_t value, uint32_t siz);

float depth16ToFloat(uint32_t word);
// The N64 16-bit depth word of a depth from 0 to 1 (depth delta 0).
uint32_t floatToDepth16(float depth);
float4 rgba16ToFloat4(uint32_t word);
float4 uintToFloat4(uint32_t word, uint32_t siz, uint32_t fmt);

}  // namespace Tessel::PixelCodec
