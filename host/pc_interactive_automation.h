// Test automation of the front end, driven by environment switches: scripted
// clicks and keys pushed into SDL's queue, an injected A button, a timed
// pause, a quit after a number of video fields.
#pragma once

#include <cstdint>

// One pump call's share of the scripts; vi is the current video field.
void pc_interactive_automation_step(uint64_t vi);
// Quit request of QAVO_PCINTERACTIVE_QUIT_AFTER_FIELDS (logs once).
bool pc_interactive_quit_after_fields(uint64_t vi);
// The screenshot switch, checked at the end of each pump call.
void pc_interactive_automation_shot(void);
