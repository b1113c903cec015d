/*
 * Prepares, starts and ends guest-thread fibers. A prepared context resumes in the assembly
 * trampoline, which calls the C entry; that runs the guest function and then finishes the fiber by
 * dispatching away for good. A fiber cannot free the stack it is standing on, so the stack is left
 * in a single pending place and reaped by fiber code that runs later.
 */
#include "pc_hle_fiber.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc_config.h"
#include "pc_hle_lowstack.h"
#include "pc_hle_thread.h"
#include "pc_hle_token_state.h"

namespace {

PcFiberContext g_sched_ctx;
PcFiberContext g_dead_ctx;
void* g_dead_stack_base = nullptr;
int g_dead_stack_slot = -1;

using GuestEntry = void (*)(void*);

}  // namespace

PcFiberContext* pc_hle_fiber_sched_ctx(void) { return &g_sched_ctx; }
PcFiberContext* pc_hle_fiber_dead_ctx(void) { return &g_dead_ctx; }

uint64_t pc_hle_fiber_code_anchor(void) { return reinterpret_cast<uint64_t>(&pc_fiber_switch); }

void pc_hle_fiber_prepare(PcFiberContext* ctx, pc_thread_slot_t* slot, void* stack_base) {
  std::memset(ctx, 0, sizeof *ctx);
  ctx->gpr[PC_FIBER_CTX_SLOT_GPR] = reinterpret_cast<uint64_t>(slot);
  ctx->rsp = reinterpret_cast<uint64_t>(pc_hle_low_stack_top(stack_base));
  ctx->rip = reinterpret_cast<uint64_t>(&pc_fiber_trampoline_asm);
  // The bounds leave out the guard: a slot at 0x20000000 gets base 0x20400000 and limit
  // 0x20001000.
  ctx->stack_base = reinterpret_cast<uint64_t>(stack_base) + PC_LOW_STACK_SLOT_SIZE;
  ctx->stack_limit = reinterpret_cast<uint64_t>(stack_base) + PC_LOW_STACK_GUARD;
}

void pc_hle_fiber_set_dead_stack(void* base, int index) {
  // Only one stack can wait: the previous one must be gone before a new death.
  fiber_reap_dead_stack();
  g_dead_stack_base = base;
  g_dead_stack_slot = index;
}

void fiber_reap_dead_stack(void) {
  if (!g_dead_stack_base) return;
  void* base = g_dead_stack_base;
  int index = g_dead_stack_slot;
  // Forgetting the stack before handing it back means a second reap finds nothing to return.
  g_dead_stack_base = nullptr;
  g_dead_stack_slot = -1;
  pc_hle_low_stack_return(base, index);
}

int pc_hle_fiber_dead_stack_slot(void) { return g_dead_stack_slot; }

void pc_hle_fiber_finish(pc_thread_slot_t* slot) {
  fiber_reap_dead_stack();
  slot->tok_state = PC_TOK_NONE;
  pc_hle_slot_set_exited(slot, 1);
  if (g_tok_owner == slot) g_tok_owner = nullptr;
  pc_hle_token_live_set(pc_hle_slot_index(slot), false);
  void* base = slot->stack_base;
  int index = slot->stack_index;
  slot->stack_base = nullptr;
  slot->stack_index = -1;
  // This function still runs on the stack it hands over, so the stack is only recorded here. The
  // slot's own fields are cleared first, leaving the pending place as the one holder.
  if (base) pc_hle_fiber_set_dead_stack(base, index);
  fiber_dispatch_from(nullptr);
  // Reached only if something switches back to this context, whose stack has been given up, so the
  // process must stop.
  std::fprintf(stderr, "[pc_hle_thread] FATAL: finished fiber %p was resumed\n",
               reinterpret_cast<void*>(slot->guest_thread));
  std::abort();
}

extern "C" void pc_fiber_entry_c(pc_thread_slot_t* slot) {
  // This fiber may be the first code to run after another one ended, and is then on a different
  // stack, so the old one can go.
  fiber_reap_dead_stack();
  if (pc_verbose())
    std::fprintf(stderr, "[pc_hle_thread] guest thread start %p entry=%p arg=%p\n",
                 reinterpret_cast<void*>(slot->guest_thread), reinterpret_cast<void*>(slot->entry),
                 reinterpret_cast<void*>(slot->arg));
  reinterpret_cast<GuestEntry>(slot->entry)(reinterpret_cast<void*>(slot->arg));
  if (pc_verbose())
    std::fprintf(stderr, "[pc_hle_thread] guest thread exit %p entry=%p\n",
                 reinterpret_cast<void*>(slot->guest_thread), reinterpret_cast<void*>(slot->entry));
  pc_hle_fiber_finish(slot);
}
