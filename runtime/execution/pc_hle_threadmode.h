// Thread mode: one host thread per guest thread, the token handed over under
// one recursive lock with bounded waits, and the lease watchdog.
#pragma once
#include <cstdint>

#include "pc_hle_thread.h"
#include "pc_hle_threadmode_body.h"
#include "pc_hle_threadmode_watchdog.h"

// The token lock (recursive). Waits release it completely and take it back.
void pc_hle_threadmode_lock(void);
void pc_hle_threadmode_unlock(void);
bool pc_hle_threadmode_lock_held(void);
// Wakes the pick winner (virtual mode) or everyone (otherwise).
void pc_hle_threadmode_wake_winner(void);
// Acquire with the token lock held: 0 when granted, 1 when the slot was destroyed.
int pc_hle_threadmode_acquire(pc_thread_slot_t* slot);
// Thread-mode forms of the scheduling calls.
int pc_hle_threadmode_park(pc_thread_slot_t* slot, uint64_t wait_list);
void pc_hle_threadmode_yield(pc_thread_slot_t* slot);
void pc_hle_threadmode_maybe_quantum(pc_thread_slot_t* slot);
void pc_hle_threadmode_on_mesg_posted(pc_thread_slot_t* self, uint64_t mq, int kind);
void pc_hle_threadmode_on_noblock_miss(pc_thread_slot_t* slot);
void pc_hle_threadmode_yield_for_event(pc_thread_slot_t* slot);
[[noreturn]] void pc_hle_threadmode_idle_forever(pc_thread_slot_t* slot);
void pc_hle_threadmode_signal_slot(pc_thread_slot_t* slot);
// Marks `slot` destroyed and wakes it and every scheduler wait, so that it
// reaches the end of its wait loop and its host thread ends.
void pc_hle_threadmode_wake_destroyed(pc_thread_slot_t* slot);
void pc_hle_threadmode_shutdown_wake(void);
void pc_hle_threadmode_unlock_all(void);
// True while a holder whose lease was revoked runs on towards its next
// scheduling point (with the token lock held).
bool pc_hle_threadmode_revoked_running(void);
// QAVO_TOKLESS_TRACE=1: the "[tokless]" lines of thread creation, start, destroy and revocation.
bool pc_hle_threadmode_tokless_trace(void);
