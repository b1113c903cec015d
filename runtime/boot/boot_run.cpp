#include "boot_run.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "boot_run_forms.h"
#include "pc_config.h"
#include "pc_door.h"
#include "pc_gfx_tessel.h"
#include "pc_guestmem.h"
#include "pc_hle_lowstack.h"
#include "pc_hle_svc.h"
#include "pc_hle_svc_install.h"
#include "pc_hle_thread.h"
#include "pc_hle_token.h"
#include "pc_hle_vtime.h"
#include "pc_loader_fncheck.h"
#include "pc_persistence.h"
#include "pc_run_state.h"
#include "pc_switches.h"
#include "pc_upward_links.h"
#include "plat_process.h"
#include "plat_time.h"

// The host front end is a library of its own that not every program links;
// without it its entry points are null and the run is headless.

namespace {

// Without the game's boot entry no guest thread ever exists, so there is
// nothing to run: the run is skipped.
bool g_no_game = false;
void game_boot_entry(void) {
  const uint32_t entry = uint32_t(uintptr_t(&boot_config_zero_and_aux_pump_spawn));
  if (!boot_config_zero_and_aux_pump_spawn || !pc_fnptr_is_known(entry)) {
    std::fprintf(stderr, "[boot] no boot entry in this build; nothing to run\n");
    g_no_game = true;
    return;
  }
  boot_config_zero_and_aux_pump_spawn();
}

}  // namespace

namespace {

enum : uint32_t { REG_SP_STATUS = 0xA4040010u, SP_STATUS_HALT = 1u };

bool g_poller_on = false;

}  // namespace

void boot_register_savestate_hooks(const PcSavestateHooks* hooks) {
  if (pc_savestate_register_hooks) pc_savestate_register_hooks(hooks);
}

void boot_interactive_start(bool requested) {
  if (!requested && !pc_switch_on(PcSwitch::QAVO_PCINTERACTIVE)) return;
  g_interactive_on = 1;
  pc_persist_set_interactive_default(1);
  if (!pc_switch_on(PcSwitch::QAVO_PCINTERACTIVE_TURBO)) g_realtime_pace = 1;
  // The front end turns a stop request into the quit of its window, which
  // ends the run through its poll; headless, the run's own handler does.
  plat_stop_signals_release();
  if (!pc_interactive_init || pc_interactive_init() == 0) {
    std::fprintf(stderr, "[pc-interactive] init refused; continuing headless (script input still live)\n");
    g_interactive_on = 0;
    boot_stop_signals_install();
  }
}

void boot_interactive_audio_clear(void) {
  if (pc_interactive_audio_clear) pc_interactive_audio_clear();
}

void boot_choose_mode(void) {
  g_virtual_mode = (pc_hle_token_enabled() && pc_hle_virtual_inject_enabled()) ? 1 : 0;
  g_fiber_mode = (g_virtual_mode && pc_hle_fiber_mode_active()) ? 1 : 0;
}

void boot_seed_clock(const BootOptions& opt) {
  g_next_report_vi = 60;
  g_shot_prefix = opt.shot_given ? opt.shot_prefix.c_str() : nullptr;
  g_boot_wall0 = plat_time_monotonic();
  if (!g_virtual_mode) {
    std::fprintf(stderr, "[tick] legacy wall-clock poller mode (QAVO_VIRTUAL_INJECT=0)\n");
    return;
  }
  const uint64_t ticks_per_field = pc_hle_ticks_per_field();
  svc_reset_state(ticks_per_field);
  uint64_t frames = opt.frames;
  if (frames == 0 && opt.seconds > 0) frames = static_cast<uint64_t>(opt.seconds) * 60u;
  g_target_vi_fields = frames;
  *guest_ptr<volatile uint32_t>(REG_SP_STATUS) = SP_STATUS_HALT;
  std::fprintf(stderr,
               "[tick] discrete-event virtual clock ON (DEFAULT; ticks/field=%llu target_vi=%llu pace=%s exec=%s)\n",
               static_cast<unsigned long long>(ticks_per_field), static_cast<unsigned long long>(g_target_vi_fields),
               g_realtime_pace ? "realtime-60Hz" : "fast-as-possible", g_fiber_mode ? "fibers" : "pthreads");
}

void boot_start_workers(void) {
  svc_install_seam();
  svc_set_status_report(boot_check_vi_report);
  // The hand-off worker is not in this build; only the setting's line is printed.
  std::fprintf(stderr, "[door] worker %s\n",
               door_worker_enabled() ? "ENABLED (QAVO_DOOR_WORKER)" : "DISABLED (inline)");
  if (door_worker_enabled()) door_worker_start();
  if (!g_fiber_mode) g_poller_on = boot_start_device_poller();
  boot_start_stomp_scanner();
}

int boot_enter_game(void) {
  if (pc_verbose()) std::fprintf(stderr, "[boot] entering boot_config_zero_and_aux_pump_spawn (on <2 GiB stack)\n");
  if (pc_hle_run_on_low_stack(game_boot_entry) != 0) return 1;
  if (pc_verbose())
    std::fprintf(stderr, "[boot] boot_config returned (threads created=%u started=%u)\n", pc_hle_threads_created(),
                 pc_hle_threads_started());
  return 0;
}

namespace {

std::atomic<int> g_stop_signal{0};

// In signal context: only lock-free stores. Every loop of the run ends at
// its next look at g_run, as it does for a quit.
void on_stop_signal(int signal_number) {
  g_stop_signal.store(signal_number);
  g_run.store(0);
}

}  // namespace

void boot_stop_signals_install(void) {
  static_assert(std::atomic<int>::is_always_lock_free, "the stop request is stored in signal context");
  plat_stop_signals_install(on_stop_signal);
}

void boot_run(const BootOptions& opt) {
  if (g_no_game) return;
  if (g_fiber_mode)
    boot_run_fiber();
  else if (g_virtual_mode)
    boot_run_driver_loop(30);
  else
    boot_run_legacy_wall(opt.seconds);
  if (const int stop = g_stop_signal.load())
    std::fprintf(stderr, "[boot] %s received at vi=%u; stopping the run\n", plat_signal_name(stop).c_str(),
                 g_vi_ticks.load());
}

void boot_shutdown(void) {
  g_run = 0;
  pc_hle_token_shutdown_wake();
  // The stomp scanner is detached and not waited for.
  if (g_poller_on) boot_stop_device_poller();
  g_poller_on = false;
  door_worker_stop();
  pc_gfx_shutdown();
  if (g_interactive_on && pc_interactive_shutdown) pc_interactive_shutdown();
  boot_print_done_line();
}
