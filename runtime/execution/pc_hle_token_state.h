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

// The scheduler state. Fiber mode touches it from the main host thread only;
// thread mode guards all of it with the token lock.
extern pc_thread_slot_t* g_tok_owner;  // the holder, or none
extern uint64_t g_tok_field;           // video fields seen by the scheduler
extern int g_in_fiber_loop;
extern uint64_t g_live_fiber_mask;     // bit i: slot i holds a live fiber
extern uint64_t g_ready_seq_ctr;       // source of every slot's ready sequence
extern uint64_t g_quantum_epoch;       // starts at 1
extern uint64_t g_quantum_clean_epoch;  // epoch of the last clean quantum scan
// Grants, parks, quantum yields, valve wakes, waits and revocations.
extern uint64_t g_tok_switches, g_tok_parks, g_tok_quantum, g_tok_valve, g_tok_waits, g_tok_revoke;
// Which thread last took a message from which queue (traces only).
extern PcTokConsumer g_mq_cons[PC_TOK_CONSUMERS];
extern uint32_t g_mq_cons_next_index;  // wraps at 64
extern uint64_t g_wait_ticket_ctr;
extern uint64_t g_audio_slice_jump_total;  // jump total of the audio slice snapshot (save states)

uint64_t pc_hle_token_next_ready_seq(void);

// The calling guest thread's slot: the holder in the fiber loop, else the host thread's own.
pc_thread_slot_t* pc_hle_token_caller_slot(void);
// Started and neither exited nor destroyed.
bool pc_hle_token_slot_alive(const pc_thread_slot_t* slot);

// The park condition of a parked slot.
bool pc_hle_token_park_ready(const pc_thread_slot_t* slot);
// Best runnable slot other than `exclude` and the holder, or nullptr.
pc_thread_slot_t* tok_pick_locked_ex(pc_thread_slot_t* exclude);
// Gives the token to `slot` (fiber form; thread mode passes thread_mode = true).
void pc_hle_token_grant(pc_thread_slot_t* slot, bool thread_mode);
// Queue words read by the park conditions and the census.
int32_t pc_hle_token_mq_valid(uint64_t mq);
int32_t pc_hle_token_mq_capacity(uint64_t mq);
bool pc_hle_token_mq_plausible(uint64_t mq);
// Park bookkeeping shared by the fiber and thread forms; returns the kind.
int pc_hle_token_park_bookkeeping(pc_thread_slot_t* slot, uint64_t wait_list);
// Yield bookkeeping (counts, runnable, fresh ready sequence, lastrel).
void pc_hle_token_yield_bookkeeping(pc_thread_slot_t* slot);
void pc_hle_token_live_set(int index, bool live);
// A missed non-blocking receive costs 8 ticks; true (and the count reset) on
// the fourth miss in a row or when a service pass is due: the caller then waits for an event.
bool pc_hle_token_miss_gives_way(pc_thread_slot_t* slot);
// Jumps to the next device event inside a service section (nothing it does
// switches away); true when virtual time moved.
bool pc_hle_token_advance_moved_time(void);

// The fiber dispatcher: gives the token to the next thread and switches to it;
// returns when `leaving` is granted again. With no leaving slot it never returns.
void fiber_dispatch_from(pc_thread_slot_t* leaving);
// Ends the calling fiber for good: stack to the dead-stack holder, dispatch away.
[[noreturn]] void pc_hle_fiber_finish(pc_thread_slot_t* slot);
// Ends a destroyed caller in either mode; never returns.
[[noreturn]] void pc_hle_thread_end_destroyed(pc_thread_slot_t* slot);
