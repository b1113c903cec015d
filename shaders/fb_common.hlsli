// Conversions between render-target colours and depths and the N64 pixel
// words in guest RAM, shared by the framebuffer programs. The CPU twin of each
// function is in tessel_pixel_codec.h; the two must stay equal bit for bit.
#ifndef FB_COMMON_HLSLI
#define FB_COMMON_HLSLI

// Tiny Encryption Algorithm rounds over (val0, val1): a cheap hash that seeds
// the random dither of each pixel.
uint initRand(uint val0, uint val1, uint backoff) {
  uint v0 = val0;
  uint v1 = val1;
  uint sum = 0;
  [unroll] for (uint n = 0; n < backoff; n++) {
    sum += 0x9E3779B9;
    v0 += ((v1 << 4) + 0xA341316C) ^ (v1 + sum) ^ ((v1 >> 5) + 0xC8013EA4);
    v1 += ((v0 << 4) + 0xAD90777D) ^ (v0 + sum) ^ ((v0 >> 5) + 0x7E95761E);
  }
  return v0;
}

static const uint DitherPatternBayer[16] = {0, 4, 1, 5, 4, 0, 5, 1, 3, 7, 2, 6, 7, 3, 6, 2};
static const uint DitherPatternMagicSquare[16] = {0, 6, 1, 7, 4, 2, 5, 3, 3, 5, 2, 4, 7, 1, 6, 0};

uint DitherPatternIndex(uint2 coord) { return (coord.y & 3) * 4 + (coord.x & 3); }

uint DitherPatternValue(uint pattern, uint2 coord, uint randomSeed) {
  if (pattern == 0) return DitherPatternMagicSquare[DitherPatternIndex(coord)];
  if (pattern == 1) return DitherPatternBayer[DitherPatternIndex(coord)];
  if (pattern == 2) return randomSeed & 7;
  return 0;
}

uint FloatToUINT8(float f) { return uint(round(clamp(f, 0.0, 1.0) * 255.0)); }

// A colour whose three channels are each exactly a 5-bit value as RGBA16 pixels
// are read (v << 3 | v >> 2), such as one read in from RAM, is that pixel and
// is not dithered: dithered, it could round up a step, and a pixel a frame
// did not draw would change each time its row is written back.
uint Float4ToRGBA16(float4 c, uint dither, bool usesHDR) {
  const uint3 v = uint3(round(clamp(c.rgb * 255.0, 0.0, 255.0)));
  const uint a = uint(round(max(c.a, 0.0) * (usesHDR ? 65535.0 : 255.0)));
  const uint k = ((a % 8) & 4) != 0 ? 1 : 0;
  const uint3 steps = v >> 3;
  const bool exact = all(v == ((steps << 3) | (steps >> 2)));
  const uint3 q = min(v + (exact ? 0 : dither), 255) >> 3;
  return (q.r << 11) | (q.g << 6) | (q.b << 1) | k;
}

uint Float4ToRGBA32(float4 c) {
  return (FloatToUINT8(c.r) << 24) | (FloatToUINT8(c.g) << 16) | (FloatToUINT8(c.b) << 8) | FloatToUINT8(c.a);
}

uint Float4ToUINT(float4 c, uint siz, uint fmt, bool oddColumn, uint dither, bool usesHDR) {
  if (siz == 1 && (fmt == 2 || fmt == 4)) return FloatToUINT8(oddColumn ? c.g : c.r);
  if (siz == 2 && fmt == 0) return Float4ToRGBA16(c, dither, usesHDR);
  if (siz == 3 && fmt == 0) return Float4ToRGBA32(c);
  return 0;
}

uint EndianSwapUINT16(uint i) { return ((i & 0xFF) << 8) | ((i >> 8) & 0xFF); }

uint EndianSwapUINT32(uint i) {
  return ((i & 0xFF) << 24) | ((i & 0xFF00) << 8) | ((i >> 8) & 0xFF00) | ((i >> 24) & 0xFF);
}

uint EndianSwapUINT(uint i, uint siz) {
  if (siz == 0 || siz == 1) return i;
  if (siz == 2) return EndianSwapUINT16(i);
  if (siz == 3) return EndianSwapUINT32(i);
  return 0;
}

float Depth16ToFloat(uint w) {
  const uint e = (w & 0xE000) >> 13;
  const uint m = (w & 0x1FFC) >> 2;
  return float((m << (6 - min(6, e))) + (0x40000 - (0x40000 >> e))) / 262143.0;
}

// The N64 16-bit depth word of a depth from 0 to 1: a 3-bit exponent (the
// leading one bits of the 18-bit depth, at most 7) and an 11-bit mantissa;
// the two low bits (the depth delta) are 0.
uint FloatToDepth16(float d) {
  const uint z = uint(round(d * 262143.0));
  const uint e = uint(clamp(31 - int(firstbithigh(~(z << 14))), 0, 7));
  const uint m = z >> (6 - min(e, 6));
  return (e << 13) | ((m << 2) & 0x1FFC);
}

float Expand5(uint v) { return float((v << 3) | (v >> 2)) / 255.0; }

float4 RGBA16ToFloat4(uint i) {
  return float4(Expand5((i >> 11) & 31), Expand5((i >> 6) & 31), Expand5((i >> 1) & 31), (i & 1) != 0 ? 1.0 : 0.0);
}

float4 RGBA32ToFloat4(uint i) {
  return float4((i >> 24) & 0xFF, (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF) / 255.0;
}

float4 UINTToFloat4(uint i, uint siz, uint fmt) {
  if (siz == 1) return float4(i, i, i, i) / 255.0;
  if (siz == 2 && fmt == 0) return RGBA16ToFloat4(i);
  if (siz == 3 && fmt == 0) return RGBA32ToFloat4(i);
  return float4(0.0, 0.0, 0.0, 0.0);
}

#endif
