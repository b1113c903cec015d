// The event advance with the interactive front end: one poll per field, a
// quit request ends the run, a pause holds the clock and moves the pacing
// base by the time paused. The front end is stood in for by this file.
#include <gtest/gtest.h>

#include "pc_hle_advance.h"
#include "support/device_fixture.h"

using devtest::DeviceConsole;

namespace {
int g_polls;
uint64_t g_quit_at = ~0ull;
int g_paused_calls;  // paused() answers true this many more times
}  // namespace

extern "C" int pc_interactive_poll(uint64_t vi, uint32_t) {
  ++g_polls;
  return vi >= g_quit_at;
}
extern "C" bool pc_interactive_paused(void) { return g_paused_calls > 0 && g_paused_calls--; }
extern "C" int32_t pc_interactive_speed(void) { return 1; }

TEST(PcHleAdvanceInteractive, OnePollPerFieldAndQuit) {
  DeviceConsole c(true);
  c.video_mode(1, c.queue(1, 64), 1);
  g_interactive_on = 1;
  g_quit_at = 3;
  testing::internal::CaptureStderr();
  int steps = 0;
  while (pc_virtual_advance_next_event()) ++steps;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_vi_ticks.load(), 3u);
  EXPECT_EQ(g_polls, 4) << "fields 0, 1, 2 and 3";
  EXPECT_EQ(g_run.load(), 0);
  EXPECT_NE(err.find("[pc-interactive] quit requested at vi=3 (fiber driver)"), std::string::npos) << err;
}

TEST(PcHleAdvanceInteractive, PauseHoldsTheClockAndShiftsThePacingBase) {
  DeviceConsole c(true);
  g_interactive_on = 1;
  g_boot_wall0 = PlatTime{100, 0};
  g_paused_calls = 3;
  const uint64_t tick = pc_hle_virtual_tick();
  EXPECT_EQ(pc_virtual_advance_next_event(), 1);
  EXPECT_GT(g_boot_wall0.sec * 1000000000 + g_boot_wall0.nsec, 100 * 1000000000ll + 4000000)
      << "three 2 ms waits at least";
  EXPECT_GT(pc_hle_virtual_tick(), tick) << "after the pause the advance goes on";
  EXPECT_EQ(g_polls, 3 + 1) << "polled while paused, then once for the field";
}
