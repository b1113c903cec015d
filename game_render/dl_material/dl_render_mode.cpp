// The render-mode writers the material steps call: the cycle type, then the
// render mode for the record's state flags and material mode, taken from the
// game's template tables (one render mode per pass, or one for both).
#include "coldtbl_tex.h"
#include "dl_arena.h"
#include "dl_material.h"
#include "pc_hle_os_guest.h"
#include "vi_mode.h"
#include "vi_settings.h"

namespace {

uint8_t byte_at(uint32_t a) { return *reinterpret_cast<volatile uint8_t*>(uintptr_t(a)); }

// The alt state applies to records that do not ignore it.
bool alt_state(uint32_t flags) { return byte_at(VI_TEX_ALT_FLAG) && !(flags & 0x10000); }

// Room for `bytes` of commands before the limit, else a continuation and a new chunk.
void make_room(uint32_t& cursor, uint32_t limit_cell, uint32_t bytes) {
  if (cursor + bytes <= pc_hle_guest_load32(limit_cell)) return;
  pc_hle_guest_store32(cursor, 0xB5000000u);
  pc_hle_guest_store32(cursor + 4, 0);
  cursor = dl_chunk_new(limit_cell);
}

void write(uint32_t& cursor, uint32_t w0, uint32_t w1) {
  pc_hle_guest_store32(cursor, w0);
  pc_hle_guest_store32(cursor + 4, w1);
  cursor += 8;
}

uint32_t cycle_type() { return (tex_state_id_edc & 0x7F) == 2 ? 0x00100000u : 0; }

}  // namespace

void dl_put_at(uint32_t& cursor, uint32_t limit_cell, uint32_t w0, uint32_t w1) {
  make_room(cursor, limit_cell, 8);
  write(cursor, w0, w1);
}

extern "C" {

uint32_t rsp_othermode_template_index(uint32_t flags, uint32_t mode) {
  uint32_t i = alt_state(flags) ? 1 : 0;
  if (flags & 0x20000) i |= 2;
  if ((mode & 0xA) == 2) i |= 4;
  if (flags & 0x40000) i |= 8;
  if (dl_tex_blend_mode) i |= 0x10;
  if (byte_at(VI_RENDER_CLASS)) i |= 0x20;
  return i;
}

uint32_t rsp_othermode_cond_write(uint32_t cursor, uint32_t flags, uint32_t mode, uint32_t limit_cell) {
  const uint32_t i = rsp_othermode_template_index(flags, mode);
  make_room(cursor, limit_cell, 24);
  write(cursor, 0xBA000A01u, cycle_type());
  write(cursor, 0xB984001Cu, pc_hle_guest_load32(DL_RENDER_MODE_TEMPLATES_A + 8 * i));
  write(cursor, 0xB904001Cu, pc_hle_guest_load32(DL_RENDER_MODE_TEMPLATES_B + 8 * i));
  return cursor;
}

uint32_t rsp_othermode_state_write(uint32_t cursor, uint32_t flags, uint32_t mode, uint32_t limit_cell) {
  uint32_t render_mode;
  if (flags & 0x4000)
    render_mode = alt_state(flags) ? 0xC8104E50u : 0x00504E50u;
  else
    render_mode = pc_hle_guest_load32(DL_RENDER_MODE_TEMPLATES_B + 8 * rsp_othermode_template_index(flags, mode));
  make_room(cursor, limit_cell, 16);
  write(cursor, 0xBA000A01u, cycle_type());
  write(cursor, 0xBA04001Cu, render_mode);
  return cursor;
}
}
