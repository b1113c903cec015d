// The fiber forms of the scheduling calls: every guest thread is a fiber on the
// main host thread, so nothing here takes a lock.
#include "pc_hle_token_fiber.h"

#include <cstdio>
#include <cstdlib>

#include "pc_cop0.h"
#include "pc_hle_fiber.h"
#include "pc_hle_service_seam.h"
#include "pc_hle_token.h"
#include "pc_hle_token_state.h"
#include "pc_hle_vtime.h"
#include "plat_time.h"

namespace {

// Limits back-to-back device passes, so that work which keeps falling due cannot shut out the
// guest threads.
enum : int { kMaxPassesInRow = 8 };

// The service depth is raised around device work so that nothing it does switches away.
void run_service_pass() {
  pc_hle_token_service_enter();
  pc_hle_service_seam_service_pass();
  pc_hle_token_service_leave();
}

// Leaves for the scheduler context (end of run or a save-state request);
// comes back only when the fiber loop grants `leaving` again.
void switch_to_scheduler(PcFiberContext* from) {
  pc_fiber_switch(from, pc_hle_fiber_sched_ctx());
  fiber_reap_dead_stack();
}

// Must run before the switch, so that the incoming fiber wakes with its own thread, slot and
// status word in place.
void enter_slot(pc_thread_slot_t* slot) {
  pc_hle_set_current_thread(slot->guest_thread);
  pc_hle_set_cached_slot(slot);
  pc_hle_status_set(slot->saved_status);
}

// Back on the scheduler context: no holder and no current thread.
void leave_slots() {
  fiber_reap_dead_stack();
  g_tok_owner = nullptr;
  pc_hle_set_cached_slot(nullptr);
  pc_hle_set_current_thread(0);
}

void quantum_yield(pc_thread_slot_t* holder) {
  ++holder->quanta;
  // Set ahead of the yield, whose bookkeeping replaces lastrel only for values up to PC_REL_PARK.
  holder->lastrel = PC_REL_QUANTUM;
  ++g_tok_quantum;
  tok_yield_point(holder);
}

}  // namespace

// Chooses the next holder and switches to it from the leaving fiber itself, without a detour
// through the scheduler context. The caller must already have put the slot in its parked or
// runnable state. With null the old context goes to the dead context and is not resumed as a
// thread; otherwise the call returns once the slot is granted again.
void fiber_dispatch_from(pc_thread_slot_t* leaving) {
  if (leaving) {
    fiber_reap_dead_stack();
    leaving->saved_status = pc_hle_status_get();
  }
  // With no holder the leaving slot can be picked again, and messages posted by the passes below
  // find nobody to switch away from.
  g_tok_owner = nullptr;
  PcFiberContext* from = leaving ? &leaving->ctx : pc_hle_fiber_dead_ctx();
  // Inside device work no further pass, state request or time jump may start; only a pick or the
  // way back to the scheduler remains.
  const bool in_service = pc_hle_token_service_depth() > 0;
  pc_thread_slot_t* next = nullptr;
  for (;;) {
    if (pc_hle_service_seam_target_reached()) return switch_to_scheduler(from);
    if (!in_service && pc_hle_service_seam_state_request_pending()) return switch_to_scheduler(from);
    if (!in_service) {
      for (int passes = 0; passes < kMaxPassesInRow && pc_hle_service_seam_service_due(); ++passes) {
        // Checked before each pass so that a pass which reaches the target is the last one.
        if (pc_hle_service_seam_target_reached()) return switch_to_scheduler(from);
        run_service_pass();
      }
    }
    next = tok_pick_locked_ex(nullptr);
    if (next) break;
    // Moved time may have reached the target or made a device due, so the checks start over. If
    // time stands still, nothing is left that could wake a thread.
    if (!in_service && pc_hle_token_advance_moved_time()) continue;
    return switch_to_scheduler(from);
  }
  pc_hle_token_grant(next, false);
  // The thread won its own turn: it pays the grant and its tick but needs no context switch. Its
  // status is put back because service passes may have run in between.
  if (next == leaving) {
    pc_hle_status_set(leaving->saved_status);
    return;
  }
  enter_slot(next);
  // Execution continues below only when a later dispatch grants the leaving slot, and that
  // dispatch has then restored its status through enter_slot.
  pc_fiber_switch(from, &next->ctx);
  fiber_reap_dead_stack();
}

// Starts the first fiber; after that fibers hand over among themselves. Control comes back here
// for a reached target, for want of any event, or for a save-state request, and only the last of
// these continues the loop.
void pc_hle_fiber_run(void) {
  g_in_fiber_loop = 1;
  pc_hle_vtime_set_plain(true);
  for (;;) {
    bool target = pc_hle_service_seam_target_reached() != 0;
    for (int passes = 0; !target && passes < kMaxPassesInRow && pc_hle_service_seam_service_due(); ++passes) {
      run_service_pass();
      target = pc_hle_service_seam_target_reached() != 0;
    }
    if (target) break;
    pc_thread_slot_t* slot = tok_pick_locked_ex(nullptr);
    if (!slot) {
      if (pc_hle_token_advance_moved_time()) continue;
      break;
    }
    pc_hle_token_grant(slot, false);
    enter_slot(slot);
    pc_fiber_switch(pc_hle_fiber_sched_ctx(), &slot->ctx);
    if (!pc_hle_service_seam_state_request_pending()) break;
    // The holder and current thread are cleared first, so the state work runs with no thread
    // marked as active.
    leave_slots();
    pc_hle_service_seam_state_service_pending();
  }
  leave_slots();
  g_in_fiber_loop = 0;
  pc_hle_vtime_set_plain(false);
}

void tok_yield_point(pc_thread_slot_t* slot) {
  if (pc_hle_token_service_depth() > 0) return;
  if (pc_hle_slot_destroyed(slot)) pc_hle_fiber_finish(slot);
  // Settles the CPU time since the stamp taken at the grant; the next grant writes a new stamp.
  if (pc_hle_cpucharge_enabled()) pc_hle_cpucharge_on_yield(slot->charge_stamp, plat_cpu_timestamp(), &slot->charge_rem);
  pc_hle_token_yield_bookkeeping(slot);
  fiber_dispatch_from(slot);
}

int pc_hle_token_fiber_park(pc_thread_slot_t* slot, uint64_t wait_list) {
  pc_hle_token_park_bookkeeping(slot, wait_list);
  // A thread destroyed by itself (osDestroyThread(0)) ends at this park: its
  // stack and registry slot go back instead of staying held for ever.
  if (pc_hle_slot_destroyed(slot)) pc_hle_fiber_finish(slot);
  fiber_dispatch_from(slot);
  return pc_hle_slot_destroyed(slot) ? 1 : 0;
}

// Gives the turn away in two cases: a receiver of at least the holder's priority has a message, or
// a new field has begun and an equal or better thread can run.
void pc_hle_token_fiber_maybe_quantum(void) {
  pc_thread_slot_t* holder = g_tok_owner;
  if (!holder || pc_hle_token_service_depth() > 0) return;
  // Posts and grants raise the epoch. After a scan that finds nobody the clean epoch catches up,
  // so with both at 7 later calls skip the scan until something raises it to 8.
  if (g_quantum_epoch != g_quantum_clean_epoch) {
    for (uint64_t bits = g_live_fiber_mask; bits; bits &= bits - 1) {
      pc_thread_slot_t* slot = pc_hle_slot_at(__builtin_ctzll(bits));
      if (slot == holder || slot->tok_state != PC_TOK_PARKED || slot->park_kind != PC_PARK_RECV) continue;
      if (slot->pri < holder->pri) continue;
      if (!pc_hle_token_slot_alive(slot)) continue;
      if (pc_hle_token_park_ready(slot)) return quantum_yield(holder);
    }
    g_quantum_clean_epoch = g_quantum_epoch;
  }
  // The full pick also sees yielded threads and field waiters, which the scan leaves out, but runs
  // once per field: a holder granted in field 40 is next checked in 41, and then marked with 41 if
  // it stays.
  if (holder->grant_field == g_tok_field) return;
  pc_thread_slot_t* winner = tok_pick_locked_ex(holder);
  if (winner && winner->pri >= holder->pri) return quantum_yield(holder);
  holder->grant_field = g_tok_field;
}

void pc_hle_token_fiber_on_mesg_posted(uint64_t mq, int kind) {
  // A freed slot does not raise the epoch, since the quantum scan looks at receivers only.
  if (kind == PC_MESG_POSTED) ++g_quantum_epoch;
  const int wanted = kind == PC_MESG_POSTED ? PC_PARK_RECV : PC_PARK_SEND;
  bool any = false;
  int32_t highest = 0;
  for (uint64_t bits = g_live_fiber_mask; bits; bits &= bits - 1) {
    const pc_thread_slot_t* slot = pc_hle_slot_at(__builtin_ctzll(bits));
    if (slot->tok_state != PC_TOK_PARKED || slot->park_kind != wanted || slot->park_mq != mq) continue;
    if (!any || slot->pri > highest) highest = slot->pri;
    any = true;
  }
  pc_thread_slot_t* holder = g_tok_owner;
  if (!any || !holder) return;
  holder->miss_count = 0;
  // Only a strictly higher priority takes over at once: a holder at 10 keeps running for a waiter
  // at 10 and yields for one at 11. Equals wait for the quantum check.
  if (holder->pri < highest && pc_hle_token_service_depth() == 0) tok_yield_point(holder);
}

// For a thread that spins on something only a device can bring about. It becomes runnable again
// behind its equals, and time moves on if none of them is ready.
void pc_hle_token_fiber_yield_for_event(pc_thread_slot_t* slot) {
  if (pc_hle_token_service_depth() > 0) return;
  if (pc_hle_slot_destroyed(slot)) pc_hle_fiber_finish(slot);
  ++slot->yields;
  slot->tok_state = PC_TOK_RUNNABLE;
  slot->ready_seq = pc_hle_token_next_ready_seq();
  slot->park_mq = 0;
  slot->park_kind = 0;
  slot->wait_mq = 0;
  slot->wait_kind = 0;
  pc_thread_slot_t* best = tok_pick_locked_ex(slot);
  // Lower-priority threads do not hold back the jump; the dispatch afterwards picks afresh, with
  // whatever the event made ready.
  if (!best || best->pri < slot->pri) {
    // The awaited event happens now; no holder, so what the service posts
    // does not try to switch away from this thread in the middle.
    g_tok_owner = nullptr;
    pc_hle_token_advance_moved_time();
  }
  fiber_dispatch_from(slot);
}

void pc_hle_token_fiber_idle_forever(pc_thread_slot_t* slot) {
  slot->tok_state = PC_TOK_PARKED;
  // This kind is not ready under any condition, so the pick passes the slot over; being granted
  // again means the scheduler's state is broken, hence the abort.
  slot->park_kind = PC_PARK_FOREVER;
  slot->park_mq = 0;
  slot->wait_mq = 0;
  slot->wait_kind = 0;
  slot->lastrel = PC_REL_PARK;
  fiber_dispatch_from(slot);
  std::fprintf(stderr, "[pc_hle_thread] FATAL: idle thread %p was granted again\n",
               reinterpret_cast<void*>(slot->guest_thread));
  std::abort();
}
