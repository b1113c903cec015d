// Song data comes from the cartridge: a song whose offsets lead outside it,
// whose loops never let time move on, whose tempo is 0 or whose tracks name
// a channel past 15 gets one line and silence, and the other songs keep
// playing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "hw_guest.h"
#include "pc_guestmem.h"
#include "seq_rig.h"
#include "snd_seq.h"

namespace seqtest {
namespace {

using hwmem::put;
using hwmem::u8;

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A good song for track 0 of the damaged one to stand beside: key 40 on
// track 5, a note every frame.
uint32_t place_good(uint32_t at) {
  Song s;
  Bytes all;
  for (int i = 0; i < 40; ++i) {
    const Bytes n = note(i ? 16 : 0, 40, 100, 4);
    all.insert(all.end(), n.begin(), n.end());
  }
  s.track(5, 1, {{0, s.pattern({all}), 0, 0, 0}, list_end(100000)});
  return s.place(at);
}

struct BadCase {
  const char* name;
  // Builds and damages the song; returns nothing, the song is at kSongB.
  std::function<void(Song&)> build;
  std::function<void(uint32_t song)> damage;
  bool refused_at_start;
  const char* why;  // what the line says
};

using BadSong = SeqRig;

TEST_F(BadSong, OneLineSilenceForItAndTheOthersPlayOn) {
  const BadCase cases[] = {
      {"loop entry that loops to a loop entry",
       [](Song& s) {
         s.track(0, 0, {loop_to(0, 1), loop_to(0, 0)});
       },
       nullptr, false, "loop comes round again"},
      {"loop region shorter than a frame",
       [](Song& s) {
         s.track(0, 0, {{0, s.pattern({note(0, 70, 100, 4), pattern_end(0)}), 0, 0, 0}, loop_to(0, 0)});
       },
       nullptr, false, "loop comes round again"},
      {"track offset outside the song",
       [](Song& s) { s.track(0, 0, {{0, s.pattern({note(0, 70, 100, 4), pattern_end(16)}), 0, 0, 0}, list_end(100000)}); },
       [](uint32_t song) { put<uint32_t>(song + 24, 0x7FFFFF00u); }, false, "outside the song"},
      {"pattern offset outside the song",
       [](Song& s) { s.track(0, 0, {{0, s.pattern({note(0, 70, 100, 4), pattern_end(16)}), 0, 0, 0}, list_end(100000)}); },
       [](uint32_t song) { put<uint32_t>(song + hwmem::u32(song + SONG_PATTERN_TABLE), 0xFFFFFFF0u); }, false, "outside the song"},
      {"pattern running off the end of memory",
       [](Song& s) { s.track(0, 0, {{0, s.pattern({note(0, 70, 100, 4), pattern_end(16)}), 0, 0, 0}, list_end(100000)}); },
       [](uint32_t song) {
         // The pattern header lies at the last bytes of RDRAM: its events
         // would be read past them.
         const uint32_t last = PC_KSEG0_BASE + PC_RDRAM_SIZE - 16;
         for (uint32_t o = 0; o < 16; o += 4) put<uint32_t>(last + o, 0);
         put<uint32_t>(last + 12, 0x00010000u);  // a 6-byte note whose duration lies past the end
         put<uint32_t>(song + hwmem::u32(song + SONG_PATTERN_TABLE), last - song);
       },
       false, "outside the song"},
      {"tempo of 0 in the song", [](Song& s) { s.bpm = 0; }, nullptr, true, "a tempo of 0"},
      {"tempo of 0 in the tempo table",
       [](Song& s) {
         s.tempo = {{0, 160}, {32, 0}};
         s.track(0, 0, {{0, s.pattern({note(0, 70, 100, 4), note(40, 71, 100, 4), pattern_end(16)}), 0, 0, 0}, list_end(100000)});
       },
       nullptr, false, "a tempo of 0"},
      {"track on channel 16",
       [](Song& s) { s.track(0, 16, {{0, s.pattern({note(0, 70, 100, 4), pattern_end(16)}), 0, 0, 0}, list_end(100000)}); }, nullptr,
       true, "channel past 15"},
      {"header outside memory", [](Song&) {},
       [](uint32_t song) { put<uint32_t>(song + SONG_TRACK_TABLE, 0x7FFF0000u); }, true, "outside the song"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    seqInit();
    trace() = Trace{};
    const uint32_t good = play(place_good(kSongA));
    ASSERT_EQ(good, 0u);
    Song s;
    c.build(s);
    std::memset(guest_ptr<void>(kSongB), 0, 0x10000);
    const uint32_t song = s.place(kSongB);
    if (c.damage) c.damage(song);

    testing::internal::CaptureStderr();
    const uint32_t bad = play(song);
    frames(10);
    const uint32_t again = play(song);  // the same song again: no second line
    frames(10);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(count_of(err, "[yelmo] song at 0x80220000 is unusable"), 1) << err;
    EXPECT_NE(err.find(c.why), std::string::npos) << err;
    if (c.refused_at_start) {
      EXPECT_EQ(bad, SEQ_NO_ID);
      EXPECT_EQ(again, SEQ_NO_ID);
    } else {
      ASSERT_NE(bad, SEQ_NO_ID);
      EXPECT_EQ(_seqGetPriv_n64(bad), -1) << "stopped";
      EXPECT_EQ(_seqGetPriv_n64(again), -1);
    }
    // Nothing of the bad song sounds on; the good one plays a note every frame.
    for (const NoteOn& n : trace().on)
      if (n.key != 40) EXPECT_EQ(trace().live.count(n.voice), 0u);
    int good_notes = 0;
    for (const NoteOn& n : trace().on) good_notes += n.key == 40;
    EXPECT_EQ(good_notes, 20);
    EXPECT_EQ(_seqGetPriv_n64(good), 0);
  }
}

}  // namespace
}  // namespace seqtest
