// The public calls reaching the layers beneath: arguments, the interrupt
// bracket, what they answer while the sound system is inactive, the song
// search over the group stack and the controller walk over a sound's voices.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "hw_cells.h"
#include "snd_api_rig.h"
#include "snd_registry.h"
#include "snd_seq.h"
#include "synth_voice.h"

namespace {

using namespace sndtest;
using namespace soundproj;
using hwmem::get;
using hwmem::put;
using hwmem::u16;
using hwmem::u32;
using hwmem::u8;

// The all-ones word for "no id". A signed call's -1 cast to uint32_t equals it, so signed and
// unsigned calls can share one table.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// One row of the table that two tests drive: once with the system active, checking the layer call,
// and once inactive, checking the result.
struct Case {
  const char* what;
  std::function<uint32_t()> call;
  uint32_t inactive;        // the result while inactive
  const char* layer_call;   // the call it must reach while active ("" for none)
  // True when the call must hold the interrupt bracket at level 1 while the layer call runs, false
  // when the level must be 0.
  bool bracketed;
};

// Wraps the calls so that they share one signature. Calls whose result is not wanted use the comma
// operator to answer 0, so for them the inactive test rests on the empty log rather than on the
// value.
std::vector<Case> cases() {
  return {
      {"sndSeqPlayEx", [] { return sndSeqPlayEx(9, 77, kSong, 0, 1); }, kNone, "seqStartPlay", true},
      {"seqPlaySong unbracketed", [] { return seqPlaySong(9, 77, kSong, 0, 1, 1); }, kNone, "seqStartPlay", false},
      {"sndSeqStop", [] { return sndSeqStop(7), 0u; }, 0, "seqStop", true},
      {"sndSeqPause", [] { return sndSeqPause(7), 0u; }, 0, "seqPause", true},
      {"sndSeqContinue", [] { return sndSeqContinue(7), 0u; }, 0, "seqContinue", true},
      {"sndSeqMute", [] { return sndSeqMute(7, 1, 2), 0u; }, 0, "seqMute", true},
      {"sndSeqSpeed", [] { return sndSeqSpeed(7, 300), 0u; }, 0, "seqSpeed", true},
      {"sndSeqVolume", [] { return sndSeqVolume(50, 100, 7, 1), 0u; }, 0, "seqVolume", true},
      {"sndSeqCrossFade", [] { return sndSeqCrossFade(0x80350000, 0x80350040), 0u; }, 0, "seqCrossFade", true},
      {"sndSeqLoop", [] { return sndSeqLoop(7, 1); }, 0, "", false},
      {"sndSeqGetLoopCount", [] { return sndSeqGetLoopCount(7); }, 0, "", false},
      {"sndSeqGetValid", [] { return sndSeqGetValid(7); }, 0, "", false},
      {"sndFXStartEx", [] { return sndFXStartEx(12, 0xFF, 0xFF, 1); }, kNone, "synthFXStart", true},
      {"sndFXKeyOff", [] { return uint32_t(sndFXKeyOff(0x55)); }, kNone, "synthSendKeyOff", true},
      {"sndFXVolume", [] { return uint32_t(sndFXVolume(0x55, 10)); }, kNone, "synthFXVolume", true},
      {"sndFXPanning", [] { return uint32_t(sndFXPanning(0x55, 10)); }, kNone, "synthFXPanning", true},
      {"sndFXSurroundPanning", [] { return uint32_t(sndFXSurroundPanning(0x55, 10)); }, kNone, "synthFXSurroundPanning", true},
      {"sndFXPitchbend", [] { return uint32_t(sndFXPitchbend(0x55, 10)); }, kNone, "synthFXPitchbend", true},
      {"sndFXDoppler", [] { return uint32_t(sndFXDoppler(0x55, 10)); }, kNone, "synthFXDoppler", true},
      {"sndFXReverb", [] { return uint32_t(sndFXReverb(0x55, 10)); }, kNone, "inpSetMidiCtrl", true},
      {"sndFXAssignVolGroup2FXId", [] { return sndFXAssignVolGroup2FXId(12, 3), 0u; }, 0, "dataGetFX", true},
      {"sndVolume", [] { return sndVolume(100, 10, 5), 0u; }, 0, "synthVolume", true},
      {"sndPauseVolume", [] { return sndPauseVolume(100, 10, 5), 0u; }, 0, "synthPauseVolume", true},
      {"sndSilence", [] { return sndSilence(), 0u; }, 0, "synthKillAllVoices", true},
      {"sndIsIdle", [] { return uint32_t(sndIsIdle()); }, 1, "", false},
  };
}

// A song group 9 with song 77, its voices' slot 1 a running effect voice.
void set_up() {
  // The ASSERT below returns from this helper only, so after a failed push the calling test still
  // runs on.
  Project p;
  Group g;
  g.id = 9;
  g.type = GroupType::song;
  SongEntry e;
  e.id = 77;
  g.songs = {e};
  p.groups = {g};
  place(p, {}, {});
  ASSERT_EQ(sndPushGroup(kProject, 9, kBank, kSdir, kPool), 1u);
  put<uint8_t>(SYNTH_VOICE_NUM, 4);
  // The low byte of a voice id is its slot: 0x00053C01 sits in slot 1. The link of kNone makes
  // this a sound of one voice.
  const uint32_t v = synth_voice_addr(1);
  put<uint32_t>(v + SV_ID, 0x00053C01);
  put<uint32_t>(v + SV_NEXT, kNone);
  put<uint8_t>(v + SV_SET, SYNTH_SET_FX);
  // Ties the public id 0x55 used by the tests to the voice in slot 1. Other ids, such as 0x66,
  // resolve to no sound.
  sndfake::state().internal_ids[0x55] = 0x00053C01;
  // The fake answers 0 for any sequence id looked up, and the instance record is then taken from
  // 0x80360000.
  sndfake::state().seq_priv = 0;
  sndfake::state().seq_instance = 0x80360000;
  sndfake::state().fx_entry = 0x80370000;
  // Only the address and count of the hardware voice objects are set here; tests that read their
  // state clear the memory first.
  put<uint32_t>(HW_VOICE_OBJECTS, 0x80380000);
  put<uint16_t>(HW_VOICE_OBJECT_COUNT, 4);
}

// The log is emptied before each row because several rows share a layer call: sndSeqPlayEx and
// seqPlaySong both end in seqStartPlay, the first at bracket level 1 and the second at 0.
TEST(SoundCalls, EachCallReachesItsLayerInsideOrOutsideTheBracket) {
  run_active([] {
    set_up();
    for (const Case& c : cases()) {
      // Rows with an empty name answer from guest memory or a lookup, so there is no layer call
      // whose level could be checked.
      if (!*c.layer_call) continue;
      sndfake::state().calls.clear();
      c.call();
      const auto calls = sndfake::calls(c.layer_call);
      ASSERT_FALSE(calls.empty()) << c.what;
      EXPECT_EQ(calls[0].bracket, c.bracketed ? 1 : 0) << c.what;
      // The level must be back at 0 after the row; a bracket left open would also raise the level
      // seen by the rows that follow.
      EXPECT_EQ(get<int32_t>(HW_IRQ_LEVEL), 0) << c.what;
    }
  });
}

TEST(SoundCalls, InactiveCallsAnswerTheirInactiveResultAndReachNothing) {
  run_active([] {
    set_up();
    // Cleared only after set_up, since its sndPushGroup would itself be refused while the byte is
    // 0.
    put<uint8_t>(SND_ACTIVE, 0);
    for (const Case& c : cases()) {
      sndfake::state().calls.clear();
      EXPECT_EQ(c.call(), c.inactive) << c.what;
      EXPECT_TRUE(sndfake::state().calls.empty()) << c.what;
    }
    EXPECT_EQ(sndPushGroup(kProject, 9, kBank, kSdir, kPool), 0u);
  });
}

// The search goes by group id alone and stops at the first match, even if that group holds no
// songs. The second half of the test builds that case by hand.
TEST(SoundCalls, SongsAreFoundInTheFirstRegisteredGroupWithTheId) {
  run_active([] {
    // An effect group 9 below a song group 9: the effect group answers.
    Project p;
    Group fx;
    fx.id = 9;
    Group song;
    song.id = 9;
    song.type = GroupType::song;
    // Two songs, so that finding 77 means stepping past 76 instead of taking the first entry.
    SongEntry a, b;
    a.id = 76;
    b.id = 77;
    song.songs = {a, b};
    // Programs and drums start with different ids, 20 and 21, so the first halfword at each passed
    // address tells the two tables apart.
    song.programs = {{20, 0x40, 4, 3}};
    song.drums = {{21, 0x40, 4, 5}};
    p.groups = {song, fx};
    place(p, {}, {});
    ASSERT_EQ(sndPushGroup(kProject, 9, kBank, kSdir, kPool), 1u);  // the song group (first in the chain)
    // The 7 is the sequence id the fake starts with, passed back unchanged.
    EXPECT_EQ(sndSeqPlayEx(9, 77, kSong, 0x80350000, 2), 7u);
    const auto start = sndfake::calls("seqStartPlay");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(u16(start[0].args[0]), 20u);  // program table
    EXPECT_EQ(u16(start[0].args[1]), 21u);  // drum program table
    EXPECT_EQ(u16(start[0].args[2]), 77u);  // the song's entry
    EXPECT_EQ(start[0].args[3], kSong);
    EXPECT_EQ(start[0].args[4], 0x80350000u);
    EXPECT_EQ(start[0].args[5], 2u);
    EXPECT_EQ(sndSeqPlayEx(9, 78, kSong, 0, 0), kNone);  // no such song
    EXPECT_EQ(sndSeqPlayEx(8, 77, kSong, 0, 0), kNone);  // no such group

    // Registered below the song group, an effect group with the id hides it.
    sndPopGroup();
    // The second group's header lies 40 bytes after the first. The stack cells are written
    // directly because sndPushGroup, given id 9, would stop at the song group, which comes first
    // in the chain.
    const uint32_t fx_group = kProject + 40;
    put<uint32_t>(SND_GROUP_STACK, fx_group);
    put<uint32_t>(SND_GROUP_STACK + 4, kProject);
    put<uint32_t>(SND_GROUP_STACK + 8, kProject);
    put<uint32_t>(SND_GROUP_STACK + 12, kProject);
    // The depth must be set along with the entries, as the pop above left it at 0.
    put<int16_t>(SND_GROUP_DEPTH, 2);
    sndfake::state().calls.clear();
    EXPECT_EQ(sndSeqPlayEx(9, 77, kSong, 0, 0), kNone);
    EXPECT_TRUE(sndfake::calls("seqStartPlay").empty());
  });
}

// Runs the queries against one instance record, first with a plain instance number, then with the
// top bit set, then with -1 for an unknown id.
TEST(SoundCalls, SongQueriesReadTheInstanceAndPendingIdsAnswerAsGiven) {
  run_active([] {
    set_up();
    const uint32_t inst = 0x80360000;
    // The record is cleared so that the bytes checked below can only have been set by the calls or
    // the two writes that follow.
    std::memset(guest_ptr<void>(inst), 0, SI_BYTES);
    put<uint16_t>(inst + SI_LOOP_COUNT, 3);
    put<uint8_t>(inst + SI_SONG_GROUP, 29);
    // The stored byte is the inverse of the argument: asking for loop 0 sets SI_LOOP_OFF to 1.
    EXPECT_EQ(sndSeqLoop(7, 0), 1u);
    EXPECT_EQ(u8(inst + SI_LOOP_OFF), 1u);
    EXPECT_EQ(sndSeqGetLoopCount(7), 3u);
    EXPECT_EQ(sndSeqGetVolGroup(7), 29u);
    EXPECT_EQ(sndSeqGetValid(7), 1u);
    // Track 37 is the last one accepted. Index 38 must be refused before any layer is asked, which
    // the empty log shows.
    sndSeqAssignVolGroup2Track(7, 37, 12);
    EXPECT_EQ(u8(inst + SI_TRACK_GROUPS + 37), 12u);
    sndfake::state().calls.clear();
    sndSeqAssignVolGroup2Track(7, 38, 12);  // past the tracks
    EXPECT_TRUE(sndfake::state().calls.empty());

    sndfake::state().seq_priv = int32_t(0x80000000u);  // a pending crossfade id of instance 0
    EXPECT_EQ(sndSeqLoop(7, 1), 0u);
    EXPECT_EQ(sndSeqGetLoopCount(7), 0u);
    EXPECT_EQ(sndSeqGetValid(7), 0u);
    // For a pending id the answer of sndSeqGetValid follows this byte: 0 before the write, 1 after
    // it.
    put<uint8_t>(inst + SI_CROSSFADE_PENDING, 1);
    EXPECT_EQ(sndSeqGetValid(7), 1u);
    // -1 has the top bit set too, so it must be told apart from a pending id. The pending byte is
    // still 1 here, yet the answer has to be 0.
    sndfake::state().seq_priv = -1;
    EXPECT_EQ(sndSeqGetValid(7), 0u);

    const uint32_t result = 0x80350040;
    // Of the stored values tried, -2 alone means the crossfade is still waiting; -1 counts as done
    // just like a valid id.
    const struct { int32_t stored; uint32_t done; } done[] = {{-2, 0}, {-1, 1}, {0, 1}, {12, 1}};
    for (const auto& d : done) {
      put<int32_t>(result, d.stored);
      EXPECT_EQ(sndSeqCrossFadeDone(result), d.done) << d.stored;
    }
  });
}

// Follows a chain of voices linked by id. Each voice takes its own slot as the channel and its own
// set, and the walk ends when the id found in a slot differs from the link that led there.
TEST(SoundCalls, ControllersReachEveryVoiceOfTheSoundUntilAStaleLink) {
  run_active([] {
    set_up();
    // set_up allows four voices; slot 17 needs a higher count to be reachable.
    put<uint8_t>(SYNTH_VOICE_NUM, 32);
    // Slots 1 -> 2 (start pending: its staged set counts) -> 17 (a song
    // voice in set 0, past its set's channels) -> 3 (carries another sound).
    const uint32_t ids[] = {0x00053C01, 0x00053C02, 0x00053C11, 0x00053C03};
    // The slots match the low bytes of the ids above, 0x11 being 17.
    const uint32_t slots[] = {1, 2, 17, 3};
    for (int i = 0; i < 4; ++i) {
      const uint32_t v = synth_voice_addr(slots[i]);
      put<uint32_t>(v + SV_ID, ids[i]);
      put<uint32_t>(v + SV_NEXT, i < 3 ? ids[i + 1] : kNone);
      put<uint8_t>(v + SV_SET, i == 2 ? 0 : SYNTH_SET_FX);
      put<uint32_t>(v + SV_FLAGS, i == 1 ? SVF_START_PENDING : 0);
      // Every slot gets staged set 2, but only slot 2 has the pending flag. Slot 1 must therefore
      // still report 255, which shows that the staged set is ignored without the flag.
      put<uint8_t>(v + SV_STAGED_SET, 2);
    }
    // The link from slot 17 still says 0x00053C03, so the changed id makes it stale and slot 3
    // must get no controller.
    put<uint32_t>(synth_voice_addr(3) + SV_ID, 0x00063C03);
    sndfake::state().calls.clear();
    EXPECT_EQ(sndFXModulation(0x55, 0x1234), 0);
    const auto set = sndfake::calls("inpSetMidiCtrl");
    // Arguments are controller, channel, set and value. 0x1234 is split into 7-bit halves: 0x1234
    // >> 7 is 0x24 for controller 1 and the low bits 0x34 go to controller 33. Slot 17 adds no
    // calls, leaving two for each of slots 1 and 2.
    const std::vector<std::vector<uint32_t>> want = {
        {1, 1, 255, 0x24}, {33, 1, 255, 0x34}, {1, 2, 2, 0x24}, {33, 2, 2, 0x34}};
    ASSERT_EQ(set.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(set[i].args, want[i]) << i;

    sndfake::state().calls.clear();
    EXPECT_EQ(sndFXPedal(0x55, 127), 0);
    EXPECT_EQ(sndfake::calls("inpSetMidiCtrl")[0].args, (std::vector<uint32_t>{64, 1, 255, 127}));
    EXPECT_EQ(sndFXReverb(0x66, 1), -1);  // names no sound
    EXPECT_EQ(sndFXCheck(0x55), 0x55u);
    EXPECT_EQ(sndFXCheck(0x66), kNone);
  });
}

// Covers calls whose effect is a byte in guest memory or a fixed sequence of layer calls. The log
// is emptied before the parts that compare it whole.
TEST(SoundCalls, VolumesSilenceFlagsAndEffectGroups) {
  run_active([] {
    set_up();
    sndfake::state().calls.clear();
    // With both flags set, one call becomes two synthVolume calls, music first and then effects,
    // with the same volume and time.
    sndMasterVolume(100, 50, 1, 1);
    const auto v = sndfake::calls("synthVolume");
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].args, (std::vector<uint32_t>{100, 50, VG_MUSIC_MASTER, 0, kNone}));
    EXPECT_EQ(v[1].args[2], uint32_t(VG_FX_MASTER));

    sndfake::state().calls.clear();
    sndSilence();
    // The whole log is compared, so sequences must be stopped before voices and nothing else may
    // be called.
    EXPECT_EQ(sndfake::names(), (std::vector<std::string>{"seqKillAllInstances", "synthKillAllVoices"}));
    EXPECT_EQ(sndfake::calls("synthKillAllVoices")[0].args[0], 0u);

    sndFXAssignVolGroup2FXId(12, 0xFE);
    // Byte 9 is FXE_VOLUME_GROUP. The argument 0xFE is stored as 31, the default group, while 5
    // below is stored unchanged.
    EXPECT_EQ(u8(0x80370000 + 9), 31u);
    sndFXAssignVolGroup2FXId(12, 5);
    EXPECT_EQ(u8(0x80370000 + 9), 5u);

    // A write answers the value it replaces. Index 17 AND 15 is 1, so the next read at index 1
    // finds this value, and 0xFFFE comes back as -2.
    EXPECT_EQ(sndWriteFlag(17, 0xFFFE), 0u);
    EXPECT_EQ(sndReadFlag(1), 0xFFFFFFFEu);  // index AND 15, read back signed
    EXPECT_EQ(sndWriteFlag(1, 4), 0xFFFFFFFEu);
    EXPECT_EQ(get<int16_t>(SND_GLOBAL_VARS + 2), 4);

    sndOutputMode(2);
    EXPECT_EQ(u8(SYNTH_MONO), 1u);
    sndOutputMode(0);
    EXPECT_EQ(u8(SYNTH_MONO), 0u);
  });
}

// Walks the voice objects up to the voice count and answers 1 only if none has a sounding state.
TEST(SoundCalls, IdleOnlyWithoutASoundingVoiceAndTheAllocationFlagIsCleared) {
  run_active([] {
    set_up();
    std::memset(guest_ptr<void>(0x80380000), 0, 4 * HW_VOICE_BYTES);
    EXPECT_EQ(sndIsIdle(), 1);
    // The last of the four slots sounds, so a walk that ended one slot early would wrongly answer
    // idle.
    put<uint8_t>(0x80380000 + 3 * HW_VOICE_BYTES + HWV_STATE, 2);
    EXPECT_EQ(sndIsIdle(), 0);
    EXPECT_EQ(u8(SND_IDLE_WAIT), 0u);
    // The object count stays at 4, which shows that SYNTH_VOICE_NUM sets the limit of the walk.
    put<uint8_t>(SYNTH_VOICE_NUM, 3);  // the sounding slot is not in use
    EXPECT_EQ(sndIsIdle(), 1);
  });
}

// Each slot stands for one case: a sound in the studio, an active voice there without a sound, a
// sound in another studio, and an idle voice in the studio.
TEST(SoundCalls, DeactivatingAStudioKillsItsSoundsAndStopsItsOtherVoices) {
  run_active([] {
    set_up();
    std::memset(guest_ptr<void>(0x80380000), 0, 4 * HW_VOICE_BYTES);
    put<uint32_t>(HW_STUDIO_COUNT, 4);
    const uint32_t entry = 0x80390000;
    // The kill must be given the id read from this entry, 0x99, and not the voice's own id.
    put<uint32_t>(entry + VID_ID, 0x99);
    struct { uint32_t id; uint8_t studio; bool active; } voices[] = {
        {0x00053C00, 1, true}, {kNone, 1, true}, {0x00053C02, 2, true}, {kNone, 1, false}};
    for (uint32_t s = 0; s < 4; ++s) {
      const uint32_t v = synth_voice_addr(s);
      put<uint32_t>(v + SV_ID, voices[s].id);
      put<uint32_t>(v + SV_FLAGS, 0);
      put<uint8_t>(v + SV_STUDIO, voices[s].studio);
      put<uint32_t>(v + SV_VID_ENTRY, entry);
      put<uint8_t>(0x80380000 + s * HW_VOICE_BYTES + HWV_STATE, voices[s].active ? 2 : 0);
      // The hardware object names no studio, so the choice of voices has to come from SV_STUDIO.
      put<uint8_t>(0x80380000 + s * HW_VOICE_BYTES + HWV_STUDIO, HW_NONE);
    }
    put<uint8_t>(HW_STUDIO_STATE + 1, 2);
    sndfake::state().calls.clear();
    // For studio 0 no layer may see a call.
    sndDeactivateStudio(0);
    EXPECT_TRUE(sndfake::state().calls.empty());
    sndDeactivateStudio(1);
    const auto kill = sndfake::calls("voiceKillSound");
    ASSERT_EQ(kill.size(), 1u);
    EXPECT_EQ(kill[0].args[0], 0x99u);
    // Slot 1 carries no sound to kill, so its hardware object is stopped directly.
    EXPECT_EQ(u8(0x80380000 + 1 * HW_VOICE_BYTES + HWV_STATE), 0u);  // deactivated
    EXPECT_EQ(u8(0x80380000 + 2 * HW_VOICE_BYTES + HWV_STATE), 2u);  // another studio's
    EXPECT_EQ(u8(HW_STUDIO_STATE + 1), 0u);
  });
}

}  // namespace
