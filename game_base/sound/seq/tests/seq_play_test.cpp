// Songs played frame by frame against the capture fakes: which notes start
// in which frame with which key and velocity, when they are keyed off, and
// how tempo, speed, loops and program changes move that.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "hw_guest.h"
#include "seq_rig.h"
#include "snd_seq.h"

namespace seqtest {
namespace {

using hwmem::u16;
using hwmem::u32;
using hwmem::u8;

// (frame, key, velocity) of every note start.
std::vector<std::tuple<int, uint32_t, uint32_t>> starts() {
  std::vector<std::tuple<int, uint32_t, uint32_t>> out;
  for (const NoteOn& n : trace().on) out.emplace_back(n.frame, n.key, n.velocity);
  return out;
}
// (frame, key) of every key-off, the key found through the voice; sorted,
// since notes due in one frame are keyed off newest first.
std::vector<std::pair<int, uint32_t>> key_offs() {
  std::vector<std::pair<int, uint32_t>> out;
  for (const KeyOff& k : trace().off)
    for (const NoteOn& n : trace().on)
      if (n.voice == k.voice) out.emplace_back(k.frame, n.key);
  std::sort(out.begin(), out.end());
  return out;
}

using Play = SeqRig;

TEST_F(Play, NotesStartAndEndOnTheirFrames) {
  // 16 ticks a frame, look-ahead 8: an event at tick T is due in the first
  // frame f with 16 f + 8 >= T.
  Song s;
  const uint16_t p = s.pattern({note(0, 60, 100, 24), note(8, 62, 90, 8), note(1, 64, 80, 40), note(31, 65, 70, 1),
                                pattern_end(100)});
  s.track(0, 3, {{0, p, 2, -10, /*program*/ 1}, list_end(400)});
  const uint32_t id = play(s.place(kSongA));
  ASSERT_EQ(id, 0u);
  frames(20);
  // Ticks 0, 8, 9, 40: frames 0, 0, 1, 2; key +2 and velocity -10.
  EXPECT_EQ(starts(), (std::vector<std::tuple<int, uint32_t, uint32_t>>{
                          {0, 62, 90}, {0, 64, 80}, {1, 66, 70}, {2, 67, 60}}));
  // Key-off at tick 24, 16, 49, 41: frames 1, 1, 3, 3.
  EXPECT_EQ(key_offs(), (std::vector<std::pair<int, uint32_t>>{{1, 62}, {1, 64}, {3, 66}, {3, 67}}));
  for (const NoteOn& n : trace().on) {
    EXPECT_EQ(n.program, start_id({0x0011, 6, 3, 1}));
    EXPECT_EQ(n.channel, 3u);
    EXPECT_EQ(n.set, 0u);
    EXPECT_EQ(n.track, 0u);
    EXPECT_EQ(n.group, 28u);
    EXPECT_EQ(n.pan, 64u);
    EXPECT_EQ(n.priority_offset, 0);
    EXPECT_EQ(n.studio, 0u);
  }
  // The pattern ends at tick 140 (frame 9), the list end at 400 (frame 25):
  // the song is still in use, then stops by itself once nothing is left.
  EXPECT_EQ(_seqGetPriv_n64(id), 0);
  frames(8);
  EXPECT_EQ(_seqGetPriv_n64(id), -1);
  EXPECT_EQ(u8(seq_instance(0) + SI_FREE), 1);
}

}  // namespace
}  // namespace seqtest
