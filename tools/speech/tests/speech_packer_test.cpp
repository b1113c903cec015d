// The packer's bit layout: fields least significant bit first, running on
// from one big-endian word into the next, behind a three-word header.
#include <gtest/gtest.h>

#include "speech_packer.h"

using namespace speechtools;

TEST(SpeechPacker, FieldsRunLsbFirstAcrossBigEndianWords) {
  BitWriter w;
  w.put(1, 1);          // bit 0
  w.put(0x5, 3);        // bits 1-3: 101
  w.put(0x3FFFFFF, 26); // bits 4-29
  w.put(0xB, 4);        // bits 30-33: 1011, split over the two words
  const std::vector<uint8_t> b = w.bytes();
  ASSERT_EQ(b.size(), 8u);
  const uint32_t w0 = uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
  const uint32_t w1 = uint32_t(b[4]) << 24 | b[5] << 16 | b[6] << 8 | b[7];
  EXPECT_EQ(w0, 0xFFFFFFFBu) << "1, then 101 = 0xB in the low nibble, then ones, then the low bits 11 of 1011";
  EXPECT_EQ(w1, 0x2u) << "the high bits 10 of 1011";
}

TEST(SpeechPacker, RecordingHeaderAndRuns) {
  std::vector<SpeechFrame> frames(3);
  frames[2].silent = true;
  const std::vector<uint8_t> rec = pack_recording(frames);
  // Bits: 1 + 7 + 2 x 260 for the coded run, 1 + 4 for the silent one.
  const size_t bits = 8 + 520 + 5;
  ASSERT_EQ(rec.size(), 12 + (bits + 31) / 32 * 4);
  EXPECT_EQ(rec[4], 0);
  EXPECT_EQ(rec[5], 3) << "frame count in the high half of word 1";
  const uint32_t words = uint32_t(rec[9]) << 16 | rec[10] << 8 | rec[11];
  EXPECT_EQ(words * 4, rec.size()) << "length in words, header included";
  EXPECT_EQ(rec[15] & 0xFF, 0x02) << "control 0, count 1 (two coded frames)";

  // Runs are cut at the format's limits: 129 coded frames are two runs.
  std::vector<SpeechFrame> many(129);
  BitWriter expect;
  expect.put(0, 1);
  expect.put(127, 7);
  for (int i = 0; i < 128; ++i) expect.put_params(GsmParams{});
  expect.put(0, 1);
  expect.put(0, 7);
  expect.put_params(GsmParams{});
  EXPECT_EQ(pack_recording(many), recording_from_bits(expect, 129));
}
