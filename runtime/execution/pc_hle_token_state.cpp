/*
 * Keeps the scheduler's shared state and the rules by which both modes park, pick and grant.
 * Parking or yielding writes into the slot what it waits for and its place in line; the pick
 * weighs that record against the guest queue's live counters; the grant makes the winner the
 * holder and erases the park. Changing the state and choosing a successor are separate steps, so a
 * caller does its bookkeeping first and picks afterwards. The globals are plain variables and
 * nothing here locks, so thread-mode callers must keep other host threads out themselves.
 */
#include "pc_hle_token_state.h"

#include "pc_hle_os.h"
#include "pc_hle_service_seam.h"
#include "pc_hle_token.h"
#include "pc_hle_token_census.h"
#include "pc_hle_vtime.h"
#include "plat_time.h"

pc_thread_slot_t* g_tok_owner = nullptr;
uint64_t g_tok_field = 0;
int g_in_fiber_loop = 0;
// One bit per registry slot index, so fiber mode can walk at most 64 slots.
uint64_t g_live_fiber_mask = 0;
uint64_t g_ready_seq_ctr = 0;
// Starts ahead of the clean epoch so that the first quantum check does scan.
uint64_t g_quantum_epoch = 1;
uint64_t g_quantum_clean_epoch = 0;
uint64_t g_tok_switches = 0, g_tok_parks = 0, g_tok_quantum = 0, g_tok_valve = 0, g_tok_waits = 0, g_tok_revoke = 0;
PcTokConsumer g_mq_cons[PC_TOK_CONSUMERS];
// The table is a ring: when a queue has no entry, the one at this index is overwritten.
uint32_t g_mq_cons_next_index = 0;
uint64_t g_wait_ticket_ctr = 0;
uint64_t g_audio_slice_jump_total = 0;

namespace {

bool candidate_state(const pc_thread_slot_t* slot) {
  switch (slot->tok_state) {
    case PC_TOK_NONE:
    case PC_TOK_RUNNABLE:
      return true;
    case PC_TOK_PARKED:
      // Thread mode without virtual time: a queue waiter that left its valve
      // wait is taken as runnable without looking at the queue again.
      if (!g_in_fiber_loop && !pc_hle_virtual_inject_enabled() && slot->park_mq && slot->woken) return true;
      return pc_hle_token_park_ready(slot);
    // Holders and revoked threads end up here; a revoked one must yield first and so become
    // runnable.
    default:
      return false;
  }
}

// Higher priority first, then who became ready first, then who was created first.
bool better(const pc_thread_slot_t* a, const pc_thread_slot_t* b) {
  if (a->pri != b->pri) return a->pri > b->pri;
  if (a->ready_seq != b->ready_seq) return a->ready_seq < b->ready_seq;
  return a->seq < b->seq;
}

void consider(pc_thread_slot_t* slot, pc_thread_slot_t* exclude, bool idle_rule, pc_thread_slot_t*& best) {
  if (slot == exclude || slot == g_tok_owner) return;
  // A priority 0 thread marked as idling is passed over. When only it is left the pick is null,
  // which lets the fiber loop jump to the next event instead of spinning in the idle thread.
  if (idle_rule && slot->pri == 0 && slot->idle_yield) return;
  if (!pc_hle_token_slot_alive(slot)) return;
  if (!candidate_state(slot)) return;
  if (!best || better(slot, best)) best = slot;
}

}  // namespace

uint64_t pc_hle_token_next_ready_seq(void) { return ++g_ready_seq_ctr; }

// Null in the fiber loop while a dispatch has cleared the holder, so callers must test it.
pc_thread_slot_t* pc_hle_token_caller_slot(void) { return g_in_fiber_loop ? g_tok_owner : pc_hle_slot_self(); }

bool pc_hle_token_slot_alive(const pc_thread_slot_t* slot) {
  return slot->spawned && !pc_hle_slot_exited(slot) && !pc_hle_slot_destroyed(slot);
}

int32_t pc_hle_token_mq_valid(uint64_t mq) { return int32_t(pc_hle_guest_load32(mq + PC_MQ_VALID)); }
int32_t pc_hle_token_mq_capacity(uint64_t mq) { return int32_t(pc_hle_guest_load32(mq + PC_MQ_CAPACITY)); }

// Judges from its contents whether a guest address is a message queue. The upper bound leaves 24
// bytes below the 32-bit limit. Counts are compared unsigned, so a negative valid count fails;
// capacity 8 with valid 8 and first 7 passes, first 8 does not.
bool pc_hle_token_mq_plausible(uint64_t mq) {
  if (mq < 0x1000 || mq > 0xFFFFFFE8u) return false;
  const uint32_t capacity = pc_hle_guest_load32(mq + PC_MQ_CAPACITY);
  const uint32_t valid = pc_hle_guest_load32(mq + PC_MQ_VALID);
  const uint32_t first = pc_hle_guest_load32(mq + PC_MQ_FIRST);
  const uint32_t array = pc_hle_guest_load32(mq + PC_MQ_MSG_ARRAY);
  return capacity >= 1 && capacity <= 1024 && valid <= capacity && first < capacity && array != 0;
}

bool pc_hle_token_park_ready(const pc_thread_slot_t* slot) {
  int kind = slot->park_kind;
  // A queue wait without a queue would have no counter to watch, so it becomes ready at the next
  // field instead.
  if ((kind == PC_PARK_RECV || kind == PC_PARK_SEND) && !slot->park_mq) kind = PC_PARK_FIELD;
  switch (kind) {
    case PC_PARK_FIELD:
      return g_tok_field != slot->park_field;
    case PC_PARK_RECV:
      return pc_hle_token_mq_valid(slot->park_mq) > 0;
    case PC_PARK_SEND:
      // A sender needs a free place: 7 of 8 is ready, 8 of 8 is not.
      return pc_hle_token_mq_valid(slot->park_mq) < pc_hle_token_mq_capacity(slot->park_mq);
    default:
      return false;
  }
}

// Returns the best candidate or null and changes nothing. The holder is skipped even when it is
// not the excluded slot, so callers that want it considered clear g_tok_owner first.
pc_thread_slot_t* tok_pick_locked_ex(pc_thread_slot_t* exclude) {
  pc_thread_slot_t* best = nullptr;
  if (g_in_fiber_loop) {
    // Each round clears the lowest set bit: a mask of binary 1010 visits slot 1, then slot 3.
    for (uint64_t bits = g_live_fiber_mask; bits; bits &= bits - 1)
      consider(pc_hle_slot_at(__builtin_ctzll(bits)), exclude, true, best);
  } else {
    const bool idle_rule = pc_hle_virtual_inject_enabled() != 0;
    const uint32_t claimed = pc_hle_slots_claimed();
    for (uint32_t i = 0; i < claimed; ++i) consider(pc_hle_slot_at(int(i)), exclude, idle_rule, best);
  }
  return best;
}

// Makes the slot the holder and settles everything its wait left behind. The consumer entry must
// be written before the park fields are cleared, because it is keyed by park_mq.
void pc_hle_token_grant(pc_thread_slot_t* slot, bool thread_mode) {
  // A revoked thread comes back through a yield, which makes it runnable but
  // keeps its revocation mark; its next grant ends the revocation.
  if (slot->tok_state == PC_TOK_REVOKED || slot->lastrel == PC_REL_REVOKED) slot->revoke_field = 0;
  g_tok_owner = slot;
  slot->tok_state = PC_TOK_HOLDER;
  if (g_in_fiber_loop && pc_hle_cpucharge_enabled()) slot->charge_stamp = plat_cpu_timestamp();
  slot->woken = 0;
  slot->grant_field = g_tok_field;
  if (slot->park_kind == PC_PARK_RECV && slot->park_mq && pc_hle_token_mq_valid(slot->park_mq) > 0) {
    PcTokConsumer* entry = nullptr;
    for (PcTokConsumer& c : g_mq_cons)
      if (c.mq == slot->park_mq) entry = &c;
    if (!entry) {
      entry = &g_mq_cons[g_mq_cons_next_index];
      g_mq_cons_next_index = (g_mq_cons_next_index + 1) % PC_TOK_CONSUMERS;
      entry->mq = slot->park_mq;
    }
    entry->slot = slot;
    entry->field = g_tok_field;
    // The wait ends only if a message is there. Otherwise wait_mq stays, and parking on the same
    // queue again keeps the old ticket and start field.
    slot->wait_mq = 0;
    slot->wait_kind = 0;
  }
  slot->park_mq = 0;
  slot->park_kind = 0;
  // Guest memory must name the same running thread as the scheduler does.
  pc_hle_guest_store32(PC_OS_RUNNING_THREAD, uint32_t(slot->guest_thread));
  ++slot->grants;
  // Counts grants in a row without a park between them: a grant after a park gives 1, and two
  // yields after it give 2 and 3. The maximum is updated only from the second grant on.
  if (slot->lastrel == PC_REL_NONE || slot->lastrel == PC_REL_PARK) {
    slot->runlen = 1;
  } else if (++slot->runlen > slot->runlen_max) {
    slot->runlen_max = slot->runlen;
  }
  ++g_tok_switches;
  // Fiber grants cost a tick and call for a new quantum scan; thread mode pays the tick only with
  // virtual injection.
  if (!thread_mode) {
    pc_hle_virtual_tick_bump();
    ++g_quantum_epoch;
  } else if (pc_hle_virtual_inject_enabled()) {
    pc_hle_virtual_tick_bump();
  }
}

// Every miss costs 8 ticks, so polling moves virtual time. Three misses are let through, and the
// fourth gives way and restarts the count; device work that is due makes even the first give way.
bool pc_hle_token_miss_gives_way(pc_thread_slot_t* slot) {
  pc_hle_virtual_tick_add(8);
  ++slot->miss_count;
  if (slot->miss_count <= 3 && !pc_hle_service_seam_service_due()) return false;
  slot->miss_count = 0;
  return true;
}

bool pc_hle_token_advance_moved_time(void) {
  const uint64_t before = pc_hle_virtual_tick();
  // The raised depth keeps messages posted by the event from switching fibers halfway through it.
  pc_hle_token_service_enter();
  pc_hle_service_seam_advance_next_event();
  pc_hle_token_service_leave();
  return pc_hle_virtual_tick() != before;
}

// Works out the wait from the address alone: a plausible queue there means a receiver, one
// PC_MQ_SEND_LIST bytes lower means a sender, and anything else waits for the next field. Returns
// that kind.
int pc_hle_token_park_bookkeeping(pc_thread_slot_t* slot, uint64_t wait_list) {
  uint64_t mq = 0;
  int kind = PC_PARK_FIELD;
  if (pc_hle_token_mq_plausible(wait_list)) {
    mq = wait_list;
    kind = PC_PARK_RECV;
  } else if (wait_list >= PC_MQ_SEND_LIST && pc_hle_token_mq_plausible(wait_list - PC_MQ_SEND_LIST)) {
    mq = wait_list - PC_MQ_SEND_LIST;
    kind = PC_PARK_SEND;
  }
  ++g_tok_parks;
  ++slot->parks;
  slot->tok_state = PC_TOK_PARKED;
  slot->park_mq = mq;
  slot->park_kind = kind;
  slot->park_field = g_tok_field;
  // Drawn when the park begins, not when a message arrives, so among equals the one that parked
  // first goes first.
  slot->ready_seq = pc_hle_token_next_ready_seq();
  slot->aslice_flag = 0;
  // A new ticket is drawn only for a different wait, so waking without a message and parking again
  // does not lose the waiter's age.
  if (slot->wait_mq != mq || slot->wait_kind != kind) {
    slot->wait_mq = mq;
    slot->wait_kind = kind;
    slot->wait_ticket = ++g_wait_ticket_ctr;
    slot->wait_field = g_tok_field;
  }
  if (kind == PC_PARK_RECV) {
    slot->last_consumer = nullptr;
    for (const PcTokConsumer& c : g_mq_cons)
      if (c.mq == mq) slot->last_consumer = c.slot;
  }
  // Comes after the park fields are set, because the traces compare slot->park_mq with the audio
  // queue.
  pc_hle_token_park_traces(slot, wait_list, kind);
  slot->woken = 0;
  slot->lastrel = PC_REL_PARK;
  return kind;
}

void pc_hle_token_yield_bookkeeping(pc_thread_slot_t* slot) {
  ++slot->yields;
  slot->tok_state = PC_TOK_RUNNABLE;
  slot->park_mq = 0;
  slot->park_kind = 0;
  slot->wait_mq = 0;
  slot->wait_kind = 0;
  // A fresh number puts the slot behind its equals: if it had 5 and now gets 9, an equal with 7
  // goes first.
  slot->ready_seq = pc_hle_token_next_ready_seq();
  if (slot->lastrel <= PC_REL_PARK) slot->lastrel = PC_REL_YIELD;
}

void pc_hle_token_live_set(int index, bool live) {
  // The index must be 0 to 63; a shift by 64 or more is undefined.
  const uint64_t bit = uint64_t(1) << index;
  if (live)
    g_live_fiber_mask |= bit;
  else
    g_live_fiber_mask &= ~bit;
}
