// The render-state block at the start of a record list.
#include "coldtbl_tex.h"
#include "dl_material.h"
#include "pc_hle_os_guest.h"
#include "vi_mode.h"
#include "vi_settings.h"

namespace {

uint8_t& byte_at(uint32_t a) { return *reinterpret_cast<uint8_t*>(uintptr_t(a)); }

// A two-bit other-mode field: the table word the flags name (1-4), else the
// operand; the three flag bits could name words past the 4-word table.
uint32_t operand(uint32_t field, uint32_t table, uint32_t current) {
  return field && field <= 4 ? pc_hle_guest_load32(table + 4 * (field - 1)) : current;
}

}  // namespace

extern "C" {

uint32_t rsp_render_state_block_build(uint32_t cursor, uint32_t flags, uint32_t blend_cell, uint32_t tex_state_cell) {
  // The block opens a fresh chunk or follows one command: it always fits.
  auto put = [&cursor](uint32_t w0, uint32_t w1) {
    pc_hle_guest_store32(cursor, w0);
    pc_hle_guest_store32(cursor + 4, w1);
    cursor += 8;
  };
  uint32_t set = 0, clear = 0;
  put(0xE7000000u, 0);
  if (flags & 0x200000) {
    put(0xBA000C00u, 0);
    set = 0x1000;
  } else {
    put(0xBA000C00u, 0x00080000u);
    clear = 0x1000;
  }
  put(0xBA001201u, (flags & 0x8000) ? 0 : 0x2000u);
  if (flags & 0x80000) {
    put(0xBA041D00u, 4);
    put(0xEE000000u, (pc_hle_guest_load32(DL_PRIM_DEPTH_WORD) & 0xFFFFu) << 16);
    clear |= 1;
  } else {
    put(0xBA041D00u, 0);
    set |= 1;
  }
  put(0xBA001801u, operand((flags >> 22) & 7, VI_OPERAND_TABLE_A, pc_hle_guest_load32(VI_OPERAND_A)));
  put(0xBA001A01u, operand((flags >> 25) & 7, VI_OPERAND_TABLE_B, pc_hle_guest_load32(VI_OPERAND_B)));
  if (!(flags & 0x10000) && byte_at(VI_TEX_ALT_FLAG)) {
    put(0xB7000000u, set | 0x10000);
    tex_state_id_edc = 0x82;
    if (clear) put(0xB6000000u, ~clear);
  } else {
    tex_state_id_edc = 1;
    if (set) put(0xB7000000u, set);
    put(0xB6000000u, ~(clear | 0x10000));
  }
  static const uint8_t kSelector[4] = {0xFF, 0, 2, 1};  // 0xFF: the mode's default
  const uint32_t sel = (flags >> 28) & 3;
  byte_at(VI_RENDER_CLASS) = sel ? kSelector[sel] : byte_at(VI_RENDER_CLASS_DEFAULT);
  byte_at(blend_cell) = 255;
  byte_at(tex_state_cell) = 127;
  g_dl_tex_cur_fmt = 255;
  put(0xBC0005A8u, 0xFFFFFFFFu);
  g_dl_modrgba_reset_latch = 0;
  return cursor;
}
}
