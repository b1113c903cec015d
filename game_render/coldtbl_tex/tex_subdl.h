// Texture command emission: the private sub-list of a texture instance
// (palette, levels, tiles, level-of-detail and detail modes, alpha compare
// and the combiner), the material state words in front of a material's
// geometry, and the walk that re-points an existing sub-list at new texel
// addresses (animated and streamed textures).
#pragma once
#include <cstdint>

enum : uint32_t {
  TEX_STATE_ID_TABLE = 0x40046688u,  // the game's render-state id per combiner index (64 bytes)
  TEX_COMBINER_TABLE = 0x40045E88u,  // the game's combiner words, 8 bytes per index
};

extern "C" {
// Writes the sub-list of `record` for `variant` at the cursor held in
// `cursor_cell`; the render-state id and blend mode it chose go to the outs.
void tex_subdl_cmd_writer(uint32_t cursor_cell, uint32_t record, uint32_t variant, uint8_t* state_out,
                          uint8_t* blend_out, uint32_t watermark_cell);
// Load and tile commands of the base levels (`base` 1) or of the extra
// detail level (`base` 0, `extra` 1); the TMEM word and texel address cells
// carry on from one call to the next.
void tex_subdl_emitter(uint32_t cursor_cell, uint32_t record, uint32_t shift, uint32_t extra, uint32_t base,
                       uint32_t* tmem, uint32_t* texel, uint32_t watermark_cell);

// Re-points the load commands of an existing sub-list (cursor at its first
// command) at new texel (and palette) addresses, walking it as the emitter
// wrote it; returns the cursor after the walk.
uint32_t dl_timg_texture_load_commands_emit(uint32_t cursor, uint32_t record, uint32_t shift, uint32_t first_level,
                                            uint32_t base, uint32_t* tmem, uint32_t* texel, uint32_t palette,
                                            uint32_t watermark_cell);
// Steps over `n` commands from `cursor`, into the next chunk at the
// watermark (which moves with it).
uint32_t dl_cursor_refill_prev_chunk_when_past_end(uint32_t cursor, uint32_t watermark_cell);
uint32_t skip_dl(uint32_t cursor, uint32_t watermark_cell, uint32_t n);

// Material state words for `record` in front of geometry (see the unit); 0
// when the record gives no instance. With `direct`, stores the instance's
// sub-list in the move-word two commands on and returns that command's address.
uint32_t dl_instance_material_state_emit(uint32_t cursor_cell, uint32_t record, uint32_t variant, uint32_t row,
                                         uint32_t watermark_cell, uint32_t direct);
// Forgets the level count and modulate colour last emitted (a new list).
void dl_instance_material_state_reset(void);
}
