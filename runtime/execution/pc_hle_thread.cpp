// The OS thread calls. Fiber mode runs every call on the one host thread that
// carries the fibers; thread mode gives each guest thread a host thread.
#include "pc_hle_thread.h"

#include <cerrno>
#include <cstdio>

#include "pc_config.h"
#include "pc_cop0.h"
#include "pc_hle_lowstack.h"
#include "pc_hle_os.h"
#include "pc_hle_service_seam.h"
#include "pc_hle_threadmode.h"
#include "pc_hle_token.h"
#include "pc_hle_token_fiber.h"
#include "pc_hle_token_state.h"
#include "pc_hle_vtime.h"
#include "plat_thread.h"
#include "plat_time.h"

namespace {

void* va(uint64_t v) { return reinterpret_cast<void*>(v); }

unsigned long long tick_now() { return (unsigned long long)pc_hle_virtual_tick(); }
unsigned long long field_now() { return (unsigned long long)g_tok_field; }

// In these calls a zero thread argument means the caller. The result is still 0 when the host
// thread carries no guest thread, and the registry lookup then finds no slot.
uint64_t self_or(uint32_t thread) { return thread ? uint64_t(thread) : pc_hle_current_thread_va(); }

// Both callers drop the registry lock first, so a join that has to wait doesn't hold up other
// users of the registry.
void release_old_host_thread(PlatThread* host) {
  if (host) plat_thread_join(host, 0);
}

// A slot's pool stack, taken out of the slot; give_back_stack returns it to the pool.
struct HeldStack {
  void* base = nullptr;
  int index = -1;
};

// Clearing both fields keeps a stack from being returned to the pool twice: a second take yields a
// null base, which give_back_stack ignores.
HeldStack take_stack(pc_thread_slot_t* slot) {
  const HeldStack held{slot->stack_base, slot->stack_index};
  slot->stack_base = nullptr;
  slot->stack_index = -1;
  return held;
}

void give_back_stack(const HeldStack& held) {
  if (held.base) pc_hle_low_stack_return(held.base, held.index);
}

// Takes the token lock, so the registry lock must not be held by the caller.
void wake_winner_if_token() {
  if (!pc_hle_token_enabled()) return;
  pc_hle_threadmode_lock();
  pc_hle_threadmode_wake_winner();
  pc_hle_threadmode_unlock();
}

// Turns the slot into a runnable fiber without entering it; the guest function first runs when the
// scheduler switches to this context, at the earliest in the yield at the end.
void start_fiber(pc_thread_slot_t* slot, void* base, int index) {
  pc_hle_fiber_prepare(&slot->ctx, slot, base);
  pc_hle_slot_set_destroyed(slot, 0);
  slot->tok_state = PC_TOK_RUNNABLE;
  slot->ready_seq = pc_hle_token_next_ready_seq();
  slot->saved_status = PC_STATUS_INITIAL;
  slot->spawned = 1;
  slot->stack_base = base;
  slot->stack_index = index;
  pc_hle_token_live_set(pc_hle_slot_index(slot), true);
  pc_hle_thread_count_started();
  if (pc_verbose())
    std::fprintf(stderr, "[pc_hle_thread] os_start_thread %p fiber stack=%p (total %u)\n", va(slot->guest_thread),
                 base, pc_hle_threads_started());
  // Starting a higher-priority thread preempts the starter.
  if (g_in_fiber_loop && pc_hle_token_service_depth() == 0 && g_tok_owner && g_tok_owner->pri < slot->pri)
    tok_yield_point(g_tok_owner);
}

void start_host_thread(pc_thread_slot_t* slot, void* base, int index) {
  // The fields are filled in before the host thread exists, because the new thread may run at once
  // and a pick on another host thread may already look at the slot.
  pc_hle_threadmode_lock();
  slot->ready_seq = pc_hle_token_next_ready_seq();
  slot->stack_index = index;
  pc_hle_slot_set_destroyed(slot, 0);
  slot->tok_state = PC_TOK_RUNNABLE;
  slot->stack_base = base;
  slot->spawned = 1;
  pc_hle_threadmode_unlock();
  // The pool stack serves as the host thread's own stack. It begins just past the guard area at
  // the low end, so a stack that grows down too far runs into the guard.
  PlatThread* host = plat_thread_start(pc_hle_threadmode_thread_body, slot,
                                       static_cast<char*>(base) + PC_LOW_STACK_GUARD, PC_LOW_STACK_USABLE,
                                       "guest thread");
  if (!host) {
    if (pc_verbose()) std::fprintf(stderr, "[pc_hle_thread] pthread_create failed for %p\n", va(slot->guest_thread));
    // No host thread came up, so the slot goes back to its unstarted state and a later
    // osStartThread can try again. The stack is returned last, once the slot no longer names it.
    pc_hle_threadmode_lock();
    slot->spawned = 0;
    slot->tok_state = PC_TOK_NONE;
    slot->stack_base = nullptr;
    slot->stack_index = -1;
    pc_hle_threadmode_unlock();
    pc_hle_low_stack_return(base, index);
    return;
  }
  pc_hle_registry_lock();
  slot->host_thread = host;
  pc_hle_registry_unlock();
  pc_hle_thread_count_started();
  wake_winner_if_token();
  if (pc_verbose())
    std::fprintf(stderr, "[pc_hle_thread] os_start_thread %p spawned stack=%p (total %u)\n", va(slot->guest_thread),
                 base, pc_hle_threads_started());
  pc_thread_slot_t* self = pc_hle_slot_self();
  // The starter gives way at once only with virtual injection on, and only to a strictly higher
  // priority.
  if (pc_hle_virtual_inject_enabled() && self && self->pri < slot->pri) pc_hle_threadmode_yield(self);
  if (pc_hle_threadmode_tokless_trace())
    std::fprintf(stderr, "[tokless] START seq=%u pri=%d field=%llu tick=%llu\n", slot->seq, slot->pri, field_now(),
                 tick_now());
}

// Runs after osDestroyThread has set the destroyed flag, which the target checks when it yields.
// This side waits for the target to end and only then takes its stack back, since the target runs
// on that stack until the join succeeds.
void destroy_host_thread(pc_thread_slot_t* slot, uint32_t thread) {
  pc_thread_slot_t* self = pc_hle_slot_self();
  if (pc_hle_threadmode_tokless_trace())
    std::fprintf(stderr,
                 "[tokless] DESTROY target_seq=%u target_pri=%d caller_seq=%u caller_pri=%d caller_state=%d "
                 "field=%llu tick=%llu spawned=%d\n",
                 slot->seq, slot->pri, self ? self->seq : 0u, self ? self->pri : -1, self ? self->tok_state : -1,
                 field_now(), tick_now(), slot->spawned);
  wake_winner_if_token();
  // A thread that was created but not started has no host thread to wait for.
  if (!slot->spawned) return;
  // A thread that destroys itself by address leaves here, as it can't join itself.
  if (slot == self) pc_hle_threadmode_exit_thread(slot);
  PlatThread* host = slot->host_thread;
  if (!host) return;
  const bool virt = pc_hle_virtual_inject_enabled() != 0;
  if (virt) pc_hle_threadmode_wake_destroyed(slot);
  // The limit is 2000 ms with virtual injection and 5000 ms without. On a timeout the slot keeps
  // its host thread and stack: the target may still be running there, and returning the stack
  // would hand memory in use to another thread.
  if (!plat_thread_join(host, virt ? 2000 : 5000)) {
    if (pc_verbose()) {
      if (virt)
        std::fprintf(stderr, "[pc_hle_thread] os_destroy_thread %p: virtual timedjoin rc=%d after 2s (zombie residual)\n",
                     va(thread), ETIMEDOUT);
      else
        std::fprintf(stderr,
                     "[pc_hle_thread] os_destroy_thread %p: timedjoin rc=%d after 5s (thread did not park/yield; zombie "
                     "residual)\n",
                     va(thread), ETIMEDOUT);
    }
    return;
  }
  // One lock hold covers all three changes, so osCreateThread and osStartThread see either the old
  // thread complete or a slot with nothing left to release.
  pc_hle_registry_lock();
  slot->host_thread = nullptr;
  pc_hle_slot_set_exited(slot, 1);
  const HeldStack held = take_stack(slot);
  pc_hle_registry_unlock();
  give_back_stack(held);
  if (pc_verbose()) std::fprintf(stderr, "[pc_hle_thread] os_destroy_thread %p: host thread joined (destroyed)\n", va(thread));
}

}  // namespace

extern "C" {

// The id and the guest stack address are ignored; the thread gets a pool stack when it starts.
// Creating again at the same address reuses and resets the slot, and a full registry turns the
// call into a no-op.
void osCreateThread(uint32_t thread, int32_t, uint32_t entry, uint32_t arg, uint32_t, int32_t pri) {
  pc_hle_token_maybe_quantum();
  pc_thread_slot_t* slot = pc_hle_slot_claim(thread);
  if (!slot) return;
  pc_hle_registry_lock();
  HeldStack old_stack;
  PlatThread* old_host = nullptr;
  // An earlier thread of this record has exited but its stack is still in the slot. Stack and host
  // thread are moved to locals here and released after the unlock, the join before the stack it
  // ran on.
  if (pc_hle_slot_exited(slot) && slot->stack_base) {
    old_stack = take_stack(slot);
    old_host = slot->host_thread;
  }
  pc_hle_slot_set_destroyed(slot, 0);
  pc_hle_slot_set_exited(slot, 0);
  slot->spawned = 0;
  slot->tok_state = PC_TOK_NONE;
  slot->park_mq = 0;
  slot->park_kind = 0;
  slot->host_thread = nullptr;
  slot->entry = entry;
  slot->arg = arg;
  slot->pri = pri;
  // A fresh number for each creation lets a trace tell apart two threads that used the same
  // address.
  slot->seq = pc_hle_thread_next_seq();
  // The live bit stays off until start_fiber sets it, because a created thread can't run yet.
  pc_hle_token_live_set(pc_hle_slot_index(slot), false);
  pc_hle_registry_unlock();
  release_old_host_thread(old_host);
  give_back_stack(old_stack);
  pc_hle_thread_count_created();
  if (pc_verbose())
    std::fprintf(stderr, "[pc_hle_thread] os_create_thread %p entry=%p arg=%p pri=%d (total %u)\n", va(thread),
                 va(entry), va(arg), pri, pc_hle_threads_created());
  if (pc_hle_threadmode_tokless_trace())
    std::fprintf(stderr, "[tokless] CREATE seq=%u pri=%d field=%llu tick=%llu\n", slot->seq, pri, field_now(),
                 tick_now());
}
// The alias attribute takes a linker symbol name; the extern "C" block leaves these names
// unmangled, so the plain name works.
void os_create_thread(uint32_t, int32_t, uint32_t, uint32_t, uint32_t, int32_t) __attribute__((alias("osCreateThread")));

// Starts a created thread on a fresh pool stack, as a fiber or a host thread depending on the
// mode. A destroyed thread stays down until osCreateThread clears its flag.
void osStartThread(uint32_t thread) {
  pc_hle_registry_lock();
  pc_thread_slot_t* slot = pc_hle_slot_find_locked(thread);
  if (!slot || !slot->entry) {
    pc_hle_registry_unlock();
    if (pc_verbose())
      std::fprintf(stderr, "[pc_hle_thread] os_start_thread %p: NO ENTRY recorded (create not called?) \xe2\x80\x94 no-op\n",
                   va(thread));
    return;
  }
  if (pc_hle_slot_destroyed(slot)) {
    pc_hle_registry_unlock();
    if (pc_verbose()) std::fprintf(stderr, "[pc_hle_thread] os_start_thread %p: destroyed, not respawned\n", va(thread));
    return;
  }
  // Spawned and not exited means the thread is still live, so a repeated start changes nothing. An
  // exited thread passes this test and is started again from its recorded entry.
  if (slot->spawned && !pc_hle_slot_exited(slot)) {
    pc_hle_registry_unlock();
    return;
  }
  HeldStack old_stack;
  PlatThread* old_host = nullptr;
  if (slot->spawned) {
    old_stack = take_stack(slot);
    old_host = slot->host_thread;
    slot->host_thread = nullptr;
  }
  pc_hle_slot_set_exited(slot, 0);
  pc_hle_registry_unlock();
  release_old_host_thread(old_host);
  give_back_stack(old_stack);
  int index = -1;
  void* base = pc_hle_low_stack_take(&index);
  if (pc_hle_fiber_mode_active())
    start_fiber(slot, base, index);
  else
    start_host_thread(slot, base, index);
}
void os_start_thread(uint32_t) __attribute__((alias("osStartThread")));

void osStopThread(uint32_t) {}
void os_stop_thread(uint32_t) __attribute__((alias("osStopThread")));

// Destroys the given thread, or the caller when thread is 0. In the zero case only the flag is set
// and the call returns; the caller then runs on until its next yield, where osYieldThread ends it.
void osDestroyThread(uint32_t thread) {
  pc_hle_service_seam_thread_destroyed(self_or(thread));
  pc_hle_token_maybe_quantum();
  if (pc_hle_fiber_mode_active()) {
    if (!thread) {
      pc_thread_slot_t* self = pc_hle_token_caller_slot();
      if (self) pc_hle_slot_set_destroyed(self, 1);
      return;
    }
    pc_thread_slot_t* slot = pc_hle_slot_find(thread);
    if (!slot) return;
    pc_hle_slot_set_destroyed(slot, 1);
    slot->park_mq = 0;
    slot->tok_state = PC_TOK_NONE;
    slot->park_kind = 0;
    pc_hle_token_live_set(pc_hle_slot_index(slot), false);
    // Without a running fiber there is nothing to take apart. If an exited one still has a stack
    // in its slot, osCreateThread releases it on reuse.
    if (!slot->spawned || pc_hle_slot_exited(slot)) return;
    // A fiber can't give back the stack it is standing on, so the running one ends through
    // pc_hle_fiber_finish. The steps after this are for another fiber, which is suspended and can
    // lose its stack right here.
    if (slot == g_tok_owner) pc_hle_fiber_finish(slot);
    pc_hle_slot_set_exited(slot, 1);
    give_back_stack(take_stack(slot));
    if (pc_verbose()) std::fprintf(stderr, "[pc_hle_thread] os_destroy_thread %p: fiber reaped (destroyed)\n", va(thread));
    return;
  }
  pc_hle_registry_lock();
  // Lookup and flag share one lock hold, so the slot can't be recycled for another thread in
  // between.
  pc_thread_slot_t* slot = pc_hle_slot_find_locked(self_or(thread));
  if (slot) pc_hle_slot_set_destroyed(slot, 1);
  pc_hle_registry_unlock();
  if (!slot || !thread) return;
  destroy_host_thread(slot, thread);
}
void os_destroy_thread(uint32_t) __attribute__((alias("osDestroyThread")));

uint32_t __osCleanupThread(void) {
  osDestroyThread(0);
  return pc_hle_status_get();
}
uint32_t os_thread_cleanup(void) __attribute__((alias("__osCleanupThread")));

void osYieldThread(void) {
  pc_hle_parktrace_sample("yield");
  if (pc_hle_token_enabled()) {
    pc_thread_slot_t* slot = pc_hle_token_caller_slot();
    if (!slot) return;
    // The check comes before giving way, so a destroyed thread ends here instead of becoming ready
    // again.
    if (pc_hle_slot_destroyed(slot)) pc_hle_thread_end_destroyed(slot);
    if (slot->pri == 0) slot->idle_yield = 1;
    if (g_in_fiber_loop)
      tok_yield_point(slot);
    else
      pc_hle_threadmode_yield(slot);
    return;
  }
  // With the token off nothing schedules the host threads here, so a yield only offers up the host
  // time slice, but a destroyed thread must still end.
  if (pc_hle_self_destroyed()) pc_hle_threadmode_exit_thread(pc_hle_slot_self());
  plat_thread_yield();
}
void os_thread_yield(void) __attribute__((alias("osYieldThread")));

// An unknown thread reads as 0, just like a thread whose priority is 0.
int32_t osGetThreadPri(uint32_t thread) {
  const pc_thread_slot_t* slot = pc_hle_slot_find(self_or(thread));
  return slot ? slot->pri : 0;
}
int32_t os_get_thread_pri(uint32_t) __attribute__((alias("osGetThreadPri")));

// The slot is claimed, not just looked up, so a priority can be set for a record that has no slot
// yet. A later osCreateThread overwrites it with its own argument.
void osSetThreadPri(uint32_t thread, int32_t pri) {
  const uint64_t key = self_or(thread);
  if (!key) return;
  pc_thread_slot_t* slot = pc_hle_slot_claim(key);
  if (!slot) return;
  if (pc_hle_fiber_mode_active()) {
    slot->pri = pri;
    ++g_quantum_epoch;
    if (pc_hle_token_service_depth() > 0 || !g_tok_owner) return;
    // If the owner drops from 10 to 5 and the pick returns a thread at 8, the owner yields; if the
    // pick returns one at 5, it keeps running.
    pc_thread_slot_t* best = tok_pick_locked_ex(g_tok_owner);
    if (best && best->pri > g_tok_owner->pri) tok_yield_point(g_tok_owner);
    return;
  }
  pc_hle_registry_lock();
  slot->pri = pri;
  pc_hle_registry_unlock();
  if (!pc_hle_token_enabled()) return;
  // Looked up first: the registry lock is never taken inside the token lock.
  pc_thread_slot_t* self = pc_hle_slot_self();
  pc_hle_threadmode_lock();
  ++g_quantum_epoch;
  pc_hle_threadmode_wake_winner();
  // The yield is only decided under the token lock and carried out after the unlock, as
  // pc_hle_threadmode_yield is called without that lock at its other call sites too. A caller that
  // doesn't hold the token has nothing to give up.
  bool yield = false;
  if (pc_hle_virtual_inject_enabled() && self && g_tok_owner == self) {
    pc_thread_slot_t* best = tok_pick_locked_ex(self);
    yield = best && best->pri > self->pri;
  }
  pc_hle_threadmode_unlock();
  if (yield) pc_hle_threadmode_yield(self);
}
void os_set_thread_pri(uint32_t, int32_t) __attribute__((alias("osSetThreadPri")));

}  // extern "C"

void pc_hle_thread_end_destroyed(pc_thread_slot_t* slot) {
  if (g_in_fiber_loop) pc_hle_fiber_finish(slot);
  pc_hle_threadmode_exit_thread(slot);
}
