// The pool of low guest stacks: 64 slots of 4 MiB at [0x20000000, 0x30000000).
#pragma once

// Reserves the pool's address range without access; 0 on success, -1 on failure.
int pc_hle_reserve_low_stack_pool(void);
