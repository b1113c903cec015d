// Fiber forms of the scheduling calls (fiber loop only).
#pragma once
#include <cstdint>

#include "pc_hle_thread.h"

// The yield: `slot` goes behind every equal-priority thread that became ready
// before it and is granted again at once when nothing of its priority or above is ready.
void tok_yield_point(pc_thread_slot_t* slot);
int pc_hle_token_fiber_park(pc_thread_slot_t* slot, uint64_t wait_list);
void pc_hle_token_fiber_maybe_quantum(void);
void pc_hle_token_fiber_on_mesg_posted(uint64_t mq, int kind);
void pc_hle_token_fiber_yield_for_event(pc_thread_slot_t* slot);
[[noreturn]] void pc_hle_token_fiber_idle_forever(pc_thread_slot_t* slot);
