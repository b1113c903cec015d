// The door between the runtime and the renderer: the bridge owns the one
// renderer application, hands it the game's display lists over guest
// memory, applies the window, frame-rate and aspect settings, reads rendered
// framebuffers back into guest memory and forwards the game's tags for its
// own microcode. Every operation after shutdown returns at once.
#pragma once
#include <cstdint>
#include <mutex>

// 0 on success, -1 when the renderer cannot be set up (nothing then draws).
int pc_gfx_init(void);
// Interprets one display list at physical address `phys` (length in bytes,
// 0 = to its end); presents too when the present switches ask for it.
void pc_gfx_submit_dl(uint32_t phys, uint32_t length);
// 1 once the renderer lost its graphics device: the run has been told to
// stop (as by a quit) and the program ends with a failure status.
int pc_gfx_failed(void);
// Display lists handed over while the renderer existed.
uint32_t pc_gfx_submitted_count(void);
// Display lists interpreted, and those skipped for want of a microcode.
uint32_t pc_gfx_walked_count(void);
uint32_t pc_gfx_skipped_count(void);
// Ends the renderer; 0.
int pc_gfx_shutdown(void);
// 0 when the window reached the asked state, else -1.
int pc_gfx_set_fullscreen(int on);
// 0 when the window took the size; -1 otherwise (no window, or a size of 0 or less).
int pc_gfx_set_window_size(int width, int height);
// The SDL window id of the renderer's window, or 0.
uint32_t pc_gfx_window_id(void);
// Frame-rate settings: the game's physics rate and the frame-rate cap.
void pc_gfx_apply_fps_config(int physics_rate, int render_cap);
// Aspect mode 0 the console's 4:3 picture, 1 expanded, 2 16:9 (clamped).
void pc_gfx_apply_widescreen_config(int mode);
int pc_widescreen_enabled(void);
// Horizontal widening against 4:3 that the game's renderer applies.
float pc_widescreen_aspect_scale(void);
// The game's video rate (Hz); 0 is ignored. The game's code calls it (with C
// linkage).
extern "C" void pc_gfx_set_game_refresh_rate(uint32_t hz);
// What it does inside the bridge.
void pc_gfx_bridge_refresh_rate(uint32_t hz);
// The bridge's lock: held for every display-list walk.
std::mutex& pc_gfx_bridge_lock();
// Copies the rendered image of the framebuffer at `front` (any guest alias)
// into guest RDRAM there as RGBA 5-5-5-1; 1 when done, else 0.
int pc_gfx_readback_fb_to_rdram(uint32_t front, uint32_t back, uint32_t width, uint32_t height);
uint64_t pc_gfx_presented_count(void);
uint32_t pc_gfx_display_refresh_hz(void);
// Presents once and writes the presented picture to "<prefix>_<index>.png";
// 0 when written, -1 otherwise.
int pc_gfx_capture_png(const char* prefix, int index);

// The game's tags for its own microcode, forwarded unchanged; the game's
// display-list writer calls them (with C linkage). They take the bridge's
// lock, so they never run while a list is being walked, whichever thread
// calls them.
extern "C" {
void pc_gfx_tag_matrix(uint32_t address, uint32_t id);
uint32_t pc_gfx_set_camera_segment(uint32_t segment, const float view[16], const float proj[16]);
void pc_gfx_tag_matrix_split(uint32_t address, uint32_t id, uint32_t split_id, const float matrix[16], int flag);
void pc_gfx_tag_texrect_stretch(uint32_t address, int flag);
}
