// Holding video fields to real time. Field F is due F/(60 x speed) seconds
// after a base; a base that lies too far off is rebuilt instead of caught up.
#include "pc_hle_advance_pacing.h"

#include "pc_hle_advance.h"
#include "pc_hle_svc.h"
#include "pc_run_state.h"
#include "pc_upward_links.h"
#include "plat_time.h"

namespace {

constexpr int64_t kNsPerSec = 1000000000;
constexpr int64_t kLateLimitNs = 250000000;   // further behind: rebase, no burst of fields
constexpr int64_t kEarlyLimitNs = 500000000;  // further ahead: rebase, no long sleep
constexpr int64_t kSleepMarginNs = 500000;    // sleep to this much before the due time
constexpr int64_t kSleepMinNs = 600000;       // below this, only spin

int64_t field_offset_ns(uint64_t field, int speed) {
  return static_cast<int64_t>(field * static_cast<uint64_t>(kNsPerSec) / (60u * static_cast<uint64_t>(speed)));
}

int64_t to_ns(PlatTime t) { return t.sec * kNsPerSec + t.nsec; }
PlatTime from_ns(int64_t ns) { return PlatTime{ns / kNsPerSec, ns % kNsPerSec}; }

PcPaceState g_pace{0, 1, 0};

}  // namespace

PcPaceDecision pc_pace_decide(PcPaceState* st, uint64_t field, int speed, int64_t now_ns) {
  const auto rebase = [&] {
    st->base_ns = now_ns - field_offset_ns(field, speed);
    return PcPaceDecision{PC_PACE_REBASE, 0};
  };
  if (speed != st->last_mult) {
    st->last_mult = speed;
    st->last_paced = field;
    if (speed > 0) return rebase();
    return {PC_PACE_NONE, 0};
  }
  if (speed <= 0) return {PC_PACE_NONE, 0};
  if (field < st->last_paced) {  // the count went back, as after a state load
    st->last_paced = field;
    return rebase();
  }
  if (field == st->last_paced) return {PC_PACE_NONE, 0};
  st->last_paced = field;
  const int64_t due = st->base_ns + field_offset_ns(field, speed);
  const int64_t early = due - now_ns;
  if (early < -kLateLimitNs || early > kEarlyLimitNs) return rebase();
  if (early > 0) return {PC_PACE_WAIT, due};
  return {PC_PACE_NONE, 0};
}

void pc_pace_wait_until(int64_t due_ns) {
  for (;;) {
    const int64_t left = due_ns - static_cast<int64_t>(plat_time_monotonic_ns());
    if (left < 1 || !g_run) return;
    if (left > kSleepMinNs)
      plat_sleep_until_ns(static_cast<uint64_t>(due_ns - kSleepMarginNs));
    else
      plat_cpu_pause();
  }
}

void pc_pace_field() {
  const int speed = (g_interactive_on && pc_interactive_speed) ? pc_interactive_speed() : 1;
  g_pace.base_ns = to_ns(g_boot_wall0);
  const PcPaceDecision d =
      pc_pace_decide(&g_pace, g_vi_ticks.load(std::memory_order_relaxed), speed,
                     static_cast<int64_t>(plat_time_monotonic_ns()));
  if (d.action == PC_PACE_REBASE) g_boot_wall0 = from_ns(g_pace.base_ns);
  if (d.action == PC_PACE_WAIT) pc_pace_wait_until(d.due_ns);
}
