// Mode switches and the public scheduling calls, which pick the fiber or the
// thread-mode form.
#include "pc_hle_token.h"

#include "pc_hle_threadmode.h"
#include "pc_hle_token_census.h"
#include "pc_hle_token_fiber.h"
#include "pc_hle_token_state.h"
#include "pc_switches.h"
#include "plat_time.h"

// Zero means the switches have not been read yet. A word that has been read carries
// PC_HLE_MODE_READ, so it is nonzero even with everything off and the inline reader does not go
// back to the switches.
std::atomic<int> g_pc_hle_exec_mode{0};

namespace {

// Counted per host thread, so all fibers on the main thread share one depth. While it is above
// zero the fiber yield points return without switching.
thread_local int t_svc_depth = 0;

// -1 leaves the choice to QAVO_VIRTUAL_INJECT; 0 or 1 replaces the switch.
std::atomic<int> g_virtual_override{-1};

// Each bit needs the one before it. With the token off the word is 1, with the token but no
// virtual injection it is 3 and QAVO_FIBERS is not looked at, and with all three on it is 15.
int exec_mode_from_switches() {
  int mode = PC_HLE_MODE_READ;
  if (!pc_switch_on(PcSwitch::QAVO_TICK_TOKEN)) return mode;
  mode |= PC_HLE_MODE_TOKEN;
  const int override_on = g_virtual_override.load(std::memory_order_relaxed);
  if (!(override_on >= 0 ? override_on : pc_switch_on(PcSwitch::QAVO_VIRTUAL_INJECT))) return mode;
  mode |= PC_HLE_MODE_VIRTUAL;
  if (pc_switch_on(PcSwitch::QAVO_FIBERS)) mode |= PC_HLE_MODE_FIBERS;
  return mode;
}

}  // namespace

int pc_hle_exec_mode_read(void) {
  const int mode = exec_mode_from_switches();
  g_pc_hle_exec_mode.store(mode, std::memory_order_relaxed);
  return mode;
}

// The override is stored before the reread so that the new word already includes it. Turning
// injection off drops the fiber bit as well.
void pc_hle_set_virtual_inject(int on) {
  g_virtual_override.store(on ? 1 : 0, std::memory_order_relaxed);
  pc_hle_exec_mode_read();
}

int pc_hle_in_fiber_loop(void) { return g_in_fiber_loop; }

void pc_hle_token_service_enter(void) { ++t_svc_depth; }
void pc_hle_token_service_leave(void) {
  // Stops at zero, so a leave without its enter cannot make the depth negative and disturb later
  // pairs.
  if (t_svc_depth > 0) --t_svc_depth;
}
int pc_hle_token_service_depth(void) { return t_svc_depth; }

// A host thread without a registered slot passes through, since it has no turn to give up.
void pc_hle_token_maybe_quantum(void) {
  if (!pc_hle_token_enabled()) return;
  if (g_in_fiber_loop) return pc_hle_token_fiber_maybe_quantum();
  if (pc_thread_slot_t* slot = pc_hle_slot_self()) pc_hle_threadmode_maybe_quantum(slot);
}

// Without the token or a slot this returns 0 at once and the caller has not been parked.
int pc_hle_token_park(uint64_t wait_list) {
  if (!pc_hle_token_enabled()) return 0;
  pc_thread_slot_t* slot = pc_hle_token_caller_slot();
  if (!slot) return 0;
  if (g_in_fiber_loop) return pc_hle_token_fiber_park(slot, wait_list);
  return pc_hle_threadmode_park(slot, wait_list);
}

void pc_hle_token_on_mesg_posted(uint64_t mq, int kind) {
  if (!mq || !pc_hle_token_enabled()) return;
  if (g_in_fiber_loop) return pc_hle_token_fiber_on_mesg_posted(mq, kind);
  pc_hle_threadmode_on_mesg_posted(pc_hle_slot_self(), mq, kind);
}

// For a guest thread that polls an empty or full queue without blocking. In the fiber loop the
// misses are counted in the slot, and the thread gives way only when pc_hle_token_miss_gives_way
// says so; during device work nothing is counted.
void pc_hle_token_on_noblock_miss(void) {
  if (!pc_hle_virtual_inject_enabled() || t_svc_depth > 0) return;
  pc_thread_slot_t* slot = pc_hle_token_caller_slot();
  if (!slot) return;
  if (!g_in_fiber_loop) return pc_hle_threadmode_on_noblock_miss(slot);
  if (pc_hle_slot_destroyed(slot)) pc_hle_fiber_finish(slot);
  if (pc_hle_token_miss_gives_way(slot)) pc_hle_token_fiber_yield_for_event(slot);
}

void pc_hle_token_yield_for_event(void) {
  pc_thread_slot_t* slot = pc_hle_token_enabled() ? pc_hle_token_caller_slot() : nullptr;
  // A caller outside the scheduler has no slot to requeue, so it only offers its host CPU time.
  if (!slot) return plat_thread_yield();
  if (g_in_fiber_loop) return pc_hle_token_fiber_yield_for_event(slot);
  pc_hle_threadmode_yield_for_event(slot);
}

void pc_hle_idle_forever(void) {
  pc_thread_slot_t* slot = pc_hle_token_caller_slot();
  if (pc_hle_token_enabled() && slot) {
    // The fiber form does not return, so the thread-mode call below is reached only outside the
    // fiber loop.
    if (g_in_fiber_loop) pc_hle_token_fiber_idle_forever(slot);
    pc_hle_threadmode_idle_forever(slot);
  }
  // Used without the token or without a slot: the host thread sleeps in 500 microsecond steps and
  // looks for its own destruction between them.
  for (;;) {
    plat_sleep_us(500);
    if (slot && pc_hle_slot_destroyed(slot)) pc_hle_threadmode_exit_thread(slot);
  }
}

// The thread-mode hook takes over the whole field when fibers are off. In fiber mode advancing the
// counter is what makes field parks ready and allows one more quantum check per field; the counter
// line appears at fields 600, 1200 and so on.
void pc_hle_token_on_vi_field(int from_driver) {
  if (!pc_hle_token_enabled()) return;
  if (!pc_hle_fiber_mode_active()) return pc_hle_threadmode_on_vi_field(from_driver);
  ++g_tok_field;
  if (g_tok_field % 600 == 0) pc_hle_token_stats_line();
}

int pc_hle_token_is_owner(void) {
  // Only the holder's fiber runs guest code on this thread, so inside the loop any holder is the
  // caller. Thread mode has to compare slots.
  if (g_in_fiber_loop) return g_tok_owner ? 1 : 0;
  pc_thread_slot_t* slot = pc_hle_slot_self();
  return slot && g_tok_owner == slot ? 1 : 0;
}

uint64_t pc_hle_token_grants(void) { return g_tok_switches; }
uint64_t pc_hle_token_field(void) { return g_tok_field; }

PcTokCounters pc_hle_token_counters(void) {
  // Filled by position, so the order must follow the fields of PcTokCounters; all are uint64_t and
  // a swap would compile unnoticed.
  return {g_tok_switches, g_tok_parks, g_tok_quantum, g_tok_valve, g_tok_waits, g_tok_revoke};
}

// Null output pointers are skipped. The values are read under one lock so that they belong
// together, and any_runnable speaks of threads other than the holder, because the pick passes over
// the holder.
void pc_hle_token_driver_snapshot(int* owner_pri, int* owner_seq, int* owner_state, int* owner_grants,
                                  int* any_runnable, uint64_t* field, int* reserved) {
  pc_hle_token_lock();
  const pc_thread_slot_t* owner = g_tok_owner;
  if (owner_pri) *owner_pri = owner ? owner->pri : -1;
  if (owner_seq) *owner_seq = owner ? int(owner->seq) : -1;
  if (owner_state) *owner_state = owner ? owner->tok_state : -1;
  if (owner_grants) *owner_grants = owner ? int(uint32_t(owner->grants)) : -1;
  if (any_runnable) *any_runnable = tok_pick_locked_ex(nullptr) ? 1 : 0;
  if (field) *field = g_tok_field;
  if (reserved) *reserved = 0;
  pc_hle_token_unlock();
}

int pc_hle_token_hold_service_lock(void) {
  static const int hold = pc_switch_on(PcSwitch::QAVO_TOK_HOLD_SVC) ? 1 : 0;
  return hold;
}

void pc_hle_token_lock(void) {
  // Unlock repeats this test instead of remembering what lock did, so the pair balances only while
  // the token mode stays the same between them.
  if (pc_hle_token_enabled() && pc_hle_token_hold_service_lock()) pc_hle_threadmode_lock();
}

void pc_hle_token_unlock(void) {
  if (pc_hle_token_enabled() && pc_hle_token_hold_service_lock()) pc_hle_threadmode_unlock();
}

void pc_hle_token_shutdown_wake(void) { pc_hle_threadmode_shutdown_wake(); }

int pc_hle_token_quiescent(void) {
  pc_hle_token_lock();
  // Parked threads whose wait is not yet met do not count as activity; one whose queue has become
  // ready does, through the pick.
  const bool quiet = !g_tok_owner && !pc_hle_threadmode_revoked_running() && !tok_pick_locked_ex(nullptr);
  pc_hle_token_unlock();
  return quiet ? 1 : 0;
}
int pc_hle_token_owner_join_wait(void) { return 0; }

// Looks for a receiver that is still parked although its queue already holds a message. Senders
// and field waiters are ignored.
int pc_hle_token_posted_waiter_pending(void) {
  const uint32_t claimed = pc_hle_slots_claimed();
  for (uint32_t i = 0; i < claimed; ++i) {
    const pc_thread_slot_t* slot = pc_hle_slot_at(int(i));
    if (slot->tok_state == PC_TOK_PARKED && slot->park_kind == PC_PARK_RECV && slot->park_mq &&
        pc_hle_token_mq_valid(slot->park_mq) > 0)
      return 1;
  }
  return 0;
}

// Nothing in this system ever starts an audio slice.
int pc_hle_token_audio_slice_active(void) { return 0; }
uint64_t pc_hle_token_audio_slice_age_ms(void) { return 0; }
void pc_hle_token_snapshot_jump_add(uint64_t n) { g_audio_slice_jump_total += n; }

void pc_hle_token_spin_advance(void) {
  // Moving time runs device work, so it must not start from inside device work.
  if (!g_in_fiber_loop || t_svc_depth > 0) return;
  pc_hle_token_advance_moved_time();
}
