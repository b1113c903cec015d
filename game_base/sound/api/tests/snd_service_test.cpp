// The service routines the sound layers share: binary search, the sine over
// its quarter table, the random generator and the time units.
#include <gtest/gtest.h>

#include <string>

#include "hw_cells.h"
#include "snd_api_rig.h"

namespace {

using hwmem::put;
using hwmem::u16;

constexpr uint32_t kRecords = 0x80350000u, kKey = 0x80351000u;

// Receives guest addresses, not values. Both ids are widened to int32_t before subtracting, so 10
// against 20 gives -10 instead of wrapping.
int32_t by_first_u16(uint32_t key, uint32_t record) { return int32_t(u16(key)) - int32_t(u16(record)); }

// Tries each table length from empty to 7 with ids that hit a record, fall between two, or lie
// outside them.
TEST(SoundService, BinarySearchFindsEveryRecordAndMissesTheGaps) {
  sndtest::run_active([] {
    // Records of 6 bytes with ids 10, 20, ... 70.
    for (uint32_t i = 0; i < 7; ++i) put<uint16_t>(kRecords + 6 * i, 10 * (i + 1));
    for (uint32_t count = 0; count <= 7; ++count) {
      for (uint32_t id = 5; id <= 75; id += 5) {
        put<uint16_t>(kKey, id);
        const uint32_t found = sndBSearch(kKey, kRecords, count, 6, by_first_u16);
        // A record beyond the given count must not be found: id 40 is the fourth, so it is missing
        // with count 3 and present with count 4.
        const bool present = id % 10 == 0 && id / 10 <= count;
        EXPECT_EQ(found, present ? kRecords + 6 * (id / 10 - 1) : 0u) << "count " << count << " id " << id;
      }
    }
  });
}

TEST(SoundService, SineMirrorsAndNegatesItsQuarterTable) {
  sndtest::run_active([] {
    // Entry i holds 4 * i, so a result reveals which table index was read.
    for (uint32_t i = 0; i < 1024; ++i) put<int16_t>(SND_SINTAB + 2 * i, int16_t(4 * i));
    // Phase 0x400 starts the mirrored quarter and reads index 0x3FF again, 4 * 1023 = 4092. From
    // 0x800 on the same values return negated, so 0x801 gives -4.
    const struct { uint32_t phase; int16_t value; } cases[] = {
        {0, 0},          {1, 4},          {0x3FF, 4092},   {0x400, 4092},  {0x7FF, 0},
        {0x800, 0},      {0x801, -4},     {0xBFF, -4092},  {0xC00, -4092}, {0xFFF, 0},
        {0x1001, 4},     // only bits 0-11 count
    };
    for (const auto& c : cases) EXPECT_EQ(sndSin(c.phase), c.value) << std::hex << c.phase;
  });
}

// Keeps its own copy of the state and compares both the answer and the stored word. From seed 1
// the first state is 0xA8351D63, whose bits 6 to 21 give 0xD475.
TEST(SoundService, RandomNumbersAreBitsOfAMultiplicativeGenerator) {
  sndtest::run_active([] {
    put<uint32_t>(SND_RAND_STATE, 1);
    uint32_t state = 1;
    for (int i = 0; i < 5; ++i) {
      state *= 0xA8351D63u;
      EXPECT_EQ(sndRand(), (state >> 6) & 0xFFFFu) << i;
      EXPECT_EQ(hwmem::u32(SND_RAND_STATE), state);
    }
  });
}

TEST(SoundService, TimeUnits) {
  sndtest::run_active([] {
    uint32_t t = 500;
    // Times are held in 1/256 ms: 500 * 256 = 128000. Converting back rounds down, so 128255 is
    // still 500.
    sndConvertMs(&t);
    EXPECT_EQ(t, 128000u);
    EXPECT_EQ(sndConvert2Ms(128255), 500u);
    // One beat of 384 ticks at 120 beats per minute is 500 ms.
    sndfake::state().ticks_per_sec = 120 * 12288 / 240;
    // The tempo set above is 6144, eight times the 768 ticks that pass in a second at this speed.
    t = 384;
    sndConvertTicks(&t, 0);
    EXPECT_EQ(t, 128000u);
    put<uint32_t>(HW_SYNTH_RATE, 32000);
    EXPECT_EQ(synthTicks2Samples(256), 32u);
    EXPECT_EQ(synthTicks2Samples(32000), 4096u);
    // A rate of 0 must give 0 samples.
    put<uint32_t>(HW_SYNTH_RATE, 0);
    EXPECT_EQ(synthTicks2Samples(256), 0u);

    // A tempo of 0 never lets a tick pass: the longest time, said once.
    sndfake::state().ticks_per_sec = 0;
    testing::internal::CaptureStderr();
    t = 384;
    sndConvertTicks(&t, 3);
    // A second conversion with the same second argument must give the longest time again, but
    // print nothing more.
    uint32_t u = 1;
    sndConvertTicks(&u, 3);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t, 0xFFFFFFFFu);
    EXPECT_EQ(u, 0xFFFFFFFFu);
    // Equal first and last positions mean at most one message. The next check is needed because a
    // log without any message would pass this one too.
    EXPECT_EQ(log.find("tempo 0"), log.rfind("tempo 0"));
    EXPECT_NE(log.find("tempo 0"), std::string::npos);
  });
}

}  // namespace
