// Fibers: saved execution contexts on pool stacks, switched by a few lines of
// assembly on the main host thread (no system call per switch).
#pragma once
#include <cstdint>

// 256 bytes. The layout keeps room for what the Windows x64 convention
// preserves; on System V x86-64 only rbx, rbp and r12-r15 are callee-saved, so
// the two rdi/rsi places, the stack-bound words and the vector area stay unused.
struct PcFiberContext {
  uint64_t gpr[8];  // rbx, rbp, (rdi), (rsi), r12, r13, r14, r15
  uint64_t rsp;
  uint64_t rip;     // resume address
  uint64_t stack_base;
  uint64_t stack_limit;
  uint8_t xmm[160];
};
static_assert(sizeof(PcFiberContext) == 256, "fiber context is 256 bytes");
enum : int { PC_FIBER_CTX_SLOT_GPR = 4 };  // r12 carries a new fiber's slot to the trampoline

struct pc_thread_slot_t;

extern "C" {
// Saves the callee-saved state into `save` and resumes `resume`.
void pc_fiber_switch(PcFiberContext* save, const PcFiberContext* resume);
// Resume address of a new fiber: calls pc_fiber_entry_c(slot in r12); never returns.
void pc_fiber_trampoline_asm(void);
// Calls fn() with the stack pointer at `stack_top` (16-byte aligned) and comes back.
void pc_fiber_run_on_stack_asm(void (*fn)(void), void* stack_top);
// The fiber body; never returns.
[[noreturn]] void pc_fiber_entry_c(pc_thread_slot_t* slot);
}

// Readies `ctx` so that switching to it runs `slot`'s thread on the stack slot at `stack_base`.
void pc_hle_fiber_prepare(PcFiberContext* ctx, pc_thread_slot_t* slot, void* stack_base);
// The stack a fiber that ended left behind; freed by the next code to run.
void pc_hle_fiber_set_dead_stack(void* base, int index);
void fiber_reap_dead_stack(void);
int pc_hle_fiber_dead_stack_slot(void);

// The main thread's own context while a fiber runs, and the scratch context of a dying fiber.
PcFiberContext* pc_hle_fiber_sched_ctx(void);
PcFiberContext* pc_hle_fiber_dead_ctx(void);
// Build identity for save states: the address of the switch routine.
uint64_t pc_hle_fiber_code_anchor(void);
