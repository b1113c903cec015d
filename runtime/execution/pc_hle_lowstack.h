// The pool of low guest stacks: 64 slots of 4 MiB at [0x20000000, 0x30000000).
// Stack addresses must fit the game's 32-bit words, so every guest thread and
// the boot entry run on one of these. The lowest 4 KiB of a slot is a guard.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t {
  PC_LOW_STACK_POOL_BASE = 0x20000000u,
  PC_LOW_STACK_POOL_END = 0x30000000u,
  PC_LOW_STACK_SLOT_SIZE = 0x400000u,
  PC_LOW_STACK_GUARD = 0x1000u,
  PC_LOW_STACK_USABLE = PC_LOW_STACK_SLOT_SIZE - PC_LOW_STACK_GUARD,
  PC_LOW_STACK_TOP_OFFSET = 0x3FFFE0u,  // first stack pointer, before rounding to 16
};
enum : int { PC_LOW_STACK_SLOTS = 64 };

// Reserves every pool slot without access; 0 on success, -1 when no slot could be had.
int pc_hle_reserve_low_stack_pool(void);

// Takes the first free slot (committing its usable range). Never fails: an
// exhausted pool prints the FATAL line and aborts.
void* pc_hle_low_stack_take(int* index_out);
// Decommits (or releases) a slot and marks it free.
void pc_hle_low_stack_return(void* base, int index);
// Commits slot `index` at its fixed address for a state load; false when it cannot be had.
bool pc_hle_low_stack_claim_at(int index);
int pc_hle_low_stack_in_use(int index);
void* pc_hle_low_stack_slot_base(int index);
// The first stack pointer of a slot: (base + 0x3FFFE0) rounded down to 16.
void* pc_hle_low_stack_top(void* base);
// The slot holding `addr`, or -1.
int pc_hle_low_stack_index_of(uint64_t addr);
bool pc_hle_low_stack_in_guard(uint64_t addr);

// Runs fn to its end on a pool stack (the game's boot entry); 0, or -1 when
// the host thread for it could not be made.
int pc_hle_run_on_low_stack(void (*fn)(void));
