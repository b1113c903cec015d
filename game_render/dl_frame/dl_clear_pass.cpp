/*
 * Writes the fill rectangles that clear one view segment, first into the depth buffer and then
 * into the colour image. The areas come from the screen's clear table, or from one default entry
 * when there is none, and are clipped to g_dl_segment_rect, which has to be set beforehand.
 * Commands go out at the shared write cursor. The colour image command is written with address 0,
 * and its own location goes into a patch list whose count is reset at frame start.
 */
#include "dl_clear_pass.h"

#include <algorithm>
#include <vector>
#include <cstdio>

#include "dl_arena.h"
#include "dl_chunk.h"
#include "dl_frame.h"
#include "pc_hle_os_guest.h"
#include "pc_rate_line.h"
#include "vi_mode.h"
#include "vi_settings.h"

namespace {

uint32_t cursor_cell() { return dl_cell(dl_write_cursor_ptr); }
uint32_t watermark_cell() { return dl_cell(dl_capacity_watermark); }
void put(const DlCommand& c) { dl_cmd_put(cursor_cell(), watermark_cell(), c); }

int16_t screen_i16(uint32_t off) { return *reinterpret_cast<int16_t*>(uintptr_t(VI_SCREEN_RECORD + off)); }

struct Entry {
  int32_t x0, y0, x1, y1;
  uint8_t r, g, b, flags;
};

// The result holds at least one entry, which dl_cmd_append relies on when it looks at the front of
// the list.
std::vector<Entry> entries() {
  std::vector<Entry> out;
  const uint32_t table = ushort_tbl_p;
  if (!table) {
    out.push_back({g_dl_segment_rect[0], g_dl_segment_rect[1], g_dl_segment_rect[2], g_dl_segment_rect[3], 0, 0, 0,
                   DL_CLEAR_DEPTH | DL_CLEAR_COLOUR | DL_CLEAR_LAST});
    return out;
  }
  for (uint32_t i = 0; i < DL_CLEAR_MAX_ENTRIES; ++i) {
    const uint8_t* e = reinterpret_cast<const uint8_t*>(uintptr_t(table + i * DL_CLEAR_ENTRY_BYTES));
    const int16_t* c = reinterpret_cast<const int16_t*>(e);
    out.push_back({c[0], c[1], c[2], c[3], e[8], e[9], e[10], e[11]});
    // Tested after the push, so the entry that carries the last flag is itself part of the list.
    if (e[11] & DL_CLEAR_LAST) return out;
  }
  PC_RATE_LINE("[dl_frame] clear table at 0x%08x has no last entry within %u; the rest is ignored\n", table,
               DL_CLEAR_MAX_ENTRIES);
  return out;
}

// Two RGBA 5551 pixels of a colour, alpha set.
uint32_t fill_pixels(uint32_t r, uint32_t g, uint32_t b) {
  // Red 255, green 128, blue 0 give 0xF800 | 0x0400 | 1 = 0xFC01. The pixel is doubled because the
  // fill colour is a 32-bit word covering two 16-bit pixels.
  const uint32_t p = (r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | 1;
  return p << 16 | p;
}

// A no-op and a fill rectangle over the entry, clipped to the segment rectangle.
void fill(const Entry& e) {
  const int32_t x0 = std::max(e.x0, g_dl_segment_rect[0]), y0 = std::max(e.y0, g_dl_segment_rect[1]);
  const int32_t x1 = std::min(e.x1, g_dl_segment_rect[2]), y1 = std::min(e.y1, g_dl_segment_rect[3]);
  // Corners are inclusive, so equal coordinates still describe one pixel column or row and are
  // kept.
  if (x1 < x0 || y1 < y0) return;  // nothing of it inside the segment
  const DlCommand rect = dl_cmd_fill_rect(uint32_t(x0) << 2, uint32_t(y0) << 2, uint32_t(x1) << 2, uint32_t(y1) << 2);
  const uint32_t pair[4] = {0, 0, rect.words[0], rect.words[1]};
  dl_cmd_write(cursor_cell(), watermark_cell(), pair, 4);
}

}  // namespace

extern "C" {

int32_t g_dl_segment_rect[4] = {0, 0, 0, 0};
uint32_t g_dl_fb_patch_cmd_ptrs[DL_FB_PATCH_CAPACITY] = {};

void dl_fb_patch_register(uint32_t command) {
  if (g_dl_fb_patch_cmd_count >= DL_FB_PATCH_CAPACITY) {
    PC_RATE_LINE("[dl_frame] colour-image patch list full (%u); command 0x%08x keeps address 0\n",
                 DL_FB_PATCH_CAPACITY, command);
    return;
  }
  g_dl_fb_patch_cmd_ptrs[g_dl_fb_patch_cmd_count++] = command;
}

void dl_cmd_append(uint32_t colour, uint32_t depth) {
  const std::vector<Entry> list = entries();
  const uint32_t width = uint32_t(screen_i16(VI_SCREEN_WIDTH));
  put(dl_cmd_pipe_sync());
  put(dl_cmd_other_mode(true, 3, 29, 0x0F0A4000u));
  put(dl_cmd_other_mode(false, 20, 2, 0x00300000u));
  if (depth) {
    // Fill rectangles write to whatever the colour image points at, so the depth buffer is set as
    // the colour image for this part.
    put(dl_cmd_colour_image(width, pc_hle_guest_load32(VI_SCREEN_RECORD + VI_SCREEN_DEPTH_BUFFER)));
    put(dl_cmd_fill_colour(0xFFFCFFFCu));
    for (const Entry& e : list)
      if (e.flags & DL_CLEAR_DEPTH) fill(e);
  }
  if (colour) {
    put(dl_cmd_pipe_sync());
    // Reserving the eight bytes first gives the address at which the next command lands, which is
    // what the patch list needs.
    const uint32_t image = dl_cmd_reserve(cursor_cell(), watermark_cell(), 8);
    put(dl_cmd_colour_image(width, 0));
    dl_fb_patch_register(image);
    const uint8_t* clear = reinterpret_cast<const uint8_t*>(uintptr_t(VI_CLEAR_COLOUR));
    const uint32_t clear_pixels = fill_pixels(clear[0], clear[1], clear[2]);
    // Tracks whether the fill colour now loaded is the screen's clear colour, so that it is loaded
    // only when needed. For an own-colour entry followed by two plain ones, the clear colour is
    // loaded once, before the second entry.
    bool clear_loaded = !(list.front().flags & DL_CLEAR_OWN_COLOUR);
    if (clear_loaded) put(dl_cmd_fill_colour(clear_pixels));
    for (const Entry& e : list) {
      if (!(e.flags & DL_CLEAR_COLOUR)) continue;
      if (e.flags & DL_CLEAR_OWN_COLOUR) {
        put(dl_cmd_fill_colour(fill_pixels(e.r, e.g, e.b)));
        clear_loaded = false;
      } else if (!clear_loaded) {
        put(dl_cmd_fill_colour(clear_pixels));
        clear_loaded = true;
      }
      fill(e);
    }
  }
  put(dl_cmd_pipe_sync());
}
}
