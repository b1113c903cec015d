/*
 * Rebuilds 160 samples of speech from one frame's parameters. For each of four subframes the
 * pulses are scaled into an excitation and added to a delayed, scaled copy of earlier residual;
 * the resulting 160 values then pass through a lattice filter whose coefficients come from the
 * log-area ratios. The decoder carries the residual history, lattice state, de-emphasis value and
 * previous ratios from frame to frame, so frames must be decoded in order.
 */
#include "gsm_synthesis.h"

#include <cstring>

const uint8_t kGsmLarBits[8] = {6, 6, 5, 5, 4, 4, 3, 3};

namespace {

constexpr int16_t kFac[8] = {18431, 20479, 22527, 24575, 26623, 28671, 30719, 32767};
constexpr int16_t kQlb[4] = {3277, 11469, 21299, 32767};
constexpr int16_t kMic[8] = {-32, -32, -16, -16, -8, -8, -4, -4};
constexpr int16_t kB[8] = {0, 0, 2048, -2560, 94, -1792, -341, -1144};
constexpr int16_t kInvA[8] = {13107, 13107, 13107, 13107, 19223, 17476, 31454, 29708};

int16_t sat16(int64_t x) { return int16_t(x > 32767 ? 32767 : x < -32768 ? -32768 : x); }
// The standard's rounded Q15 product of two 16-bit values.
int32_t mult_r(int32_t a, int32_t b) { return (a * b + 16384) >> 15; }
int16_t add_sat(int32_t a, int32_t b) { return sat16(a + b); }
// A 32-bit product and sum that wrap as the console's registers do.
int32_t wrap_mult_r(int32_t a, int32_t b) {
  return int32_t(uint32_t(a) * uint32_t(b) + 16384u) >> 15;
}
int32_t wrap_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

// The reflection coefficient of a log-area ratio.
int16_t lar_to_rp(int16_t lar) {
  const bool negative = lar < 0;
  // -32768 has no positive 16-bit counterpart, so it is taken as 32767.
  const int32_t t = negative ? (lar == -32768 ? 32767 : -lar) : lar;
  // Three linear pieces: 8000 gives 16000, 12000 gives 23059 and 24000 gives 6000 + 26112 = 32112.
  const int32_t r = t < 11059 ? t << 1 : t < 20070 ? t + 11059 : add_sat(t >> 2, 26112);
  return int16_t(negative ? -r : r);
}

}  // namespace

void gsm_lpc_weighting_filter(int16_t xmaxc, int16_t Mc, const int16_t xMc[13], int16_t erp[40]) {
  // Splits xmaxc into an exponent and a mantissa index 0 to 7. For 40, exp is 4 and mant 8, which
  // becomes index 0 with shift 2 and rounding term 2. For 0, the fixed pair -4 and 7 gives shift
  // 10.
  int exp = 0;
  if (xmaxc > 15) exp = (xmaxc >> 3) - 1;
  int mant = xmaxc - (exp << 3);
  if (mant == 0) {
    exp = -4;
    mant = 7;
  } else {
    while (mant <= 7) {
      mant = mant << 1 | 1;
      --exp;
    }
    mant -= 8;
  }
  const int shift = 6 - exp;
  const int32_t round = 5 - exp >= 0 ? 1 << (5 - exp) : 0;
  std::memset(erp, 0, 40 * sizeof(int16_t));
  const int grid = Mc & 3;
  for (int i = 0; i < 13; ++i) {
    // Maps the codes 0 to 7 to the odd values -7 to 7, scaled by 4096.
    const int32_t pulse = int32_t(int16_t(((xMc[i] & 7) * 2 - 7) << 12));
    const int32_t scaled = add_sat(mult_r(kFac[mant], pulse), round);
    const int pos = grid + 3 * i;
    if (pos < 40) erp[pos] = int16_t(scaled >> shift);
  }
}

void gsm_synthesis_filter_add(SpeechDecoder& d, int16_t Nc, int16_t bc, const int16_t erp[40], int16_t out[40]) {
  // A lag outside 40 to 120 is replaced by the previous one. At least 40 means the sum reads
  // finished history, not samples of this subframe; at most 120 keeps it inside the window.
  const int16_t lag = (Nc >= 40 && Nc <= 120) ? Nc : d.nrp;
  d.nrp = lag;
  const int32_t gain = kQlb[bc & 3];
  int16_t* drp = d.residual + 120;
  for (int k = 0; k < 40; ++k) {
    const int32_t predicted = (gain * drp[k - lag] + 0x4000) >> 15;
    drp[k] = int16_t(erp[k] + predicted);  // truncated, not saturated
    out[k] = drp[k];
  }
  // The newest 120 samples become the history, and the last 40 places are free for the next
  // subframe.
  std::memmove(d.residual, d.residual + 40, 120 * sizeof(int16_t));
}

void gsm_param_block_rescale_stage(SpeechDecoder& d, const int16_t LARc[8]) {
  int16_t* larpp = d.larpp[d.lar_half & 1];
  for (int i = 0; i < 8; ++i) {
    // For the first ratio, code 63 gives 31 << 10 = 31744, which scales to 12697 and doubles to
    // 25394.
    const int32_t t = ((int32_t(LARc[i]) + kMic[i]) << 10) - (int32_t(kB[i]) << 1);
    const int32_t r = mult_r(kInvA[i], t);
    larpp[i] = add_sat(r, r);
  }
}

void gsm_subframe_synthesis_decode(SpeechDecoder& d, const int16_t wt[160], int16_t output[160]) {
  const int16_t* cur = d.larpp[d.lar_half & 1];
  const int16_t* prev = d.larpp[(d.lar_half & 1) ^ 1];
  // The ratios glide from the previous frame's to this one's: samples 0-12 use three quarters
  // previous, 13-26 half of each, 27-39 one quarter previous, and the rest the current ones alone.
  static constexpr int kZoneEnd[4] = {13, 27, 40, 160};
  int k = 0;
  for (int zone = 0; zone < 4; ++zone) {
    int16_t rp[8];
    for (int i = 0; i < 8; ++i) {
      int16_t lar;
      switch (zone) {
        case 0: lar = add_sat((prev[i] >> 2) + (cur[i] >> 2), prev[i] >> 1); break;
        case 1: lar = int16_t((prev[i] >> 1) + (cur[i] >> 1)); break;
        case 2: lar = add_sat((prev[i] >> 2) + (cur[i] >> 2), cur[i] >> 1); break;
        default: lar = cur[i]; break;
      }
      rp[i] = lar_to_rp(lar);
    }
    for (; k < kZoneEnd[zone]; ++k) {
      int32_t sri = wt[k];
      // Runs downwards because each step reads v[i] before the next step overwrites it.
      for (int i = 7; i >= 0; --i) {
        sri = wrap_add(sri, -wrap_mult_r(rp[i], d.v[i]));
        if (i < 7) d.v[i + 1] = wrap_add(d.v[i], wrap_mult_r(rp[i], sri));
      }
      d.v[0] = sri;
      // De-emphasis, then the doubling, which alone saturates.
      const int32_t msr = wrap_add(wrap_mult_r(d.msr, 28180), sri);
      d.msr = int16_t(msr);
      // The low three bits are cleared, so a saturated 32767 comes out as 32760.
      output[k] = int16_t(sat16(int64_t(msr) * 2) & 0xFFF8);
    }
  }
  d.lar_half = int16_t((d.lar_half & 1) ^ 1);
}

void decode_subframes(SpeechDecoder& d, const GsmFrameParams& p, int16_t output[160]) {
  int16_t wt[160];
  for (int j = 0; j < 4; ++j) {
    int16_t erp[40];
    gsm_lpc_weighting_filter(p.xmaxc[j], p.Mc[j], p.xMc[j], erp);
    gsm_synthesis_filter_add(d, p.Nc[j], p.bc[j], erp, wt + 40 * j);
  }
  // Must precede the synthesis, which reads this half of the pair and then swaps the halves.
  gsm_param_block_rescale_stage(d, p.LARc);
  gsm_subframe_synthesis_decode(d, wt, output);
}
