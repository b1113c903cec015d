/*
 * Encodes 16-bit speech into GSM full-rate parameters, 160 samples a frame. Each frame is
 * pre-emphasised, reduced to eight reflection coefficients and filtered by them; the residual is
 * then coded in four blocks of 40 as a long-term prediction plus a grid of 13 pulses. Codes are
 * chosen by computing what the decoder would make of them, and the prediction history is rebuilt
 * from those values, so the encoder follows the decoder's state. Filter memory, the last ratios
 * and the history pass from frame to frame, so frames must go in order through one encoder per
 * signal.
 */
#include "speech_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace speechtools {

namespace {

constexpr int kFac[8] = {18431, 20479, 22527, 24575, 26623, 28671, 30719, 32767};
constexpr int kQlb[4] = {3277, 11469, 21299, 32767};
constexpr int kMic[8] = {-32, -32, -16, -16, -8, -8, -4, -4};
constexpr int kB[8] = {0, 0, 2048, -2560, 94, -1792, -341, -1144};
constexpr int kInvA[8] = {13107, 13107, 13107, 13107, 19223, 17476, 31454, 29708};

int sat16(long x) { return int(std::clamp(x, -32768L, 32767L)); }
int mult_r(int a, int b) { return (a * b + 16384) >> 15; }

// What the decoder makes of a log-area-ratio code.
int decoded_larpp(int i, int code) {
  // For i = 0 and code 40: (40 - 32) << 10 is 8192, times 13107 in Q15 is 3277, doubled 6554.
  const int t = ((code + kMic[i]) << 10) - (kB[i] << 1);
  const int r = mult_r(kInvA[i], t);
  return sat16(long(r) + r);
}

int lar_to_rp(int lar) {
  const int t = lar < 0 ? std::min(32767, -lar) : lar;
  // The three straight pieces meet at their limits: 11059 gives 22118 and 20070 gives 31129 from
  // either side. rp_to_lar uses these results as its own limits, so both must change together.
  const int r = t < 11059 ? t << 1 : t < 20070 ? t + 11059 : sat16((t >> 2) + 26112);
  return lar < 0 ? -r : r;
}

// The ratio that gives a reflection coefficient (Q15), inverting lar_to_rp.
int rp_to_lar(int rp) {
  const int t = std::min(32767, std::abs(rp));
  const int lar = t < 22118 ? t / 2 : t < 31129 ? t - 11059 : std::min(32767, (t - 26112) * 4);
  return rp < 0 ? -lar : lar;
}

// A pulse as the decoder rebuilds it from its code and the block's scale.
int dequantised(int code, int xmaxc) {
  // The scale code splits into exponent and mantissa. For xmaxc 20, exp is 1 and mant 12, reduced
  // to 4; code 7 then gives 23295, and (23295 + 16) >> 5 = 728.
  int exp = xmaxc > 15 ? (xmaxc >> 3) - 1 : 0;
  int mant = xmaxc - (exp << 3);
  if (mant == 0) {
    exp = -4;
    mant = 7;
  } else {
    // Small scales are normalised until mant is 8 to 15, so that the subtraction below yields an
    // index into kFac: 3 goes to 7, then 15, with exp down by 2.
    while (mant <= 7) {
      mant = mant << 1 | 1;
      --exp;
    }
    mant -= 8;
  }
  // At the largest scale exp is 6: nothing is shifted out below, so there is nothing to round, and
  // a shift by -1 must be avoided.
  const int round = 5 - exp >= 0 ? 1 << (5 - exp) : 0;
  const int pulse = int16_t((code * 2 - 7) << 12);
  return sat16(long(mult_r(kFac[mant], pulse)) + round) >> (6 - exp);
}

// Reflection coefficients of a frame by Levinson's recursion (A(z) = 1 + sum a z^-k).
void reflection(const double* s, double k[8]) {
  double r[9] = {};
  for (int lag = 0; lag <= 8; ++lag)
    for (int n = lag; n < 160; ++n) r[lag] += s[n] * s[n - lag];
  std::fill(k, k + 8, 0.0);
  // A silent frame keeps all coefficients at zero and avoids dividing by a zero error below.
  if (r[0] <= 0) return;
  r[0] *= 1.0001;  // a little white noise keeps the recursion stable
  double a[9] = {1}, err = r[0];
  for (int i = 1; i <= 8; ++i) {
    double acc = r[i];
    for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
    const double ki = -acc / err;
    // Keeping the magnitude below 1 keeps err positive for the next division.
    k[i - 1] = std::clamp(ki, -0.999, 0.999);
    // The update reads a[j] and a[i - j] of the previous step, so it must not overwrite a while it
    // runs.
    double next[9];
    std::copy(a, a + 9, next);
    for (int j = 1; j < i; ++j) next[j] = a[j] + k[i - 1] * a[i - j];
    next[i] = k[i - 1];
    std::copy(next, next + 9, a);
    err *= 1 - k[i - 1] * k[i - 1];
  }
}

}  // namespace

GsmParams GsmEncoder::encode(const int16_t pcm[160]) {
  GsmParams p;
  // The decoder doubles what its de-emphasis gives: aim for half the signal,
  // pre-emphasised.
  double s[160];
  for (int n = 0; n < 160; ++n) {
    const double x = pcm[n] / 2.0;
    s[n] = x - (28180.0 / 32768.0) * preemph_prev_;
    preemph_prev_ = x;
  }

  double k[8];
  reflection(s, k);
  int16_t larpp[8];
  for (int i = 0; i < 8; ++i) {
    const int target = rp_to_lar(int(std::lround(k[i] * 32767.0)));
    int best = 0;
    // Every code is tried through the decoder's own arithmetic; on a tie the lower code stays.
    for (int code = 0; code < (1 << kLarBits[i]); ++code)
      if (std::abs(decoded_larpp(i, code) - target) < std::abs(decoded_larpp(i, best) - target)) best = code;
    p.LARc[i] = uint8_t(best);
    larpp[i] = int16_t(decoded_larpp(i, best));
  }

  // Short-term analysis with the coefficients the decoder will use.
  double d[160];
  static constexpr int kZoneEnd[4] = {13, 27, 40, 160};
  for (int zone = 0, n = 0; zone < 4; ++zone) {
    double rp[8];
    for (int i = 0; i < 8; ++i) {
      // The ratios glide from the last frame's to this one's: a quarter, half, three quarters,
      // then all of the new value. Each term is shifted separately, which fixes the rounding.
      const int a = larpp_prev_[i], b = larpp[i];
      const int lar = zone == 0 ? (a >> 2) + (b >> 2) + (a >> 1)
                      : zone == 1 ? (a >> 1) + (b >> 1)
                      : zone == 2 ? (a >> 2) + (b >> 2) + (b >> 1)
                                  : b;
      rp[i] = lar_to_rp(sat16(lar)) / 32768.0;
    }
    for (; n < kZoneEnd[zone]; ++n) {
      double di = s[n], sav = s[n];
      for (int i = 0; i < 8; ++i) {
        // The old state must be read before sav replaces it, since both outputs of the stage use
        // it.
        const double ui = u_[i];
        u_[i] = sav;
        sav = ui + rp[i] * di;
        di = di + rp[i] * ui;
      }
      d[n] = di;
    }
  }
  std::copy(larpp, larpp + 8, larpp_prev_);

  for (int j = 0; j < 4; ++j) {
    const double* x = d + 40 * j;
    // Long-term prediction from the rebuilt history.
    int lag = 40;
    double best_corr = -1e300;
    // A lag of at least 40 reaches only samples already rebuilt: the newest index is 120 + 39 - 40
    // = 119. Lag 120 reaches back to index 0.
    for (int l = 40; l <= 120; ++l) {
      double c = 0;
      for (int n = 0; n < 40; ++n) c += x[n] * history_[120 + n - l];
      if (c > best_corr) best_corr = c, lag = l;
    }
    double power = 0;
    for (int n = 0; n < 40; ++n) power += double(history_[120 + n - lag]) * history_[120 + n - lag];
    const double gain = (power > 0 && best_corr > 0) ? best_corr / power : 0;
    // A gain of 0.6 takes code 2, which is applied as 21299 / 32768, about 0.65.
    const int bc = gain <= 0.2 ? 0 : gain <= 0.5 ? 1 : gain <= 0.8 ? 2 : 3;
    p.Nc[j] = uint8_t(lag);
    p.bc[j] = uint8_t(bc);
    int predicted[40];
    double e[40];
    for (int n = 0; n < 40; ++n) {
      predicted[n] = (kQlb[bc] * history_[120 + n - lag] + 0x4000) >> 15;
      e[n] = x[n] - predicted[n];
    }

    // The grid with the most energy, then the scale and codes closest to it.
    int grid = 0;
    double best_energy = -1;
    for (int m = 0; m < 4; ++m) {
      double en = 0;
      for (int i = 0; i < 13 && m + 3 * i < 40; ++i) en += e[m + 3 * i] * e[m + 3 * i];
      if (en > best_energy) best_energy = en, grid = m;
    }
    double best_err = 1e300;
    int best_xmaxc = 0;
    uint8_t best_codes[13] = {};
    // All 64 scales are tried, each with its best 13 codes, and the smallest squared error wins.
    for (int xmaxc = 0; xmaxc < 64; ++xmaxc) {
      double err = 0;
      uint8_t codes[13];
      for (int i = 0; i < 13; ++i) {
        const double want = grid + 3 * i < 40 ? e[grid + 3 * i] : 0;
        int bestc = 0;
        for (int c = 1; c < 8; ++c)
          if (std::fabs(dequantised(c, xmaxc) - want) < std::fabs(dequantised(bestc, xmaxc) - want)) bestc = c;
        codes[i] = uint8_t(bestc);
        const double diff = dequantised(bestc, xmaxc) - want;
        err += diff * diff;
      }
      if (err < best_err) {
        best_err = err;
        best_xmaxc = xmaxc;
        std::copy(codes, codes + 13, best_codes);
      }
    }
    p.Mc[j] = uint8_t(grid);
    p.xmaxc[j] = uint8_t(best_xmaxc);
    std::copy(best_codes, best_codes + 13, p.xMc[j]);

    // The history as the decoder rebuilds it.
    int16_t rebuilt[40] = {};
    for (int i = 0; i < 13; ++i)
      if (grid + 3 * i < 40) rebuilt[grid + 3 * i] = int16_t(dequantised(best_codes[i], best_xmaxc));
    int16_t next[160];
    std::copy(history_, history_ + 120, next);
    // The oldest 40 samples drop out and the rebuilt block joins the end, ready for the next
    // block's lag search.
    for (int n = 0; n < 40; ++n) next[120 + n] = int16_t(rebuilt[n] + predicted[n]);
    std::copy(next + 40, next + 160, history_);
  }
  return p;
}

std::vector<GsmParams> gsm_encode(const std::vector<int16_t>& pcm) {
  GsmEncoder encoder;
  std::vector<GsmParams> out;
  // A tail shorter than a frame is dropped: 500 samples give three frames and the last 20 are not
  // coded.
  for (size_t at = 0; at + 160 <= pcm.size(); at += 160) out.push_back(encoder.encode(pcm.data() + at));
  return out;
}

}  // namespace speechtools
