/*
 * Carves a mode's buffers from the top of RAM downwards and gathers the result as video arguments.
 * MODE_TOP_CELL links the steps: the pager's table and pool, when used, are taken first and lower
 * the cell, then fb_mode_cursor_reserve places the depth, frame and work buffers from that top and
 * stores their addresses in the layout words. mode_video_args reads those words back, so it must
 * run after the reservation.
 */
#include <cstring>

#include "mode.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"

namespace {
uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }
uint16_t ld16(uint32_t a) { return *guest_ptr<uint16_t>(a); }
uint32_t up16(uint32_t v) { return (v + 15) & ~15u; }
void word(uint32_t i, uint32_t v) { st(LAYOUT_WORDS + 4 * i, v); }
}  // namespace

uint32_t mode_ram_top(uint32_t mode) {
  // The OR turns a RAM size into a KSEG0 end address: 0x800000 bytes give 0x80800000.
  return (ld(mode + MODE_FLAGS) & MODE_FLAG_4MB) ? 0x80400000u : (ld(BOOT_RAM_SIZE) | 0x80000000u);
}

extern "C" {

uint32_t fb_mode_cursor_reserve(uint32_t reservation, uint32_t heap_end, int32_t width, int32_t height,
                                uint32_t top_area) {
  const uint32_t mode = ld(MODE_CURRENT_CELL);
  const uint32_t flags = ld(mode + MODE_FLAGS);
  const bool three = *guest_ptr<uint8_t>(mode + MODE_THREE_BUFFERS) != 0;
  const uint32_t top = ld(MODE_TOP_CELL);
  const uint32_t frame = (uint32_t(width) * uint32_t(height) * 2 + 63) & ~63u;
  uint32_t cursor = 0, room = 0, fb0;
  // With a top area, the depth buffer sits at its end and work buffers fill it from its start. For
  // 320 x 240 and a top of 0x80800000, a frame is 0x25800 bytes: depth at 0x807DA800, cursor at
  // 0x80700000, first frame buffer at 0x806DA800, and 0xDA800 bytes of room.
  if (top_area) {
    word(LAYOUT_DEPTH, top - frame);
    cursor = top - TOP_AREA_BYTES;
    room = TOP_AREA_BYTES - frame;
    fb0 = top - TOP_AREA_BYTES - frame;
  } else {
    word(LAYOUT_DEPTH, top);
    fb0 = top - frame;
  }
  const uint32_t fb1 = fb0 - frame, fb2 = three ? fb1 - frame : 0;
  word(LAYOUT_FB0, fb0), word(LAYOUT_FB1, fb1), word(LAYOUT_FB2, fb2);
  uint32_t low = (flags & MODE_FLAG_NO_WIPE) ? fb0 : three ? fb2 : fb1;
  const uint32_t a = uint32_t(ld16(mode + MODE_A_UNITS)) * 64;
  const struct {
    uint32_t slot, size;
  } buffers[] = {{LAYOUT_A0, a},
                 {LAYOUT_A1, a},
                 {LAYOUT_B, up16(ld(mode + MODE_B_BYTES))},
                 {LAYOUT_C, up16(ld(mode + MODE_C_BYTES))},
                 {LAYOUT_D, up16(ld(mode + MODE_D_BYTES))}};
  for (const auto& b : buffers) {
    // A buffer that fits the top area (strictly) goes there, else below.
    if (b.size < room) {
      word(b.slot, cursor);
      cursor += b.size;
      room -= b.size;
    } else {
      low -= b.size;
      word(b.slot, low);
    }
  }
  // The cursor is nonzero just when there is a top area. The reservation then runs from the lowest
  // address taken to the end of the work buffers placed up there, leaving the space between them
  // and the depth buffer to the heap.
  if (cursor) {
    st(reservation, low);
    st(reservation + 4, cursor - low);
    return 1;
  }
  st(heap_end, low);
  return 0;
}

void tlb_pager_page_table_init(uint32_t table, uint32_t entries) {
  for (uint32_t i = 0; i < entries; ++i) {
    const uint32_t e = table + PAGER_ENTRY_BYTES * i;
    st(e, 0x1D);
    *guest_ptr<uint8_t>(e + 4) = 0;
  }
}

void level_load_buffers_zero_init(uint32_t mode) {
  const uint32_t top = ld(MODE_TOP_CELL);
  const uint32_t entries = ld16(mode + MODE_PAGER_ENTRIES), pages = ld16(mode + MODE_PAGER_PAGES);
  const uint32_t table = top - PAGER_ENTRY_BYTES * entries;
  st(PAGER_OVERLAY_CART, OVERLAY_CART & 0x1FFFFFFFu);
  st(PAGER_POOL_PAGES, pages);
  const uint32_t pool = (table - PAGER_PAGE_BYTES * pages) & 0x1FFFFFFFu;
  st(PAGER_TABLE, table);
  st(PAGER_POOL_BASE, pool);
  tlb_pager_page_table_init(table, entries);
  // The pool's base becomes the new top, so a second call would carve below the first unless the
  // cell is reset. For example, 16 entries and 2 pages lower it by 128 + 8192 bytes.
  st(MODE_TOP_CELL, pool | 0x80000000u);
  std::memset(guest_ptr<void>(PAGER_BUFFER), 0, 1024);
  for (uint32_t i = 0; i < 4; ++i) st(PAGER_LRU + 4 * i, 0);
}
}

ViModeArgs mode_video_args(uint32_t mode) {
  auto u16 = [&](uint32_t off) { return uint32_t(ld16(mode + off)); };
  auto layout = [&](uint32_t i) { return ld(LAYOUT_WORDS + 4 * i); };
  ViModeArgs a{};
  a.width = uint32_t(int32_t(*guest_ptr<int16_t>(mode + MODE_WIDTH)));
  a.height = uint32_t(int32_t(*guest_ptr<int16_t>(mode + MODE_HEIGHT)));
  a.extra0 = u16(MODE_EXTRA_ABOVE);
  a.extra1 = u16(MODE_EXTRA_BELOW);
  a.fb_list = LAYOUT_WORDS;
  a.depth_buffer = layout(LAYOUT_DEPTH);
  a.arena_block = layout(LAYOUT_B);
  a.arena_bytes = up16(ld(mode + MODE_B_BYTES));
  // Like fb_list, this passes the address of the layout words (A0, then A1), not a buffer address.
  a.matrix_rings = LAYOUT_WORDS + 4 * LAYOUT_A0;
  a.range_start = layout(LAYOUT_C);
  a.range_size = up16(ld(mode + MODE_C_BYTES));
  a.gfx_output = layout(LAYOUT_D);
  a.gfx_output_size = up16(ld(mode + MODE_D_BYTES));
  a.mode_flags = ld(mode + MODE_FLAGS);
  a.default_interval = *guest_ptr<uint8_t>(mode + MODE_VIDEO_PARAM);
  a.tex_state_count = u16(MODE_RENDER_52);
  a.tex_record_count = u16(MODE_RENDER_54);
  a.tex_hash_bytes = u16(MODE_RENDER_58);
  a.stats_count = u16(MODE_RENDER_60);
  a.transform_count = u16(MODE_A_UNITS);
  a.tex_node_count = u16(MODE_RENDER_56);
  return a;
}
