// The door between the runtime and the renderer. Until the renderer exists
// this is a headless bridge: set-up succeeds without a renderer, nothing is
// drawn, and window operations report that there is no window.
#pragma once
#include <cstdint>

// 0 on success, -1 when the renderer cannot be set up.
int pc_gfx_init(void);
// 0 when the window took the size; -1 otherwise (no window, or a size of 0 or less).
int pc_gfx_set_window_size(int width, int height);
// Aspect mode 0 the console's 4:3 picture, 1 expanded, 2 16:9 (clamped).
void pc_gfx_apply_widescreen_config(int mode);
int pc_widescreen_enabled(void);
// Never writes a picture; -1.
int pc_gfx_capture_png(const char* prefix, int index);
// Hands one display list (physical address, length in bytes, 0 = to its end)
// to the renderer; without one it is only counted.
void pc_gfx_submit_dl(uint32_t phys, uint32_t length);
// Display lists handed to the renderer so far.
uint32_t pc_gfx_submitted_count(void);
// Ends the renderer. 0.
int pc_gfx_shutdown(void);
