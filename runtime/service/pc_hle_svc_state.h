// The device service's due times, counters and lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

// Service state, zero at start; start-up seeds the due times.
extern uint64_t g_next_field_tick;
extern uint64_t g_next_pass_tick;
extern uint64_t g_ai_due_tick;
extern uint64_t g_sp_due_tick;
extern uint64_t g_gate_due_tick;
extern uint64_t g_si_repost_until;
extern uint64_t g_si_repost_next;
extern uint64_t g_last_pass_tick;
extern int g_sp_armed;

// Counters the status lines print. g_vi_ticks is the system's field count.
extern std::atomic<uint32_t> g_vi_ticks;
extern uint32_t g_vi_posts;
extern uint32_t g_pi_dma;
extern uint32_t g_si_unblock;
extern uint32_t g_ai_kicks;
extern uint32_t g_ai_posts;
extern uint32_t g_sp_tasks;
extern uint32_t g_svc_passes;
extern uint32_t g_svc_forced_fields;
extern uint32_t g_svc_stagnation_fields;

// Serialises the service with the wraps in thread mode (taken after the
// token lock, never the other way round).
extern std::recursive_mutex g_svc_mu;

// Takes g_svc_mu unless every guest thread runs on this one host thread.
class PcSvcLock {
 public:
  PcSvcLock();
  ~PcSvcLock();
  PcSvcLock(const PcSvcLock&) = delete;
  PcSvcLock& operator=(const PcSvcLock&) = delete;

 private:
  bool held_;
};
