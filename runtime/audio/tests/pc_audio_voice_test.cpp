// Where a voice's source data lands in the 512-sample decode buffer: segment
// A at the end, segment B at the start, pieces joined, what is missing zero.
#include "pc_audio_voice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "adpcm_encoder.h"
#include "pc_audio_adpcm.h"
#include "pc_audio_record.h"
#include "pc_audio_resample.h"
#include "pc_guestmem.h"

namespace {

constexpr uint32_t kA = 0x40400000u, kA2 = 0x40401000u, kB = 0x40402000u, kBook = 0x40403000u;

int16_t* at16(uint32_t a) { return guest_ptr<int16_t>(a); }

HwVoiceSubRecord pcm_sub(uint16_t count_a, uint8_t start_a, uint16_t count_b) {
  HwVoiceSubRecord s;
  std::memset(&s, 0, sizeof s);
  s.start_a = start_a;
  s.src.pcm.count_a = count_a;
  s.src.pcm.count_b = count_b;
  return s;
}

TEST(AudioVoice, PcmSegmentsFillTheBufferFromBothEnds) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  for (int i = 0; i < 600; ++i) {
    at16(kA)[i] = static_cast<int16_t>(1000 + i);
    at16(kA2)[i] = static_cast<int16_t>(-1000 - i);
    at16(kB)[i] = static_cast<int16_t>(5000 + i);
  }
  int16_t buf[PC_AUDIO_DECODE_SAMPLES];

  // 97 + start 2 + 3 rounds down to 100 samples: from 412; piece 0 gives 60
  // of them, piece 1 the next 40. Segment B fills 0..411.
  HwVoiceSubRecord s = pcm_sub(97, 2, 50);
  s.seg_a = {kA, kA2, 120, 200};
  s.seg_b = {kB, 0, 100, 0};  // only 50 samples there: the rest of 0..411 is zero
  EXPECT_EQ(pc_voice_decode(s, buf), 412);
  EXPECT_EQ(buf[412], 1000);
  EXPECT_EQ(buf[471], 1059);
  EXPECT_EQ(buf[472], -1000);
  EXPECT_EQ(buf[511], -1039);
  EXPECT_EQ(buf[0], 5000);
  EXPECT_EQ(buf[49], 5049);
  EXPECT_EQ(buf[50], 0);
  EXPECT_EQ(buf[411], 0);

  // More than 512 samples: only the first 512 of segment A, and no segment B.
  s = pcm_sub(600, 0, 50);
  s.seg_a = {kA, 0, 1200, 0};
  s.seg_b = {kB, 0, 100, 0};
  EXPECT_EQ(pc_voice_decode(s, buf), 0);
  EXPECT_EQ(buf[0], 1000);
  EXPECT_EQ(buf[511], 1511);

  // Absent pieces read as zeros.
  s = pcm_sub(40, 0, 0);
  s.seg_a = {0x48000000u, 0, 80, 0};
  EXPECT_EQ(pc_voice_decode(s, buf), 472);
  for (int16_t v : buf) ASSERT_EQ(v, 0);
}

// ADPCM: n frames of segment A end the buffer (from 512 - 32n, at most 16
// frames), segment B's frames start it, each from the half its start offset
// names.
TEST(AudioVoice, AdpcmSegmentsDecodeFromTheirStartingHalf) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  const audiotools::AdpcmBook book = audiotools::adpcm_default_book();
  audiotools::adpcm_write_book(guest_ptr<uint8_t>(kBook), book);
  std::vector<int16_t> tone(640);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((i * 37) % 4000 - 2000);
  const std::vector<uint8_t> blocks = audiotools::adpcm_encode(tone.data(), tone.size(), book);
  std::memcpy(guest_ptr<uint8_t>(kA), blocks.data(), blocks.size());
  PcAdpcmBook loaded;
  pc_adpcm_load_book(kBook, &loaded);
  int16_t expect[20 * 32];
  pc_adpcm_decode(guest_ptr<uint8_t>(kA), false, 20, loaded, expect);  // frames 0..19 of the data

  HwVoiceSubRecord s;
  std::memset(&s, 0, sizeof s);
  s.src.book = kBook;
  s.frames_a = 3;
  s.start_a = 40;  // from frame 1 of the first block
  s.seg_a = {kA, 0, 80, 0};
  s.frames_b = 2;
  s.start_b = 10;  // from frame 0
  s.seg_b = {kA + 80, 0, 40, 0};
  int16_t buf[PC_AUDIO_DECODE_SAMPLES];
  EXPECT_EQ(pc_voice_decode(s, buf), 512 - 96);
  EXPECT_EQ(std::memcmp(buf + 416, expect + 32, 3 * 32 * 2), 0) << "segment A: frames 1, 2, 3";
  EXPECT_EQ(std::memcmp(buf, expect + 4 * 32, 2 * 32 * 2), 0) << "segment B: frames 4, 5";
  EXPECT_EQ(buf[64], 0);

  // 20 frames: only 16 are decoded and segment B has no room.
  s.frames_a = 20;
  s.start_a = 0;
  s.seg_a = {kA, 0, 400, 0};
  EXPECT_EQ(pc_voice_decode(s, buf), 0);
  EXPECT_EQ(std::memcmp(buf, expect, 16 * 32 * 2), 0);
}

}  // namespace
