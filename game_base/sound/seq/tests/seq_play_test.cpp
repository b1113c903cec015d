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

// Note timing under speed and tempo changes: one note, the frame it starts
// in and the frame it is keyed off in.
struct TimingCase {
  const char* name;
  uint16_t speed;
  std::vector<std::pair<uint32_t, uint32_t>> tempo;
  uint16_t at, duration;
  int on_frame, off_frame;
};

TEST_F(Play, TempoAndSpeedMoveNoteTiming) {
  const TimingCase cases[] = {
      // 16 ticks a frame: a 384-tick note (one beat) lasts 24 frames.
      {"normal", 256, {}, 0, 384, 0, 24},
      // Speed 512: 32 ticks a frame, look-ahead 16: half the frames.
      {"double speed", 512, {}, 0, 384, 0, 12},
      // A tempo of 80 at tick 0 holds from the first frame: 8 ticks a frame.
      {"tempo at tick 0", 256, {{0, 80}}, 8, 8, 1, 2},
      // 320 from tick 64 (due in frame 4): 32 ticks a frame from then on.
      {"tempo change", 256, {{64, 320}}, 100, 64, 5, 7},
      {"no tempo change", 256, {}, 100, 64, 6, 10},
  };
  for (const TimingCase& c : cases) {
    SCOPED_TRACE(c.name);
    trace() = Trace{};
    seqInit();
    Song s;
    s.tempo = c.tempo;
    const uint16_t p = s.pattern({note(c.at, 60, 100, c.duration), pattern_end(2000)});
    s.track(0, 0, {{0, p, 0, 0, 0}, list_end(4000)});
    hwmem::put<uint8_t>(kParams + PLAY_FLAGS, PLAYF_SPEED);
    hwmem::put<uint16_t>(kParams + PLAY_SPEED, c.speed);
    ASSERT_NE(play(s.place(kSongA), kParams), SEQ_NO_ID);
    frames(30);
    ASSERT_EQ(trace().on.size(), 1u);
    EXPECT_EQ(trace().on[0].frame, c.on_frame);
    ASSERT_EQ(trace().off.size(), 1u);
    EXPECT_EQ(trace().off[0].frame, c.off_frame);
    if (!c.tempo.empty()) {
      // The song's own tempo at the start, the table's when it is due.
      ASSERT_EQ(trace().bpms.size(), 2u);
      EXPECT_EQ(trace().bpms[0], (Bpm{0, 160, 0}));
      EXPECT_EQ(trace().bpms[1].bpm, c.tempo[0].second);
    }
  }
}

TEST_F(Play, PatternListLoopsRepeatAndCanBeSwitchedOff) {
  Song s;
  // The tempo table is rewound with every loop: tick 16's entry comes again.
  s.tempo = {{0, 160}, {16, 160}};
  const uint16_t p = s.pattern({note(0, 60, 100, 8), pattern_end(32)});
  s.track(0, 0, {{0, p, 0, 0, 0}, loop_to(64, 0)});
  const uint32_t id = play(s.place(kSongA));
  const uint32_t inst = instance_of(id);
  frames(13);
  std::vector<int> on_frames, bpm_frames;
  for (const NoteOn& n : trace().on) on_frames.push_back(n.frame);
  for (const Bpm& b : trace().bpms) bpm_frames.push_back(b.frame);
  // The loop entry at tick 64 is due in frame 4; the track restarts at the
  // loop start (0) and the pattern plays again.
  EXPECT_EQ(on_frames, (std::vector<int>{0, 4, 8, 12}));
  EXPECT_EQ(u16(inst + SI_LOOP_COUNT), 3);
  // Start, then entries at 0 and 16 (frames 0 and 1), and after each jump
  // the rewound 0 (frame of the jump) and 16 two frames later.
  EXPECT_EQ(bpm_frames, (std::vector<int>{0, 0, 1, 4, 6, 8, 10, 12}));

  // Looping off: the next loop entry ends the track, and the song ends by
  // itself once its pattern and notes are done.
  hwmem::put<uint8_t>(inst + SI_LOOP_OFF, 1);
  frames(8);
  EXPECT_EQ(trace().on.size(), 4u);
  EXPECT_EQ(u16(inst + SI_LOOP_COUNT), 3);
  EXPECT_EQ(_seqGetPriv_n64(id), -1);
}

TEST_F(Play, ProgramChangesSelectSoundsPerChannel) {
  // The song entry gives channels 0 and 9 programs and controllers.
  for (uint32_t o = 0; o < SONGE_BYTES; ++o) hwmem::put<uint8_t>(kSongEntry + o, 0);
  for (uint32_t ch = 0; ch < 16; ++ch) {
    const uint32_t e = kSongEntry + SONGE_CHANNELS + ch * SONGE_CHANNEL_BYTES;
    hwmem::put<uint8_t>(e + SONGE_PROGRAM, ch == 9 ? 36 : ch == 0 ? 40 : 99);  // 99: no entry
    hwmem::put<uint8_t>(e + SONGE_VOLUME, 100 + ch);
    hwmem::put<uint8_t>(e + SONGE_PAN, 30);
    hwmem::put<uint8_t>(e + SONGE_REVERB, 20);
    hwmem::put<uint8_t>(e + SONGE_CTRL93, 10);
  }
  Song s;
  // Channel 0: a note on program 40, a change to 1, a note, a change to a
  // program without an entry (the channel keeps 1), a note.
  const uint16_t melody = s.pattern({note(0, 60, 100, 4), program_change(16, 1), note(0, 61, 100, 4),
                                     program_change(16, 77), note(0, 62, 100, 4), pattern_end(16)});
  const uint16_t drums = s.pattern({note(0, 36, 100, 4), program_change(16, 0), note(0, 38, 100, 4), pattern_end(16)});
  // Channel 5 has no program: its note does not start.
  const uint16_t silent = s.pattern({note(0, 50, 100, 4), pattern_end(16)});
  s.track(0, 0, {{0, melody}, list_end(200)});
  s.track(1, 9, {{0, drums}, list_end(200)});
  s.track(2, 5, {{0, silent, 0, 0, 255, /*volume*/ 90}, list_end(200)});
  ASSERT_NE(play(s.place(kSongA), 0, kSongEntry), SEQ_NO_ID);
  frames(4);
  std::vector<std::pair<uint32_t, uint32_t>> programs;  // key, sound start id
  for (const NoteOn& n : trace().on) programs.emplace_back(n.key, n.program);
  std::sort(programs.begin(), programs.end());
  EXPECT_EQ(programs, (std::vector<std::pair<uint32_t, uint32_t>>{
                          {36, start_id({0x0021, 9, 4, 36})},
                          {38, start_id({0x0020, 9, 4, 0})},
                          {60, start_id({0x0012, 7, 1, 40})},
                          {61, start_id({0x0011, 6, 3, 1})},
                          {62, start_id({0x0011, 6, 3, 1})}}));
  // The song entry's controllers on every channel of set 0, and the
  // pattern-list entry's volume on channel 5.
  auto has = [](const Ctrl& c) {
    return std::find(trace().ctrls.begin(), trace().ctrls.end(), c) != trace().ctrls.end();
  };
  EXPECT_TRUE(has({0, 7, 3, 0, 103}));
  EXPECT_TRUE(has({0, 10, 3, 0, 30}));
  EXPECT_TRUE(has({0, 91, 3, 0, 20}));
  EXPECT_TRUE(has({0, 93, 15, 0, 10}));
  EXPECT_TRUE(has({0, 7, 5, 0, 90}));
}

TEST_F(Play, ControlEventsAndStreamsSetControllers) {
  Song s;
  // Pitch bend: a one-byte change 0x7F lowers it by 1 (8191), then after 16
  // ticks a two-byte change of -2. Modulation: 0x7F raises it by 127, then
  // a two-byte delta of 32 and a change of 5.
  const uint16_t p = s.pattern({controller(0, 74, 33), control(0, 0x80 | 9, 1), control(0, 0, 0), note(0, 60, 100, 4),
                                control(0, 0x90, 0x05), pattern_end(64)},
                               {0x00, 0x7F, 0x10, 0xFF, 0xFE}, {0x00, 0x7F, 0x80, 0x20, 0x05});
  s.track(3, 2, {{0, p, 0, 0, 0}, list_end(200)});
  const uint32_t id = play(s.place(kSongA));
  frames(3);
  std::vector<Ctrl> set0;
  for (const Ctrl& c : trace().ctrls)
    if (c.channel == 2) set0.push_back(c);
  EXPECT_EQ(set0, (std::vector<Ctrl>{
                      {0, 74, 2, 0, 33},   // controller event
                      {0, 130, 2, 0, 9},   // pattern controller
                      {0, 128, 2, 0, 63}, {0, 129, 2, 0, 127},  // bend 8191
                      {0, 1, 2, 0, 0}, {0, 33, 2, 0, 127},      // modulation 127
                      {1, 128, 2, 0, 63}, {1, 129, 2, 0, 125},  // bend 8189
                      {2, 1, 2, 0, 1}, {2, 33, 2, 0, 4},        // modulation 132
                  }));
  // The 4-byte event with a = 0x90 and kind 5 is a note of key 127; the
  // empty event does nothing.
  ASSERT_EQ(trace().on.size(), 2u);
  EXPECT_EQ(trace().on[1].key, 127u);
  EXPECT_EQ(trace().on[1].velocity, 5u);
  // Both streams ended at their end bytes.
  const uint32_t player = instance_of(id) + SI_PLAYERS + 3 * PP_BYTES;
  EXPECT_EQ(u32(player + PP_BEND_STREAM), 0u);
  EXPECT_EQ(u32(player + PP_MOD_STREAM), 0u);
}

TEST_F(Play, AnExhaustedNotePoolSkipsNotes) {
  // 130 notes at tick 0, each long enough to hold its record.
  Song many;
  {
    Bytes all;
    for (int i = 0; i < 130; ++i) {
      const Bytes n = note(0, uint8_t(i % 128), 100, 1000);
      all.insert(all.end(), n.begin(), n.end());
    }
    const Bytes end = pattern_end(2000);
    all.insert(all.end(), end.begin(), end.end());
    many.track(0, 0, {{0, many.pattern({all}), 0, 0, 0}, list_end(4000)});
  }
  ASSERT_NE(play(many.place(kSongA)), SEQ_NO_ID);
  frames(1);
  EXPECT_EQ(trace().on.size(), size_t(SEQ_NOTES));
  EXPECT_EQ(u32(SEQ_NOTE_FREE), 0u);

  // A failed start gives its record back: the pool is whole again after the
  // song stops, and a second song whose starts fail keeps it whole.
  seqStop(0);
  EXPECT_EQ(trace().killed.size(), size_t(SEQ_NOTES));
  trace().start_fails = true;
  ASSERT_NE(play(many.place(kSongB)), SEQ_NO_ID);
  frames(1);
  int free_records = 0;
  for (uint32_t r = u32(SEQ_NOTE_FREE); r; r = u32(r + NOTE_NEXT)) ++free_records;
  EXPECT_EQ(free_records, int(SEQ_NOTES));
}

}  // namespace
}  // namespace seqtest
