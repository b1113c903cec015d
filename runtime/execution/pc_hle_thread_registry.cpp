/*
 * Keeps the table that maps a guest thread's address to its host-side slot, together with the
 * thread counters and each host thread's record of which guest thread it carries. Lookups scan the
 * claimed part of the array under one lock; the mutex is not recursive, so code that already holds
 * it must use the _locked form. Slots are handed out in order and, once the array is full, taken
 * over from finished threads. Keys and end flags are accessed atomically because they are also
 * read without the lock.
 */
#include "pc_hle_thread_registry.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "pc_hle_lowstack.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_thread.h"
#include "pc_hle_token_state.h"

namespace {

pc_thread_slot_t g_reg[PC_HLE_MAX_THREADS];
uint32_t g_nreg = 0;
std::mutex g_lock;
uint32_t g_created = 0;
uint32_t g_started = 0;
uint32_t g_tok_seqctr = 0;

// Both belong to the host thread, not the guest thread. Where one host thread carries many fibers,
// they have to be changed along with the fiber.
thread_local uint64_t t_current_thread = 0;
thread_local pc_thread_slot_t* t_cached_slot = nullptr;

// The acquire pairs with the release store in pc_hle_slot_claim: a reader without the lock that
// sees a new key also sees the slot as it was prepared before it.
uint64_t key_of(const pc_thread_slot_t* slot) {
  return std::atomic_ref<const uint64_t>(slot->guest_thread).load(std::memory_order_acquire);
}

// Zero would name a real pool stack, so the index is set to -1 for none. The condition outlives
// the slot's user, and its ready mark is carried over the wipe.
void zero_keep_condition(pc_thread_slot_t* slot) {
  const int32_t cond_ready = slot->cond_ready;
  std::memset(slot, 0, sizeof *slot);
  slot->cond_ready = cond_ready;
  slot->stack_index = -1;
}

// A slot is free for reuse when its thread has exited, or was destroyed before it started, and no
// stack, token state or live bit is left. The mask has 64 bits, one for each slot, so
// PC_HLE_MAX_THREADS can't grow without a wider mask.
bool recyclable(const pc_thread_slot_t& slot, int index) {
  const bool done = pc_hle_slot_exited(&slot) || (!slot.spawned && pc_hle_slot_destroyed(&slot));
  const bool live = (g_live_fiber_mask >> index) & 1;
  return done && !slot.stack_base && slot.tok_state == PC_TOK_NONE && !live;
}

}  // namespace

pc_thread_slot_t* pc_hle_slot_find_locked(uint64_t guest_thread) {
  if (!guest_thread) return nullptr;
  for (uint32_t i = 0; i < g_nreg; ++i)
    if (key_of(&g_reg[i]) == guest_thread) return &g_reg[i];
  return nullptr;
}

pc_thread_slot_t* pc_hle_slot_at(int index) {
  return index >= 0 && index < PC_HLE_MAX_THREADS ? &g_reg[index] : nullptr;
}
int pc_hle_slot_index(const pc_thread_slot_t* slot) { return int(slot - g_reg); }
uint32_t pc_hle_slots_claimed(void) { return g_nreg; }

pc_thread_slot_t* pc_hle_slot_find(uint64_t guest_thread) {
  std::lock_guard<std::mutex> lock(g_lock);
  return pc_hle_slot_find_locked(guest_thread);
}

pc_thread_slot_t* pc_hle_slot_claim(uint64_t guest_thread) {
  std::lock_guard<std::mutex> lock(g_lock);
  // Search and claim happen under one lock hold, so two callers can't get two slots for the same
  // address.
  if (pc_thread_slot_t* found = pc_hle_slot_find_locked(guest_thread)) return found;
  pc_thread_slot_t* slot = nullptr;
  if (g_nreg < PC_HLE_MAX_THREADS) {
    slot = &g_reg[g_nreg++];
    std::memset(slot, 0, sizeof *slot);
    slot->stack_index = -1;
    slot->cond_ready = 1;  // the slot's condition lives beside the registry (thread mode)
  } else {
    for (int i = 0; i < PC_HLE_MAX_THREADS && !slot; ++i)
      if (recyclable(g_reg[i], i)) slot = &g_reg[i];
    if (!slot) return nullptr;
    zero_keep_condition(slot);
  }
  // The key goes in last, so an unlocked reader can't match a slot that is still being cleared.
  std::atomic_ref<uint64_t>(slot->guest_thread).store(guest_thread, std::memory_order_release);
  return slot;
}

pc_thread_slot_t* pc_hle_slot_self(void) {
  const uint64_t current = t_current_thread;
  if (!current) return nullptr;
  // The cached slot may have been recycled for another thread since; comparing the key finds that
  // out without the lock.
  if (t_cached_slot && key_of(t_cached_slot) == current) return t_cached_slot;
  pc_thread_slot_t* slot = pc_hle_slot_find(current);
  t_cached_slot = slot;
  return slot;
}

void pc_hle_set_cached_slot(pc_thread_slot_t* slot) { t_cached_slot = slot; }
pc_thread_slot_t* pc_hle_cached_slot(void) { return t_cached_slot; }

bool pc_hle_slot_destroyed(const pc_thread_slot_t* slot) {
  return std::atomic_ref<const int32_t>(slot->destroyed).load(std::memory_order_acquire) != 0;
}
bool pc_hle_slot_exited(const pc_thread_slot_t* slot) {
  return std::atomic_ref<const int32_t>(slot->exited).load(std::memory_order_acquire) != 0;
}
void pc_hle_slot_set_destroyed(pc_thread_slot_t* slot, int value) {
  std::atomic_ref<int32_t>(slot->destroyed).store(value, std::memory_order_release);
}
void pc_hle_slot_set_exited(pc_thread_slot_t* slot, int value) {
  std::atomic_ref<int32_t>(slot->exited).store(value, std::memory_order_release);
}

void pc_hle_set_current_thread(uint64_t guest_thread) { t_current_thread = guest_thread; }
uint64_t pc_hle_current_thread_va(void) { return t_current_thread; }

uint64_t pc_hle_running_thread(void) {
  if (t_current_thread) return t_current_thread;
  return pc_hle_guest_load32(PC_OS_RUNNING_THREAD);
}

uint32_t pc_hle_threads_created(void) { return g_created; }
uint32_t pc_hle_threads_started(void) { return g_started; }
void pc_hle_thread_count_created(void) { ++g_created; }
void pc_hle_thread_count_started(void) { ++g_started; }
uint32_t pc_hle_thread_next_seq(void) { return ++g_tok_seqctr; }

int pc_hle_self_destroyed(void) {
  const uint64_t current = t_current_thread;
  if (!current) return 0;
  std::lock_guard<std::mutex> lock(g_lock);
  pc_thread_slot_t* slot = pc_hle_slot_find_locked(current);
  return slot && pc_hle_slot_destroyed(slot) ? 1 : 0;
}

void pc_hle_registry_lock(void) { g_lock.lock(); }
void pc_hle_registry_unlock(void) { g_lock.unlock(); }

void pc_hle_thread_counters(uint32_t* created, uint32_t* started, uint32_t* seq_ctr) {
  if (created) *created = g_created;
  if (started) *started = g_started;
  if (seq_ctr) *seq_ctr = g_tok_seqctr;
}

void pc_hle_thread_counters_set(uint32_t nreg, uint32_t created, uint32_t started, uint32_t seq_ctr) {
  g_nreg = nreg;
  g_created = created;
  g_started = started;
  g_tok_seqctr = seq_ctr;
}

void pc_hle_slot_clear(pc_thread_slot_t* slot) { zero_keep_condition(slot); }

bool pc_hle_thread_guard_query(uint64_t addr, char* who, unsigned who_size) {
  if (!pc_hle_low_stack_in_guard(addr)) return false;
  const int index = pc_hle_low_stack_index_of(addr);
  // Signal context: no lock, only plain reads of the registry.
  uint64_t owner = 0;
  // Requiring a stack base skips slots that hold no stack. When no slot owns the stack, the text
  // names only the stack index.
  for (uint32_t i = 0; i < g_nreg && i < PC_HLE_MAX_THREADS; ++i)
    if (g_reg[i].stack_index == index && g_reg[i].stack_base) owner = g_reg[i].guest_thread;
  if (who && who_size) {
    if (owner)
      std::snprintf(who, who_size, "guest thread 0x%08llx (stack slot %d)", (unsigned long long)owner, index);
    else
      std::snprintf(who, who_size, "low stack slot %d", index);
  }
  return true;
}
