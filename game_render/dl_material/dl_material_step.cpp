// The material steps that open each material group of a record list.
#include "coldtbl_tex.h"
#include "dl_arena.h"
#include "dl_chunk.h"
#include "dl_material.h"
#include "pc_hle_os_guest.h"
#include "tex_subdl.h"
#include "vi_settings.h"

namespace {

// Opens a material group in a record list: each step writes the material tag, then tries the
// material's texture state, and falls back to shade colour alone when the material is untextured
// or has no usable texture. The render mode is costly to repeat, so it is written only when the
// shared texture state or blend mode differs from what the list's cells remember. Those cells must
// have been primed by the render-state block, whose 127 and 255 make the first material emit its
// mode.
uint8_t& byte_at(uint32_t a) { return *reinterpret_cast<uint8_t*>(uintptr_t(a)); }

// The tag pair stays in one chunk: the no-op then the material tag.
void tag(uint32_t& cursor, uint32_t limit_cell, uint32_t material, uint32_t marker_high) {
  // Starts a new chunk unless both commands fit. With the limit at 0x108, a cursor of 0xF8 stays,
  // while 0x100 has room for one and moves on. The continuation may land at the limit itself, so a
  // chunk needs one spare slot there.
  if (cursor + 8 >= pc_hle_guest_load32(limit_cell)) {
    pc_hle_guest_store32(cursor, 0xB5000000u);
    pc_hle_guest_store32(cursor + 4, 0);
    cursor = dl_chunk_new(limit_cell);
  }
  const DlCommand t = dl_cmd_material_tag(marker_high, material);
  dl_put_at(cursor, limit_cell, 0, 0);
  dl_put_at(cursor, limit_cell, t.words[0], t.words[1]);
}

// The texture state of a textured material; false when the material has no
// record or the cache gives no instance (it is then drawn untextured).
bool texture_state(uint32_t& cursor, uint32_t limit_cell, uint32_t material, uint32_t variant, uint32_t row_cell) {
  const int32_t record = texmat_record_of(material);
  if (record < 0) return false;
  // The callee advances the cursor through this cell. It is static and shared by all calls, so it
  // is loaded before each one; on failure the caller's cursor stays put and the untextured
  // commands overwrite anything written there.
  static uint32_t cell;
  cell = cursor;
  if (!dl_instance_material_state_emit(dl_cell(cell), uint32_t(record), variant, row_cell, limit_cell, 0)) return false;
  cursor = cell;
  return true;
}

// The untextured tail: shade-colour combiner, texture off, no sub-list.
void untextured_tail(uint32_t& cursor, uint32_t limit_cell, uint32_t combiner_w1) {
  dl_put_at(cursor, limit_cell, 0xFCFFFFFFu, combiner_w1);
  dl_put_at(cursor, limit_cell, 0xBB000000u, 0);
  g_dl_tex_cur_fmt = 255;
  // White is restored only if the latch says the colour was changed; the render-state block writes
  // the same command and clears the latch too.
  if (g_dl_modrgba_reset_latch) {
    dl_put_at(cursor, limit_cell, 0xBC0005A8u, 0xFFFFFFFFu);
    g_dl_modrgba_reset_latch = 0;
  }
  dl_put_at(cursor, limit_cell, 0xBC00058Cu, 0);
}

}  // namespace

extern "C" {

uint32_t bucket_dl_emit(uint32_t cursor, uint32_t material, uint32_t flags, uint32_t mode, uint32_t tex_state_cell,
                        uint32_t blend_cell, uint32_t row_cell, uint32_t limit_cell, uint32_t marker_high) {
  tag(cursor, limit_cell, material, marker_high);
  if (!(mode & DL_MATERIAL_UNTEXTURED) && texture_state(cursor, limit_cell, material, mode, row_cell)) {
    if (tex_state_id_edc != byte_at(tex_state_cell) || dl_tex_blend_mode != byte_at(blend_cell)) {
      cursor = rsp_othermode_cond_write(cursor, flags, mode, limit_cell);
      byte_at(tex_state_cell) = tex_state_id_edc;
      byte_at(blend_cell) = dl_tex_blend_mode;
    }
    return cursor;
  }
  // Must precede the render-mode write, because the template index reads this global and would
  // otherwise pick a blended entry left by an earlier material.
  dl_tex_blend_mode = 0;
  if (byte_at(tex_state_cell) != tex_state_id_edc || byte_at(blend_cell) != 0) {
    dl_put_at(cursor, limit_cell, 0xBA041E01u, 0);
    cursor = rsp_othermode_cond_write(cursor, flags, mode, limit_cell);
    byte_at(tex_state_cell) = tex_state_id_edc;
    byte_at(blend_cell) = 0;
  }
  untextured_tail(cursor, limit_cell, 0xFFFE793Cu);
  return cursor;
}

uint32_t material_stamp_pair_emit(uint32_t cursor, uint32_t material, uint32_t flags, uint32_t mode,
                                  uint32_t tex_state_cell, uint32_t row_cell, uint32_t limit_cell,
                                  uint32_t marker_high) {
  tag(cursor, limit_cell, material, marker_high);
  // Bit 0 selects the texture variant here; the template index looks only at mode & 0xA, so it
  // does not alter the render mode.
  if (!(mode & DL_MATERIAL_UNTEXTURED) && texture_state(cursor, limit_cell, material, mode | 1, row_cell)) {
    if (tex_state_id_edc != byte_at(tex_state_cell)) {
      cursor = rsp_othermode_state_write(cursor, flags, mode | 1, limit_cell);
      byte_at(tex_state_cell) = tex_state_id_edc;
    }
    return cursor;
  }
  // Without the top bit the state becomes 1, so a left-over 2 no longer selects the 0x00100000
  // cycle type. The alt state 0x82 is negative as int8_t and is kept.
  if (int8_t(tex_state_id_edc) >= 0) tex_state_id_edc = 1;
  dl_put_at(cursor, limit_cell, 0xBA041E01u, 0);
  if (byte_at(tex_state_cell) != tex_state_id_edc) {
    cursor = rsp_othermode_state_write(cursor, flags, mode | 1, limit_cell);
    byte_at(tex_state_cell) = tex_state_id_edc;
  }
  // The same test as the render-mode writers use, so combiner and render mode agree on whether the
  // record takes the alt state.
  const bool alt = byte_at(VI_TEX_ALT_FLAG) && !(flags & 0x10000);
  untextured_tail(cursor, limit_cell, alt ? 0xFFFE7638u : 0xFFFE793Cu);
  return cursor;
}
}
