// Scheduler state shared by the token units: the holder, the field counter,
// the ready and epoch counters, the consumer table, and the pick and the grant.
#pragma once
#include <cstdint>

#include "pc_hle_thread.h"

enum : int { PC_TOK_CONSUMERS = 64 };

struct PcTokConsumer {
  uint64_t mq;
  pc_thread_slot_t* slot;
  uint64_t field;
};

struct PcTokScheduler {
  pc_thread_slot_t* owner;
  uint64_t field;
  int in_fiber_loop;
  uint64_t live_fiber_mask;
  uint64_t ready_seq_ctr;
  uint64_t quantum_epoch;
  uint64_t quantum_clean_epoch;
  uint64_t switches, parks, quantum, valve, waits, revoke;
  PcTokConsumer cons[PC_TOK_CONSUMERS];
  uint32_t cons_next;
  uint64_t wait_ticket_ctr;
  uint64_t aslice_jump_total;
};

PcTokScheduler& pc_tok(void);
uint64_t pc_tok_next_ready_seq(void);

// The park condition of a parked slot.
bool pc_tok_park_ready(const pc_thread_slot_t* slot);
// Best runnable slot other than `exclude` and the holder, or nullptr.
pc_thread_slot_t* tok_pick_locked_ex(pc_thread_slot_t* exclude);
// Gives the token to `slot` (fiber form; thread mode passes thread_mode = true).
void pc_tok_grant(pc_thread_slot_t* slot, bool thread_mode);
// Queue words read by the park conditions and the census.
int32_t pc_tok_mq_valid(uint64_t mq);
int32_t pc_tok_mq_capacity(uint64_t mq);
bool pc_tok_mq_plausible(uint64_t mq);
// Park bookkeeping shared by the fiber and thread forms; returns the kind.
int pc_tok_park_bookkeeping(pc_thread_slot_t* slot, uint64_t wait_list);
// Yield bookkeeping (counts, runnable, fresh ready sequence, lastrel).
void pc_tok_yield_bookkeeping(pc_thread_slot_t* slot);
void pc_tok_live_set(int index, bool live);
void pc_tok_stats_line(void);
// Park-time diagnostics and the audio register capture of a receive park.
void pc_tok_park_traces(pc_thread_slot_t* slot, uint64_t wait_list, int kind);
// Service depth of the calling host thread.
int pc_tok_svc_depth(void);

// The fiber dispatcher: gives the token to the next thread and switches to it;
// returns when `leaving` is granted again. With no leaving slot it never returns.
void fiber_dispatch_from(pc_thread_slot_t* leaving);
// Ends the calling fiber for good: stack to the dead-stack holder, dispatch away.
[[noreturn]] void pc_tok_fiber_finish(pc_thread_slot_t* slot);
// Ends a destroyed caller in either mode; never returns.
[[noreturn]] void pc_tok_end_destroyed(pc_thread_slot_t* slot);
// The "[tok-trace]" block of thread mode.
void pc_tok_trace_slots(const char* label, uint64_t field);
