// Host front end of dovrun: window events, keyboard and gamepad input,
// host audio output, and the entry points for state requests. The entry
// points the runtime calls are declared in the runtime's pc_upward_links.h;
// these are the front end's own. Every function has C linkage.
#pragma once

#include <cstdint>

#include "pc_savestate_hooks.h"
#include "pc_upward_links.h"

extern "C" {

// Small state queries (any thread).
bool pc_interactive_armed(void);
bool pc_interactive_fullscreen(void);
bool pc_interactive_ui_capture(void);
uint32_t pc_interactive_overlay_frames(void);

}  // extern "C"
