// Thread-mode token hand-over. All scheduler state is guarded by one recursive
// lock; every wait is bounded (0.5 ms or 50 ms), so a lost wake-up costs at
// most 50 ms. Guest code runs on the token holder's thread, and on the thread
// of a holder whose lease the watchdog revoked: that one runs on without the
// token until its next scheduling point, while the token goes to the next
// thread, so a thread that spins without scheduling points starves nobody.
#include "pc_hle_threadmode.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "pc_hle_service_seam.h"
#include "pc_hle_token.h"
#include "pc_hle_token_state.h"
#include "pc_hle_vtime.h"
#include "pc_switches.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kShortWait = std::chrono::microseconds(500);
constexpr auto kLongWait = std::chrono::milliseconds(50);
// After eight service passes without a wait between them, pc_hle_threadmode_acquire goes on to
// pick a thread even if another pass is due, so back-to-back passes cannot hold up the hand-over.
enum : int { kMaxPassesInRow = 8 };

// A recursive lock whose waits release every level and take them back.
struct TokenLock {
  std::mutex mutex;
  // Atomic because a thread compares it with its own id before it has the mutex. Relaxed order is
  // enough: a thread can read its own id here only if it stored it itself and has not cleared it
  // since.
  std::atomic<std::thread::id> holder{};
  // Touched only by the thread that has the mutex.
  int depth = 0;
};
// Never destroyed: guest threads may still wait on them while the process
// exits, and a condition variable's destructor would block on its waiters.
TokenLock& g_tok_mu = *new TokenLock;
std::condition_variable& g_tok_cv = *new std::condition_variable;
std::condition_variable* const g_slot_cv = new std::condition_variable[PC_HLE_MAX_THREADS];

// Gives up the ownership of every level (the mutex itself stays locked);
// returns the depth for take_back_levels once the mutex is held again.
int drop_levels() {
  const int saved = g_tok_mu.depth;
  g_tok_mu.depth = 0;
  g_tok_mu.holder.store(std::thread::id(), std::memory_order_relaxed);
  return saved;
}

void take_back_levels(int saved) {
  g_tok_mu.holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
  g_tok_mu.depth = saved;
}

// The token lock must be held, at whatever depth. At depth 2, for example, the levels drop to 0,
// the mutex is free during the wait, and depth 2 is restored afterwards. Other threads may have
// changed all scheduler state by then, and a wake-up looks the same as a timeout, so callers test
// their condition again.
template <class Rep, class Period>
void wait_on(std::condition_variable& cv, std::chrono::duration<Rep, Period> limit) {
  const int saved = drop_levels();
  // The mutex is already locked, so it is adopted here. The release() after the wait detaches it
  // again; otherwise the destructor would unlock a mutex the caller still counts on.
  std::unique_lock<std::mutex> lock(g_tok_mu.mutex, std::adopt_lock);
  cv.wait_until(lock, Clock::now() + limit);
  lock.release();
  take_back_levels(saved);
}

// Waiters and signallers both choose their condition variable here, so a slot that is not
// cond_ready is still reached, through the shared one.
std::condition_variable& slot_cv(pc_thread_slot_t* slot) {
  if (!slot->cond_ready) return g_tok_cv;
  return g_slot_cv[pc_hle_slot_index(slot)];
}

// The token is taken. A revoked holder running on does not hold it.
bool token_busy() { return g_tok_owner != nullptr; }

// The pass runs with or without the token lock, as the hold setting says. In the second case other
// threads can change the owner and the slot states meanwhile, which is why acquire starts its loop
// over after each pass.
void run_pass_locked() {
  pc_hle_token_service_enter();
  if (pc_hle_token_hold_service_lock()) {
    pc_hle_service_seam_service_pass();
  } else {
    const int saved = drop_levels();
    g_tok_mu.mutex.unlock();
    pc_hle_service_seam_service_pass();
    g_tok_mu.mutex.lock();
    take_back_levels(saved);
  }
  pc_hle_token_service_leave();
}

// Needs the token lock. A slot whose lease was revoked is no longer the owner, so the token of the
// thread that followed it is left alone.
void release_if_holder(pc_thread_slot_t* slot) {
  if (g_tok_owner == slot) {
    g_tok_owner = nullptr;
    pc_hle_threadmode_wake_winner();
  }
}

void quantum_yield(pc_thread_slot_t* slot) {
  ++slot->quanta;
  slot->lastrel = PC_REL_QUANTUM;
  ++g_tok_quantum;
  pc_hle_threadmode_yield(slot);
}

}  // namespace

bool pc_hle_threadmode_tokless_trace(void) {
  static const bool on = pc_switch_on(PcSwitch::QAVO_TOKLESS_TRACE);
  return on;
}

// A nested call by the holding thread only raises the depth, since locking a std::mutex twice from
// one thread is undefined.
void pc_hle_threadmode_lock(void) {
  const std::thread::id me = std::this_thread::get_id();
  if (g_tok_mu.holder.load(std::memory_order_relaxed) == me) {
    ++g_tok_mu.depth;
    return;
  }
  g_tok_mu.mutex.lock();
  g_tok_mu.holder.store(me, std::memory_order_relaxed);
  g_tok_mu.depth = 1;
}

void pc_hle_threadmode_unlock(void) {
  // Unlocking a std::mutex from a thread that does not own it is undefined behaviour, so the
  // process stops here instead.
  if (g_tok_mu.holder.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
    std::fprintf(stderr, "[tick-token] FATAL: token lock released by a thread that does not hold it\n");
    std::abort();
  }
  // Only the outermost unlock frees the mutex: lock, lock, unlock leaves depth 1 and the lock
  // held. The holder is cleared before the mutex is freed, or it could wipe out the id of the next
  // thread.
  if (--g_tok_mu.depth == 0) {
    g_tok_mu.holder.store(std::thread::id(), std::memory_order_relaxed);
    g_tok_mu.mutex.unlock();
  }
}

bool pc_hle_threadmode_lock_held(void) {
  return g_tok_mu.holder.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void pc_hle_threadmode_unlock_all(void) {
  while (pc_hle_threadmode_lock_held()) pc_hle_threadmode_unlock();
}

void pc_hle_threadmode_signal_slot(pc_thread_slot_t* slot) { slot_cv(slot).notify_all(); }

// The flag is set under the lock, so a waiter cannot test it, miss the change and then fall asleep
// past the signal. Both condition variables are signalled because the slot may be waiting on
// either, depending on the mode and the loop it is in.
void pc_hle_threadmode_wake_destroyed(pc_thread_slot_t* slot) {
  pc_hle_threadmode_lock();
  pc_hle_slot_set_destroyed(slot, 1);
  pc_hle_threadmode_signal_slot(slot);
  g_tok_cv.notify_all();
  pc_hle_threadmode_unlock();
}

// Needs the token lock. With virtual time nobody is woken while the token is taken; the owner's
// release calls this again. This only signals: the woken thread grants itself the token in
// pc_hle_threadmode_acquire.
void pc_hle_threadmode_wake_winner(void) {
  if (!pc_hle_virtual_inject_enabled()) {
    g_tok_cv.notify_all();
    return;
  }
  if (token_busy()) return;
  if (pc_thread_slot_t* winner = tok_pick_locked_ex(nullptr)) pc_hle_threadmode_signal_slot(winner);
}

void pc_hle_threadmode_shutdown_wake(void) {
  pc_hle_threadmode_lock();
  g_tok_cv.notify_all();
  const uint32_t claimed = pc_hle_slots_claimed();
  for (uint32_t i = 0; i < claimed; ++i)
    if (pc_hle_slot_at(int(i))->cond_ready) g_slot_cv[i].notify_all();
  pc_hle_threadmode_unlock();
}

bool pc_hle_threadmode_revoked_running(void) {
  // A revoked slot keeps that state until its next scheduling point.
  const uint32_t claimed = pc_hle_slots_claimed();
  for (uint32_t i = 0; i < claimed; ++i) {
    const pc_thread_slot_t* slot = pc_hle_slot_at(int(i));
    if (slot->tok_state == PC_TOK_REVOKED && pc_hle_token_slot_alive(slot)) return true;
  }
  return false;
}

// The token lock must be held; the waits inside release it, so every turn of the loop tests
// everything from the top. Destruction is tested first, so a destroyed slot gets 1 even if it is
// still the owner. A slot that already owns the token returns 0 without a new grant.
int pc_hle_threadmode_acquire(pc_thread_slot_t* slot) {
  const bool virt = pc_hle_virtual_inject_enabled() != 0;
  int passes = 0;
  for (;;) {
    if (pc_hle_slot_destroyed(slot)) return 1;
    if (g_tok_owner == slot) return 0;
    // With virtual time a release signals only the winner's own condition variable, so the slot
    // waits there. Otherwise all waiters share g_tok_cv and are woken together.
    if (token_busy()) {
      ++g_tok_waits;
      if (virt)
        wait_on(slot_cv(slot), kLongWait);
      else
        wait_on(g_tok_cv, kShortWait);
      passes = 0;
      continue;
    }
    // Service passes run on a waiting thread while the token is free, before the next owner is
    // picked. The depth test keeps a pass from starting inside another one.
    if (pc_hle_token_service_depth() == 0 && passes < kMaxPassesInRow && pc_hle_service_seam_service_due()) {
      run_pass_locked();
      ++passes;
      continue;
    }
    // Each thread takes the token only for itself. A thread that finds another winner signals it
    // and waits, so the token stays free until the winner's own thread gets here.
    pc_thread_slot_t* winner = tok_pick_locked_ex(nullptr);
    if (winner == slot) {
      pc_hle_token_grant(slot, true);
      return 0;
    }
    if (winner) {
      pc_hle_threadmode_signal_slot(winner);
      ++g_tok_waits;
      wait_on(slot_cv(slot), kLongWait);
    } else if (!virt) {
      wait_on(g_tok_cv, kShortWait);
    } else if (pc_hle_token_service_depth() == 0) {
      // No thread can run, so virtual time is moved forward. If it moved, the loop starts over
      // without waiting, because the new time may have made a service pass due or a thread ready.
      if (pc_hle_token_advance_moved_time()) {
        passes = 0;
        continue;
      }
      wait_on(slot_cv(slot), kLongWait);
    } else {
      ++g_tok_waits;
      wait_on(slot_cv(slot), kLongWait);
    }
    passes = 0;
  }
}

// Returns 0 once the slot has the token again, 1 if it was destroyed. The bookkeeping comes before
// the release because the release may pick the next thread from the slot states.
int pc_hle_threadmode_park(pc_thread_slot_t* slot, uint64_t wait_list) {
  pc_hle_threadmode_lock();
  const int kind = pc_hle_token_park_bookkeeping(slot, wait_list);
  release_if_holder(slot);
  if (!pc_hle_virtual_inject_enabled()) {
    // Without virtual time a parked thread is let go after a field or two
    // even if its condition never shows, so a missed wake cannot hang it.
    for (;;) {
      if (slot->tok_state == PC_TOK_NONE || slot->tok_state == PC_TOK_RUNNABLE) break;
      if (kind != PC_PARK_FIELD && pc_hle_token_park_ready(slot)) break;
      // With park_field 100, a field park is let go at field 101 and any other park at field 102.
      // The comparison is >=, so a waiter that sleeps through a field change still gets out.
      const uint64_t fields = kind == PC_PARK_FIELD ? 1 : 2;
      if (g_tok_field >= slot->park_field + fields) {
        slot->tok_state = PC_TOK_RUNNABLE;
        slot->park_mq = 0;
        slot->park_kind = 0;
        ++g_tok_valve;
        break;
      }
      if (pc_hle_slot_destroyed(slot)) {
        pc_hle_threadmode_unlock();
        return 1;
      }
      wait_on(g_tok_cv, kShortWait);
    }
    slot->woken = 1;
  }
  // With virtual time there is no loop before this call: the whole parked wait takes place inside
  // acquire, until the pick names this slot.
  const int rc = pc_hle_threadmode_acquire(slot);
  pc_hle_threadmode_unlock();
  return rc;
}

// The slot queues again and may win the token straight back. The call does not return if the slot
// was destroyed, because the exit jumps to the base of the thread body.
void pc_hle_threadmode_yield(pc_thread_slot_t* slot) {
  pc_hle_threadmode_lock();
  pc_hle_token_yield_bookkeeping(slot);
  release_if_holder(slot);
  const int rc = pc_hle_threadmode_acquire(slot);
  pc_hle_threadmode_unlock();
  if (rc) pc_hle_threadmode_exit_thread(slot);
}

void pc_hle_threadmode_maybe_quantum(pc_thread_slot_t* slot) {
  if (pc_hle_token_service_depth() > 0) return;
  const bool virt = pc_hle_virtual_inject_enabled() != 0;
  pc_hle_threadmode_lock();
  if (g_tok_owner != slot) {
    // A revoked holder running on: it stops here and queues for the token again.
    if (pc_hle_threadmode_tokless_trace() && slot->tok_state == PC_TOK_REVOKED && !slot->chokepoint_traced) {
      slot->chokepoint_traced = 1;
      std::fprintf(stderr,
                   "[tokless] CHOKEPOINT seq=%u pri=%d field=%llu tick=%llu revoke_field=%llu span_fields=%llu "
                   "switches_since=%lu traced=%d\n",
                   slot->seq, slot->pri, (unsigned long long)g_tok_field, (unsigned long long)pc_hle_virtual_tick(),
                   (unsigned long long)slot->revoke_field, (unsigned long long)(g_tok_field - slot->revoke_field),
                   (unsigned long)(uint32_t(g_tok_switches) - slot->revoke_switches), 1);
    }
    pc_hle_threadmode_unlock();
    pc_hle_threadmode_yield(slot);
    return;
  }
  if (virt) {
    const uint32_t claimed = pc_hle_slots_claimed();
    // A parked receiver whose wait is ready gets the token at once, even within the field of the
    // grant, if its priority is not lower. For a running priority of 10, a receiver of 10 or 12
    // causes a yield and one of 9 is skipped.
    for (uint32_t i = 0; i < claimed; ++i) {
      pc_thread_slot_t* other = pc_hle_slot_at(int(i));
      if (other == slot || other->tok_state != PC_TOK_PARKED || other->park_kind != PC_PARK_RECV) continue;
      if (other->pri < slot->pri || !pc_hle_token_slot_alive(other)) continue;
      if (pc_hle_token_park_ready(other)) {
        pc_hle_threadmode_unlock();
        quantum_yield(slot);
        return;
      }
    }
  }
  // The slot was granted the token, or had its quantum renewed, in this field, so it runs on until
  // the field number changes.
  if (slot->grant_field == g_tok_field) {
    pc_hle_threadmode_unlock();
    return;
  }
  if (virt) {
    pc_thread_slot_t* winner = tok_pick_locked_ex(slot);
    // Nobody of at least equal priority is waiting, so the quantum is renewed without a hand-over.
    // At priority 10, a winner of 8 lets the slot keep the token, while one of 10 takes its turn.
    if (!winner || winner->pri < slot->pri) {
      slot->grant_field = g_tok_field;
      pc_hle_threadmode_unlock();
      return;
    }
  }
  pc_hle_threadmode_unlock();
  quantum_yield(slot);
}

// A posted message concerns parked receivers; any other kind concerns parked senders on the same
// queue. `self` may be null, in which case waiters are still woken but nobody yields.
void pc_hle_threadmode_on_mesg_posted(pc_thread_slot_t* self, uint64_t mq, int kind) {
  if (self) self->miss_count = 0;
  const int wanted = kind == PC_MESG_POSTED ? PC_PARK_RECV : PC_PARK_SEND;
  pc_hle_threadmode_lock();
  bool any = false;
  // Meaningful only once `any` is set, so the first match counts whatever its priority.
  int32_t highest = 0;
  const uint32_t claimed = pc_hle_slots_claimed();
  for (uint32_t i = 0; i < claimed; ++i) {
    const pc_thread_slot_t* slot = pc_hle_slot_at(int(i));
    if (!pc_hle_token_slot_alive(slot)) continue;
    if (slot->tok_state != PC_TOK_PARKED || slot->park_kind != wanted || slot->park_mq != mq) continue;
    if (!any || slot->pri > highest) highest = slot->pri;
    any = true;
  }
  if (any) pc_hle_threadmode_wake_winner();
  // Only a strictly higher waiter takes the token from the poster: at priority 10 a waiter of 10
  // lets it run on, one of 11 does not.
  const bool yield = any && self && pc_hle_virtual_inject_enabled() && pc_hle_token_service_depth() == 0 &&
                     g_tok_owner == self && self->pri < highest;
  pc_hle_threadmode_unlock();
  if (yield) pc_hle_threadmode_yield(self);
}

void pc_hle_threadmode_on_noblock_miss(pc_thread_slot_t* slot) {
  if (pc_hle_slot_destroyed(slot)) pc_hle_threadmode_exit_thread(slot);
  if (pc_hle_token_miss_gives_way(slot)) pc_hle_threadmode_yield_for_event(slot);
}

// For a thread that polls for something not there yet. If no other thread of at least its priority
// can run, it would win the token straight back at the same virtual time, so time is moved forward
// first.
void pc_hle_threadmode_yield_for_event(pc_thread_slot_t* slot) {
  if (!pc_hle_virtual_inject_enabled()) return pc_hle_threadmode_yield(slot);
  if (pc_hle_token_service_depth() > 0) return;
  pc_hle_threadmode_lock();
  pc_hle_token_yield_bookkeeping(slot);
  release_if_holder(slot);
  pc_thread_slot_t* best = tok_pick_locked_ex(slot);
  if (!best || best->pri < slot->pri) pc_hle_token_advance_moved_time();
  const int rc = pc_hle_threadmode_acquire(slot);
  pc_hle_threadmode_unlock();
  if (rc) pc_hle_threadmode_exit_thread(slot);
}

void pc_hle_threadmode_idle_forever(pc_thread_slot_t* slot) {
  pc_hle_threadmode_lock();
  slot->tok_state = PC_TOK_PARKED;
  slot->park_kind = PC_PARK_FOREVER;
  slot->park_mq = 0;
  slot->lastrel = PC_REL_PARK;
  release_if_holder(slot);
  // The idle thread moves virtual time forward when everything else waits.
  while (!pc_hle_slot_destroyed(slot)) {
    // Time may move only when the token is free, no thread can be picked and no service pass is
    // running; otherwise it would run ahead of work still to be done at the present time.
    if (!token_busy() && !tok_pick_locked_ex(nullptr) && pc_hle_virtual_inject_enabled() &&
        pc_hle_token_service_depth() == 0) {
      const bool moved = pc_hle_token_advance_moved_time();
      pc_hle_threadmode_wake_winner();
      // Test again before sleeping: one step may not make a thread ready, and several can follow
      // directly.
      if (moved) continue;
    }
    wait_on(slot_cv(slot), kLongWait);
  }
  pc_hle_threadmode_unlock();
  pc_hle_threadmode_exit_thread(slot);
}
