// The host thread of a guest thread in thread mode, and how it ends.
#pragma once
#include "pc_hle_thread_registry.h"

// Ends the calling host thread (a destroyed guest thread); releases the token first.
[[noreturn]] void pc_hle_threadmode_exit_thread(pc_thread_slot_t* slot);
// The host body of a guest thread in thread mode.
void pc_hle_threadmode_thread_body(void* slot);
