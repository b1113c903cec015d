// The run forms' status lines, the driver loop's stop rules, the device
// poller's stall watchdog and its co-operative stop.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "boot_run_forms.h"
#include "pc_hle_thread.h"
#include "plat_time.h"
#include "support/device_fixture.h"

using devtest::DeviceConsole;

namespace {

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(RunForms, StatusLinesEverySixtyFieldsNeverPastTheTarget) {
  DeviceConsole c(true);
  g_boot_wall0 = plat_time_monotonic();
  struct Step { uint32_t vi; uint64_t target; const char* want; } steps[] = {
      {59, 0, ""},
      {130, 0, "t=1s t=2s "},
      {130, 0, ""},
      {240, 200, "t=3s "},  // field 240 lies past the target of 200
      {400, 200, ""},
  };
  for (const auto& s : steps) {
    g_vi_ticks = s.vi;
    g_target_vi_fields = s.target;
    testing::internal::CaptureStdout();
    boot_check_vi_report();
    const std::string out = testing::internal::GetCapturedStdout();
    std::string seconds;
    for (size_t at = out.find("[boot] t="); at != std::string::npos; at = out.find("[boot] t=", at + 1))
      seconds += out.substr(at + 7, out.find('(', at) - at - 7) + " ";
    EXPECT_EQ(seconds, s.want) << "vi " << s.vi;
    if (!seconds.empty()) {
      EXPECT_NE(out.find("(virt,wall="), std::string::npos);
      EXPECT_NE(out.find(" vi_ticks=" + std::to_string(s.vi) + " "), std::string::npos);
    }
  }
}

TEST(RunForms, DoneLineCarriesTheCounters) {
  DeviceConsole c(true);
  g_boot_wall0 = plat_time_monotonic();
  g_vi_ticks = 600;
  g_pi_dma = 7;
  g_svc_passes = 42;
  testing::internal::CaptureStdout();
  boot_print_done_line();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("[boot] DONE threads(created=", 0), 0u) << out;
  EXPECT_NE(out.find(" pi_dma=7 "), std::string::npos);
  EXPECT_NE(out.find(" vi_ticks=600 "), std::string::npos);
  EXPECT_NE(out.find(" passes=42 wall="), std::string::npos);
  EXPECT_NE(out.find("x realtime)\n"), std::string::npos);
}

// Thread mode: another host thread delivers the fields, the driver loop
// prints and stops at the target.
TEST(RunForms, DriverLoopStopsAtTheTarget) {
  DeviceConsole c(true);
  g_fiber_mode = 0;
  g_boot_wall0 = plat_time_monotonic();
  g_target_vi_fields = 120;
  std::atomic<bool> done{false};
  std::thread fields([&] {
    while (!done) {
      if (g_vi_ticks < 200) {
        std::lock_guard<std::mutex> lock(g_prog_mu);
        ++g_vi_ticks;
        if (g_vi_ticks % 60 == 0 || g_vi_ticks >= 120) g_prog_cv.notify_all();
      }
      plat_sleep_us(200);
    }
  });
  testing::internal::CaptureStdout();
  boot_run_driver_loop(30);
  const std::string out = testing::internal::GetCapturedStdout();
  done = true;
  fields.join();
  EXPECT_GE(g_vi_ticks.load(), 120u);
  EXPECT_EQ(count_of(out, "[boot] t="), 2) << out;
}

TEST(RunForms, DriverLoopWatchdogEndsAStalledRun) {
  DeviceConsole c(true);
  g_fiber_mode = 0;
  testing::internal::CaptureStderr();
  const uint64_t t0 = plat_time_monotonic_ns();
  boot_run_driver_loop(1);
  const double s = (plat_time_monotonic_ns() - t0) * 1e-9;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[boot] WATCHDOG: no VI progress for 1s wall (vi=0 tick="), std::string::npos) << err;
  EXPECT_LT(s, 3.0);
}

TEST(RunForms, LegacyWallPrintsOneLinePerSecond) {
  DeviceConsole c(false);
  testing::internal::CaptureStdout();
  boot_run_legacy_wall(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "0 seconds ends at once";
  testing::internal::CaptureStdout();
  boot_run_legacy_wall(1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("[boot] t=1s threads(created=", 0), 0u) << out;
  EXPECT_EQ(count_of(out, "\n"), 1);
  // A run told to stop does not sit out its seconds.
  g_run = 0;
  testing::internal::CaptureStdout();
  boot_run_legacy_wall(30);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  g_run = 1;
}

// The poller serves passes until the run ends and then leaves on its own:
// the service lock is free afterwards.
TEST(RunForms, DevicePollerStopsCooperatively) {
  DeviceConsole c(false);
  ASSERT_TRUE(boot_start_device_poller());
  const uint64_t t0 = plat_time_monotonic_ns();
  while (g_svc_passes < 20 && plat_time_monotonic_ns() - t0 < 2000000000ull) plat_sleep_us(1000);
  EXPECT_GE(g_svc_passes, 20u);
  boot_stop_device_poller();
  EXPECT_EQ(g_run.load(), 0);
  const uint32_t after = g_svc_passes;
  plat_sleep_us(5000);
  EXPECT_EQ(g_svc_passes, after) << "no pass after the stop";
  ASSERT_TRUE(g_svc_mu.try_lock());
  g_svc_mu.unlock();
}

// Thread mode with the virtual clock: a clock that stands still for more than
// 250 ms gets a forced field, again every 250 ms while the stall lasts, but
// only once the game has created a thread.
TEST(RunForms, DevicePollerForcesFieldsWhileTheVirtualClockStalls) {
  DeviceConsole c(true);
  g_fiber_mode = 0;
  c.video_mode(1, c.queue(1, 64), 1);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(boot_start_device_poller());
  plat_sleep_us(400000);
  EXPECT_EQ(g_svc_stagnation_fields, 0u) << "no guest thread yet";
  osCreateThread(0x40400000u, 1, 0x40400200u, 0, 0, 10);
  const uint64_t t0 = plat_time_monotonic_ns();
  while (g_svc_stagnation_fields < 2 && plat_time_monotonic_ns() - t0 < 3000000000ull) plat_sleep_us(10000);
  boot_stop_device_poller();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_GE(g_svc_stagnation_fields, 2u);
  EXPECT_EQ(g_vi_ticks.load(), g_svc_stagnation_fields) << "each forced field is served by a pass";
  EXPECT_NE(err.find("[tick-watchdog] STAGNANT #1 frozen="), std::string::npos) << err;
  EXPECT_NE(err.find("[tick-watchdog] STAGNANT #2 frozen="), std::string::npos) << err;
}
