// Event advance and real-time pacing.
#include <gtest/gtest.h>

#include "pc_hle_advance.h"
#include "pc_hle_advance_pacing.h"
#include "pc_pi_dma.h"
#include "plat_time.h"
#include "support/device_fixture.h"

using devtest::DeviceConsole;

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kSec = 1000 * kMs;
constexpr uint64_t kTpf = PC_DEFAULT_TICKS_PER_FIELD;

}  // namespace

// One pacing state through a sequence of fields, speeds and clock readings.
TEST(PcHleAdvancePacing, DecisionSequence) {
  // The steps share one state, so their order matters: each rebase sets the base that the
  // following rows are measured from.
  struct Step {
    const char* what;
    uint64_t field;
    int speed;
    int64_t now;
    PcPaceAction action;
    int64_t due_or_base;  // WAIT: the due time; REBASE: the new base
  } steps[] = {
      {"field 600 is due 10 s after the base", 600, 1, 9900 * kMs, PC_PACE_WAIT, 10 * kSec},
      {"same field again", 600, 1, 9950 * kMs, PC_PACE_NONE, 0},
      {"a little late: catch up without waiting", 606, 1, 10300 * kMs, PC_PACE_NONE, 0},
      {"300 ms late: rebase instead of a burst", 612, 1, 10500 * kMs, PC_PACE_REBASE, 10500 * kMs - 10200 * kMs},
      {"more than 500 ms early: rebase, no long sleep", 700, 1, 10600 * kMs, PC_PACE_REBASE,
       10600 * kMs - 700 * kSec / 60},
      {"a speed change rebases at once", 760, 2, 11000 * kMs, PC_PACE_REBASE, 11000 * kMs - 760 * kSec / 120},
      {"speed 2 halves the field period", 820, 2, 11000 * kMs, PC_PACE_WAIT, 11000 * kMs + 500 * kMs},
      {"the count went back (state load)", 100, 2, 12000 * kMs, PC_PACE_REBASE, 12000 * kMs - 100 * kSec / 120},
      {"speed 0 switches pacing off", 200, 0, 12000 * kMs, PC_PACE_NONE, 0},
      {"and never waits", 900, 0, 12000 * kMs, PC_PACE_NONE, 0},
  };
  PcPaceState st{0, 1, 0};
  for (const auto& s : steps) {
    const PcPaceDecision d = pc_pace_decide(&st, s.field, s.speed, s.now);
    EXPECT_EQ(d.action, s.action) << s.what;
    if (s.action == PC_PACE_WAIT) {
      EXPECT_EQ(d.due_ns, s.due_or_base) << s.what;
    } else if (s.action == PC_PACE_REBASE) {
      EXPECT_EQ(st.base_ns, s.due_or_base) << s.what;
    }
  }
}

TEST(PcHleAdvancePacing, WaitReachesTheDeadlineAndStopsWithTheRun) {
  g_run = 1;
  const int64_t due = static_cast<int64_t>(plat_time_monotonic_ns()) + 5 * kMs;
  pc_pace_wait_until(due);
  EXPECT_GE(static_cast<int64_t>(plat_time_monotonic_ns()), due);
  // With the run stopped, a deadline ten seconds away must not hold the caller; returning within
  // one second is enough to pass.
  g_run = 0;
  const uint64_t t0 = plat_time_monotonic_ns();
  pc_pace_wait_until(static_cast<int64_t>(t0) + 10 * kSec);
  EXPECT_LT(plat_time_monotonic_ns() - t0, static_cast<uint64_t>(kSec));
}

TEST(PcHleAdvance, JumpsToTheNextDueEventAndServesIt) {
  DeviceConsole c(true);
  const uint32_t vi = c.queue(1, 8), pi = c.queue(2, 8);
  c.video_mode(1, vi, 0x11);
  c.set_event(PC_OS_EVENT_PI, pi, 0x88);
  pc_hle_guest_store32(PC_REG_PI_DRAM_ADDR, 0x00100000u);
  pc_hle_guest_store32(PC_REG_PI_CART_ADDR, 0x10000000u);
  // The length register holds the byte count minus one, so 127 asks for 128 bytes.
  pc_hle_guest_store32(PC_REG_PI_WR_LEN, 127);
  service_pi_dma_locked();

  // Each call moves the clock to the nearest event and serves it: first the transfer at tick 23,
  // then the field at kTpf. Draining each queue after its own step shows that the message went to
  // the right one.
  EXPECT_EQ(pc_virtual_advance_next_event(), 1);
  EXPECT_EQ(pc_hle_virtual_tick(), 23u) << "the DMA completion comes first";
  EXPECT_EQ(c.drain(pi).size(), 1u);
  EXPECT_EQ(pc_virtual_advance_next_event(), 1);
  EXPECT_EQ(pc_hle_virtual_tick(), kTpf);
  EXPECT_EQ(c.drain(vi).size(), 1u);
  EXPECT_EQ(g_svc_forced_fields, 2u);
}

TEST(PcHleAdvance, StopsAtTheTarget) {
  DeviceConsole c(true);
  c.video_mode(1, c.queue(1, 8), 1);
  g_target_vi_fields = 3;
  int steps = 0;
  while (pc_virtual_advance_next_event()) ++steps;
  // Three calls are made: the first two return 1 and are counted, the third serves field 3 and
  // returns 0, which ends the loop uncounted.
  EXPECT_EQ(steps, 2) << "the third field's step reports the end";
  EXPECT_EQ(g_vi_ticks.load(), 3u);
  EXPECT_EQ(pc_virtual_target_reached(), 1);
  EXPECT_EQ(pc_virtual_advance_next_event(), 0);
  EXPECT_EQ(g_vi_ticks.load(), 3u) << "no field past the target";
  // With no target set, a stopped run alone must also be reported as the end.
  g_target_vi_fields = 0;
  g_run = 0;
  EXPECT_EQ(pc_virtual_target_reached(), 1);
  EXPECT_EQ(pc_virtual_advance_next_event(), 0);
}

TEST(PcHleAdvance, ServiceIfDueRunsAtMostEightPasses) {
  DeviceConsole c(true);
  c.video_mode(1, c.queue(1, 16), 1);
  // Twenty fields are overdue here, more than one call may serve, so the limit of eight is what
  // ends it.
  DeviceConsole::at_tick(20 * kTpf);
  pc_virtual_service_if_due();
  EXPECT_EQ(g_svc_passes, 8u);
  EXPECT_EQ(g_vi_ticks.load(), 8u) << "one field per pass";
  // One tick before the first field is the latest moment at which nothing is due. The pass count
  // stood at 8, so the state is reset before it is checked for 0.
  pc_hle_virtual_tick_set(kTpf - 1);
  svc_reset_state(kTpf);
  pc_virtual_service_if_due();
  EXPECT_EQ(g_svc_passes, 0u) << "nothing due before the first field";
}
