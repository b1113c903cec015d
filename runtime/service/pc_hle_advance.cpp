// Advancing virtual time to the next device event.
#include "pc_hle_advance.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "pc_gfx_tessel.h"
#include "pc_hle_advance_pacing.h"
#include "pc_hle_svc.h"
#include "pc_hle_vtime.h"
#include "pc_run_state.h"
#include "pc_upward_links.h"
#include "plat_time.h"
#include "pc_switches.h"

namespace {

constexpr int kMaxPassesInARow = 8;
// Starts at -1, which no field count equals, so the first interactive poll in fiber mode happens
// even at count 0.
int64_t s_last_poll_vi = -1;

// A g_target_vi_fields of 0 means no target, so the field count alone then ends nothing.
bool target_set_and_reached() {
  return g_target_vi_fields && g_vi_ticks.load(std::memory_order_relaxed) >= g_target_vi_fields;
}

// At the target: wakes the thread-mode driver loop and returns true.
bool stop_at_target() {
  if (!target_set_and_reached()) return false;
  if (!g_fiber_mode) pc_run_wake_driver_loop();
  return true;
}

// Waits while the front end is paused. Returns 0 to stop, 1 to go on
// without advancing (a state request waits to be served), -1 to advance.
int wait_out_pause() {
  const uint64_t t0 = plat_time_monotonic_ns();
  while (pc_interactive_paused && pc_interactive_paused() && g_run) {
    if (g_fiber_mode && pc_interactive_poll &&
        pc_interactive_poll(g_vi_ticks.load(std::memory_order_relaxed), pc_gfx_submitted_count()))
      g_run = 0;
    // A state request ends the wait although the pause still holds; the caller then returns 1
    // before any time is added.
    if (svc_state_request_pending()) break;
    plat_sleep_us(2000);
  }
  // Pacing must not try to catch up the paused time.
  const int64_t paused = static_cast<int64_t>(plat_time_monotonic_ns() - t0);
  // Moves the pacing base later by the paused time, carrying whole seconds out of the nanoseconds.
  // With nsec 900000000 and a pause of 2.3 s, ns is 1200000000, so sec grows by 2 + 1 and nsec
  // becomes 200000000.
  const int64_t ns = g_boot_wall0.nsec + paused % 1000000000;
  g_boot_wall0.sec += paused / 1000000000 + ns / 1000000000;
  g_boot_wall0.nsec = ns % 1000000000;
  if (!g_run) return 0;
  if (svc_state_request_pending()) return 1;
  return -1;
}

long thread_tag() { return static_cast<long>(std::hash<std::thread::id>{}(std::this_thread::get_id()) & 0x7FFFFFFF); }

}  // namespace

int pc_virtual_target_reached() { return !g_run || target_set_and_reached(); }

int pc_virtual_advance_next_event() {
  if (!g_run || !g_virtual_mode) return 0;
  if (pc_spdma_flush_charge) pc_spdma_flush_charge();
  pc_hle_cpucharge_flush();

  bool skip_target_check = false;
  if (g_interactive_on) {
    const int paused = wait_out_pause();
    if (paused >= 0) return paused;
    if (!g_fiber_mode) {
      if (stop_at_target()) return 0;
      skip_target_check = true;
    } else {
      // In fiber mode this step does the front end's polling itself, once per new field count;
      // several events inside one field share that poll.
      const int64_t vi = g_vi_ticks.load(std::memory_order_relaxed);
      if (vi == s_last_poll_vi) {
        if (stop_at_target()) return 0;
        skip_target_check = true;
      } else {
        s_last_poll_vi = vi;
        if (pc_interactive_poll && pc_interactive_poll(static_cast<uint64_t>(vi), pc_gfx_submitted_count())) {
          std::fprintf(stderr, "[pc-interactive] quit requested at vi=%u (fiber driver)\n",
                       static_cast<unsigned>(vi));
          g_run = 0;
          return 0;
        }
      }
    }
  }
  if (!skip_target_check && stop_at_target()) return 0;
  {
    // The lock covers the jump and the pass together, and this scope ends before pacing so that
    // the lock is not held through a real-time sleep.
    PcSvcLock lock;
    const uint64_t next = svc_compute_next_event();
    const uint64_t tick = pc_hle_virtual_tick();
    // Time only moves forward: tick 1000 with next 1500 adds 500, while next 900 adds nothing and
    // the pass still runs.
    if (tick < next) pc_hle_virtual_tick_add(next - tick);
    poller_service_pass();
    ++g_svc_forced_fields;
  }
  if (g_realtime_pace && g_run) pc_pace_field();
  // Checked again because the pass may have raised the field count to the target.
  if (stop_at_target()) return 0;
  return g_run ? 1 : 0;
}

void pc_virtual_service_if_due() {
  static const bool debug = pc_switch_on(PcSwitch::QAVO_SVC_DEBUG);
  PcSvcLock lock;
  if (debug)
    std::fprintf(stderr, "[svc-dbg] service_if_due enter tid=%ld due=%d tick=%llu\n", thread_tag(), pc_virtual_service_due(),
                 static_cast<unsigned long long>(pc_hle_virtual_tick()));
  if (g_virtual_mode) {
    // The tick is compared afresh before each pass, and the cap bounds the loop even if the passes
    // never move g_next_pass_tick beyond the current tick.
    for (int i = 0; i < kMaxPassesInARow; ++i) {
      if (pc_hle_virtual_tick() < g_next_pass_tick) break;
      poller_service_pass();
    }
  }
  if (debug) std::fprintf(stderr, "[svc-dbg] service_if_due exit tid=%ld passes_total=%u\n", thread_tag(), g_svc_passes);
}
