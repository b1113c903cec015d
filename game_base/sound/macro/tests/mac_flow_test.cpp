// A macro over several frames: its start, the per-frame command budget,
// waits in milliseconds and in ticks, key-off, loops, calls and jumps, and
// the child voices and key-offs it sends to other voices.
#include <gtest/gtest.h>

#include "mac_rig.h"
#include "snd_input.h"

using namespace macrig;
using hwmem::get;
using hwmem::put;
using hwmem::u32;

namespace {

class Flow : public ::testing::Test {
 protected:
  void SetUp() override { calls() = Calls{}; }
  // Starts macro 1 and returns its slot.
  uint32_t play(const std::vector<C>& program, uint32_t key = 60) {
    rig.macro(1, program);
    const int32_t id = rig.start(1, key, 100, 3, 0);
    EXPECT_NE(id, -1);
    return uint32_t(id) & 0xFF;
  }
  // Frames until local 0 changes from `from` (at most `limit`).
  static uint32_t frames_until_count(uint32_t slot, int16_t from, uint32_t limit = 500) {
    for (uint32_t n = 1; n <= limit; ++n) {
      Rig::frames(slot);
      if (local(slot, 0) != from) return n;
    }
    return 0;
  }
  Rig rig;
};

TEST_F(Flow, StartStagesTheVoiceAndTheFirstFrameTakesItOver) {
  rig.macro(1, {wait(0xFFFF, false)});
  hwmem::put<uint8_t>(u32(HW_VOICE_OBJECTS) + 0 * HW_VOICE_BYTES + HWV_STATE, 2);  // slot 0 still sounds
  vset<uint32_t>(0, SV_FLAGS, SVF_SAMPLE_ON | SVF_VIBRATO);
  inpSetMidiLastNote(3, 0, 55);
  const int32_t id = macStart(1u << 16 | 90u << 8 | 4, 0x4321, 62, 80, 20, 3, 0, 0, 7, 0, 12, 1);
  ASSERT_EQ(id, int32_t(1u << 16 | 62u << 8 | 0));
  EXPECT_EQ(flags(0), SVF_SAMPLE_ON | SVF_START_PENDING | SVF_STOP_FIRST);
  EXPECT_EQ(vf<uint8_t>(0, SV_PRIORITY), 90);
  EXPECT_EQ(vf<uint16_t>(0, SV_SOUND_ID), 0x4321);
  EXPECT_EQ(vf<uint32_t>(0, SV_AGE), SYNTH_AGE_START);
  EXPECT_EQ(vf<uint8_t>(0, SV_STAGED_PAN), 20);

  vset<uint32_t>(0, SV_FLAGS, flags(0) | SVF_KEYOFF);
  Rig::frames(0);
  // The slot's old sound is stopped, only key-off survives the start.
  EXPECT_EQ(get<uint8_t>(u32(HW_VOICE_OBJECTS) + HWV_STATE), 0);
  EXPECT_EQ(flags(0) & ~SVF_WAIT_KEYOFF, SVF_KEYOFF);
  EXPECT_EQ(vf<int32_t>(0, SV_PAN), 20 * 65536);
  EXPECT_EQ(vf<int32_t>(0, SV_VOLUME), 80 * 65536);
  EXPECT_EQ(vf<uint8_t>(0, SV_CHANNEL), 3);
  EXPECT_EQ(vf<uint8_t>(0, SV_TRACK), 7);
  EXPECT_EQ(vf<uint8_t>(0, SV_VOLUME_GROUP), 12);
  EXPECT_EQ(vf<uint8_t>(0, SV_STUDIO), 1);
  EXPECT_EQ(vf<uint8_t>(0, SV_PORTA_START_KEY), 55);  // from the channel's last note
  EXPECT_EQ(inpGetMidiLastNote(3, 0), 62u);
  EXPECT_EQ(get<uint8_t>(SYNTH_LAST_STARTED + 3), 0);
  EXPECT_EQ(vf<uint32_t>(0, SV_SAMPLE_INFO), 0x4000AC44u);
  EXPECT_EQ(vf<uint8_t>(0, SV_BEND_UP), 2);
  EXPECT_EQ(vf<uint16_t>(0, SV_LAST_BEND), 8192);
  EXPECT_EQ(inpGetVolume(0), 16256u);  // default routing
  EXPECT_EQ(vf<uint32_t>(0, SV_TIME), kFrame);
}

TEST_F(Flow, EffectVoicesStartOnTheirOwnControllerChannel) {
  rig.macro(2, {wait(0xFFFF, false)});
  inpSetMidiCtrl(7, 0, INP_FX_SET, 3);
  const int32_t id = macStart(2u << 16, 9, 0x80 | 70, 100, 64, 5, 1, 0, 255, 1, 31, 0);
  EXPECT_EQ(id, 0x1000);  // a new voice id was asked for
  EXPECT_EQ(vf<uint8_t>(0, SV_EFFECT), 1);
  EXPECT_EQ(vf<uint8_t>(0, SV_STAGED_CHANNEL), 0);
  EXPECT_EQ(vf<uint8_t>(0, SV_STAGED_SET), INP_FX_SET);
  EXPECT_EQ(vf<uint16_t>(0, SV_KEY), 70);
  EXPECT_EQ(vf<uint32_t>(0, SV_ID), 2u << 16 | 70u << 8);
  EXPECT_EQ(inpGetMidiCtrl(7, 0, INP_FX_SET), 127u * 128);  // its controllers were reset
}

TEST_F(Flow, StartFailures) {
  EXPECT_EQ(macStart(77u << 16, 0, 60, 100, 64, 0, 0, 0, 255, 0, 28, 0), -1);  // no such macro
  rig.macro(1, {end()});
  calls().allocate_result = -1;
  EXPECT_EQ(rig.start(1), -1);  // no slot
}

TEST_F(Flow, ThirtyTwoCommandsPerFrame) {
  std::vector<C> program(40, count(0));
  program.push_back(wait(0xFFFF, false));
  const uint32_t s = play(program);
  Rig::frames(s);
  EXPECT_EQ(local(s, 0), 32);
  EXPECT_EQ(get<uint32_t>(MAC_DEBUG_STEPS), 32u);
  Rig::frames(s);
  EXPECT_EQ(local(s, 0), 40);
  EXPECT_EQ(get<uint32_t>(MAC_DEBUG_STEPS), 9u);  // eight counts and the wait
  EXPECT_EQ(vf<uint32_t>(s, SV_WAIT_END), 0xFFFFFFFFu);
}

TEST_F(Flow, MillisecondWaitLastsItsFrames) {
  const uint32_t s = play({wait(100, true), count(0), wait(0xFFFF, false)});
  // 100 ms at 17.4 ms a frame: the wait ends in the sixth frame after it
  // began, and the command after it runs in the frame following.
  EXPECT_EQ(frames_until_count(s, 0), 7u);
  // The staged copy of a wait-ms command carries the millisecond unit.
  const uint32_t s2 = 1;
  rig.macro(2, {cmd(MAC_WAIT_MS, 0, 0, 0, 5u << 16), wait(0xFFFF, false)});
  ASSERT_EQ(rig.start(2) & 0xFF, int32_t(s2));
  Rig::frames(s2);
  EXPECT_EQ(vf<uint32_t>(s2, SV_WAIT_END), 5u * 256);
  EXPECT_EQ(get<uint32_t>(MAC_STAGED_COMMAND + 4) & 0x100, 0x100u);
  EXPECT_EQ(get<uint32_t>(calls().macros[2] + 4) & 0x100, 0u);  // the macro itself is unchanged
}

TEST_F(Flow, TickWaitsKeepToTheirGrid) {
  // 12 ticks at 120 bpm = 15.625 ms (4000 units), shorter than a frame.
  const uint32_t s = play({wait(12, false), count(0), wait(12, false), count(0), wait(384, false), count(0),
                           wait(0xFFFF, false)});
  Rig::frames(s);  // the first wait: 4000 is past time 0, so it waits
  EXPECT_EQ(vf<uint32_t>(s, SV_WAIT_END), 4000u);
  Rig::frames(s);  // time 8912: the wait ends, the tick base is its end
  EXPECT_EQ(vf<uint32_t>(s, SV_WAIT_END), 0u);
  EXPECT_EQ(vf<uint32_t>(s, SV_TICK_BASE), 4000u);
  Rig::frames(s);  // counts, and the second wait ends at 8000, before now: at once
  EXPECT_EQ(local(s, 0), 2);
  EXPECT_EQ(vf<uint32_t>(s, SV_TICK_BASE), 8000u);
  // The beat-long wait ends at 8000 + 128000, measured from the grid.
  EXPECT_EQ(vf<uint32_t>(s, SV_WAIT_END), 136000u);
}

TEST_F(Flow, WaitForKeyOffUnlessThePedalHolds) {
  const uint32_t s = play({wait(0xFFFF, false, true), count(0), wait(0xFFFF, false)});
  Rig::frames(s, 3);
  EXPECT_EQ(local(s, 0), 0);
  vset<uint32_t>(s, SV_FLAGS, flags(s) | SVF_KEYOFF | SVF_PEDAL_HELD);
  Rig::frames(s, 3);
  EXPECT_EQ(local(s, 0), 0);
  vset<uint32_t>(s, SV_FLAGS, flags(s) & ~SVF_PEDAL_HELD);
  Rig::frames(s);  // the wait ends in this frame...
  EXPECT_EQ(local(s, 0), 0);
  EXPECT_FALSE(flags(s) & SVF_WAIT_KEYOFF);
  EXPECT_EQ(vf<uint32_t>(s, SV_TICK_BASE), 0u);
  Rig::frames(s);  // ...and the macro goes on in the next
  EXPECT_EQ(local(s, 0), 1);
  // A key-off wait after key-off does not wait at all.
  rig.macro(2, {wait(0xFFFF, false, true), count(0), wait(0xFFFF, false)});
  const uint32_t s2 = uint32_t(rig.start(2)) & 0xFF;
  vset<uint32_t>(s2, SV_FLAGS, flags(s2) | SVF_KEYOFF);
  Rig::frames(s2);
  EXPECT_EQ(local(s2, 0), 1);
}

TEST_F(Flow, WaitForTheSampleEnd) {
  calls().samples[5] = {0x3C005622u, 0x80500000u, 0, 4000, 0, 0, 0};
  const uint32_t s = play({cmd_h1(MAC_START_SAMPLE, 5, 0), wait(0xFFFF, false, false, false, true), count(0),
                           wait(0xFFFF, false)});
  Rig::frames(s);
  EXPECT_TRUE(flags(s) & SVF_WAIT_SAMPLE_END);
  // The synthesiser's frame starts the hardware voice.
  vset<uint32_t>(s, SV_FLAGS, (flags(s) & ~SVF_SAMPLE_PENDING) | SVF_SAMPLE_ON);
  const uint32_t hv = u32(HW_VOICE_OBJECTS) + s * HW_VOICE_BYTES;
  put<uint8_t>(hv + HWV_STATE, 2);
  Rig::frames(s, 4);
  EXPECT_EQ(local(s, 0), 0);
  put<uint8_t>(hv + HWV_STATE, 0);  // the sample has ended
  Rig::frames(s, 2);
  EXPECT_EQ(local(s, 0), 1);
  EXPECT_FALSE(flags(s) & SVF_WAIT_SAMPLE_END);
}

TEST_F(Flow, RandomWaitDrawsItsTime) {
  calls().rand = {1000 + 7};  // mod 1000: 7 ms, less than a frame
  const uint32_t s = play({wait(1000, true, false, true), count(0), wait(0xFFFF, false)});
  EXPECT_EQ(frames_until_count(s, 0), 3u);  // waits one frame, resumes in the next
  EXPECT_EQ(vf<uint32_t>(s, SV_WAIT_END), 0xFFFFFFFFu);
}

TEST_F(Flow, LoopsRunTheirBodyCountPlusOneTimes) {
  // Body: count; loop back to step 0 twice.
  const uint32_t s = play({count(0), cmd(MAC_LOOP, 0, 0, 0, w1_h(0, 2)), count(1), wait(0xFFFF, false)});
  Rig::frames(s);
  EXPECT_EQ(local(s, 0), 3);
  EXPECT_EQ(local(s, 1), 1);
  EXPECT_EQ(vf<int16_t>(s, SV_LOOP_COUNT), 0);
}

TEST_F(Flow, LoopEndsAtKeyOffAndLoopsForEver) {
  // For ever, one pass a frame, until key-off.
  const uint32_t s = play({count(0), wait(1, true), cmd(MAC_LOOP, 1, 0, 0, w1_h(0, 0xFFFF)), count(1),
                           wait(0xFFFF, false)});
  Rig::frames(s, 20);
  EXPECT_GE(local(s, 0), 9);
  EXPECT_EQ(local(s, 1), 0);
  EXPECT_EQ(vf<int16_t>(s, SV_LOOP_COUNT), -1);
  vset<uint32_t>(s, SV_FLAGS, flags(s) | SVF_KEYOFF);
  Rig::frames(s, 3);
  EXPECT_EQ(local(s, 1), 1);
  EXPECT_EQ(vf<int16_t>(s, SV_LOOP_COUNT), 0);
}

TEST_F(Flow, LoopCountZeroAndRandomCounts) {
  // A count of 0 ends at once without drawing; a random count of 5 mod 3
  // runs the body three times.
  calls().rand = {5};
  const uint32_t s = play({count(0), cmd(MAC_LOOP, 0, 1, 0, w1_h(0, 0)), count(1),
                           cmd(MAC_LOOP, 0, 1, 0, w1_h(2, 3)), wait(0xFFFF, false)});
  Rig::frames(s);
  EXPECT_EQ(local(s, 0), 1);
  EXPECT_EQ(local(s, 1), 3);
  EXPECT_TRUE(calls().rand.empty());
}

TEST_F(Flow, CallReturnAndJumps) {
  rig.macro(2, {count(1), cmd(MAC_RETURN, 1), count(2)});
  rig.macro(3, {count(2), wait(0xFFFF, false)});
  const uint32_t s = play({cmd_h1(MAC_CALL, 0, 2, w1_h(0, 0)), count(0),
                           cmd_h1(MAC_IF_KEY, 61, 3, w1_h(0, 0)),  // key 60: not taken
                           cmd_h1(MAC_IF_KEY, 60, 77, w1_h(0, 0)), // no macro 77: nothing
                           cmd_h1(MAC_IF_VELOCITY, 100, 3, w1_h(0, 0)), count(0)});
  Rig::frames(s);
  EXPECT_EQ(local(s, 1), 1);
  EXPECT_EQ(local(s, 0), 1);
  EXPECT_EQ(local(s, 2), 1);  // jumped to macro 3 by velocity
  EXPECT_EQ(vf<uint32_t>(s, SV_MACRO_START), calls().macros[3]);
}

TEST_F(Flow, ReturnWithoutItsFlagEndsEvenAfterACall) {
  rig.macro(2, {cmd(MAC_RETURN, 0), count(1)});
  const uint32_t s = play({cmd_h1(MAC_CALL, 0, 2, w1_h(0, 0)), count(0), wait(0xFFFF, false)});
  Rig::frames(s);
  EXPECT_FALSE(running(s));
  EXPECT_EQ(calls().freed, std::vector<uint32_t>{s});
  EXPECT_EQ(local(s, 0), 0);
}

TEST_F(Flow, CallToAMissingMacroEnds) {
  const uint32_t s = play({cmd_h1(MAC_CALL, 0, 9, w1_h(0, 0)), count(0)});
  Rig::frames(s);
  EXPECT_FALSE(running(s));
}

TEST_F(Flow, IfRandomAndCompareJumps) {
  calls().rand = {0x1FF, 0x100};
  const uint32_t s = play({cmd_h1(MAC_IF_RANDOM, 0x80, 1, w1_h(2, 0)),  // 0xFF >= 0x80: to step 2 of macro 1
                           count(0), count(1), cmd_h1(MAC_IF_RANDOM, 1, 1, w1_h(6, 0)),  // 0x00: not taken
                           cmd(MAC_VAR_SET, 0, 8, 0, w1_h(5, 0)),
                           cmd(MAC_IF_EQUAL, 0, 8, 0, w1_b(4, 1) | 9u << 16),  // 5 = 0 negated: to step 9
                           count(2), count(2), count(2), cmd(MAC_IF_LESS, 0, 4, 0, w1_b(8) | 11u << 16),
                           count(2), count(3), wait(0xFFFF, false)});
  Rig::frames(s);
  EXPECT_EQ(local(s, 0), 0);
  EXPECT_EQ(local(s, 1), 1);
  EXPECT_EQ(local(s, 2), 0);  // 0 < 5: to step 11
  EXPECT_EQ(local(s, 3), 1);
}

TEST_F(Flow, KeyOffHandlerTakesOver) {
  rig.macro(2, {count(1), wait(0xFFFF, false)});
  const uint32_t s = play({cmd_h1(MAC_KEY_OFF_HANDLER, 0, 2, w1_h(0, 0)), wait(0xFFFF, false)});
  Rig::frames(s, 2);
  EXPECT_EQ(local(s, 1), 0);
  vset<uint32_t>(s, SV_FLAGS, flags(s) | SVF_KEYOFF);
  Rig::frames(s);
  EXPECT_EQ(local(s, 1), 1);
  EXPECT_EQ(vf<uint32_t>(s, SV_KEYOFF_START), 0u);
  // A cleared handler does nothing.
  rig.macro(3, {cmd_h1(MAC_KEY_OFF_HANDLER, 0, 2, w1_h(0, 0)), cmd(MAC_CLEAR_KEY_OFF_HANDLER), wait(0xFFFF, false)});
  const uint32_t s2 = uint32_t(rig.start(3)) & 0xFF;
  Rig::frames(s2);
  vset<uint32_t>(s2, SV_FLAGS, flags(s2) | SVF_KEYOFF);
  Rig::frames(s2, 2);
  EXPECT_EQ(local(s2, 1), 0);
}

TEST_F(Flow, ChildVoicesJoinTheSoundsChain) {
  rig.macro(2, {wait(0xFFFF, false)});
  const uint32_t s = play({cmd_h1(MAC_PLAY_MACRO, uint8_t(-5), 2, w1_b(0, 0, 70, 2)),
                           cmd_h1(MAC_PLAY_MACRO, 3, 2, w1_b(0, 0, 70, 2)), wait(0xFFFF, false)});
  Rig::frames(s);
  const uint32_t parent = vf<uint32_t>(s, SV_ID);
  const uint32_t first = 2u << 16 | 55u << 8 | 1, second = 2u << 16 | 63u << 8 | 2;
  EXPECT_EQ(vf<uint32_t>(1, SV_ID), first);
  EXPECT_EQ(vf<uint32_t>(2, SV_ID), second);
  EXPECT_EQ(vf<uint8_t>(1, SV_PRIORITY), 70);
  // parent -> second -> first
  EXPECT_EQ(vf<uint32_t>(s, SV_NEXT), second);
  EXPECT_EQ(vf<uint32_t>(2, SV_PREV), parent);
  EXPECT_EQ(vf<uint32_t>(2, SV_NEXT), first);
  EXPECT_EQ(vf<uint32_t>(1, SV_PREV), second);
  EXPECT_EQ(vf<uint8_t>(s, SV_BLOCKED), 0);
  EXPECT_EQ(vf<uint16_t>(1, SV_SOUND_ID), 1);
  EXPECT_EQ(vf<uint8_t>(1, SV_STAGED_CHANNEL), 3);
  EXPECT_TRUE(calls().clones.empty());  // music voices share the channel's controllers
}

TEST_F(Flow, KeyOffReachesTheVoicesOfTheNamedMacroAndKey) {
  rig.macro(2, {wait(0xFFFF, false)});
  rig.macro(1, {cmd_h1(MAC_SEND_KEY_OFF, 2, 2), wait(0xFFFF, false)});
  ASSERT_EQ(rig.start(2, 62) & 0xFF, 0);
  ASSERT_EQ(rig.start(2, 63) & 0xFF, 1);
  ASSERT_EQ(rig.start(1, 60) & 0xFF, 2);
  Rig::frames(2);
  EXPECT_TRUE(flags(0) & SVF_KEYOFF);
  EXPECT_FALSE(flags(1) & SVF_KEYOFF);
}

}  // namespace
