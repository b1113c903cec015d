// Holding video fields to real time.
#pragma once
#include <cstdint>

// Real-time pacing of one field count. The decision is separate from the
// clock so it can be checked without waiting.
struct PcPaceState {
  int64_t base_ns;      // monotonic time at which field 0 is due
  int last_mult;        // speed multiplier the base was made for
  uint64_t last_paced;  // last field count paced
};
enum PcPaceAction { PC_PACE_NONE, PC_PACE_WAIT, PC_PACE_REBASE };
struct PcPaceDecision {
  PcPaceAction action;
  int64_t due_ns;  // PC_PACE_WAIT: wait until this monotonic time
};
PcPaceDecision pc_pace_decide(PcPaceState* st, uint64_t field, int speed, int64_t now_ns);
// Paces the current field count against g_boot_wall0 (waits when early).
void pc_pace_field();
// Waits until a monotonic time: sleeps to shortly before it, then spins;
// returns early when g_run clears.
void pc_pace_wait_until(int64_t due_ns);
