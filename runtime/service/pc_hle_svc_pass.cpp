// One device service pass, in a fixed order: deferred posts, OS timers, PI,
// the video field, SI, AI, RSP DMA, SP task start and completion, boot gate.
#include "pc_hle_svc_pass.h"
#include "pc_svc_saved_state.h"

#include <cstdio>
#include <cstdlib>

#include "pc_config.h"
#include "pc_gfx_tessel.h"
#include "pc_hle_os.h"
#include "pc_hle_svc.h"
#include "pc_hle_svc_ai.h"
#include "pc_hle_svc_texdiag.h"
#include "pc_hle_svc_timers.h"
#include "pc_hle_thread.h"
#include "pc_hle_token.h"
#include "pc_hle_vtime.h"
#include "pc_joybus.h"
#include "pc_pi_dma.h"
#include "pc_run_state.h"
#include "pc_upward_links.h"
#include "pc_switches.h"

// Carried by machine save states (pc_svc_saved_state.h).
uint16_t vi_retrace;
// Wall-clock passes since the last field; service_field starts a field and zeroes it at
// kWallPassesPerField.
int vi_poll_count;
int si_repost_left;
// Wall-clock passes left until the task's completion events go out; 0 means none is waiting.
int sp_due_in;
// The status as the last wall-clock pass left it, the service's own writes included, so a
// difference means something else has written since.
uint32_t g_sp_last_status;

namespace {

// Retrace context fields (the OS library's VI context).
enum : uint32_t { kCtxRetraceCount = 2, kCtxMode = 8, kCtxQueue = 16, kCtxMsg = 20 };
constexpr int kWallPassesPerField = 83;
constexpr int kWallRepostPasses = 250;
constexpr uint64_t kRepostEveryTicks = 1024;
constexpr int kWallGatePasses = 5001;
constexpr uint32_t kSpTaskLoad = 0x2B00u;
constexpr uint32_t kSpTaskGo = 0x0125u;

int gate_polls;
int g_svc_at_boundary;
// -1 until the first pass reads the switch; svc_reset_state leaves it alone.
int g_deliv_bnd = -1;
void (*g_status_report)();
// Kept per host thread, so a forced service on one thread does not mark a pass running on another.
thread_local int t_service_from_driver;

// A count of 0 is read as 1: vi_retrace is unsigned and decremented before its test, so 0 would
// wrap to 65535 and hold the retrace message back for that many more fields.
uint16_t retrace_count(uint32_t ctx) {
  const uint16_t n = *reinterpret_cast<volatile uint16_t*>(static_cast<uintptr_t>(ctx + kCtxRetraceCount));
  return n ? n : 1;
}

// Runs once per counted field and compares for equality. Each request is zeroed before it is
// passed on, so it fires once, and it is used up even when the front end is not linked.
void cli_state_requests() {
  const uint32_t vi = g_vi_ticks.load(std::memory_order_relaxed);
  if (g_cli_save_vi && g_cli_save_vi == vi && g_cli_save_path[0]) {
    g_cli_save_vi = 0;
    if (pc_state_request_save) pc_state_request_save(g_cli_save_path, -1);
  }
  if (g_cli_load_vi && g_cli_load_vi == vi && g_cli_load_path[0]) {
    g_cli_load_vi = 0;
    if (pc_state_request_load) pc_state_request_load(g_cli_load_path, -1);
  }
}

void service_field(uint64_t tick) {
  bool due = false;
  if (g_virtual_mode) {
    if (tick >= g_next_field_tick) {
      // Steps from the old deadline, not from `tick`, so a late pass does not shift later fields.
      // With 1000-tick fields and a deadline of 1000, a pass at 2500 moves it to 2000; that is
      // already past, so the next pass is due at once and catches up.
      g_next_field_tick += pc_hle_ticks_per_field();
      due = true;
    }
  } else if (++vi_poll_count >= kWallPassesPerField) {
    vi_poll_count = 0;
    due = true;
  }
  if (!due) return;
  const PcSvcHooks& hooks = svc_hooks();
  const uint32_t ctx = hooks.vi_current_context ? hooks.vi_current_context() : 0;
  // The deadline above is already spent, so fields before a mode is set are dropped, not made up
  // later, and g_vi_ticks does not count them.
  if (ctx == 0 || pc_hle_guest_load32(ctx + kCtxMode) == 0) return;  // no video mode set yet

  // 0 means not seeded yet. With a count of 2, the first field seeds 2 and leaves 1, the second
  // reaches 0, posts the message and reloads.
  if (vi_retrace == 0) vi_retrace = retrace_count(ctx);
  // `ctx` was fetched before this call, so the reload count, queue and message below still come
  // from that context.
  if (hooks.vi_swap_context) hooks.vi_swap_context();
  const uint32_t vi = g_vi_ticks.fetch_add(1, std::memory_order_relaxed) + 1;
  cli_state_requests();
  pc_hle_token_on_vi_field(t_service_from_driver);
  if (vi % 200 == 0)
    std::fprintf(stderr,
                 "[virtsig] vi=%u submits=%u pi_dma=%u sp_tasks=%u threads=%u/%u si=%u ai_posts=%u tick=%llu "
                 "forced=%u stagnant=%u passes=%u\n",
                 vi, pc_gfx_submitted_count(), g_pi_dma, g_sp_tasks, pc_hle_threads_created(),
                 pc_hle_threads_started(), g_si_unblock, g_ai_posts, static_cast<unsigned long long>(tick),
                 g_svc_forced_fields, g_svc_stagnation_fields, g_svc_passes);
  if (g_fiber_mode) {
    if (vi >= g_next_report_vi && g_status_report) g_status_report();
  } else if (g_virtual_mode && (vi % 60 == 0 || (g_target_vi_fields && vi >= g_target_vi_fields))) {
    pc_run_wake_driver_loop();
  }

  if (--vi_retrace == 0) {
    vi_retrace = retrace_count(ctx);
    const uint32_t mq = pc_hle_guest_load32(ctx + kCtxQueue);
    if (mq) {
      const uint32_t msg = pc_hle_guest_load32(ctx + kCtxMsg);
      svc_post(mq, msg);
      if (!g_virtual_mode) svc_post_event(PC_OS_EVENT_PRENMI);
      ++g_vi_posts;
      if ((g_vi_posts <= 3 || g_vi_posts % 600 == 0) && pc_verbose())
        std::fprintf(stderr, "[boot] VI retrace post #%u mq=0x%08x msg=0x%x\n", g_vi_posts, mq, msg);
    }
  }
}

// Virtual mode allows repeats for three fields, the first 1024 ticks from now; wall-clock mode
// allows them for 250 passes. A new exchange restarts the window.
void si_arm_reposts(uint64_t tick) {
  if (g_virtual_mode) {
    g_si_repost_until = tick + 3 * pc_hle_ticks_per_field();
    g_si_repost_next = tick + kRepostEveryTicks;
  } else {
    si_repost_left = kWallRepostPasses;
  }
}

// Sent only while the SI queue is empty, so a waiter that missed the first
// message still finds one, and nothing piles up.
void si_repost() {
  const uint32_t mq = svc_event_queue(PC_OS_EVENT_SI);
  if (mq && pc_hle_guest_load32(mq + PC_MQ_VALID) == 0) svc_post_event(PC_OS_EVENT_SI);
}

// A PIF exchange the game started through a register: clears the register,
// posts the SI message and arms the reposts.
void si_exchange_done(uint32_t reg, uint64_t tick) {
  pc_hle_guest_store32(reg, 0);
  svc_post_event(PC_OS_EVENT_SI);
  ++g_si_unblock;
  si_arm_reposts(tick);
}

void service_si(uint64_t tick) {
  if (pc_hle_guest_load32(PC_REG_SI_PIF_RD64B) == PC_PIF_RAM_PHYS) {
    // Runs before the message is posted, so a thread woken by it cannot get ahead of this work.
    pif_service_os_buffers();
    si_exchange_done(PC_REG_SI_PIF_RD64B, tick);
  }
  if (pc_hle_guest_load32(PC_REG_SI_PIF_WR64B) == PC_PIF_RAM_PHYS) si_exchange_done(PC_REG_SI_PIF_WR64B, tick);
  if (g_virtual_mode) {
    // The window is half open: a repeat due exactly at g_si_repost_until is no longer sent. While
    // idle, g_si_repost_next is PC_TICK_NEVER and the test fails.
    if (g_si_repost_next <= tick && tick < g_si_repost_until) {
      si_repost();
      g_si_repost_next = tick + kRepostEveryTicks;
    }
  } else if (si_repost_left > 0) {
    --si_repost_left;
    si_repost();
  }
  const uint32_t wr = pc_hle_guest_load32(PC_REG_SI_PIF_WR64B);
  // A leftover low bit is cleared alone, without a message or new repeats; the rest of the
  // register stays.
  if (wr & 1u) {
    pc_hle_guest_store32(PC_REG_SI_PIF_WR64B, wr & ~1u);
    ++g_si_unblock;
  }
}

// Clears before it sets, so a bit in both masks ends up set: clear 0x21D with set 0x201 drops bits
// 0x1C and leaves 0x201 on.
void sp_set_status(uint32_t clear, uint32_t set) {
  pc_hle_guest_store32(PC_REG_SP_STATUS, (pc_hle_guest_load32(PC_REG_SP_STATUS) & ~clear) | set);
}

// Wall-clock mode has no SP status wrap: the pass notices what the OS
// library wrote and starts the task itself.
void service_sp_start_wall() {
  const uint32_t st = pc_hle_guest_load32(PC_REG_SP_STATUS);
  if (st == g_sp_last_status) return;
  g_sp_last_status = st;
  // Needs all the bits of 0x2B00 set and bit 0 clear, whatever the other bits hold; 0x2B01 does
  // not match.
  if ((st & 0x2B01u) == kSpTaskLoad) {
    pc_hle_guest_store32(PC_REG_SP_STATUS, st | 1u);
    ++g_sp_tasks;
    const uint32_t start = pc_hle_guest_load32(PC_REG_DPC_START);
    const uint32_t end = pc_hle_guest_load32(PC_REG_DPC_END);
    if (pc_verbose())
      std::fprintf(stderr, "[boot] SP task #%u pc_dram=0x%08x DPC=[0x%08x,0x%08x)\n", g_sp_tasks,
                   pc_hle_guest_load32(PC_REG_SP_PC), start, end);
    if (start < end && svc_hooks().sp_legacy_dl) svc_hooks().sp_legacy_dl(start, end);
    sp_set_status(0x21Du, 0x201u);
    g_sp_armed = 1;
    // service_sp_done runs later in this same pass and already takes one off, so the events go out
    // nine passes after this one.
    sp_due_in = 10;
  } else if ((st & 0xFFFFu) == kSpTaskGo) {
    sp_set_status(0x21Du, 0x201u);
  }
  // Read back so that the writes above do not look like a new start on the next pass.
  g_sp_last_status = pc_hle_guest_load32(PC_REG_SP_STATUS);
}

// Virtual mode changes the status only here, when the task falls due; in wall-clock mode
// service_sp_start_wall has already done so, and only the two events remain to be sent.
void service_sp_done(uint64_t tick, bool boundary_only) {
  bool done = false;
  if (g_virtual_mode) {
    if (tick >= g_sp_due_tick && (!boundary_only || g_svc_at_boundary)) {
      g_sp_armed = 0;
      g_sp_due_tick = PC_TICK_NEVER;
      // Halted, broke, and signal 2: the task is done.
      sp_set_status(0x21Fu, 0x203u);
      done = true;
    }
  } else if (sp_due_in > 0 && --sp_due_in == 0) {
    g_sp_armed = 0;
    done = true;
  }
  if (done) {
    svc_post_event(PC_OS_EVENT_SP);
    svc_post_event(PC_OS_EVENT_DP);
  }
}

// Clears the flag once it has stayed nonzero for 60 fields (virtual) or 5001 passes (wall-clock).
// Seeing it at zero starts the wait afresh. In virtual mode a due tick of 0 means no wait is
// running: with 1000-tick fields, a flag first seen at tick 500 is released by the first pass at
// or after 60500.
void service_boot_gate(uint64_t tick) {
  volatile uint8_t* flag = reinterpret_cast<volatile uint8_t*>(static_cast<uintptr_t>(PC_BOOT_GATE_FLAG));
  if (*flag == 0) {
    gate_polls = 0;
    if (g_virtual_mode) g_gate_due_tick = 0;
    return;
  }
  bool release = false;
  if (g_virtual_mode) {
    if (g_gate_due_tick == 0) {
      g_gate_due_tick = tick + 60 * pc_hle_ticks_per_field();
    } else if (tick >= g_gate_due_tick) {
      g_gate_due_tick = 0;
      release = true;
    }
  } else if (++gate_polls >= kWallGatePasses) {
    gate_polls = 0;
    release = true;
  }
  if (!release) return;
  *flag = 0;
  if (pc_verbose())
    std::fprintf(stderr,
                 "[boot] GATE RELEASE g_vi_reset_halt_flag cleared (boot-gate thread one-shot work assumed done)\n");
}

}  // namespace

void svc_set_status_report(void (*report)()) { g_status_report = report; }

// Idle events hold PC_TICK_NEVER and so lose each comparison; the gate uses 0 for idle and needs
// its own test. SI repeats and OS timers are not considered, so they wait for a pass that runs for
// another reason.
uint64_t svc_compute_next_event() {
  uint64_t next = g_ai_due_tick;
  if (g_next_field_tick < next) next = g_next_field_tick;
  if (g_sp_due_tick < next) next = g_sp_due_tick;
  if (g_gate_due_tick && g_gate_due_tick < next) next = g_gate_due_tick;
  const uint64_t pi = pi_dma_queue_head_due();
  if (pi < next) next = pi;
  g_next_pass_tick = next;
  return next;
}

uint64_t poller_service_pass() {
  ++g_svc_passes;
  const uint64_t tick = pc_hle_virtual_tick();
  g_last_pass_tick = tick;
  if (g_deliv_bnd < 0) {
    g_deliv_bnd = pc_switch_on(PcSwitch::QAVO_DELIV_BOUNDARY);
  }
  const bool boundary_only = g_deliv_bnd != 0;
  if (g_virtual_mode) {
    // Must be sampled before service_field moves g_next_field_tick on; the AI and SP steps later
    // in the pass rely on it.
    g_svc_at_boundary = tick >= g_next_field_tick;
    // Goes first, so older deferred messages get the free room before this pass posts new ones.
    svc_drain_pending();
    svc_service_timers();
  }
  svc_texdiag_pass();
  service_pi_dma_locked();
  service_field(tick);
  service_si(tick);
  svc_service_ai(tick, g_svc_at_boundary != 0, boundary_only);
  const PcSvcHooks& hooks = svc_hooks();
  // The RSP emulation serves the RSP DMA unless the program installed its own.
  void (*const spdma)() = hooks.spdma_service_pending ? hooks.spdma_service_pending : pc_spdma_service_pending;
  if (spdma) spdma();
  if (!g_virtual_mode) service_sp_start_wall();
  service_sp_done(tick, boundary_only);
  if (!g_virtual_mode && hooks.legacy_sealed_door) hooks.legacy_sealed_door();
  service_boot_gate(tick);
  // Computed last, because the steps above move the due times it compares.
  return g_virtual_mode ? svc_compute_next_event() : 0;
}

// Tests the stored tick, so a due time set between passes counts only once g_next_pass_tick has
// been updated.
int pc_virtual_service_due() { return g_virtual_mode && pc_hle_virtual_tick() >= g_next_pass_tick; }

uint64_t pc_ai_predict_pass_tick() { return g_next_pass_tick; }

int pc_virtual_service_from_driver() { return t_service_from_driver; }

void pc_virtual_set_service_from_driver(int on) { t_service_from_driver = on; }

// Places the first field one period after tick 0. Idle is PC_TICK_NEVER for the AI, SP and repeat
// ticks but 0 for the gate. The installed status report stays.
void svc_reset_state(uint64_t ticks_per_field) {
  g_next_field_tick = g_next_pass_tick = ticks_per_field;
  g_ai_due_tick = g_sp_due_tick = g_si_repost_next = PC_TICK_NEVER;
  g_si_repost_until = g_gate_due_tick = g_last_pass_tick = 0;
  g_sp_armed = 0;
  g_vi_ticks = 0;
  g_vi_posts = g_pi_dma = g_si_unblock = g_ai_kicks = g_ai_posts = g_sp_tasks = 0;
  g_svc_passes = g_svc_forced_fields = g_svc_stagnation_fields = 0;
  vi_retrace = 0;
  vi_poll_count = si_repost_left = sp_due_in = gate_polls = 0;
  g_sp_last_status = 0;
  g_svc_at_boundary = 0;
  svc_pending_clear();
  svc_timers_reset();
  svc_ai_reset();
  pi_dma_queue_reset();
}
