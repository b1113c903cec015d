/*
 * Turns 16-bit samples into coded frames by exhaustive search, and decodes such frames for
 * checking. adpcm_encode hands each 32-sample frame to try_frame with 8 predictors and 13 shifts,
 * keeps the result with the smallest squared error and packs it. try_frame and
 * adpcm_reference_decode share input_of and predict, so the error is measured on the very samples
 * the decoder yields, and a change to either helper moves both sides together.
 */
#include "adpcm_encoder.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace audiotools {
namespace {

int16_t clamp16(double v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// The nibble goes to the top of 16 bits so that the cast gives it its sign, then moves down by
// shift: code -1 at shift 4 is 0xF000, or -4096, and gives -256.
int32_t input_of(int code, int shift) {
  return static_cast<int16_t>(static_cast<uint16_t>((code & 15) << 12)) >> shift;
}

// The sum is in 2048ths. Earlier inputs of the group reach output i through r1, since an input
// acts on later outputs just as prev1 does. The limits are the 16-bit range times 2048, so
// whatever passes them fits after the shift.
int16_t predict(const int16_t* r0, const int16_t* r1, int64_t prev2, int64_t prev1, const int32_t* in, int i) {
  int64_t sum = r0[i] * prev2 + r1[i] * prev1 + 2048 * static_cast<int64_t>(in[i]);
  for (int j = 0; j < i; ++j) sum += static_cast<int64_t>(r1[i - 1 - j]) * in[j];
  if (sum < -0x4000000) return -32768;
  if (sum > 0x3FFFFFF) return 32767;
  return static_cast<int16_t>(sum >> 11);
}

// The groups of a frame: outputs 2..7, 8..15, 16..23, 24..31.
constexpr int kGroupFirst[4] = {2, 8, 16, 24};
constexpr int kGroupSize[4] = {6, 8, 8, 8};

// Encodes one frame with a given predictor and shift; returns the squared error.
double try_frame(const int16_t* x, int shift, int predictor, const AdpcmBook& book, int8_t codes[30]) {
  const int16_t* r0 = book.c[predictor][0];
  const int16_t* r1 = book.c[predictor][1];
  int16_t out[32];
  out[0] = x[0];
  out[1] = x[1];
  double err = 0;
  int k = 0;
  for (int g = 0; g < 4; ++g) {
    const int first = kGroupFirst[g];
    int32_t in[8] = {};
    for (int i = 0; i < kGroupSize[g]; ++i, ++k) {
      in[i] = 0;
      // With its own input still 0, this is the output that code 0 would give. One code step adds
      // 2^(12 - shift): at shift 8 that is 16, so a gap of 100 gives 6.25, code 6 and an input of
      // 96.
      const int16_t base = predict(r0, r1, out[first - 2], out[first - 1], in, i);
      const double step = std::ldexp(1.0, 12 - shift);
      int code = static_cast<int>(std::lround((x[first + i] - base) / step));
      code = code < -8 ? -8 : (code > 7 ? 7 : code);
      codes[k] = static_cast<int8_t>(code);
      in[i] = input_of(code, shift);
      // The next group builds on this rounded and clipped output, not on x, just as the decoder
      // will.
      out[first + i] = predict(r0, r1, out[first - 2], out[first - 1], in, i);
      const double d = static_cast<double>(out[first + i]) - x[first + i];
      err += d * d;
    }
  }
  return err;
}

void put_be16(uint8_t* at, int16_t v) {
  at[0] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
  at[1] = static_cast<uint8_t>(v);
}

}  // namespace

void adpcm_book_rows(double a1, double a2, int16_t r0[8], int16_t r1[8]) {
  // h1, h2: how prev1 and prev2 carry into outputs 0..7 of a group.
  double h1[8], h2[8];
  for (int i = 0; i < 8; ++i) {
    // p1 and p2 are the two values before output i when prev1 is 1 and prev2 is 0; q1 and q2 are
    // the same with the roles swapped. For a1 = 2, a2 = -1, h1 runs 2, 3, 4 and h2 runs -1, -2,
    // -3.
    const double p1 = i >= 1 ? h1[i - 1] : 1.0, p2 = i >= 2 ? h1[i - 2] : (i == 1 ? 1.0 : 0.0);
    const double q1 = i >= 1 ? h2[i - 1] : 0.0, q2 = i >= 2 ? h2[i - 2] : (i == 0 ? 1.0 : 0.0);
    h1[i] = a1 * p1 + a2 * p2;
    h2[i] = a1 * q1 + a2 * q2;
  }
  for (int i = 0; i < 8; ++i) {
    r0[i] = clamp16(std::lround(h2[i] * 2048));
    r1[i] = clamp16(std::lround(h1[i] * 2048));
  }
}

AdpcmBook adpcm_default_book() {
  static const double kPairs[8][2] = {{0, 0},       {1, 0},       {2, -1},     {1.8, -0.85},
                                      {1.5, -0.6},  {1.9, -0.95}, {0.5, 0},    {1.2, -0.3}};
  AdpcmBook b;
  for (int p = 0; p < 8; ++p) adpcm_book_rows(kPairs[p][0], kPairs[p][1], b.c[p][0], b.c[p][1]);
  return b;
}

void adpcm_write_book(uint8_t* at, const AdpcmBook& book) {
  const int16_t* c = &book.c[0][0][0];
  for (int i = 0; i < 128; ++i) put_be16(at + 2 * i, c[i]);
}

void adpcm_pack_codes(uint8_t* at, int shift, int predictor, const int8_t codes[30]) {
  at[0] = static_cast<uint8_t>((shift & 15) | (predictor & 7) << 4);
  // The mask keeps the low four bits of two's complement: codes 5 and -3 pack as 0x5D.
  for (int i = 0; i < 15; ++i)
    at[1 + i] = static_cast<uint8_t>((codes[2 * i] & 15) << 4 | (codes[2 * i + 1] & 15));
}

void adpcm_reference_decode(int16_t head0, int16_t head1, int shift, int predictor, const int8_t codes[30],
                            const AdpcmBook& book, int16_t out[32]) {
  const int16_t* r0 = book.c[predictor][0];
  const int16_t* r1 = book.c[predictor][1];
  out[0] = head0;
  out[1] = head1;
  int k = 0;
  for (int g = 0; g < 4; ++g) {
    int32_t in[8] = {};
    // A whole group can be unpacked ahead because predict reads no input past i.
    for (int i = 0; i < kGroupSize[g]; ++i) in[i] = input_of(codes[k++], shift);
    const int first = kGroupFirst[g];
    for (int i = 0; i < kGroupSize[g]; ++i) out[first + i] = predict(r0, r1, out[first - 2], out[first - 1], in, i);
  }
}

std::vector<uint8_t> adpcm_encode(const int16_t* pcm, size_t n, const AdpcmBook& book) {
  // Rounds up: 65 samples take 2 blocks, 0 samples none.
  const size_t blocks = (n + 63) / 64;
  std::vector<uint8_t> bytes(blocks * 40, 0);
  for (size_t b = 0; b < blocks; ++b) {
    for (int f = 0; f < 2; ++f) {
      int16_t x[32] = {};
      for (int i = 0; i < 32; ++i) {
        const size_t at = b * 64 + 32 * static_cast<size_t>(f) + static_cast<size_t>(i);
        x[i] = at < n ? pcm[at] : 0;
      }
      double best = std::numeric_limits<double>::infinity();
      int8_t best_codes[30] = {};
      int best_shift = 0, best_pred = 0;
      for (int p = 0; p < 8; ++p)
        for (int s = 0; s <= 12; ++s) {
          int8_t codes[30];
          const double e = try_frame(x, s, p, book, codes);
          // On a tie the earlier candidate stays, so a silent frame keeps predictor 0 and shift 0.
          if (e < best) {
            best = e;
            best_shift = s;
            best_pred = p;
            std::memcpy(best_codes, codes, sizeof codes);
          }
        }
      uint8_t* block = bytes.data() + b * 40;
      put_be16(block + 4 * f, x[0]);
      put_be16(block + 4 * f + 2, x[1]);
      adpcm_pack_codes(block + 8 + 16 * f, best_shift, best_pred, best_codes);
    }
  }
  return bytes;
}

}  // namespace audiotools
