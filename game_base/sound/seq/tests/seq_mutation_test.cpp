// Damaged songs, seeded: random bytes of a working song changed, the song
// played for a while. Whatever the damage, the sequencer neither hangs nor
// reads past guest memory (the song lies at the end of RDRAM, so damaged
// offsets lead out of it), and a damaged song never takes the good one down.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <random>

#include "hw_guest.h"
#include "pc_guestmem.h"
#include "seq_rig.h"
#include "snd_seq.h"

namespace seqtest {
namespace {

constexpr uint32_t kNearEnd = PC_KSEG0_BASE + PC_RDRAM_SIZE - 0x1000;

Song working_song() {
  Song s;
  s.tempo = {{0, 160}, {64, 200}};
  s.loop_start = 32;
  const uint16_t a = s.pattern({note(0, 60, 100, 20), program_change(8, 1), controller(4, 7, 90), note(4, 62, 90, 30),
                                control(0, 0, 0), pattern_end(16)},
                               {0x04, 0x10, 0x82, 0x00, 0xC0, 0x01}, {0x00, 0x7F});
  const uint16_t b = s.pattern({note(0, 40, 100, 8), note(16, 43, 100, 8), pattern_end(8)});
  s.track(0, 0, {{0, a, 1, -3, 0, 100}, {48, b}, loop_to(96, 1)});
  s.track(7, 9, {{0, b, 0, 0, 36}, {40, a}, list_end(200)});
  return s;
}

TEST_F(SeqRig, DamagedSongsNeitherHangNorReadPastMemory) {
  const Bytes good = working_song().bytes();
  ASSERT_LT(good.size(), 0x1000u);
  std::mt19937 rng(20261226);
  testing::internal::CaptureStderr();
  for (int round = 0; round < 400; ++round) {
    seqInit();
    trace() = Trace{};
    const uint32_t keep = play(working_song().place(kSongA));
    Bytes bad = good;
    const int changes = 1 + int(rng() % 6);
    for (int i = 0; i < changes; ++i) bad[rng() % bad.size()] = uint8_t(rng());
    std::memset(guest_ptr<void>(kNearEnd), 0, 0x1000);
    std::memcpy(guest_ptr<void>(kNearEnd), bad.data(), bad.size());
    const uint32_t id = play(kNearEnd);
    frames(40);
    if (id != SEQ_NO_ID) seqStop(id);
    ASSERT_EQ(_seqGetPriv_n64(keep), 0) << "round " << round;
    // The note pool is whole again once both songs are stopped.
    seqStop(keep);
    int free_records = 0;
    for (uint32_t r = hwmem::u32(SEQ_NOTE_FREE); r && free_records <= int(SEQ_NOTES); r = hwmem::u32(r + NOTE_NEXT))
      ++free_records;
    ASSERT_EQ(free_records, int(SEQ_NOTES)) << "round " << round;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // The damage reached the checks: some songs were found unusable.
  int lines = 0;
  for (size_t at = err.find("is unusable"); at != std::string::npos; at = err.find("is unusable", at + 1)) ++lines;
  EXPECT_GT(lines, 20);
  std::printf("%d of 400 damaged songs found unusable\n", lines);
}

}  // namespace
}  // namespace seqtest
