// Fibers: saved execution contexts on pool stacks, switched by a few lines of
// assembly on the main host thread (no system call per switch).
#pragma once
#include <cstdint>

#include "pc_hle_fiber_switch.h"

struct pc_thread_slot_t;

extern "C" {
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
