// Texture rectangles of the sprite layers, clipped to the screen.
#include "dl_arena.h"
#include "dl_chunk.h"
#include "dl_sprite.h"
#include "pc_hle_os_guest.h"
#include "vi_mode.h"

// The renderer bridge learns which rectangles the widescreen stretch covers.
extern "C" void pc_gfx_tag_texrect_stretch(uint32_t address, int flag) __attribute__((weak));

extern "C" {

// Turns a screen rectangle into a texture rectangle command at the global write cursor, dropping
// it when it is off screen or has a zero scale. Texture start and step come from the unclipped
// edges; clipping then moves the start along with the edge.
int32_t g_pc_quad_stretch_hint = 0;

void dl_quad_emit(int32_t x0, int32_t y0, int32_t x1, int32_t y1, float scale_x, float scale_y, uint32_t flags) {
  const int16_t* screen = reinterpret_cast<const int16_t*>(uintptr_t(VI_SCREEN_RECORD));
  const int32_t right_edge = screen[0] * 4, bottom_edge = screen[1] * 4;
  if (int16_t(x1) < 0 || y1 < 0 || x0 >= right_edge || y0 >= bottom_edge) return;
  if (scale_x == 0.0f || scale_y == 0.0f) return;
  // Steps are in 1/1024 texel per pixel and starts in 1/32 texel: scale 2 gives 512, half a texel
  // per pixel.
  int32_t dsdx = int32_t(1024.0f / scale_x), dtdy = int32_t(1024.0f / scale_y);
  int32_t s = 0, t = 0;
  const bool mirror_x = flags & LAYER_F_MIRROR_X, mirror_y = flags & LAYER_F_MIRROR_Y;
  // Mirrored axes start at the texture's far edge and step back.
  if (mirror_x) s = int32_t(float(x1 - x0) * 8.0f / scale_x), dsdx = -dsdx;
  if (mirror_y) t = int32_t(float(y1 - y0) * 8.0f / scale_y), dtdy = -dtdy;
  if (x0 < 0) {
    // Skips the texels of the cut part: x0 = -16 at scale 1 is 4 pixels, so s moves by 128, and
    // backwards when mirrored.
    const int32_t skip = int32_t(float(-x0) * 8.0f / scale_x);
    s += mirror_x ? -skip : skip;
    x0 = 0;
  }
  if (y0 < 0) {
    const int32_t skip = int32_t(float(-y0) * 8.0f / scale_y);
    t += mirror_y ? -skip : skip;
    y0 = 0;
  }
  // The start belongs to the top left corner, so cutting the far edges leaves s and t alone.
  if (x1 > right_edge) x1 = right_edge;
  if (y1 > bottom_edge) y1 = bottom_edge;
  const uint32_t cc = dl_cell(dl_write_cursor_ptr), wm = dl_cell(dl_capacity_watermark);
  const uint32_t at = dl_cmd_reserve(cc, wm, 16);
  if (pc_gfx_tag_texrect_stretch) pc_gfx_tag_texrect_stretch(at & 0xFFFFFFu, g_pc_quad_stretch_hint);
  const DlCommand c = dl_cmd_texture_rect(uint32_t(x0), uint32_t(y0), uint32_t(x1), uint32_t(y1), s, t, dsdx, dtdy);
  for (uint32_t i = 0; i < c.count; ++i) pc_hle_guest_store32(at + 4 * i, c.words[i]);
  dl_write_cursor_ptr = at + 16;
}
}
