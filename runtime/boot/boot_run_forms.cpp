/*
 * Runs the game in one of three forms and reports progress on standard output. The fiber form
 * hands this thread to the scheduler, the driver loop watches the field counter while other
 * threads advance it, and the legacy form counts wall seconds. The first two print through
 * report_due, each with its own cursor, so a line depends on fields delivered and not on wall
 * time. The driver and legacy loops end early when g_run is cleared, and stopping the device
 * poller clears it too.
 */
#include "boot_run_forms.h"

#include <chrono>
#include <cstdio>

#include "pc_device_poller.h"
#include "pc_gfx_tessel.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_svc.h"
#include "pc_hle_thread.h"
#include "pc_hle_token.h"
#include "pc_hle_token_census.h"
#include "pc_hle_vtime.h"
#include "pc_pi_dma.h"
#include "pc_run_state.h"
#include "pc_stomp.h"
#include "pc_switches.h"
#include "pc_upward_links.h"
#include "plat_thread.h"
#include "plat_time.h"

namespace {

PlatThread* g_poller_thread;

// The device registers the status line shows, and the counters.
struct StatusFields {
  uint32_t vi_origin, vi_width, dpc_start, dpc_end, sp_status, pi_status;
};

StatusFields read_registers() {
  return {pc_hle_guest_load32(PC_REG_VI_ORIGIN), pc_hle_guest_load32(PC_REG_VI_WIDTH),
          pc_hle_guest_load32(PC_REG_DPC_START), pc_hle_guest_load32(PC_REG_DPC_END),
          pc_hle_guest_load32(PC_REG_SP_STATUS), pc_hle_guest_load32(PC_REG_PI_STATUS)};
}

// A counter whose function pointer is null is shown as 0 instead of being called.
uint32_t spdma(uint32_t (*fn)()) { return fn ? fn() : 0; }

// The part of the status line after the time, shared by both forms.
void print_counters() {
  const StatusFields r = read_registers();
  std::printf(
      " threads(created=%u started=%u) pi_dma=%u si_unblock=%u ai_kicks=%u ai_posts=%u sp_tasks=%u "
      "sp_dma(rd=%u wr=%u refused=%u) gfx_submits=%u vi_ticks=%u vi_posts=%u VI(origin=0x%08x width=%u) "
      "DPC=[0x%08x,0x%08x) SP_STATUS=0x%08x PI_STATUS=0x%08x\n",
      pc_hle_threads_created(), pc_hle_threads_started(), g_pi_dma, g_si_unblock, g_ai_kicks, g_ai_posts, g_sp_tasks,
      spdma(pc_spdma_rd_count), spdma(pc_spdma_wr_count), spdma(pc_spdma_refused_count), pc_gfx_submitted_count(),
      g_vi_ticks.load(), g_vi_posts, r.vi_origin, r.vi_width, r.dpc_start, r.dpc_end, r.sp_status, r.pi_status);
}

void print_status_line(unsigned second) {
  std::printf("[boot] t=%us(virt,wall=%.2fs)", second, boot_wall_seconds());
  print_counters();
  std::fflush(stdout);
}

void capture(int index) {
  if (g_shot_prefix) pc_gfx_capture_png(g_shot_prefix, index);
}

// Every status line due at field count vi, counting with *next.
void report_due(uint64_t* next, uint64_t vi) {
  // The loop catches up when several lines fell due at once: with the cursor at 60 and vi = 130 it
  // prints fields 60 and 120 and leaves the cursor at 180. With a target of 100 it stops after
  // field 60, because 120 lies past the target.
  while (*next <= vi && (g_target_vi_fields == 0 || g_target_vi_fields >= *next)) {
    const unsigned s = static_cast<unsigned>(*next / 60);
    print_status_line(s);
    // Captures are numbered from 0, so field 60 (second 1) gives index 0 and field 120 gives 1. A
    // cursor below 60 would give -1 and is held at 0.
    capture(*next <= 59 ? 0 : static_cast<int>(s) - 1);
    *next += 60;
  }
}

}  // namespace

double boot_wall_seconds() {
  const PlatTime now = plat_time_monotonic();
  // The nanosecond difference may be negative and the sum still holds: from 10 s + 0.9 to 12 s +
  // 0.1 is -0.8 + 2 = 1.2 s.
  return static_cast<double>(now.nsec - g_boot_wall0.nsec) * 1e-9 + static_cast<double>(now.sec - g_boot_wall0.sec);
}

void boot_check_vi_report() { report_due(&g_next_report_vi, g_vi_ticks.load(std::memory_order_relaxed)); }

void boot_run_fiber() {
  pc_hle_fiber_run();
  boot_check_vi_report();
}

void boot_run_driver_loop(int watchdog_seconds) {
  // This cursor is local to the loop; g_next_report_vi serves only boot_check_vi_report here.
  uint64_t next_report = 60;
  uint32_t last_vi = 0;
  PlatTime last_progress = plat_time_monotonic();
  for (;;) {
    if (!g_run) break;
    if (g_interactive_on && pc_interactive_poll &&
        pc_interactive_poll(g_vi_ticks.load(), pc_gfx_submitted_count())) {
      std::fprintf(stderr, "[pc-interactive] quit requested at vi=%u; stopping driver loop\n", g_vi_ticks.load());
      g_run = 0;
      break;
    }
    // One sample serves the report, the target test and the watchdog of this pass. A field that
    // arrives later is caught by the second load under the lock.
    const uint32_t vi = g_vi_ticks.load();
    report_due(&next_report, vi);
    // Tested after the report, so a run with target 120 still prints the line for field 120 before
    // it ends.
    if (g_target_vi_fields && vi >= g_target_vi_fields) break;
    const PlatTime now = plat_time_monotonic();
    // Only the whole-second parts are compared. With a limit of 30, a last progress at 0.9 s trips
    // at 30.0 s, so the real wait can be up to a second shorter than the limit.
    if (vi == last_vi && now.sec - last_progress.sec > watchdog_seconds - 1) {
      std::fprintf(stderr, "[boot] WATCHDOG: no VI progress for %ds wall (vi=%u tick=%llu)\n", watchdog_seconds, vi,
                   static_cast<unsigned long long>(pc_hle_virtual_tick()));
      pc_hle_token_dump_census("watchdog-30s");
      break;
    }
    if (vi != last_vi) last_progress = now;
    {
      std::unique_lock<std::mutex> lock(g_prog_mu);
      // Checked again under g_prog_mu: if a field came in since the sample, or the target is
      // reached, the wait is skipped. The wait has a time limit, so quit requests, g_run and the
      // watchdog are looked at even when no field arrives; an early wake-up merely costs one more
      // pass.
      if (g_vi_ticks.load() == vi && (g_target_vi_fields == 0 || g_target_vi_fields > vi)) {
        const auto wait = std::chrono::milliseconds(g_interactive_on ? 16 : 50);
        g_prog_cv.wait_until(lock, std::chrono::system_clock::now() + wait);
      }
    }
    last_vi = vi;
  }
}

void boot_run_legacy_wall(int seconds) {
  // A run told to stop (the renderer lost its device) ends at the next second.
  for (int t = 0; seconds > t && g_run;) {
    if (g_interactive_on && pc_interactive_poll) {
      // Sixteen sleeps of 62500 us add up to the same 1000000 us as the plain sleep below, with a
      // poll before each.
      for (int i = 0; i < 16; ++i) {
        if (pc_interactive_poll(g_vi_ticks.load(), pc_gfx_submitted_count())) break;
        plat_sleep_us(62500);
      }
    } else {
      plat_sleep_us(1000000);
    }
    ++t;
    std::printf("[boot] t=%ds", t);
    print_counters();
    std::fflush(stdout);
    // t has already been advanced, so the first second is capture 0, as in report_due.
    capture(t - 1);
  }
}

bool boot_start_device_poller() {
  g_poller_thread = plat_thread_start(device_poller_thread_entry, nullptr, nullptr, 0, "device_poller");
  return g_poller_thread != nullptr;
}

void boot_stop_device_poller() {
  // Without a running poller this does nothing. The handle is cleared after the join, so a
  // repeated call cannot join the same thread twice.
  if (!g_poller_thread) return;
  g_run = 0;  // the poller leaves its loop at the next check; no lock is left held
  plat_thread_join(g_poller_thread, 0);
  g_poller_thread = nullptr;
}

void boot_start_stomp_scanner() {
  if (!pc_switch_on(PcSwitch::QAVO_STOMP_SCAN)) return;
  PlatThread* t = plat_thread_start(stomp_scanner_thread_entry, nullptr, nullptr, 0, "stomp_scanner");
  if (!t) {
    std::fprintf(stderr, "[stomp] scanner create FAILED\n");
    return;
  }
  // No handle is kept, so nothing waits for the scanner at shutdown.
  plat_thread_detach(t);
}

void boot_print_done_line() {
  // The rate is game time over wall time at 60 fields a second: 3600 fields in 30 s print as 2.0x.
  // A wall time of 0.001 s or less prints 0.0 to avoid dividing by almost nothing.
  const double wall = boot_wall_seconds();
  const uint32_t vi = g_vi_ticks.load();
  std::printf(
      "[boot] DONE threads(created=%u started=%u) pi_dma=%u sp_tasks=%u gfx_submits=%u vi_ticks=%u tick=%llu "
      "forced=%u stagnant=%u passes=%u wall=%.2fs (%.1fx realtime)\n",
      pc_hle_threads_created(), pc_hle_threads_started(), g_pi_dma, g_sp_tasks, pc_gfx_submitted_count(), vi,
      static_cast<unsigned long long>(pc_hle_virtual_tick()), g_svc_forced_fields, g_svc_stagnation_fields,
      g_svc_passes, wall, wall > 0.001 ? vi / 60.0 / wall : 0.0);
  std::fflush(stdout);
}
