// The start of every record list and its material groups: the render-state
// block (other-mode fields, geometry-mode bits and depth source from the
// record's state flags), the opaque and translucent material steps (material
// tag, texture state or the untextured shade state, render mode), the
// render-mode writers they call, and the stamp tables that group a record's
// primitives by material without clearing a table between records.
//
// Cursors are guest addresses of the next free slot; `limit_cell` is the
// watermark cell of the list being written.
#pragma once
#include <cstdint>

enum : uint32_t {
  DL_PRIM_DEPTH_WORD = 0x40053660u,          // `g_dl_prim_depth_word`
  DL_CAM_NEAR_Z = 0x40050EB0u,               // `g_dl_cam_near_z` (f32), set per segment
  DL_PERSP_Z_COEF = 0x40050DB4u,             // `g_dl_persp_z_coef`: element 10 of the projection
  DL_PERSP_Z_BIAS = 0x4004D580u,             // `g_dl_persp_z_bias`: 256 x element 11
  DL_RENDER_MODE_TEMPLATES_A = 0x40045A80u,  // `rsp_othermode_template_words_a`: 64 entries of 8 bytes
  DL_RENDER_MODE_TEMPLATES_B = 0x40045C80u,  // `rsp_othermode_template_words_b`
  DL_RENDER_MODE_TEMPLATE_COUNT = 64,

  // Material modes.
  DL_MATERIAL_UNTEXTURED = 0x4,

  // The two stamp tables.
  DL_STAMP_OPAQUE = 0,
  DL_STAMP_TRANSLUCENT = 1,
};

extern "C" {
// Render-state block; sets the list's texture-state cell to 127 and its
// blend cell to 255 so that its first material emits its render mode.
uint32_t rsp_render_state_block_build(uint32_t cursor, uint32_t state_flags, uint32_t blend_cell,
                                      uint32_t tex_state_cell);
// Opaque material step for `material` (a TexId).
uint32_t bucket_dl_emit(uint32_t cursor, uint32_t material, uint32_t state_flags, uint32_t material_mode,
                        uint32_t tex_state_cell, uint32_t blend_cell, uint32_t row_cell, uint32_t limit_cell,
                        uint32_t marker_high);
// Translucent material step.
uint32_t material_stamp_pair_emit(uint32_t cursor, uint32_t material, uint32_t state_flags, uint32_t material_mode,
                                  uint32_t tex_state_cell, uint32_t row_cell, uint32_t limit_cell,
                                  uint32_t marker_high);

// Render-mode writers: the cycle type, then the pass pair from the game's
// templates (cond) or one render mode (state).
uint32_t rsp_othermode_cond_write(uint32_t cursor, uint32_t state_flags, uint32_t material_mode, uint32_t limit_cell);
uint32_t rsp_othermode_state_write(uint32_t cursor, uint32_t state_flags, uint32_t material_mode,
                                   uint32_t limit_cell);
// The template entry the writers use for these flags and mode.
uint32_t rsp_othermode_template_index(uint32_t state_flags, uint32_t material_mode);

// Depth of a view-space distance (at least the near distance) in [-1, 1],
// and as the 16-bit depth: 0 before -1, 32704 beyond 1.
float clamp_perspective_z_to_ndc(float z);
uint16_t quantize_perspective_z_to_depth16(float z);

// Stamp tables: advances the tag (255 wraps to 1), clears one slice of both
// tables' tag bytes and returns the cell buffer for the next record.
uint32_t stamp_tag_sweep(void);
// Pushes `cell` (u32 next, u32 item) on the list of `key` in `table`.
void stamp_push(uint32_t table, uint32_t key, uint32_t cell, uint32_t item);
// The head of `key`'s list, or 0 when it is not valid under the current tag.
uint32_t stamp_head(uint32_t table, uint32_t key);
// Clears both tables' tag bytes and the sweep cursor; the tag starts at 1.
void reset_stamp_table_heads_and_cursors(void);
// 1 when `key` names an entry of the stamp tables.
int32_t stamp_key_valid(uint32_t key);
}

// Writes one 8-byte command at `cursor` under the end-of-chunk rule.
void dl_put_at(uint32_t& cursor, uint32_t limit_cell, uint32_t w0, uint32_t w1);
