// The fiber context record and the assembly routines that switch between
// contexts (System V x86-64).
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

extern "C" {
// Saves the callee-saved state into `save` and resumes `resume`.
void pc_fiber_switch(PcFiberContext* save, const PcFiberContext* resume);
// Resume address of a new fiber: calls pc_fiber_entry_c(slot in r12); never returns.
void pc_fiber_trampoline_asm(void);
// Calls fn() with the stack pointer at `stack_top` (16-byte aligned) and comes back.
void pc_fiber_run_on_stack_asm(void (*fn)(void), void* stack_top);
}
