// The shutdown sequence and its closing line.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>

#include "boot_run.h"
#include "pc_hle_svc.h"
#include "pc_hle_vtime.h"
#include "pc_run_state.h"
#include "plat_time.h"

// Shutdown ends the run and prints the closing line with the counters of the
// run and its speed against real time (150 fields in 2.5 s is real time).
TEST(BootShutdown, EndsTheRunAndPrintsTheClosingLine) {
  g_pi_dma = 11;
  g_sp_tasks = 15;
  g_vi_ticks = 150;
  g_svc_forced_fields = 3;
  g_svc_stagnation_fields = 2;
  g_svc_passes = 151;
  PlatTime now = plat_time_monotonic();
  now.sec -= 2;
  now.nsec -= 500000000;
  if (now.nsec < 0) {
    now.nsec += 1000000000;
    now.sec -= 1;
  }
  g_boot_wall0 = now;
  g_run = 1;

  testing::internal::CaptureStdout();
  boot_shutdown();
  const std::string out = testing::internal::GetCapturedStdout();
  // The wall time goes on while shutdown runs: allow it a few hundredths of
  // a second on a busy machine.
  const std::string want = "\\[boot\\] DONE threads\\(created=0 started=0\\) pi_dma=11 sp_tasks=15 gfx_submits=0 "
                           "vi_ticks=150 tick=" +
                           std::to_string(pc_hle_virtual_tick()) +
                           " forced=3 stagnant=2 passes=151 wall=2\\.5[0-9]s \\(1\\.0x realtime\\)\n";
  EXPECT_TRUE(std::regex_match(out, std::regex(want))) << out;
  EXPECT_EQ(g_run.load(), 0);
}
