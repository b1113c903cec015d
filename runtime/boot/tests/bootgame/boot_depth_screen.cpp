// The synthetic cartridge's memory-expansion notice in a form that draws a
// depth-tested scene after the game's own clear pass: the clear pass fills
// the depth image with the farthest depth (as a 16-bit colour image) and the
// picture with blue, then a red rectangle at the nearest depth and a green
// one behind it, over the red one's lower right part, are drawn with depth
// compare and update. The test that runs this cartridge checks the colours
// in the window: the green one shows only where the red one is not.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dl_arena.h"
#include "boot_notice_task.h"
#include "dl_chunk.h"
#include "dl_clear_pass.h"
#include "dl_frame.h"
#include "flow_seams.h"
#include "heap.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "sptask.h"
#include "vi_mode.h"
#include "vi_settings.h"
#include "vimgr.h"

namespace {

constexpr uint32_t kWidth = 320, kHeight = 240;

uint32_t allocate(uint32_t bytes, uint32_t alignment) {
  const uint32_t block = heap_alloc(bytes + alignment, 0);
  if (block == 0) {
    std::fprintf(stderr, "[bootdepth] the heap has no %u bytes\n", unsigned(bytes + alignment));
    std::abort();
  }
  return (block + alignment - 1) & ~(alignment - 1);
}

void put(uint32_t& cursor, const DlCommand& command) {
  for (uint32_t i = 0; i < command.count; i++, cursor += 4) pc_hle_guest_store32(cursor, command.words[i]);
}

void put(uint32_t& cursor, uint32_t w0, uint32_t w1) {
  pc_hle_guest_store32(cursor, w0);
  pc_hle_guest_store32(cursor + 4, w1);
  cursor += 8;
}

// The combiner word pair of one cycle's colour (a - b) * c + d and alpha.
void combine(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t aa, uint32_t ab, uint32_t ac, uint32_t ad,
             uint32_t& w0, uint32_t& w1) {
  w0 = (a & 0xF) << 20 | (c & 0x1F) << 15 | (aa & 7) << 12 | (ac & 7) << 9 | (a & 0xF) << 5 | (c & 0x1F);
  w1 = (b & 0xF) << 28 | (b & 0xF) << 24 | (aa & 7) << 21 | (ac & 7) << 18 | (d & 7) << 15 | (ab & 7) << 12 |
       (ad & 7) << 9 | (d & 7) << 6 | (ab & 7) << 3 | (ad & 7);
}

// A rectangle of the primitive colour; its depth the primitive depth when
// `primitiveDepth`, else the nearest.
void rectangle(uint32_t& cursor, uint32_t rgba, bool primitiveDepth, uint16_t depth, uint32_t x0, uint32_t y0,
               uint32_t x1, uint32_t y1) {
  // One cycle; depth compare and update, the depth source as asked.
  put(cursor, 0xEF000000u, 0x30u | (primitiveDepth ? 0x4u : 0u));
  if (primitiveDepth) put(cursor, 0xEE000000u, uint32_t(depth) << 16);
  put(cursor, 0xFA000000u, rgba);
  put(cursor, dl_cmd_fill_rect(x0 * 4, y0 * 4, x1 * 4, y1 * 4));
  put(cursor, dl_cmd_pipe_sync());
}

}  // namespace

extern "C" void present_mempak_boot_screen(void) {
  const uint32_t frame = allocate(kWidth * kHeight * 2, 64);
  const uint32_t depth = allocate(kWidth * kHeight * 2, 64);
  const uint32_t chunk = allocate(DL_CHUNK_BYTES, 8);
  const uint32_t task = allocate(64, 16);
  std::memset(guest_ptr<void>(frame), 0, kWidth * kHeight * 2);
  // The nearest depth: without the clear nothing would pass the depth test.
  std::memset(guest_ptr<void>(depth), 0, kWidth * kHeight * 2);

  // The screen the clear pass reads: the picture's width, the depth image,
  // the whole picture as the segment rectangle and a blue clear colour.
  *guest_ptr<int16_t>(VI_SCREEN_RECORD + VI_SCREEN_WIDTH) = int16_t(kWidth);
  pc_hle_guest_store32(VI_SCREEN_RECORD + VI_SCREEN_DEPTH_BUFFER, depth);
  g_dl_segment_rect[0] = 0, g_dl_segment_rect[1] = 0;
  g_dl_segment_rect[2] = int32_t(kWidth) - 1, g_dl_segment_rect[3] = int32_t(kHeight) - 1;
  dl_ushort_table_ptr_set(0);
  color_rgb_bytes_store(0, 0, 255);

  pc_hle_guest_store32(chunk + DL_CHUNK_NEXT, 0);
  pc_hle_guest_store32(chunk + DL_CHUNK_PREV, 0);
  // The game's clear pass, written by its own writer into the chunk.
  dl_write_cursor_ptr = chunk + DL_CHUNK_SLOTS;
  dl_capacity_watermark = chunk + DL_CHUNK_CONTINUATION;
  const uint32_t patches = g_dl_fb_patch_cmd_count;
  dl_cmd_append(1, 1);
  // The picture's address goes into the colour image the pass leaves for
  // the frame's dispatch to fill.
  for (uint32_t i = patches; i < g_dl_fb_patch_cmd_count; i++) pc_hle_guest_store32(g_dl_fb_patch_cmd_ptrs[i] + 4, frame);
  g_dl_fb_patch_cmd_count = patches;
  uint32_t cursor = dl_write_cursor_ptr;
  if (cursor < chunk + DL_CHUNK_SLOTS || cursor > chunk + DL_CHUNK_CONTINUATION) {
    std::fprintf(stderr, "[bootdepth] the clear pass left its chunk\n");
    std::abort();
  }
  // The depth image, the picture, then the two depth-tested rectangles.
  put(cursor, dl_cmd_depth_image(depth));
  put(cursor, dl_cmd_colour_image(kWidth, frame));
  put(cursor, dl_cmd_scissor(0, 0, kWidth * 4, kHeight * 4));
  // Colour and alpha: the primitive colour.
  uint32_t w0 = 0, w1 = 0;
  combine(15, 15, 31, 3, 7, 7, 7, 3, w0, w1);
  put(cursor, dl_cmd_combine(w0, w1));
  rectangle(cursor, 0xFF0000FFu, false, 0, 40, 40, 120, 120);
  rectangle(cursor, 0x00FF00FFu, true, 0x4000, 80, 80, 200, 200);
  put(cursor, dl_cmd_full_sync());
  put(cursor, dl_cmd_end());
  if (cursor > chunk + DL_CHUNK_CONTINUATION) {
    std::fprintf(stderr, "[bootdepth] the scene's list overflows its chunk\n");
    std::abort();
  }

  boot_notice_start_graphics_task(task, chunk, cursor - chunk);

  osViSetSpecialFeatures(0x02 | 0x08 | 0x20);
  osViSwapBuffer(frame);
  osViBlack(0);
  std::fprintf(stderr, "[bootdepth] drawn at 0x%08x\n", unsigned(frame));
}
