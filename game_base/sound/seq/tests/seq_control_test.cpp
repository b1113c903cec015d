// Songs steered by id: three instances and their ids, pause and continue,
// stop, mute, speed, volume fades, and crossfades at once or at the marker.
#include <gtest/gtest.h>

#include <algorithm>

#include "hw_guest.h"
#include "seq_rig.h"
#include "snd_seq.h"

namespace seqtest {
namespace {

using hwmem::put;
using hwmem::u16;
using hwmem::u32;
using hwmem::u8;

// A song whose track 0 plays a note every 32 ticks (every second frame) for
// `notes` notes, each 24 ticks long; track 1 plays one note.
uint32_t place_ticker(uint32_t at, int notes, uint8_t key = 60) {
  Song s;
  Bytes all;
  for (int i = 0; i < notes; ++i) {
    const Bytes n = note(i ? 32 : 0, key, 100, 24);
    all.insert(all.end(), n.begin(), n.end());
  }
  const Bytes end = pattern_end(32);
  all.insert(all.end(), end.begin(), end.end());
  s.track(0, 0, {{0, s.pattern({all}), 0, 0, 0}, list_end(100000)});
  s.track(1, 1, {{0, s.pattern({note(0, key, 90, 24), pattern_end(32)}), 0, 0, 0}, list_end(100000)});
  return s.place(at);
}

std::vector<int> on_frames(uint32_t key) {
  std::vector<int> out;
  for (const NoteOn& n : trace().on)
    if (n.key == key && n.track == 0) out.push_back(n.frame);
  return out;
}

using Control = SeqRig;

TEST_F(Control, ThreeSongsAtOnceEachWithItsOwnSetAndGroup) {
  const uint32_t a = play(place_ticker(kSongA, 4, 60)), b = play(place_ticker(kSongB, 4, 61)),
                 c = play(place_ticker(kSongC, 4, 62));
  EXPECT_EQ((std::vector<uint32_t>{a, b, c}), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(play(place_ticker(kSongD, 4)), SEQ_NO_ID);
  frames(1);
  ASSERT_EQ(trace().on.size(), 6u);
  for (const NoteOn& n : trace().on) {
    EXPECT_EQ(n.set, n.key - 60);
    EXPECT_EQ(n.group, 28 + n.key - 60);
  }
  // A freed instance takes the next id; an id in use is never given twice.
  seqStop(b);
  EXPECT_EQ(_seqGetPriv_n64(b), -1);
  EXPECT_EQ(play(place_ticker(kSongD, 4)), 3u);
  put<uint32_t>(SEQ_NEXT_ID, 0x7FFFFFFFu);
  seqStop(3);
  EXPECT_EQ(play(place_ticker(kSongD, 4)), 0x7FFFFFFFu);
  seqStop(a);
  EXPECT_EQ(play(place_ticker(kSongA, 4)), 0u) << "the counter wraps at 2^31";
  seqStop(c);
  EXPECT_EQ(play(place_ticker(kSongC, 4)), 1u);
  // Pending ids carry bit 31 over.
  EXPECT_EQ(_seqGetPriv_n64(0x80000000u | 0x7FFFFFFFu), int32_t(0x80000001u));
}

TEST_F(Control, PauseCutsNotesAndContinueResumesWhereItWas) {
  const uint32_t id = play(place_ticker(kSongA, 6));
  frames(3);  // notes at frames 0 and 2; the second still sounds
  seqPause(id);
  ASSERT_EQ(trace().killed.size(), 1u);
  EXPECT_EQ(trace().killed[0], trace().on.back().voice);
  frames(5);  // nothing moves while paused
  EXPECT_EQ(on_frames(60), (std::vector<int>{0, 2}));
  EXPECT_EQ(_seqGetPriv_n64(id), 0) << "a paused song keeps its id";
  seqContinue(id);
  frames(4);
  // The third note (tick 64) was due two frames after the pause: it plays in
  // the second frame after continuing, and the fourth two frames later.
  EXPECT_EQ(on_frames(60), (std::vector<int>{0, 2, 9, 11}));

  seqStop(id);
  EXPECT_EQ(_seqGetPriv_n64(id), -1);
  frames(4);
  EXPECT_EQ(on_frames(60).size(), 4u);
  // Operations on an id that names nothing do nothing.
  seqContinue(id);
  seqPause(id);
  frames(2);
  EXPECT_EQ(on_frames(60).size(), 4u);
}

TEST_F(Control, MuteAndSpeed) {
  const uint32_t id = play(place_ticker(kSongA, 8));
  frames(1);
  // Track 0 off, track 1 on: the sounding note is not cut, new ones of track
  // 0 do not start.
  seqMute(id, 0x2, 0);
  frames(4);
  EXPECT_EQ(on_frames(60), (std::vector<int>{0}));
  EXPECT_TRUE(trace().killed.empty());
  EXPECT_EQ(trace().off.size(), 2u);
  seqMute(id, 0xFFFFFFFFu, 0x3F);
  seqSpeed(id, 512);  // 32 ticks a frame from now: one note a frame
  frames(3);
  EXPECT_EQ(on_frames(60), (std::vector<int>{0, 5, 6, 7}));
  EXPECT_EQ(u16(instance_of(id) + SI_SPEED), 512);
}

TEST_F(Control, VolumeFadesTheSongAndItsOwnTrackGroups) {
  // Play parameters: a fade-in to 100 over 500 ms of the song group and of
  // group 12; track 1 on group 5 (type 0).
  const uint32_t pairs = kParams + 0x40, groups = kParams + 0x50;
  put<uint8_t>(kParams + PLAY_FLAGS, PLAYF_VOLUME | PLAYF_TRACK_GROUPS);
  put<uint8_t>(kParams + PLAY_VOLUME, 100);
  put<uint16_t>(kParams + PLAY_FADE_MS, 500);
  put<uint8_t>(kParams + PLAY_PAIR_COUNT, 2);
  put<uint32_t>(kParams + PLAY_PAIRS, pairs);
  put<uint8_t>(pairs, 1);
  put<uint8_t>(pairs + 1, 5);
  put<uint8_t>(pairs + 2, 200);  // no such track: left alone
  put<uint8_t>(pairs + 3, 6);
  put<uint8_t>(kParams + PLAY_GROUP_COUNT, 1);
  put<uint32_t>(kParams + PLAY_GROUPS, groups);
  put<uint8_t>(groups, 12);
  const uint32_t id = play(place_ticker(kSongA, 4), kParams);
  EXPECT_EQ(trace().fades, (std::vector<Fade>{{0, 0, 28, 0, 0}, {100, 500, 28, 0, 0}, {0, 0, 12, 0, 0},
                                               {100, 500, 12, 0, 0}}));
  EXPECT_EQ(trace().group_types, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 0}}));
  frames(1);
  for (const NoteOn& n : trace().on) EXPECT_EQ(n.group, n.track == 1 ? 5u : 28u);

  trace().fades.clear();
  seqVolume(40, 250, id, 1);
  EXPECT_EQ(trace().fades, (std::vector<Fade>{{40, 250, 28, 1, id}, {40, 250, 5, 0, 0}}));
  // While the song group fades out, notes start with a priority offset of -1.
  trace().fading = true;
  frames(2);
  EXPECT_EQ(trace().on.back().priority_offset, -1);
}

class Crossfade : public SeqRig {
 protected:
  // A record handing song A over to song B (group 3, song 7).
  static void record(uint32_t source, uint8_t flags) {
    for (uint32_t o = 0; o < XF_BYTES; o += 4) put<uint32_t>(kRecord + o, 0);
    put<uint32_t>(kRecord + XF_SOURCE, source);
    put<uint16_t>(kRecord + XF_OUT_MS, 200);
    put<uint16_t>(kRecord + XF_IN_MS, 300);
    put<uint32_t>(kRecord + XF_SONG_DATA, kSongB);
    put<uint16_t>(kRecord + XF_GROUP, 3);
    put<uint16_t>(kRecord + XF_SONG_ID, 7);
    put<uint8_t>(kRecord + XF_VOLUME, 90);
    put<uint8_t>(kRecord + XF_STUDIO, 1);
    put<uint16_t>(kRecord + XF_SPEED, 384);
    put<uint8_t>(kRecord + XF_FLAGS, flags);
  }
  void SetUp() override {
    SeqRig::SetUp();
    place_ticker(kSongB, 4, 70);
    // The public layer's song start, as the song group's table would find it.
    trace().play = [](const SongStart& s) { return play(s.data, s.params); };
  }
};

TEST_F(Crossfade, AtOnceFadesTheOldSongAndStartsTheNew) {
  const uint32_t a = play(place_ticker(kSongA, 4));
  record(a, XFF_PAUSE_OLD | XFF_SPEED);
  seqCrossFade(kRecord, kResult, 0);
  // Outside the sequencer: the bracketed forms and the public song start.
  EXPECT_GT(trace().irq_calls, 0);
  EXPECT_EQ(trace().irq_depth, 0);
  ASSERT_EQ(trace().song_starts.size(), 1u);
  const SongStart& s = trace().song_starts[0];
  EXPECT_TRUE(s.bracketed);
  EXPECT_EQ((std::vector<uint32_t>{s.group, s.song, s.data, s.studio}), (std::vector<uint32_t>{3, 7, kSongB, 1}));
  EXPECT_EQ(u8(s.params + PLAY_FLAGS), PLAYF_VOLUME | PLAYF_SPEED);
  EXPECT_EQ(u8(s.params + PLAY_VOLUME), 90);
  EXPECT_EQ(u16(s.params + PLAY_FADE_MS), 300);
  EXPECT_EQ(u16(s.params + PLAY_SPEED), 384);
  const uint32_t b = u32(kResult);
  EXPECT_EQ(b, 1u);
  // The old song fades to 0 and pauses at the end (end action 2); the new
  // one fades in.
  EXPECT_EQ(trace().fades[0], (Fade{0, 200, 28, 2, a}));
  EXPECT_NE(std::find(trace().fades.begin(), trace().fades.end(), Fade{90, 300, 29, 0, 0}), trace().fades.end());
  EXPECT_EQ(u16(instance_of(b) + SI_SPEED), 384);

  // Continuing a paused song instead (flag 0x2), muted at the start of a
  // third one (0x80).
  seqPause(a);
  record(b, XFF_CONTINUE);
  put<uint32_t>(kRecord + XF_CONTINUE, a);
  seqCrossFade(kRecord, kResult, 1);
  EXPECT_EQ(u32(kResult), a);
  EXPECT_EQ(u8(instance_of(a) + SI_PLAYING), 1);
  put<uint32_t>(kRecord + XF_CONTINUE, 999);
  seqCrossFade(kRecord, kResult, 1);
  EXPECT_EQ(u32(kResult), SEQ_NO_ID);
  record(a, XFF_START_MUTED);
  seqCrossFade(kRecord, kResult, 1);
  EXPECT_FALSE(trace().song_starts.back().bracketed);
  const uint32_t c = u32(kResult);
  ASSERT_NE(c, SEQ_NO_ID);
  EXPECT_EQ(u32(instance_of(c) + SI_ENABLE), 0u);
  EXPECT_EQ(u32(instance_of(c) + SI_ENABLE + 4), 0u);
}

TEST_F(Crossfade, AtTheMarkerOrNotAtAll) {
  struct Case {
    const char* name;
    bool stop_pending, pause_pending;
  } const cases[] = {{"marker", false, false}, {"pending stopped", true, false}, {"pending paused", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seqInit();
    trace().song_starts.clear();
    // Song A reaches the marker at tick 64 (frame 4).
    Song s;
    s.track(0, 0, {{0, s.pattern({note(0, 60, 100, 8), controller(64, EV_CROSSFADE_MARKER, 0), pattern_end(64)}), 0,
                    0, 0},
                   list_end(100000)});
    const uint32_t a = play(s.place(kSongA));
    record(a, XFF_WAIT_MARKER);
    seqCrossFade(kRecord, kResult, 0);
    EXPECT_EQ(u32(kResult), a | SEQ_PENDING_BIT);
    EXPECT_EQ(u8(instance_of(a) + SI_CROSSFADE_PENDING), 1);
    if (c.stop_pending) seqStop(a | SEQ_PENDING_BIT);
    if (c.pause_pending) seqPause(a | SEQ_PENDING_BIT);
    EXPECT_EQ(_seqGetPriv_n64(a), 0) << "the source song plays on";
    frames(4);
    EXPECT_TRUE(trace().song_starts.empty());
    frames(1);
    EXPECT_EQ(u8(instance_of(a) + SI_CROSSFADE_PENDING), 0);
    if (c.stop_pending) {
      EXPECT_TRUE(trace().song_starts.empty());
      EXPECT_EQ(u32(kResult), a | SEQ_PENDING_BIT);
      continue;
    }
    ASSERT_EQ(trace().song_starts.size(), 1u);
    EXPECT_FALSE(trace().song_starts[0].bracketed) << "run from inside the sequencer";
    EXPECT_EQ(u32(kResult), 1u);
    EXPECT_EQ(u8(seq_instance(1) + SI_PLAYING), c.pause_pending ? 0 : 1);
  }
}

}  // namespace
}  // namespace seqtest
