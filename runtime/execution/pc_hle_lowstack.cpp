/*
 * Hands out stacks at fixed addresses from the low pool and takes them back. Reserving claims the
 * address ranges up front, taking or claiming a slot commits it, and returning it undoes that; one
 * mutex guards the two flag arrays that record the state. A slot that could not be reserved is not
 * lost: it is allocated whole on demand and released whole on return.
 */
#include "pc_hle_lowstack.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "pc_config.h"
#include "pc_crash_report.h"
#include "pc_hle_fiber.h"
#include "pc_hle_thread.h"
#include "pc_hle_token.h"
#include "plat_crash.h"
#include "plat_memory.h"
#include "plat_thread.h"

namespace {

std::mutex g_low_stack_mu;
bool g_low_stack_reserved[PC_LOW_STACK_SLOTS];
bool g_low_stack_used[PC_LOW_STACK_SLOTS];

// Slot 3 starts at 0x20C00000; slot 63 starts at 0x2FC00000 and ends exactly at the pool's end.
uintptr_t slot_base(int index) {
  return uintptr_t(PC_LOW_STACK_POOL_BASE) + uintptr_t(index) * PC_LOW_STACK_SLOT_SIZE;
}

// Makes slot `index` usable at its fixed address; false when something else holds the range.
bool commit_slot_locked(int index) {
  void* base = reinterpret_cast<void*>(slot_base(index));
  void* usable = static_cast<char*>(base) + PC_LOW_STACK_GUARD;
  // Only the part above the guard is committed, so the lowest 4 KiB keep the no-access state of
  // the reservation.
  if (g_low_stack_reserved[index]) return plat_mem_commit(usable, PC_LOW_STACK_USABLE);
  void* at = plat_mem_reserve_commit(slot_base(index), PC_LOW_STACK_SLOT_SIZE);
  if (at != base) {
    if (at) plat_mem_release(at, PC_LOW_STACK_SLOT_SIZE);
    return false;
  }
  // Here the whole slot was committed in one call, so the guard has to be cut out afterwards.
  // Without it a stack overflow would run into the slot below unnoticed.
  if (!plat_mem_decommit(base, PC_LOW_STACK_GUARD)) {
    plat_mem_release(base, PC_LOW_STACK_SLOT_SIZE);
    return false;
  }
  return true;
}

// Mirrors the two ways of committing: a reserved slot keeps its address range for the next user,
// an unreserved one gives the range up entirely.
void uncommit_slot_locked(int index) {
  void* base = reinterpret_cast<void*>(slot_base(index));
  if (g_low_stack_reserved[index])
    plat_mem_decommit(static_cast<char*>(base) + PC_LOW_STACK_GUARD, PC_LOW_STACK_USABLE);
  else
    plat_mem_release(base, PC_LOW_STACK_SLOT_SIZE);
}

void low_stack_trampoline(void* fn) {
  plat_crash_thread_init();  // a guard-page fault on this thread must be reported too
  reinterpret_cast<void (*)(void)>(fn)();
}

}  // namespace

int pc_hle_reserve_low_stack_pool(void) {
  // A fault in a guard page is a guest thread's stack overflow; the crash
  // report names the thread.
  pc_crash_set_guard_query(pc_hle_thread_guard_query);
  int reserved = 0;
  {
    std::lock_guard<std::mutex> lock(g_low_stack_mu);
    for (int i = 0; i < PC_LOW_STACK_SLOTS; ++i) {
      // A repeated call keeps the reservations it already has and retries only the slots that
      // failed before.
      if (!g_low_stack_reserved[i]) {
        void* at = plat_mem_reserve(slot_base(i), PC_LOW_STACK_SLOT_SIZE);
        if (at == reinterpret_cast<void*>(slot_base(i)))
          g_low_stack_reserved[i] = true;
        else if (at)
          plat_mem_release(at, PC_LOW_STACK_SLOT_SIZE);
      }
      if (g_low_stack_reserved[i]) ++reserved;
    }
  }
  if (pc_verbose())
    std::fprintf(stderr, "[pc_hle_thread] pre-reserved %d/%d <2 GiB stack slots\n", reserved, PC_LOW_STACK_SLOTS);
  return reserved ? 0 : -1;
}

void* pc_hle_low_stack_take(int* index_out) {
  {
    std::lock_guard<std::mutex> lock(g_low_stack_mu);
    for (int i = 0; i < PC_LOW_STACK_SLOTS; ++i) {
      if (g_low_stack_used[i]) continue;
      // A slot that cannot be committed now is passed over without being marked, so a later call
      // tries it again.
      if (!commit_slot_locked(i)) continue;
      g_low_stack_used[i] = true;
      if (index_out) *index_out = i;
      return reinterpret_cast<void*>(slot_base(i));
    }
  }
  std::fprintf(stderr, "[pc_hle_thread] FATAL: exhausted <2 GiB host stack pool [0x%08x, 0x%08x)\n",
               unsigned(PC_LOW_STACK_POOL_BASE), unsigned(PC_LOW_STACK_POOL_END));
  std::fflush(stderr);
  std::abort();
}

void pc_hle_low_stack_return(void* base, int index) {
  // Base and index must name the same slot. A mismatch aborts, since going on would take the
  // memory away from a stack that may still be running.
  if (index < 0 || index >= PC_LOW_STACK_SLOTS || base != reinterpret_cast<void*>(slot_base(index))) {
    std::fprintf(stderr, "[pc_hle_thread] FATAL: returning stack %p with slot index %d\n", base, index);
    std::abort();
  }
  std::lock_guard<std::mutex> lock(g_low_stack_mu);
  uncommit_slot_locked(index);
  g_low_stack_used[index] = false;
}

bool pc_hle_low_stack_claim_at(int index) {
  if (index < 0 || index >= PC_LOW_STACK_SLOTS) return false;
  std::lock_guard<std::mutex> lock(g_low_stack_mu);
  // Claiming a slot already in use succeeds and leaves its contents alone.
  if (g_low_stack_used[index]) return true;
  if (!commit_slot_locked(index)) return false;
  g_low_stack_used[index] = true;
  return true;
}

int pc_hle_low_stack_in_use(int index) {
  if (index < 0 || index >= PC_LOW_STACK_SLOTS) return 0;
  std::lock_guard<std::mutex> lock(g_low_stack_mu);
  return g_low_stack_used[index] ? 1 : 0;
}

void* pc_hle_low_stack_slot_base(int index) { return reinterpret_cast<void*>(slot_base(index)); }

// For base 0x20000000 this gives 0x203FFFE0, which is already a multiple of 16 and leaves 32 bytes
// above the first stack pointer.
void* pc_hle_low_stack_top(void* base) {
  return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(base) + PC_LOW_STACK_TOP_OFFSET) & ~uintptr_t(15));
}

// Any address inside a slot maps to it, guard included: 0x20C01234 gives 3.
int pc_hle_low_stack_index_of(uint64_t addr) {
  if (addr < PC_LOW_STACK_POOL_BASE || addr >= PC_LOW_STACK_POOL_END) return -1;
  return int((addr - PC_LOW_STACK_POOL_BASE) / PC_LOW_STACK_SLOT_SIZE);
}

// The pool test must come first, because below the pool the unsigned subtraction would wrap.
// 0x20400FFF is the last guard byte of slot 1; 0x20401000 is its first usable one.
bool pc_hle_low_stack_in_guard(uint64_t addr) {
  return pc_hle_low_stack_index_of(addr) >= 0 && (addr - PC_LOW_STACK_POOL_BASE) % PC_LOW_STACK_SLOT_SIZE < PC_LOW_STACK_GUARD;
}

int pc_hle_run_on_low_stack(void (*fn)(void)) {
  int index = -1;
  void* base = pc_hle_low_stack_take(&index);
  int rc = 0;
  // In fiber mode fn stays on the calling host thread and only the stack pointer moves. Otherwise
  // a new host thread gets the range above the guard as its stack. The slot goes back to the pool
  // only after the call or the join has returned.
  if (pc_hle_fiber_mode_active()) {
    pc_fiber_run_on_stack_asm(fn, pc_hle_low_stack_top(base));
  } else {
    PlatThread* thread = plat_thread_start(low_stack_trampoline, reinterpret_cast<void*>(fn),
                                           static_cast<char*>(base) + PC_LOW_STACK_GUARD, PC_LOW_STACK_USABLE,
                                           "low-stack boot");
    if (!thread) {
      if (pc_verbose())
        std::fprintf(stderr, "[pc_hle_thread] low-stack boot thread failed: %d\n", int(plat_last_error()));
      rc = -1;
    } else {
      plat_thread_join(thread, 0);
    }
  }
  pc_hle_low_stack_return(base, index);
  return rc;
}
