/*
 * Holds the table of functions through which the front end reaches the game window, and lets a
 * test swap it. The default entries forward to the renderer.
 */
#include "pc_interactive_bridge.h"

#include "pc_gfx_tessel.h"
#include "pc_upward_links.h"

namespace {

// An operation the renderer has not brought yet behaves as "no game window".

uint32_t runtime_window_id() { return pc_gfx_window_id ? pc_gfx_window_id() : 0; }
// A missing operation answers -1, the same as a failed switch, so callers need no extra case.
int runtime_set_fullscreen(int on) { return pc_gfx_set_fullscreen ? pc_gfx_set_fullscreen(on) : -1; }
int runtime_set_window_size(int w, int h) { return pc_gfx_set_window_size(w, h); }
void runtime_apply_fps(int physics, int cap) {
  if (pc_gfx_apply_fps_config) pc_gfx_apply_fps_config(physics, cap);
}
void runtime_apply_wide(int mode) { pc_gfx_apply_widescreen_config(mode); }
uint64_t runtime_presented() { return pc_gfx_presented_count ? pc_gfx_presented_count() : 0; }

const PcHostBridge kRuntimeBridge = {
    runtime_window_id,  runtime_set_fullscreen, runtime_set_window_size,
    runtime_apply_fps,  runtime_apply_wide,     runtime_presented,
};
PcHostBridge g_bridge = kRuntimeBridge;

}  // namespace

const PcHostBridge& pc_interactive_bridge(void) { return g_bridge; }

void pc_interactive_set_bridge(const PcHostBridge* bridge) {
  // The record is copied, so the caller's own may go away afterwards.
  g_bridge = bridge ? *bridge : kRuntimeBridge;
}
