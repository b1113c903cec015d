/*
 * Works out on the CPU the colours that raster draws are compared with, in two separate stages.
 * modelCombiner unpacks selector codes from the two combine words through cycle0 and cycle1, and
 * evaluate turns each set into (A - B) * C + D per channel, which is then wrapped and clamped.
 * modelBlender mixes a combiner colour with a framebuffer colour as the other-mode word selects.
 * No state is kept between calls, so a caller that wants both stages hands the first result's
 * colour to the second.
 */
#include "support/raster_model.h"

#include <algorithm>
#include <cmath>

namespace tessel_test {

namespace {

// Both ranges used here span one period of 512/255, and at most one period is added or taken off:
// 1.8 becomes about -0.208.
float wrap(float v, float low, float high) {
  if (v <= low) v += 512.0f / 255.0f;
  if (v >= high) v -= 512.0f / 255.0f;
  return v;
}

float wrapClamp(float v) { return std::clamp(wrap(v, -128.5f / 255.0f, 383.5f / 255.0f), 0.0f, 1.0f); }

// One channel c (0 to 2, or 3 for alpha) of a cycle's four inputs, from tables
// indexed by selector code.
Color evaluate(const CombinerModel& in, const Color& combined, uint32_t cA, uint32_t cB, uint32_t cC, uint32_t cD,
               uint32_t aA, uint32_t aB, uint32_t aC, uint32_t aD) {
  Color out{};
  for (int c = 0; c < 3; ++c) {
    const float common[6] = {combined[c], in.texel0[c], in.texel1[c], in.prim[c], in.shade[c], in.env[c]};
    // Codes 0 to 5 read the shared inputs, later ones the slot's own table, and codes past its end
    // give zero: C code 11 is extraC[5], shade alpha, and D code 7 is zero.
    auto pick = [&](uint32_t code, const float* extra, uint32_t extraCount) {
      if (code < 6) return common[code];
      return code - 6 < extraCount ? extra[code - 6] : 0.0f;
    };
    const float extraA[] = {1.0f, in.noise};
    const float extraB[] = {in.keyCenter[c], in.k4};
    const float extraC[] = {in.keyScale[c], combined[3], in.texel0[3], in.texel1[3], in.prim[3],
                            in.shade[3],    in.env[3],   in.lodFraction, in.primLodFraction, in.k5};
    const float extraD[] = {1.0f};
    out[c] = (pick(cA, extraA, 2) - pick(cB, extraB, 2)) * pick(cC, extraC, 10) + pick(cD, extraD, 1);
  }
  const float alphas[8] = {combined[3], in.texel0[3], in.texel1[3], in.prim[3], in.shade[3], in.env[3], 1.0f, 0.0f};
  float alphaC[8];
  std::copy(alphas, alphas + 8, alphaC);
  // In the multiplier slot, alpha codes 0 and 6 name the LOD fractions instead of combined alpha
  // and one.
  alphaC[0] = in.lodFraction;
  alphaC[6] = in.primLodFraction;
  out[3] = (alphas[aA] - alphas[aB]) * alphaC[aC] + alphas[aD];
  return out;
}

Color cycle0(const CombinerModel& in, const Color& combined, uint32_t L, uint32_t H) {
  return evaluate(in, combined, (L >> 20) & 15, (H >> 28) & 15, (L >> 15) & 31, (H >> 15) & 7, (L >> 12) & 7,
                  (H >> 12) & 7, (L >> 9) & 7, (H >> 9) & 7);
}

Color cycle1(const CombinerModel& in, const Color& combined, uint32_t L, uint32_t H) {
  return evaluate(in, combined, (L >> 5) & 15, (H >> 24) & 15, L & 31, (H >> 6) & 7, (H >> 21) & 7, (H >> 3) & 7,
                  (H >> 18) & 7, H & 7);
}

}  // namespace

CombinerModelResult modelCombiner(const CombinerModel& in, uint32_t ccL, uint32_t ccH, uint32_t cycleType) {
  CombinerModelResult r;
  if (cycleType == 2) {
    for (int c = 0; c < 4; ++c) r.color[c] = wrapClamp(in.texel0[c]);
    r.alphaCompare = r.color[3];
    return r;
  }
  const Color zero{};
  // One-cycle mode uses the second cycle's selectors with a zero combined input; type 3 takes this
  // path too.
  const Color c1 = cycleType == 1 ? cycle0(in, zero, ccL, ccH) : cycle1(in, zero, ccL, ccH);
  Color final = c1;
  if (cycleType == 1) {
    CombinerModel swapped = in;
    std::swap(swapped.texel0, swapped.texel1);
    // When cycle 1 multiplies by the combined colour, that colour wraps at 256/255, so 1.2 turns
    // negative here but stays 1.2 in the other range.
    const bool wide = (ccL & 31) == 0;
    Color combined;
    for (int c = 0; c < 3; ++c) {
      combined[c] = wide ? wrap(c1[c], -256.0f / 255.0f, 256.0f / 255.0f) : wrap(c1[c], -128.5f / 255.0f, 383.5f / 255.0f);
    }
    combined[3] = wrap(c1[3], -128.5f / 255.0f, 383.5f / 255.0f);
    final = cycle1(swapped, combined, ccL, ccH);
  }
  for (int c = 0; c < 4; ++c) r.color[c] = wrapClamp(final[c]);
  r.alphaCompare = wrapClamp(c1[3]);
  return r;
}

std::array<float, 3> modelBlender(const BlenderModel& in, uint32_t omL, uint32_t cycleType) {
  // Here the framebuffer colour is known, so each cycle blends directly:
  // (P a + M b) / (a + b) with the RDP's wrap of the sum.
  const bool force = (omL & 0x4000) != 0;
  std::array<float, 3> current = {in.color[0], in.color[1], in.color[2]};
  const uint32_t cycles = cycleType == 1 ? 2 : 1;
  for (uint32_t n = 0; n < cycles; ++n) {
    const uint32_t p = (omL >> (n == 0 ? 30 : 28)) & 3, a = (omL >> (n == 0 ? 26 : 24)) & 3;
    const uint32_t m = (omL >> (n == 0 ? 22 : 20)) & 3, b = (omL >> (n == 0 ? 18 : 16)) & 3;
    auto colour = [&](uint32_t code, int c) {
      const float values[4] = {current[c], in.framebuffer[c], in.blendColor[c], in.fogColor[c]};
      return values[code];
    };
    const float alphaA[4] = {in.color[3], in.fogColor[3], in.shadeAlpha, 0.0f};
    const float av = alphaA[a];
    // Code 0 is the complement of A's weight, 3 is zero, and 1 and 2 are both one.
    const float bv = b == 0 ? 1.0f - av : (b == 3 ? 0.0f : 1.0f);
    // Without force blend the second of two cycles passes its P input through, while the first
    // still blends.
    if (!force && cycleType == 1 && n == 1) {
      for (int c = 0; c < 3; ++c) current[c] = colour(p, c);
      continue;
    }
    std::array<float, 3> next;
    for (int c = 0; c < 3; ++c) {
      // Without force blend only one-cycle mode takes the first input as it is.
      if (!force && cycleType != 1) {
        next[c] = colour(p, c);
      } else {
        const float sum = colour(p, c) * av + colour(m, c) * bv;
        // The lower bound on the divisor avoids dividing by zero when both weights are zero.
        next[c] = std::fmod(sum, 263.0f / 255.0f) / std::max(av + bv, 1.0f / 255.0f);
      }
    }
    current = next;
  }
  return current;
}

}  // namespace tessel_test
