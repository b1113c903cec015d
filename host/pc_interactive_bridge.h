// The front end reaches the renderer's game window only through these
// operations. By default they call the runtime's renderer bridge (an
// operation the linked runtime lacks answers "no window"); tests put a
// stand-in record in its place.
#pragma once

#include <cstdint>

struct PcHostBridge {
  uint32_t (*window_id)(void);                  // SDL window id, 0 none
  int (*set_fullscreen)(int on);                // 0 reached, -1 failed
  int (*set_window_size)(int width, int height);
  void (*apply_fps_config)(int physics_rate, int render_cap);
  void (*apply_widescreen_config)(int mode);
  uint64_t (*presented_count)(void);
};

const PcHostBridge& pc_interactive_bridge(void);
// Null puts the runtime's bridge back.
void pc_interactive_set_bridge(const PcHostBridge* bridge);
