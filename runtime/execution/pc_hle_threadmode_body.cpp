// The host thread of a guest thread in thread mode, and how it ends when its
// guest thread is destroyed: a jump back to the body's base, so the thread
// finishes on its own stack slot with no lock left held.
#include "pc_hle_threadmode_body.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "pc_config.h"
#include "pc_hle_os.h"
#include "pc_hle_threadmode.h"
#include "pc_hle_token.h"
#include "pc_hle_token_state.h"
#include "plat_crash.h"

namespace {

// Points into the stack frame of pc_hle_threadmode_thread_body, so it is valid only while that
// frame lives and is cleared before it returns. It is null on other threads, where an exit request
// is fatal.
thread_local std::jmp_buf* t_exit_point = nullptr;

using GuestEntry = void (*)(void*);

void* va(uint64_t v) { return reinterpret_cast<void*>(v); }

// The state and the exited flag are set before the wake, under one hold of the lock, so the next
// pick already sees this slot as finished.
void finish_slot(pc_thread_slot_t* slot) {
  pc_hle_threadmode_lock();
  slot->tok_state = PC_TOK_NONE;
  pc_hle_slot_set_exited(slot, 1);
  if (g_tok_owner == slot) g_tok_owner = nullptr;
  pc_hle_threadmode_wake_winner();
  pc_hle_threadmode_unlock();
}

}  // namespace

void pc_hle_threadmode_exit_thread(pc_thread_slot_t* slot) {
  if (!t_exit_point || !slot) {
    std::fprintf(stderr, "[pc_hle_thread] FATAL: destroyed guest thread %p is not on a guest host thread\n",
                 slot ? va(slot->guest_thread) : nullptr);
    std::abort();
  }
  // The caller may hold the token lock at any depth. All levels go first; finish_slot then takes
  // and releases its own, so the jump leaves none behind.
  pc_hle_threadmode_unlock_all();
  if (pc_hle_token_enabled()) finish_slot(slot);
  std::longjmp(*t_exit_point, 1);
}

void pc_hle_threadmode_thread_body(void* arg) {
  pc_thread_slot_t* slot = static_cast<pc_thread_slot_t*>(arg);
  plat_crash_thread_init();
  if (pc_verbose())
    std::fprintf(stderr, "[pc_hle_thread] guest thread start %p entry=%p arg=%p\n", va(slot->guest_thread),
                 va(slot->entry), va(slot->arg));
  pc_hle_guest_store32(PC_OS_RUNNING_THREAD, uint32_t(slot->guest_thread));
  pc_hle_set_current_thread(slot->guest_thread);
  pc_hle_set_cached_slot(slot);
  std::jmp_buf exit_point;
  t_exit_point = &exit_point;
  // The first return is 0 and runs the guest thread. After a longjmp it is 1, and control falls to
  // the cleanup below, the slot having been finished already. `slot` does not change after this
  // point, so it is still valid after the jump.
  if (setjmp(exit_point) == 0) {
    bool run = true;
    if (pc_hle_token_enabled()) {
      pc_hle_threadmode_lock();
      if (slot->tok_state == PC_TOK_NONE) {
        slot->tok_state = PC_TOK_RUNNABLE;
        slot->ready_seq = pc_hle_token_next_ready_seq();
      }
      const int destroyed = pc_hle_threadmode_acquire(slot);
      pc_hle_threadmode_unlock();
      if (destroyed) {
        // acquire returned without granting the token, so there is none to give up and only the
        // exited flag is set.
        pc_hle_slot_set_exited(slot, 1);
        if (pc_verbose())
          std::fprintf(stderr, "[pc_hle_thread] guest thread %p exited before first slice (destroyed)\n",
                       va(slot->guest_thread));
        run = false;
      }
    }
    if (run) {
      reinterpret_cast<GuestEntry>(slot->entry)(va(slot->arg));
      if (pc_hle_token_enabled())
        finish_slot(slot);
      else
        pc_hle_slot_set_exited(slot, 1);
      if (pc_verbose())
        std::fprintf(stderr, "[pc_hle_thread] guest thread exit %p entry=%p\n", va(slot->guest_thread),
                     va(slot->entry));
    }
  }
  // Reached after a normal return of the guest entry, after a jump, and when the slot was
  // destroyed before its first slice.
  t_exit_point = nullptr;
  pc_hle_set_current_thread(0);
  pc_hle_set_cached_slot(nullptr);
}
