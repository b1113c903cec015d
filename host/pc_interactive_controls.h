// The Controls & Gamepad window of the overlay: the bindings table with
// rebinding by capture, the input mode, and restoring the defaults.
#pragma once

#include <cstddef>

// One overlay frame's share: applies a captured input (also while the
// window is closed), then draws the window when it is shown. Needs a
// current ImGui frame.
void draw_controls_window(void);

// Shows or hides the window; either way a running capture ends.
void controls_window_set_open(bool open);
bool controls_window_open(void);

// Takes a captured input into the bindings and saves them.
void controls_capture_apply(void);
// Window actions.
void controls_start_capture(int action);
void controls_cancel_capture(void);
void controls_set_device_mode(int mode);
void controls_reset_defaults(void);

// "Space / J  |  Pad: a" and the like for one action.
void pc_pad_binding_text(int action, char* out, size_t size);
// The window's status line.
const char* pc_interactive_controls_status(void);
