// Diagnostic lines of the scheduler and the audio register capture at a park.
#pragma once
#include <cstdint>

#include "pc_hle_thread_registry.h"

// The scheduler's counter line.
void pc_hle_token_stats_line(void);
// Park-time diagnostics and the audio register capture of a receive park.
void pc_hle_token_park_traces(pc_thread_slot_t* slot, uint64_t wait_list, int kind);
// The "[tok-trace]" block of thread mode.
void pc_hle_token_trace_slots(const char* label, uint64_t field);
// The census block: every slot's state and counters under a label.
void pc_hle_token_dump_census(const char* label);
