/*
 * Runs the background loop that keeps the emulated devices moving, picked on entry by
 * g_virtual_mode. In wall-clock mode it makes a service pass and sleeps 200 microseconds, until
 * g_run clears. In virtual mode it samples progress every 50 ms and, when nothing has moved for
 * over 250 ms, forces a field and services it under the token lock.
 */
#include "pc_device_poller.h"

#include <cstdio>

#include "pc_hle_advance.h"
#include "pc_hle_svc.h"
#include "pc_hle_thread.h"
#include "pc_hle_token.h"
#include "pc_hle_vtime.h"
#include "pc_run_state.h"
#include "plat_time.h"

namespace {

constexpr uint64_t kWallPassPeriodUs = 200;
constexpr uint64_t kWatchPeriodUs = 50000;
constexpr uint64_t kStagnantNs = 250000000;

void wall_clock_loop() {
  while (g_run) {
    poller_service_pass();
    plat_sleep_us(kWallPassPeriodUs);
  }
  if (std::FILE* rom = g_poll_rom) {
    g_poll_rom = nullptr;
    std::fclose(rom);
  }
}

struct Progress {
  uint64_t grants, tick;
  uint32_t vi;
  // A change in one counter is enough to count as progress.
  bool operator!=(const Progress& o) const { return grants != o.grants || tick != o.tick || vi != o.vi; }
};

Progress progress_now() {
  return {pc_hle_token_grants(), pc_hle_virtual_tick(), g_vi_ticks.load(std::memory_order_relaxed)};
}

void force_field(uint64_t frozen_ns, unsigned episode) {
  // Logs episodes 1 to 20, then 100, 200 and so on, which keeps a long freeze from flooding
  // stderr.
  if (episode <= 20 || episode % 100 == 0) {
    int pri = -1, seq = -1, state = -1, grants = -1, pickable = 0, reserved = 0;
    uint64_t field = 0;
    pc_hle_token_driver_snapshot(&pri, &seq, &state, &grants, &pickable, &field, &reserved);
    std::fprintf(stderr, "[tick-watchdog] STAGNANT #%u frozen=%ldms vi=%u tick=%llu owner(pri=%d seq=%d state=%d pickable=%d)\n",
                 episode, static_cast<long>(frozen_ns / 1000000), g_vi_ticks.load(),
                 static_cast<unsigned long long>(pc_hle_virtual_tick()), pri, seq, state, pickable);
  }
  // Token lock first, then (inside the service call) the service lock.
  pc_hle_token_lock();
  pc_hle_virtual_force_field();
  pc_hle_token_unlock();
  ++g_svc_stagnation_fields;
  pc_hle_token_lock();
  // The driver flag is up for this one service call and drops before the token lock is released.
  pc_virtual_set_service_from_driver(1);
  pc_virtual_service_if_due();
  pc_virtual_set_service_from_driver(0);
  pc_hle_token_unlock();
}

void stagnation_watch() {
  Progress last = progress_now();
  uint64_t last_change = plat_time_monotonic_ns();
  unsigned episodes = 0;
  while (g_run) {
    plat_sleep_us(kWatchPeriodUs);
    if (!g_run) break;
    // Past a nonzero field target no field is forced, however long progress stands still.
    if (g_target_vi_fields && g_vi_ticks.load(std::memory_order_relaxed) >= g_target_vi_fields) {
      if (!g_fiber_mode) pc_run_wake_driver_loop();
      continue;
    }
    const Progress now = progress_now();
    const uint64_t wall = plat_time_monotonic_ns();
    if (now != last) {
      last = now;
      last_change = wall;
      continue;
    }
    if (wall - last_change > kStagnantNs && pc_hle_threads_created() > 0) {
      force_field(wall - last_change, ++episodes);
      // The forced field can move the counters itself, so sample and clock restart here and the
      // next episode needs another 250 ms without change.
      last = progress_now();
      last_change = plat_time_monotonic_ns();
    }
  }
}

}  // namespace

void device_poller() {
  if (g_virtual_mode)
    stagnation_watch();
  else
    wall_clock_loop();
}

void device_poller_thread_entry(void*) { device_poller(); }
