/*
 * Turns one 8x8 block of coefficients into samples with a float AAN inverse DCT: a pass over the
 * columns into a scratch block, then a pass over its rows into the output. The multipliers passed
 * as `quant` already contain the kAanScale factors, so the coefficients must arrive undequantised.
 * The butterflies leave values eight times too large, and the final conversion removes that factor
 * before the range-limit look-up.
 */
#include <cmath>

#include "kqjpeg_context.h"

namespace kqjpeg {

const uint8_t kNaturalOrder[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,
    6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
    39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
    // Past the end: a corrupt run lands on the last coefficient, never outside the block.
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// 1, then cos(k pi / 16) x sqrt(2) for k = 1-7.
const float kAanScale[8] = {1.0f,         1.387039845f, 1.306562965f, 1.175875602f,
                            1.0f,         0.785694958f, 0.541196100f, 0.275899379f};

namespace {

// Float to int for the descale: the values of a decoded block stay far
// inside int32, but a corrupt file must not make the conversion undefined.
inline int32_t to_int(float v) {
  // The negated comparison also catches NaN, for which every ordered comparison is false. The
  // limits leave room for the + 4 in out_sample without int32 overflow.
  if (!(v > -1.0e9f)) return -1000000000;
  if (v > 1.0e9f) return 1000000000;
  return int32_t(v);
}
inline uint8_t out_sample(const uint8_t* range_limit, float v) {
  // Rounds, divides by 8 and masks the result: a block with only a dequantised DC of 64 gives (64
  // + 4) >> 3 = 8. The mask turns a negative value into an index near 1023, so the table must
  // continue that far past the pointer.
  return range_limit[((to_int(v) + 4) >> 3) & 1023];
}

}  // namespace

void idct_block(const int16_t* coef, const float* quant, const uint8_t* range_limit, uint8_t* out, uint32_t stride) {
  float ws[64];
  for (int col = 0; col < 8; ++col) {
    const int16_t* in = coef + col;
    const float* q = quant + col;
    float* w = ws + col;
    // Without AC terms the butterflies would give the DC value in each row, so it is copied down
    // the column.
    if (!in[8] && !in[16] && !in[24] && !in[32] && !in[40] && !in[48] && !in[56]) {
      const float dc = in[0] * q[0];
      for (int r = 0; r < 8; ++r) w[8 * r] = dc;
      continue;
    }
    float tmp0 = in[0] * q[0], tmp1 = in[16] * q[16], tmp2 = in[32] * q[32], tmp3 = in[48] * q[48];
    float tmp10 = tmp0 + tmp2, tmp11 = tmp0 - tmp2;
    float tmp13 = tmp1 + tmp3, tmp12 = (tmp1 - tmp3) * 1.414213562f - tmp13;
    tmp0 = tmp10 + tmp13;
    tmp3 = tmp10 - tmp13;
    tmp1 = tmp11 + tmp12;
    tmp2 = tmp11 - tmp12;
    float tmp4 = in[8] * q[8], tmp5 = in[24] * q[24], tmp6 = in[40] * q[40], tmp7 = in[56] * q[56];
    const float z13 = tmp6 + tmp5, z10 = tmp6 - tmp5, z11 = tmp4 + tmp7, z12 = tmp4 - tmp7;
    tmp7 = z11 + z13;
    tmp11 = (z11 - z13) * 1.414213562f;
    const float z5 = (z10 + z12) * 1.847759065f;
    tmp10 = 1.082392200f * z12 - z5;
    tmp12 = -2.613125930f * z10 + z5;
    tmp6 = tmp12 - tmp7;
    tmp5 = tmp11 - tmp6;
    tmp4 = tmp10 + tmp5;
    w[0] = tmp0 + tmp7;
    w[56] = tmp0 - tmp7;
    w[8] = tmp1 + tmp6;
    w[48] = tmp1 - tmp6;
    w[16] = tmp2 + tmp5;
    w[40] = tmp2 - tmp5;
    w[32] = tmp3 + tmp4;
    w[24] = tmp3 - tmp4;
  }
  // Each row takes one value from each column, so this pass can start only when the column pass is
  // complete.
  for (int row = 0; row < 8; ++row) {
    const float* w = ws + 8 * row;
    uint8_t* o = out + row * stride;
    float tmp10 = w[0] + w[4], tmp11 = w[0] - w[4];
    float tmp13 = w[2] + w[6], tmp12 = (w[2] - w[6]) * 1.414213562f - tmp13;
    const float tmp0 = tmp10 + tmp13, tmp3 = tmp10 - tmp13, tmp1 = tmp11 + tmp12, tmp2 = tmp11 - tmp12;
    const float z13 = w[5] + w[3], z10 = w[5] - w[3], z11 = w[1] + w[7], z12 = w[1] - w[7];
    const float tmp7 = z11 + z13;
    tmp11 = (z11 - z13) * 1.414213562f;
    const float z5 = (z10 + z12) * 1.847759065f;
    tmp10 = 1.082392200f * z12 - z5;
    tmp12 = -2.613125930f * z10 + z5;
    const float tmp6 = tmp12 - tmp7, tmp5 = tmp11 - tmp6, tmp4 = tmp10 + tmp5;
    o[0] = out_sample(range_limit, tmp0 + tmp7);
    o[7] = out_sample(range_limit, tmp0 - tmp7);
    o[1] = out_sample(range_limit, tmp1 + tmp6);
    o[6] = out_sample(range_limit, tmp1 - tmp6);
    o[2] = out_sample(range_limit, tmp2 + tmp5);
    o[5] = out_sample(range_limit, tmp2 - tmp5);
    o[4] = out_sample(range_limit, tmp3 + tmp4);
    o[3] = out_sample(range_limit, tmp3 - tmp4);
  }
}

}  // namespace kqjpeg
