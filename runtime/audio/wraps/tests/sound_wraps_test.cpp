// The sound system's waits in fiber mode: each wrap yields until the audio
// daemon (here a guest thread woken by AI buffer ends, as the real one is)
// has done its part, where the routines themselves would spin for ever under
// the tick token; in wall-clock mode the wraps only call the routines.
#include <gtest/gtest.h>

#include <string>

#include "game_console.h"
#include "osevent.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_vtime.h"
#include "pc_loader_hostsyms.h"
#include "pc_loader_fnptr.h"
#include "pc_run_state.h"
#include "pc_sound_links.h"
#include "sound_stubs.h"
#include "sptask.h"

namespace {

using gametest::Console;

constexpr uint32_t kQueue = 0x80121000u, kArray = 0x80121100u, kRecv = 0x80121200u;
constexpr uint32_t kAiBuffer = 0x80200000u, kAiBytes = 3200;
constexpr uint32_t kIdleCell = 0x80121300u;
constexpr uint32_t kFrameRunnerWord = 0x40005000u;  // the hook's guest address in the table

struct RunnerCall {
  int calls = 0;
  uint32_t mixer_update = 0, frames_left = 0;
  int16_t left_at_call = -1;
};
RunnerCall g_runner;

}  // namespace

extern "C" __attribute__((used, noinline)) void sound_test_frame_runner(uint32_t mixer_update, uint32_t frames_left) {
  ++g_runner.calls;
  g_runner.mixer_update = mixer_update;
  g_runner.frames_left = frames_left;
  g_runner.left_at_call = *guest_ptr<int16_t>(PC_SND_VOICE_SLOTS_LEFT);
}

namespace {

uint32_t host_word(void (*fn)(uint32_t, uint32_t)) { return uint32_t(uintptr_t(fn)); }
int16_t slots_left() { return *guest_ptr<int16_t>(PC_SND_VOICE_SLOTS_LEFT); }

class SoundWraps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pc_guestmem_init(), 0);
    pc_fnptr_table_reset();
    const PcHostSymbols host = pc_loader_host_symbols();
    pc_fnptr_join(kFrameRunnerWord, "sound_test_frame_runner", host);
    pc_fnptr_table_sort();
    g_runner = {};
    sound_stub_log() = {};
    pc_hle_guest_store32(OS_VI_CLOCK_CELL, 48681812u);
  }

  // The audio daemon's stand-in: on every AI buffer end, `step` runs and the
  // next buffer is handed over. Started by the test body before it waits.
  static void start_daemon(void (*step)()) {
    osCreateMesgQueue(kQueue, kArray, 4);
    osSetEventMesg(OS_EVENT_AI, kQueue, 1);
    osAiSetFrequency(32000);
    osAiSetNextBuffer(kAiBuffer, kAiBytes);
    Console::start_thread(1, [step] {
      for (;;) {
        osRecvMesg(kQueue, kRecv, PC_OS_MESG_BLOCK);
        step();
        osAiSetNextBuffer(kAiBuffer, kAiBytes);
      }
    }, 20);
  }
};

// One AI buffer of 3200 bytes at 32006 Hz plays for 23433 ticks.
constexpr uint64_t kBufferTicks = 23433;

TEST_F(SoundWraps, FrameDoneYieldsUntilTheDaemonHasProducedEveryBuffer) {
  Console console;
  *guest_ptr<uint16_t>(PC_SND_AI_BUFFER_COUNT) = 3;
  guest_ptr<uint32_t>(PC_SND_HW_HOOKS)[PC_SND_HOOK_FRAME_RUNNER] = host_word(sound_test_frame_runner);
  uint64_t started = 0, ended = 0;
  console.run([&] {
    start_daemon([] { *guest_ptr<int16_t>(PC_SND_VOICE_SLOTS_LEFT) -= 1; });
    started = pc_hle_virtual_tick();
    hwFrameDone();
    ended = pc_hle_virtual_tick();
  });
  EXPECT_EQ(slots_left(), 0);
  EXPECT_GE(ended - started, 3 * kBufferTicks);
  EXPECT_LT(ended - started, 4 * kBufferTicks);
  EXPECT_EQ(sound_stub_log().frame_done, 0) << "the wrap does the routine's work itself";
  ASSERT_EQ(g_runner.calls, 1);
  EXPECT_EQ(g_runner.mixer_update, uint32_t(uintptr_t(hwMixerUpdate)));
  EXPECT_EQ(g_runner.frames_left, PC_SND_VOICE_SLOTS_LEFT);
  EXPECT_EQ(g_runner.left_at_call, 0);
}

TEST_F(SoundWraps, FrameDoneWithoutBuffersDoesNotWaitAndSkipsAnEmptyOrUnknownHook) {
  struct Case {
    uint32_t hook;
    int runner_calls;
    bool refused_line;
  } const cases[] = {
      {0, 0, false},
      {0x10001234u, 0, true},  // not a known function: never called
      {host_word(sound_test_frame_runner), 1, false},
  };
  Console console;
  *guest_ptr<uint16_t>(PC_SND_AI_BUFFER_COUNT) = 0;
  console.run([&] {
    for (const Case& c : cases) {
      g_runner = {};
      guest_ptr<uint32_t>(PC_SND_HW_HOOKS)[PC_SND_HOOK_FRAME_RUNNER] = c.hook;
      testing::internal::CaptureStderr();
      const uint64_t started = pc_hle_virtual_tick();
      hwFrameDone();
      EXPECT_EQ(pc_hle_virtual_tick(), started) << std::hex << c.hook;
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(g_runner.calls, c.runner_calls) << std::hex << c.hook;
      EXPECT_EQ(err.find("sound frame runner hook") != std::string::npos, c.refused_line) << err;
    }
  });
  EXPECT_EQ(sound_stub_log().frame_done, 0);
}

TEST_F(SoundWraps, FreeVoiceTableWaitsForTheSampleDmaInFlight) {
  Console console;
  *guest_ptr<uint8_t>(PC_SND_RSP_BUSY) = 1;
  uint64_t started = 0, ended = 0;
  console.run([&] {
    start_daemon([] { *guest_ptr<uint8_t>(PC_SND_RSP_BUSY) = 0; });
    started = pc_hle_virtual_tick();
    hwFreeVoiceTable();
    ended = pc_hle_virtual_tick();
  });
  EXPECT_EQ(sound_stub_log().free_voice_table, 1);
  EXPECT_EQ(sound_stub_log().busy_at_free, 0);
  EXPECT_GE(ended - started, kBufferTicks);
  EXPECT_LT(ended - started, 2 * kBufferTicks);
}

TEST_F(SoundWraps, FreeVoiceTableWhenIdleCallsTheRoutineAtOnce) {
  Console console;
  *guest_ptr<uint8_t>(PC_SND_RSP_BUSY) = 0;
  uint64_t started = 0, ended = 0;
  console.run([&] {
    started = pc_hle_virtual_tick();
    hwFreeVoiceTable();
    ended = pc_hle_virtual_tick();
  });
  EXPECT_EQ(ended, started);
  EXPECT_EQ(sound_stub_log().free_voice_table, 1);
}

// A caller polling the idle query gets the daemon's turn between its polls:
// without the yield the loop would never see the answer change (capped here
// so that such a fault fails instead of hanging).
TEST_F(SoundWraps, IdleQueryPolledInALoopLetsTheDaemonRun) {
  Console console;
  sound_stub_log().idle_cell = kIdleCell;
  *guest_ptr<uint8_t>(kIdleCell) = 0;
  int polls = 0;
  uint64_t started = 0, ended = 0;
  console.run([&] {
    start_daemon([] { *guest_ptr<uint8_t>(kIdleCell) = 1; });
    started = pc_hle_virtual_tick();
    while (!sndIsIdle() && polls < 10000) ++polls;
    ended = pc_hle_virtual_tick();
  });
  EXPECT_GE(polls, 1);
  EXPECT_LT(polls, 10000) << "the daemon never ran between polls";
  EXPECT_EQ(sound_stub_log().is_idle, polls + 1);
  EXPECT_GE(ended - started, kBufferTicks);
  EXPECT_LT(ended - started, 2 * kBufferTicks);
}

TEST_F(SoundWraps, IdleQueryWhenIdleAnswersWithoutYielding) {
  Console console;
  int32_t idle = 0;
  uint64_t started = 0, ended = 0;
  console.run([&] {
    started = pc_hle_virtual_tick();
    idle = sndIsIdle();
    ended = pc_hle_virtual_tick();
  });
  EXPECT_EQ(idle, 1);
  EXPECT_EQ(ended, started);
}

// Wall-clock mode: nothing to wait for under a token, so each wrap is the
// routine itself (the frame-done routine included, and no hook call).
TEST_F(SoundWraps, WallClockModeOnlyCallsTheRoutines) {
  g_virtual_mode = 0;
  *guest_ptr<uint16_t>(PC_SND_AI_BUFFER_COUNT) = 3;
  *guest_ptr<uint8_t>(PC_SND_RSP_BUSY) = 1;
  guest_ptr<uint32_t>(PC_SND_HW_HOOKS)[PC_SND_HOOK_FRAME_RUNNER] = host_word(sound_test_frame_runner);
  sound_stub_log().idle_cell = kIdleCell;
  *guest_ptr<uint8_t>(kIdleCell) = 0;
  hwFrameDone();
  hwFreeVoiceTable();
  EXPECT_EQ(sndIsIdle(), 0);
  EXPECT_EQ(sound_stub_log().frame_done, 1);
  EXPECT_EQ(sound_stub_log().free_voice_table, 1);
  EXPECT_EQ(sound_stub_log().busy_at_free, 1);
  EXPECT_EQ(sound_stub_log().is_idle, 1);
  EXPECT_EQ(g_runner.calls, 0);
  EXPECT_EQ(slots_left(), 0);
}

}  // namespace
