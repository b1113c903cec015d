// The test encoder's frames decode, by the format's rule, close to what was encoded.
#include "adpcm_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

using namespace audiotools;

TEST(AdpcmEncoder, ToneSurvivesEncodeAndDecode) {
  const AdpcmBook book = adpcm_default_book();
  // Exactly four blocks, so no zero padding enters the comparison.
  std::vector<int16_t> pcm(256);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(12000 * std::sin(0.07 * i));
  const std::vector<uint8_t> bytes = adpcm_encode(pcm.data(), pcm.size(), book);
  ASSERT_EQ(bytes.size(), 4u * 40u);
  int worst = 0;
  for (size_t b = 0; b < 4; ++b)
    for (int f = 0; f < 2; ++f) {
      const uint8_t* blk = bytes.data() + 40 * b;
      const uint8_t* c = blk + 8 + 16 * f;
      int8_t codes[30];
      for (int k = 0; k < 30; ++k) {
        // Even codes sit in the high nibble, odd ones in the low. Nibbles from 8 up are negative:
        // 13 stands for -3.
        const int nib = (k & 1) ? (c[1 + k / 2] & 15) : (c[1 + k / 2] >> 4);
        codes[k] = static_cast<int8_t>(nib >= 8 ? nib - 16 : nib);
      }
      // The bytes are unsigned, so the joined value is 0 to 65535 and the cast brings back the
      // sign.
      const int16_t h0 = static_cast<int16_t>(blk[4 * f] << 8 | blk[4 * f + 1]);
      const int16_t h1 = static_cast<int16_t>(blk[4 * f + 2] << 8 | blk[4 * f + 3]);
      int16_t out[32];
      adpcm_reference_decode(h0, h1, c[0] & 15, (c[0] >> 4) & 7, codes, book, out);
      for (int i = 0; i < 32; ++i) worst = std::max(worst, std::abs(out[i] - pcm[64 * b + 32 * f + i]));
    }
  EXPECT_LT(worst, 200);  // under 2% of the tone's amplitude
}

TEST(AdpcmEncoder, BookRowsOfAnIntegrator) {
  int16_t r0[8], r1[8];
  // x[n] = x[n-1] repeats the last output through the whole group: prev1 weighs 1.0, or 2048, at
  // all eight taps and prev2 nothing.
  adpcm_book_rows(1.0, 0.0, r0, r1);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(r0[i], 0);
    EXPECT_EQ(r1[i], 2048);
  }
}

}  // namespace
