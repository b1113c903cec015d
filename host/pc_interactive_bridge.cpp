#include "pc_interactive_bridge.h"

#include "pc_gfx_tessel.h"

// The renderer bridge grows with the renderer: an operation that is not
// linked in yet behaves as "no game window".
int pc_gfx_set_window_size(int width, int height) __attribute__((weak));
void pc_gfx_apply_widescreen_config(int mode) __attribute__((weak));
uint32_t pc_gfx_window_id(void) __attribute__((weak));
int pc_gfx_set_fullscreen(int on) __attribute__((weak));
void pc_gfx_apply_fps_config(int physics_rate, int render_cap) __attribute__((weak));
uint64_t pc_gfx_presented_count(void) __attribute__((weak));

namespace {

uint32_t runtime_window_id() { return pc_gfx_window_id ? pc_gfx_window_id() : 0; }
int runtime_set_fullscreen(int on) { return pc_gfx_set_fullscreen ? pc_gfx_set_fullscreen(on) : -1; }
int runtime_set_window_size(int w, int h) {
  return pc_gfx_set_window_size ? pc_gfx_set_window_size(w, h) : -1;
}
void runtime_apply_fps(int physics, int cap) {
  if (pc_gfx_apply_fps_config) pc_gfx_apply_fps_config(physics, cap);
}
void runtime_apply_wide(int mode) {
  if (pc_gfx_apply_widescreen_config) pc_gfx_apply_widescreen_config(mode);
}
uint64_t runtime_presented() { return pc_gfx_presented_count ? pc_gfx_presented_count() : 0; }

const PcHostBridge kRuntimeBridge = {
    runtime_window_id,  runtime_set_fullscreen, runtime_set_window_size,
    runtime_apply_fps,  runtime_apply_wide,     runtime_presented,
};
PcHostBridge g_bridge = kRuntimeBridge;

}  // namespace

const PcHostBridge& pc_interactive_bridge(void) { return g_bridge; }

void pc_interactive_set_bridge(const PcHostBridge* bridge) {
  g_bridge = bridge ? *bridge : kRuntimeBridge;
}
