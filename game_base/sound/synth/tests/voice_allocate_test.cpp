// Voice allocation: which slot a new voice gets among free and sounding
// voices, the voice ids of sounds and their chains, kills and the slots
// streams reserve.
#include <gtest/gtest.h>

#include <vector>

#include "hw_guest.h"
#include "snd_api_cells.h"
#include "snd_data.h"
#include "synth.h"
#include "support/upper_layers.h"

namespace {

using namespace hwmem;

// Test bodies name fields by slot number through this, so they check the same guest cells the
// synth code writes.
uint32_t voice(uint32_t s, uint32_t field) { return synth_voice_addr(s) + field; }

// A sounding voice to set up before a case. A smaller age loses its slot first, and a pending or
// blocked voice must survive a takeover. The default sound 1 differs from the 7 and 9 the cases
// ask for, so such a voice does not count against an instance limit.
struct Busy {
  uint8_t priority;
  uint32_t age;
  bool effect = false;
  uint16_t sound = 1;
  bool pending = false;
  bool blocked = false;
};

// Occupies slots 0.. in order as sounding voices.
void occupy(const std::vector<Busy>& busy) {
  // The class limits go up to 32 during setup and come back at the end. A small limit under test
  // would otherwise turn the setup allocations into takeovers.
  const uint8_t music = u8(SYNTH_MAX_MUSIC), sfx = u8(SYNTH_MAX_SFX);
  put<uint8_t>(SYNTH_MAX_MUSIC, 32);
  put<uint8_t>(SYNTH_MAX_SFX, 32);
  for (uint32_t i = 0; i < busy.size(); ++i) {
    const Busy& b = busy[i];
    // This holds only on a fresh layout, where free slots are handed out from 0 upwards. On a
    // mismatch the assertion leaves this helper but not the calling test.
    ASSERT_EQ(voiceAllocate(b.priority, 255, b.sound, b.effect), int32_t(i));
    // voiceAllocate returns a slot number and counts it, but leaves the voice record to its
    // caller, so the fields are filled in here. SV_EFFECT has to match the class just counted,
    // because voiceFree and a takeover pick the counter from it.
    put<uint8_t>(voice(i, SV_EFFECT), b.effect);
    put<uint16_t>(voice(i, SV_SOUND_ID), b.sound);
    put<uint32_t>(voice(i, SV_AGE), b.age);
    put<uint32_t>(voice(i, SV_FLAGS), b.pending ? SVF_START_PENDING : SVF_SAMPLE_ON);
    put<uint8_t>(voice(i, SV_BLOCKED), b.blocked);
    // The internal id is simply the slot number, so tests can write links and expected ids as 0,
    // 1, 2.
    put<uint32_t>(voice(i, SV_ID), i);
    // A nonzero start makes the kill functions treat the slot as a running sound; with 0 they
    // would only switch the hardware voice off.
    put<uint32_t>(voice(i, SV_MACRO_START), 0x80201000u);
    // Each voice enters at the front of its level, so among equal priorities the highest slot is
    // met first. This is why slot 1 wins over slot 0 when both ages are 5.
    voiceSetPriority(i, b.priority);
  }
  put<uint8_t>(SYNTH_MAX_MUSIC, music);
  put<uint8_t>(SYNTH_MAX_SFX, sfx);
}

// Each row sets up voices and checks the one slot voiceAllocate returns, or -1. For priority 100
// against ages 5 and 3, the search meets slot 1 first, and slot 0 with age 5 does not beat age 3,
// so the answer is 1.
TEST(VoiceAllocate, Choices) {
  struct Case {
    const char* what;
    // A class counts as full only when its running voices reach its limit and that limit is below
    // the slot count. With 4 slots and an effect limit of 2, two effects make the third replace an
    // effect: slot 2 has age 7, slot 1 has age 5, so slot 1 goes although slot 3 is free.
    uint32_t slots, max_music, max_sfx;
    std::vector<Busy> busy;
    // A limit of 255 is at least every class limit here, so those rows skip the counting of
    // instances. With limit 2 and sound 7 sounding in slots 0 (age 9) and 1 (age 4), the count
    // reaches 2 and slot 1 is replaced, while slot 2 with sound 3 is ignored despite its age of 1.
    uint32_t priority, limit, sound, effect;
    int32_t slot;
  } const cases[] = {
      {"a free slot first", 4, 4, 4, {{100, 1}, {100, 2}}, 50, 255, 9, 0, 2},
      {"all busy: a lower priority fails", 2, 2, 2, {{100, 5}, {100, 3}}, 99, 255, 9, 0, -1},
      {"all busy: an equal priority takes the smallest age", 2, 2, 2, {{100, 5}, {100, 3}}, 100, 255, 9, 0, 1},
      {"the lowest level goes first, whatever the ages", 2, 2, 2, {{90, 1}, {120, 9}}, 120, 255, 9, 0, 0},
      {"equal ages: the first found (latest in its level)", 2, 2, 2, {{100, 5}, {100, 5}}, 100, 255, 9, 0, 1},
      {"a pending start is never taken", 2, 2, 2, {{100, 1, false, 1, true}, {100, 9}}, 100, 255, 9, 0, 1},
      {"a blocked slot is never taken", 2, 2, 2, {{100, 1, false, 1, false, true}, {100, 9}}, 100, 255, 9, 0, 1},
      {"nothing to take", 1, 1, 1, {{100, 1, false, 1, true}}, 255, 255, 9, 0, -1},
      {"effect limit reached: an effect voice is taken though a slot is free", 4, 4, 2,
       {{100, 1}, {100, 5, true}, {100, 7, true}}, 100, 255, 9, 1, 1},
      {"effect limit reached: never a music voice", 4, 4, 2,
       {{100, 1}, {100, 5, true, 1, true}, {100, 7, true, 1, true}}, 100, 255, 9, 1, -1},
      {"a limit equal to the slot count restricts nothing", 3, 3, 2, {{100, 1}, {100, 5, true}}, 100, 255, 9, 1, 2},
      {"instance limit 2: the older instance is replaced, not a free slot", 4, 4, 4,
       {{100, 9, false, 7}, {100, 4, false, 7}, {100, 1, false, 3}}, 100, 2, 7, 0, 1},
      {"instance limit not reached: a free slot", 4, 4, 4, {{100, 9, false, 7}}, 100, 2, 7, 0, 1},
      {"instance limit reached above the priority: refused", 4, 4, 4,
       {{120, 1, false, 7}, {120, 2, false, 7}}, 100, 2, 7, 0, -1},
      {"below every level with the limit reached: refused", 4, 4, 4,
       {{120, 1, false, 7}, {120, 2, false, 7}}, 50, 2, 7, 0, -1},
      {"below every level under the limit: a free slot", 4, 4, 4, {{120, 1, false, 7}}, 50, 2, 7, 0, 1},
      {"instance limit 0 refuses", 4, 4, 4, {}, 50, 0, 7, 0, -1},
      {"instance limit 0 refuses with voices sounding", 4, 4, 4, {{10, 1}}, 50, 0, 7, 0, -1},
      {"instances below the limit, no free slot: the general takeover", 2, 2, 2,
       {{100, 1, false, 7}, {90, 5, false, 3}}, 100, 2, 7, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row needs a fresh layout, since occupy expects slot 0 to be the first free one.
    synthtest::lay_out(c.slots, c.max_music, c.max_sfx);
    occupy(c.busy);
    EXPECT_EQ(voiceAllocate(c.priority, c.limit, c.sound, c.effect), c.slot);
  }
}

TEST(VoiceAllocate, ClassCounts) {
  synthtest::lay_out(4, 4, 4);
  occupy({{100, 1}, {100, 5, true}});
  EXPECT_EQ(u8(VOICE_MUSIC_COUNT), 1);
  EXPECT_EQ(u8(VOICE_FX_COUNT), 1);
  // A music voice taken over by an effect moves one count to the other class.
  put<uint8_t>(SYNTH_MAX_SFX, 1);
  put<uint8_t>(SYNTH_MAX_MUSIC, 1);
  // One music voice against a limit of 1 in 4 slots closes the free list to music. The search
  // passes over the effect in slot 1 and takes slot 0; the count drops to 0 and rises back to 1.
  EXPECT_EQ(voiceAllocate(100, 255, 9, 0), 0) << "music class full: its own voice";
  EXPECT_EQ(u8(VOICE_MUSIC_COUNT), 1);
  put<uint8_t>(SYNTH_MAX_SFX, 4);
  // With the effect limit at 4 the class is open again, so the first free slot, 2, is used.
  EXPECT_EQ(voiceAllocate(100, 255, 9, 1), 2);
  EXPECT_EQ(u8(VOICE_FX_COUNT), 2);
  // voiceFree reads this field to choose which counter to lower.
  put<uint8_t>(voice(2, SV_EFFECT), 1);
  voiceFree(2);
  EXPECT_EQ(u8(VOICE_FX_COUNT), 1);
  // The slot is already in the free list, so the second call must leave both the list and the
  // counters alone.
  voiceFree(2);
  EXPECT_EQ(u8(VOICE_FX_COUNT), 1) << "a slot freed twice counts once";
  EXPECT_EQ(u32(voice(2, SV_ID)), 0xFFFFFFFFu);
  // Slot 3 was the only free slot left, and slot 2 is appended behind it.
  EXPECT_EQ(u8(VOICE_FREE_LAST), 2) << "freed slots go to the end of the free list";
  EXPECT_EQ(u8(VOICE_FREE_FIRST), 3);
}

TEST(VoiceAllocate, RefusedWhileIdleIsChecked) {
  synthtest::lay_out(4, 4, 4);
  // The refusal comes before any list or counter is touched, so once the flag clears the next call
  // still gets slot 0.
  put<uint8_t>(SYNTH_IDLE_WAIT, 1);
  EXPECT_EQ(voiceAllocate(100, 255, 9, 0), -1);
  put<uint8_t>(SYNTH_IDLE_WAIT, 0);
  EXPECT_EQ(voiceAllocate(100, 255, 9, 0), 0);
}

TEST(VoiceAllocate, PriorityLevelsStayAscending) {
  synthtest::lay_out(4, 4, 4);
  // The levels arrive out of order on purpose, so each one has to be inserted at its sorted place.
  occupy({{50, 1}, {200, 1}, {120, 1}, {10, 1}});
  auto levels = [] {
    std::vector<uint32_t> out;
    for (uint32_t l = u16(VOICE_PRIO_LOWEST); l != VPL_NONE; l = u16(VOICE_PRIO_LEVELS + l * VPL_BYTES + VPL_NEXT))
      out.push_back(l);
    return out;
  };
  EXPECT_EQ(levels(), (std::vector<uint32_t>{10, 50, 120, 200}));
  // Slot 1 was alone in level 200, so moving it empties that level. Level 50 then holds slot 1
  // followed by slot 0.
  voiceSetPriority(1, 50);
  EXPECT_EQ(levels(), (std::vector<uint32_t>{10, 50, 120})) << "an emptied level leaves the list";
  EXPECT_EQ(u8(VOICE_PRIO_ROOT + 50), 1) << "a moved voice goes first in its level";
  voiceRemovePriority(3);
  EXPECT_EQ(levels(), (std::vector<uint32_t>{50, 120}));
  voiceFree(2);
  EXPECT_EQ(levels(), (std::vector<uint32_t>{50}));
  EXPECT_EQ(u8(voice(2, SV_PRIORITY)), 0);
}

TEST(VoiceIds, NeverTheNoneIdAndNeverTwice) {
  synthtest::lay_out(4, 4, 4);
  occupy({{100, 1}, {100, 1}, {100, 1}});
  // The counter starts one below the reserved value. The first id is 0xFFFFFFFE, and the next draw
  // finds 0xFFFFFFFF and restarts at 0.
  put<uint32_t>(VID_CURRENT, 0xFFFFFFFEu);
  EXPECT_EQ(vidMakeNew(0), 0xFFFFFFFEu);
  EXPECT_EQ(vidMakeNew(1), 0u) << "0xFFFFFFFF is skipped";
  // The counter is set back so that the next draw is 0, which is still in use. The walk meets that
  // entry, draws 1 instead, and stops at 0xFFFFFFFE, the next larger id.
  put<uint32_t>(VID_CURRENT, 0);
  EXPECT_EQ(vidMakeNew(2), 1u) << "an id in use is not handed out again";
  EXPECT_EQ(vidGetInternalId(0xFFFFFFFEu), 0u);
  EXPECT_EQ(vidGetInternalId(0), 1u);
  EXPECT_EQ(vidGetInternalId(1), 2u);
  // The search stops at the first id not below 5, here 0xFFFFFFFE, and reports a miss because it
  // is not equal.
  EXPECT_EQ(vidGetInternalId(5), 0xFFFFFFFFu);
  EXPECT_EQ(vidGetInternalId(0xFFFFFFFFu), 0xFFFFFFFFu);
  // Used entries stay sorted.
  std::vector<uint32_t> ids;
  for (uint32_t e = u32(VID_ROOT); e; e = u32(e + VID_NEXT)) ids.push_back(u32(e + VID_ID));
  EXPECT_EQ(ids, (std::vector<uint32_t>{0, 1, 0xFFFFFFFEu}));
}

TEST(VoiceIds, ListFull) {
  synthtest::lay_out(1, 1, 1);
  occupy({{100, 1}});
  // A voice may be given several ids; each call uses up one list entry even for the same slot.
  // Once the entries are gone the call fails without drawing an id.
  for (uint32_t i = 0; i < VID_COUNT; ++i) ASSERT_EQ(vidMakeNew(0), i);
  EXPECT_EQ(vidMakeNew(0), 0xFFFFFFFFu);
}

// A sound of two voices: slot 0 first, slot 1 linked after it.
uint32_t two_voice_sound() {
  // Slot 2 is left out of the chain and stands for an unrelated sound.
  occupy({{100, 1}, {100, 1}, {100, 1}});
  // Only the first voice is entered in the id list; slot 1 is reachable through the links alone,
  // which hold internal ids.
  const uint32_t id = vidMakeNew(0);
  put<uint32_t>(voice(0, SV_NEXT), 1);
  put<uint32_t>(voice(1, SV_PREV), 0);
  return id;
}

TEST(VoiceIds, AnIdLivesWhileOneVoiceOfItsSoundDoes) {
  synthtest::lay_out(4, 4, 4);
  const uint32_t id = two_voice_sound();
  // The entry is redirected from internal id 0 to 1, and slot 1 becomes the head of the chain.
  vidRemoveVoiceReferences(0);
  EXPECT_EQ(vidGetInternalId(id), 1u) << "the next voice inherits the id";
  EXPECT_EQ(u32(voice(1, SV_PREV)), 0xFFFFFFFFu);
  // With no voice left to inherit, the entry goes back to the free list and the used list becomes
  // empty.
  vidRemoveVoiceReferences(1);
  EXPECT_EQ(vidGetInternalId(id), 0xFFFFFFFFu);
  EXPECT_EQ(u32(VID_ROOT), 0u);
  // A middle voice leaves the chain without touching the id.
  synthtest::lay_out(4, 4, 4);
  const uint32_t id2 = two_voice_sound();
  put<uint32_t>(voice(1, SV_NEXT), 2);
  put<uint32_t>(voice(2, SV_PREV), 1);
  // Slot 1 has a predecessor, so only its neighbours are joined, 0 to 2 and 2 to 0, and the entry
  // still names slot 0.
  vidRemoveVoiceReferences(1);
  EXPECT_EQ(u32(voice(0, SV_NEXT)), 2u);
  EXPECT_EQ(u32(voice(2, SV_PREV)), 0u);
  EXPECT_EQ(vidGetInternalId(id2), 0u);
}

TEST(VoiceKill, SoundsAndAll) {
  synthtest::lay_out(4, 4, 4);
  const uint32_t id = two_voice_sound();
  // The id leads to slot 0 and its link leads to slot 1, so one call ends both voices.
  EXPECT_EQ(voiceKillSound(id), 0);
  for (uint32_t s : {0u, 1u}) {
    EXPECT_EQ(u32(voice(s, SV_ID)), 0xFFFFFFFFu);
    EXPECT_EQ(u32(voice(s, SV_MACRO_START)), 0u);
  }
  EXPECT_EQ(u32(voice(2, SV_ID)), 2u) << "another sound stays";
  EXPECT_EQ(voiceKillSound(id), -1) << "the id ended with its sound";
  put<uint8_t>(SND_ACTIVE, 0);
  EXPECT_EQ(voiceKillSound(0), -1);
  put<uint8_t>(SND_ACTIVE, 1);

  // A stale link (its slot now carries another voice) ends the walk.
  synthtest::lay_out(4, 4, 4);
  const uint32_t stale = two_voice_sound();
  // Slot 0 still links to internal id 1, but slot 1 now carries 0x00070001, so the walk ends after
  // slot 0. The result is 0 because one voice was killed.
  put<uint32_t>(voice(1, SV_ID), 0x00070001u);
  EXPECT_EQ(voiceKillSound(stale), 0);
  EXPECT_EQ(u32(voice(1, SV_ID)), 0x00070001u);

  synthtest::lay_out(4, 4, 4);
  occupy({{100, 1}, {100, 1, true}, {100, 1, true}});
  synthKillAllVoices(1);
  EXPECT_EQ(u32(voice(0, SV_ID)), 0xFFFFFFFFu);
  EXPECT_EQ(u32(voice(1, SV_ID)), 1u) << "effects kept";
  synthKillAllVoices(0);
  EXPECT_EQ(u32(voice(1, SV_ID)), 0xFFFFFFFFu);
  EXPECT_EQ(u8(VOICE_MUSIC_COUNT) + u8(VOICE_FX_COUNT), 0);
}

TEST(VoiceKill, KeyOffReachesOnlyLiveVoices) {
  synthtest::lay_out(4, 4, 4);
  const uint32_t id = two_voice_sound();
  EXPECT_EQ(synthSendKeyOff(id), 0);
  EXPECT_TRUE(u32(voice(0, SV_FLAGS)) & SVF_KEYOFF);
  EXPECT_TRUE(u32(voice(1, SV_FLAGS)) & SVF_KEYOFF);
  // No sound was given this id, so there is nothing to release.
  EXPECT_EQ(synthSendKeyOff(id + 1), -1);
  // This call takes an internal id, not the id the game holds; slot 2 carries internal id 2.
  sendSingleKeyOff(2);
  EXPECT_TRUE(u32(voice(2, SV_FLAGS)) & SVF_KEYOFF);
  sendSingleKeyOff(0x00050003u);
  EXPECT_FALSE(u32(voice(3, SV_FLAGS)) & SVF_KEYOFF) << "slot 3 does not carry that id";
}

TEST(VoiceBlock, StreamSlots) {
  synthtest::lay_out(2, 2, 2);
  const int32_t slot = voiceBlock(255);
  ASSERT_EQ(slot, 0);
  // The stream's id is 0xFFFFFF00 combined with the slot number, here 0.
  EXPECT_EQ(u32(voice(0, SV_ID)), 0xFFFFFF00u);
  EXPECT_EQ(u8(voice(0, SV_BLOCKED)), 1);
  EXPECT_EQ(u8(voice(0, SV_EFFECT)), 1);
  EXPECT_EQ(u8(VOICE_FX_COUNT), 1);
  occupy({});
  // The other slot sounds at the lowest priority: a new voice takes it, never the stream's.
  ASSERT_EQ(voiceAllocate(0, 255, 5, 0), 1);
  // The allocated slot gets an id and a level so that the next search can find it.
  put<uint32_t>(voice(1, SV_ID), 1);
  voiceSetPriority(1, 0);
  // No slot is free, so the search starts at level 0 and finds slot 1. The stream sits in level
  // 255 and is also skipped because it is blocked.
  EXPECT_EQ(voiceAllocate(255, 255, 5, 0), 1);
  voiceUnblock(slot);
  EXPECT_EQ(u8(voice(0, SV_BLOCKED)), 0);
  EXPECT_EQ(u8(VOICE_FX_COUNT), 0);
  EXPECT_EQ(u8(VOICE_FREE_FIRST), 0);
  // The failure value of voiceBlock can be passed on; a negative slot is ignored.
  voiceUnblock(-1);
}

TEST(VoiceLastStarted, PerChannelAndEffectSlot) {
  synthtest::lay_out(4, 4, 4);
  occupy({{100, 1}, {100, 1}});
  voiceInitLastStarted();
  put<uint8_t>(voice(0, SV_CHANNEL), 5);
  put<uint8_t>(voice(0, SV_SET), 1);
  put<uint8_t>(voice(1, SV_CHANNEL), 1);
  put<uint8_t>(voice(1, SV_SET), SYNTH_SET_FX);
  voiceSetLastStarted(0);
  voiceSetLastStarted(1);
  // Music cells are grouped by set, 16 channels each, so set 1 and channel 5 give cell 21.
  EXPECT_EQ(u8(SYNTH_LAST_STARTED + 16 + 5), 0);
  // An effect's cell is chosen by its slot; the channel only has to be something other than
  // SYNTH_NONE8.
  EXPECT_EQ(u8(SYNTH_LAST_FXSTARTED + 1), 1);
  EXPECT_EQ(voiceIsLastStarted(0), 1u);
  voiceResetLastStarted(0);
  EXPECT_EQ(voiceIsLastStarted(0), 0u);
  put<uint8_t>(voice(0, SV_CHANNEL), SYNTH_NONE8);
  voiceSetLastStarted(0);
  EXPECT_EQ(voiceIsLastStarted(0), 0u) << "no channel, nothing recorded";
}

}  // namespace
