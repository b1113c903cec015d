// Event advance: when no guest thread can run, virtual time jumps straight to
// the next due device event and a service pass runs there. The same step
// holds each field to real time when pacing is on, handles the interactive
// pause and quit, and ends the run at the target field count.
#pragma once
#include <cstdint>

// 1 to go on, 0 when the run is to stop.
int pc_virtual_advance_next_event();
// Runs passes while one is due, at most 8 in a row.
void pc_virtual_service_if_due();
// 1 when g_run is clear, or a target is set and reached.
int pc_virtual_target_reached();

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
