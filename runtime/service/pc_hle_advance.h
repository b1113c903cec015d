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
