// The device service's due times, counters and lock.
#include "pc_hle_svc_state.h"

#include "pc_hle_svc.h"
#include "pc_run_state.h"

uint64_t g_next_field_tick;
uint64_t g_next_pass_tick;
uint64_t g_ai_due_tick = PC_TICK_NEVER;
uint64_t g_sp_due_tick = PC_TICK_NEVER;
// 0 means no gate wait is running, unlike the due ticks above that idle at PC_TICK_NEVER.
uint64_t g_gate_due_tick;
uint64_t g_si_repost_until;
uint64_t g_si_repost_next = PC_TICK_NEVER;
uint64_t g_last_pass_tick;
int g_sp_armed;

std::atomic<uint32_t> g_vi_ticks;
uint32_t g_vi_posts;
uint32_t g_pi_dma;
uint32_t g_si_unblock;
uint32_t g_ai_kicks;
uint32_t g_ai_posts;
uint32_t g_sp_tasks;
uint32_t g_svc_passes;
uint32_t g_svc_forced_fields;
uint32_t g_svc_stagnation_fields;

std::recursive_mutex g_svc_mu;

// The choice is kept in held_, so the destructor unlocks exactly what was locked even if
// g_fiber_mode changes in between.
PcSvcLock::PcSvcLock() : held_(!g_fiber_mode) {
  if (held_) g_svc_mu.lock();
}

PcSvcLock::~PcSvcLock() {
  if (held_) g_svc_mu.unlock();
}
