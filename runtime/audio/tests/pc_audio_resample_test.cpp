// The resampler: its table, the saturating 4-tap sum, where reading wraps,
// and the volume ramps.
#include "pc_audio_resample.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(AudioResample, TableHalvesMirrorEachOther) {
  for (int r = 0; r < 64; ++r)
    for (int t = 0; t < 4; ++t) EXPECT_EQ(kZytResampleLut[r][t], kZytResampleLut[63 - r][3 - t]) << r << "," << t;
  const int16_t row0[4] = {3129, 26285, 3398, -33};
  const int16_t row31[4] = {-330, 16970, 16480, -337};
  const int16_t row63[4] = {-33, 3398, 26285, 3129};
  EXPECT_EQ(std::memcmp(kZytResampleLut[0], row0, sizeof row0), 0);
  EXPECT_EQ(std::memcmp(kZytResampleLut[31], row31, sizeof row31), 0);
  EXPECT_EQ(std::memcmp(kZytResampleLut[63], row63, sizeof row63), 0);
  // Row 16 and its mirror, row 47.
  EXPECT_EQ(kZytResampleLut[16][1], 23379);
  EXPECT_EQ(kZytResampleLut[47][2], 23379);
}

// The sum saturates after every addition, in tap order: full-scale input on
// row 31 (taps summing past 32767) tops out at the third tap and then drops
// by the fourth, instead of clamping the finished sum.
TEST(AudioResample, TapSumSaturatesAtEachStep) {
  int16_t high[512], low[512];
  for (int i = 0; i < 512; ++i) {
    high[i] = 32767;
    low[i] = -32768;
  }
  const int16_t* row31 = kZytResampleLut[31];
  // -330, then +16969 -> 16639, +16479 -> 33118 saturates to 32767, -337.
  EXPECT_EQ(pc_resample_taps(high, 0, row31), 32767 - 337);
  // +330, -16970 -> -16640, -16480 -> -33120 saturates to -32768, +337.
  EXPECT_EQ(pc_resample_taps(low, 0, row31), -32768 + 337);
  // Row 0 the same way: 3128 + 26284 + 3397 passes 32767 before the -33.
  EXPECT_EQ(pc_resample_taps(high, 100, kZytResampleLut[0]), 32767 - 33);
  // Half scale stays in range: (16384 x tap) >> 15 per tap.
  int16_t half[512];
  for (int16_t& s : half) s = 16384;
  EXPECT_EQ(pc_resample_taps(half, 7, kZytResampleLut[0]), 1564 + 13142 + 1699 - 17);
  // Past the end of the buffer the samples are 0; from index 512 on nothing is read.
  EXPECT_EQ(pc_resample_taps(high, 510, kZytResampleLut[0]), 3128 + 26284);
  EXPECT_EQ(pc_resample_taps(high, 511, kZytResampleLut[0]), 3128);
  EXPECT_EQ(pc_resample_taps(high, 512, kZytResampleLut[0]), 0);
}

// At one source sample per output sample on row 0, output j is the tap sum at
// the j-th read position; reading wraps once at the end index to the target.
TEST(AudioResample, ReadingWrapsAtTheEndIndex) {
  int16_t buffer[512];
  for (int i = 0; i < 512; ++i) buffer[i] = static_cast<int16_t>(40 * i - 9000);
  const PcResampleWindow window{300, 310, 302};
  const int32_t unity[4] = {0x7FFF0000, 0, 0, 0}, none[4] = {0, 0, 0, 0};
  int16_t ch[4][HW_FRAME_SAMPLES] = {};
  int16_t last[4];
  pc_resample_mix(buffer, window, 0, 4096, unity, none, ch, last);
  // Positions: 300 .. 309, then 302 .. 309 over and over (every 8 samples).
  for (int j = 0; j < static_cast<int>(HW_FRAME_SAMPLES); ++j) {
    const int pos = j < 10 ? 300 + j : 302 + (j - 10) % 8;
    const int32_t g = pc_resample_taps(buffer, pos, kZytResampleLut[0]);
    ASSERT_EQ(ch[0][j], (32767 * g) >> 15) << j;
  }
  EXPECT_EQ(ch[1][5], 0);
  EXPECT_EQ(last[0], ch[0][HW_FRAME_SAMPLES - 1]);

  // Half speed with the fraction at one half: positions advance every other
  // sample and rows 32 and 0 alternate.
  std::memset(ch, 0, sizeof ch);
  pc_resample_mix(buffer, PcResampleWindow{100, 100 + 0x4000, 0}, 0x8000, 2048, unity, none, ch, last);
  for (int j = 0; j < 8; ++j) {
    const int pos = 100 + (j + 1) / 2;
    const int32_t g = pc_resample_taps(buffer, pos, kZytResampleLut[j % 2 == 0 ? 32 : 0]);
    EXPECT_EQ(ch[0][j], (32767 * g) >> 15) << j;
  }
}

// Volumes ramp by their increments each sample; channel sums saturate.
TEST(AudioResample, VolumeRampsAndSaturatedChannels) {
  int16_t buffer[512];
  for (int16_t& s : buffer) s = 8192;
  const int32_t g = pc_resample_taps(buffer, 0, kZytResampleLut[0]);
  ASSERT_EQ(g, 782 + 6571 + 849 - 9);
  const int32_t vol[4] = {0, 0x7FFF0000, INT32_MIN, 0x40000000};
  const int32_t inc[4] = {0x10000, 0, 0, -0x10000};
  int16_t ch[4][HW_FRAME_SAMPLES];
  for (int j = 0; j < static_cast<int>(HW_FRAME_SAMPLES); ++j) {
    ch[0][j] = 0;
    ch[1][j] = 30000;   // saturates upward
    ch[2][j] = -30000;  // saturates downward
    ch[3][j] = 0;
  }
  int16_t last[4];
  pc_resample_mix(buffer, PcResampleWindow{0, 0x4000, 0}, 0, 4096, vol, inc, ch, last);
  for (int j = 0; j < static_cast<int>(HW_FRAME_SAMPLES); ++j) {
    ASSERT_EQ(ch[0][j], (j * g) >> 15) << j;
    ASSERT_EQ(ch[1][j], 32767) << j;
    ASSERT_EQ(ch[2][j], -32768) << j;
    ASSERT_EQ(ch[3][j], ((16384 - j) * g) >> 15) << j;
  }
  EXPECT_EQ(last[0], (191 * g) >> 15);
  EXPECT_EQ(last[1], (32767 * g) >> 15);
  EXPECT_EQ(last[2], (-32768 * g) >> 15);
}

// A full-scale negative volume on a tap sum of -32768 gives +32768, which
// saturates in the channel and is kept as 32767.
TEST(AudioResample, ProductOfTwoMinimaSaturates) {
  int16_t buffer[512];
  for (int16_t& s : buffer) s = -32768;
  // Row 63 on full-scale negative input: +33, -3365, -29650, -32779 -> -32768.
  ASSERT_EQ(pc_resample_taps(buffer, 0, kZytResampleLut[63]), -32768);
  int16_t ch[4][HW_FRAME_SAMPLES] = {};
  int16_t last[4];
  const int32_t vol[4] = {INT32_MIN, 0, 0, 0}, inc[4] = {0, 0, 0, 0};
  pc_resample_mix(buffer, PcResampleWindow{0, 0x4000, 0}, 63 << 10, 0, vol, inc, ch, last);
  EXPECT_EQ(ch[0][0], 32767);
  EXPECT_EQ(ch[0][191], 32767);
  EXPECT_EQ(last[0], 32767);
}

}  // namespace

namespace {

// The eight-at-a-time channel ramp gives the plain loop's samples for any
// volume, increment (wrapping included) and channel contents.
TEST(AudioResample, ChannelRampMatchesThePlainLoop) {
  uint32_t seed = 777;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  const int32_t corners[] = {0, INT32_MIN, INT32_MAX, 0x7FFF0000, -0x10000, 1, -1};
  for (int round = 0; round < 200; ++round) {
    int16_t g[HW_FRAME_SAMPLES], fast[HW_FRAME_SAMPLES], plain[HW_FRAME_SAMPLES];
    for (uint32_t j = 0; j < HW_FRAME_SAMPLES; ++j) {
      g[j] = static_cast<int16_t>(round % 5 == 0 ? (j % 2 ? 32767 : -32767) : static_cast<int16_t>(next() >> 16));
      if (g[j] == -32768) g[j] = -32767;  // -32768 always takes the plain loop
      fast[j] = plain[j] = static_cast<int16_t>(next() >> 16);
    }
    const int32_t volume = round < 7 ? corners[round] : static_cast<int32_t>(next());
    const int32_t increment = round % 3 == 0 ? static_cast<int32_t>(next()) : static_cast<int32_t>(next()) >> 12;
    pc_resample_channel(g, volume, increment, fast, false);
    pc_resample_channel_scalar(g, volume, increment, plain);
    for (uint32_t j = 0; j < HW_FRAME_SAMPLES; ++j) ASSERT_EQ(fast[j], plain[j]) << "round " << round << " j " << j;
  }
}

}  // namespace

namespace {

// The mix against the resampler's rule written out sample by sample, over
// random windows that stay clear of the end, reach past it, or wrap.
TEST(AudioResample, MixMatchesTheRuleSampleBySample) {
  uint32_t seed = 4242;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  for (int round = 0; round < 300; ++round) {
    int16_t buffer[512];
    const bool loud = round % 3 == 0;  // full scale: taps saturate
    for (int16_t& s : buffer) s = static_cast<int16_t>(loud ? static_cast<int16_t>(next() >> 16) : static_cast<int16_t>(next() >> 20));
    const uint16_t pitch = static_cast<uint16_t>(next() % 0x3000);
    const uint16_t fraction = static_cast<uint16_t>(next());
    PcResampleWindow w;
    w.index = static_cast<int32_t>(next() % 400);
    w.end = round % 2 ? 0x4000 + w.index : w.index + 1 + static_cast<int32_t>(next() % 300);
    w.target = static_cast<int32_t>(next() % 500);
    int32_t vol[4], inc[4];
    for (int c = 0; c < 4; ++c) {
      vol[c] = static_cast<int32_t>(next());
      inc[c] = static_cast<int32_t>(next()) >> 10;
    }
    int16_t ch[4][HW_FRAME_SAMPLES], want[4][HW_FRAME_SAMPLES];
    for (int c = 0; c < 4; ++c)
      for (uint32_t j = 0; j < HW_FRAME_SAMPLES; ++j) ch[c][j] = want[c][j] = static_cast<int16_t>(next() >> 17);
    int16_t last[4];
    pc_resample_mix(buffer, w, fraction, pitch, vol, inc, ch, last);

    int64_t index = w.index;
    uint32_t acc = fraction;
    uint32_t v[4];
    for (int c = 0; c < 4; ++c) v[c] = static_cast<uint32_t>(vol[c]);
    for (uint32_t j = 0; j < HW_FRAME_SAMPLES; ++j) {
      index += acc >> 16;
      if (index >= w.end) index = index - w.end + w.target;
      const int16_t* row = kZytResampleLut[(acc >> 10) & 63];
      acc = (acc & 0xFFFF) + (static_cast<uint32_t>(pitch) << 4);
      const int32_t g = index > 511 ? 0 : pc_resample_taps(buffer, static_cast<int32_t>(index), row);
      for (int c = 0; c < 4; ++c) {
        const int32_t p = ((static_cast<int32_t>(v[c]) >> 16) * g) >> 15;
        const int32_t sum = want[c][j] + p;
        want[c][j] = static_cast<int16_t>(sum < -32768 ? -32768 : (sum > 32767 ? 32767 : sum));
        v[c] += static_cast<uint32_t>(inc[c]);
      }
    }
    for (int c = 0; c < 4; ++c)
      for (uint32_t j = 0; j < HW_FRAME_SAMPLES; ++j)
        ASSERT_EQ(ch[c][j], want[c][j]) << "round " << round << " channel " << c << " j " << j;
  }
}

}  // namespace
