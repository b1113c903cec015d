// Headless bridge: there is no renderer in this build yet, so there is
// nothing to create, draw into or end; only the aspect mode is kept, since the
// game's renderer reads it.
#include "pc_gfx_tessel.h"

#include <atomic>

namespace {

std::atomic<int> g_widescreen_mode{0};

}  // namespace

int pc_gfx_init(void) { return 0; }

int pc_gfx_set_window_size(int width, int height) { return -1; }

void pc_gfx_apply_widescreen_config(int mode) {
  g_widescreen_mode = mode < 0 ? 0 : (mode > 2 ? 2 : mode);
}

int pc_widescreen_enabled(void) { return g_widescreen_mode.load() != 0; }

int pc_gfx_capture_png(const char* prefix, int index) { return -1; }

std::atomic<uint32_t> g_submitted{0};

// Nothing is drawn without a renderer; the hand-over is counted.
void pc_gfx_submit_dl(uint32_t, uint32_t) { ++g_submitted; }

uint32_t pc_gfx_submitted_count(void) { return g_submitted.load(); }

int pc_gfx_shutdown(void) { return 0; }
