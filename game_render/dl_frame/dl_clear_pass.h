// The clear pass of a view segment: fill rectangles over the depth buffer
// and the colour image, from the screen's clear table or over the whole
// segment rectangle.
#pragma once
#include <cstdint>

enum : uint32_t {
  // Clear-table entry (12 bytes): i16 x0, y0, x1, y1 in pixels; u8 R, G, B; u8 flags.
  DL_CLEAR_ENTRY_BYTES = 12,
  DL_CLEAR_DEPTH = 0x01,
  DL_CLEAR_COLOUR = 0x02,
  DL_CLEAR_OWN_COLOUR = 0x04,
  DL_CLEAR_LAST = 0x80,
  DL_CLEAR_MAX_ENTRIES = 64,  // a table without its last flag ends here
  DL_FB_PATCH_CAPACITY = 32,
};

extern "C" {
// The current segment rectangle in pixels: x0, y0, x1, y1 (inclusive).
extern int32_t g_dl_segment_rect[4];
// Addresses of colour-image commands whose frame buffer is filled at dispatch.
extern uint32_t g_dl_fb_patch_cmd_ptrs[DL_FB_PATCH_CAPACITY];

// Registers a colour-image command for patching; a full list refuses with a line.
void dl_fb_patch_register(uint32_t command);
// The clear pass over the depth buffer (`depth`) and the colour image (`colour`).
void dl_cmd_append(uint32_t colour, uint32_t depth);
}
