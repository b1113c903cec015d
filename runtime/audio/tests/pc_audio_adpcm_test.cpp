// ADPCM frames built by hand: the verbatim head, the shift of the codes, the
// predictor chosen by the header, clamping, and frames past the staged bytes.
#include "pc_audio_adpcm.h"

#include <gtest/gtest.h>

#include <cstring>

#include "adpcm_encoder.h"
#include "pc_guestmem.h"

namespace {

using namespace audiotools;

constexpr uint32_t kBook = 0x40400000u;

// A book whose predictors 2 and 5 carry prev2 and prev1 unchanged (2048 = 1.0);
// the others predict nothing. Loaded from its big-endian bytes in guest memory.
PcAdpcmBook test_book() {
  AdpcmBook b{};
  for (int i = 0; i < 8; ++i) {
    b.c[2][0][i] = 2048;
    b.c[5][1][i] = 2048;
  }
  adpcm_write_book(guest_ptr<uint8_t>(kBook), b);
  PcAdpcmBook loaded;
  pc_adpcm_load_book(kBook, &loaded);
  return loaded;
}

void frame(int16_t h0, int16_t h1, uint8_t header, const int8_t codes[30], uint8_t head[4], uint8_t coded[16]) {
  head[0] = static_cast<uint8_t>(static_cast<uint16_t>(h0) >> 8);
  head[1] = static_cast<uint8_t>(h0);
  head[2] = static_cast<uint8_t>(static_cast<uint16_t>(h1) >> 8);
  head[3] = static_cast<uint8_t>(h1);
  adpcm_pack_codes(coded, 0, 0, codes);
  coded[0] = header;
}

TEST(AudioAdpcm, BookLoadsFromBigEndianBytes) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  const PcAdpcmBook book = test_book();
  EXPECT_EQ(book.c[2][0][3], 2048);
  EXPECT_EQ(book.c[5][1][7], 2048);
  EXPECT_EQ(book.c[5][0][7], 0);
  PcAdpcmBook absent;
  std::memset(&absent, 0x55, sizeof absent);
  pc_adpcm_load_book(0x48000000u, &absent);  // outside guest memory: zeros
  EXPECT_EQ(absent.c[7][1][7], 0);
}

// Predictor 0 passes the inputs through: each code comes out as code << 12 >> shift.
TEST(AudioAdpcm, VerbatimHeadAndShiftedCodes) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  const PcAdpcmBook book = test_book();
  struct Case {
    int shift;
    int8_t code;
    int16_t out;
  } const cases[] = {
      {0, 7, 28672}, {0, -8, -32768}, {0, 1, 4096},  {0, -1, -4096}, {4, -1, -256},
      {12, 7, 7},    {12, -8, -8},    {15, 7, 0},    {15, -8, -1},   {15, -1, -1},
  };
  for (const Case& c : cases) {
    int8_t codes[30];
    for (int k = 0; k < 30; ++k) codes[k] = k == 29 ? 0 : c.code;
    uint8_t head[4], coded[16];
    frame(0x1234, -2, static_cast<uint8_t>(c.shift), codes, head, coded);
    int16_t out[32];
    pc_adpcm_decode_frame(head, coded, book, out);
    EXPECT_EQ(out[0], 0x1234);
    EXPECT_EQ(out[1], -2);
    for (int i = 2; i < 31; ++i) EXPECT_EQ(out[i], c.out) << "shift " << c.shift << " code " << int(c.code) << " i " << i;
    EXPECT_EQ(out[31], 0);
  }
}

TEST(AudioAdpcm, PredictorFromHeaderBitsFourToSix) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  const PcAdpcmBook book = test_book();
  int8_t ones[30], zeros[30] = {};
  for (int8_t& c : ones) c = 1;
  uint8_t head[4], coded[16];
  int16_t out[32];
  // Predictor 5 (bit 7 set too, which is not part of the index) integrates:
  // each output is the one before plus the input.
  frame(100, 200, 0x80 | 5 << 4 | 12, ones, head, coded);
  pc_adpcm_decode_frame(head, coded, book, out);
  for (int k = 2; k < 32; ++k) EXPECT_EQ(out[k], 200 + (k - 1)) << k;
  // Predictor 2 carries the output two before each group.
  frame(-300, 77, 2 << 4, zeros, head, coded);
  pc_adpcm_decode_frame(head, coded, book, out);
  for (int k = 2; k < 32; ++k) EXPECT_EQ(out[k], -300) << k;
}

TEST(AudioAdpcm, PredictionClampsToSixteenBits) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  const PcAdpcmBook book = test_book();
  int8_t up[30], down[30];
  for (int k = 0; k < 30; ++k) {
    up[k] = 7;
    down[k] = -8;
  }
  uint8_t head[4], coded[16];
  int16_t out[32];
  frame(32000, 32000, 5 << 4, up, head, coded);
  pc_adpcm_decode_frame(head, coded, book, out);
  for (int k = 2; k < 32; ++k) EXPECT_EQ(out[k], 32767) << k;
  frame(-32000, -32000, 5 << 4, down, head, coded);
  pc_adpcm_decode_frame(head, coded, book, out);
  for (int k = 2; k < 32; ++k) EXPECT_EQ(out[k], -32768) << k;
}

// 512 staged bytes hold 12.8 blocks: frame 0 of block 12 still fits, its frame
// 1 does not (zeros), and block 13 has not even its head (zeros from there on).
TEST(AudioAdpcm, FramesPastTheStagedBytesAreZeros) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  const PcAdpcmBook book = test_book();
  uint8_t staged[PC_ADPCM_STAGE_BYTES] = {};
  int8_t ones[30];
  for (int8_t& c : ones) c = 1;
  for (int f = 0; f < 26; ++f) {
    const uint32_t block = 40u * (f / 2), half = f % 2;
    uint8_t head[4], coded[16];
    frame(static_cast<int16_t>(1000 + f), static_cast<int16_t>(1000 + f), 12, ones, head, coded);
    if (block + 4 * half + 4 <= sizeof staged) std::memcpy(staged + block + 4 * half, head, 4);
    const uint32_t c = block + 8 + 16 * half;
    for (uint32_t i = 0; i < 16 && c + i < sizeof staged; ++i) staged[c + i] = coded[i];
  }
  int16_t out[28 * 32];
  std::memset(out, 0x55, sizeof out);
  pc_adpcm_decode(staged, false, 28, book, out);
  for (int f = 0; f < 25; ++f) {
    EXPECT_EQ(out[32 * f], 1000 + f) << f;
    EXPECT_EQ(out[32 * f + 5], 1) << f;
  }
  for (int i = 25 * 32; i < 28 * 32; ++i) ASSERT_EQ(out[i], 0) << i;

  // Starting at frame 1 of the first block.
  pc_adpcm_decode(staged, true, 2, book, out);
  EXPECT_EQ(out[0], 1001);
  EXPECT_EQ(out[32], 1002);
}

}  // namespace

namespace {

// Many frames decoded together take a faster path for books whose sums stay
// inside 32 bits; it must give what each frame decodes to on its own, for
// small and full-scale books alike.
TEST(AudioAdpcm, BlockDecodeMatchesFrameByFrame) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 40; ++round) {
    AdpcmBook b;
    const int scale = round % 4 == 0 ? 65536 : (round % 4 == 1 ? 8192 : 4096);  // full scale fails the guard
    for (int p = 0; p < 8; ++p)
      for (int r = 0; r < 2; ++r)
        for (int t = 0; t < 8; ++t) b.c[p][r][t] = static_cast<int16_t>(static_cast<int32_t>(next() % scale) - scale / 2);
    if (round == 1) adpcm_book_rows(1.0, 0.0, b.c[3][0], b.c[3][1]);
    adpcm_write_book(guest_ptr<uint8_t>(kBook), b);
    PcAdpcmBook book;
    pc_adpcm_load_book(kBook, &book);
    uint8_t staged[PC_ADPCM_STAGE_BYTES];
    for (uint8_t& byte : staged) byte = static_cast<uint8_t>(next());
    int16_t together[16 * 32];
    pc_adpcm_decode(staged, round % 2 == 1, 16, book, together);
    for (int f = 0; f < 16; ++f) {
      const int frame = f + (round % 2);
      const uint8_t* head = staged + 40 * (frame / 2) + 4 * (frame % 2);
      const uint8_t* coded = staged + 40 * (frame / 2) + 8 + 16 * (frame % 2);
      int16_t alone[32];
      pc_adpcm_decode_frame(head, coded, book, alone);
      for (int i = 0; i < 32; ++i) ASSERT_EQ(together[32 * f + i], alone[i]) << "round " << round << " frame " << f << " i " << i;
    }
  }
}

}  // namespace
