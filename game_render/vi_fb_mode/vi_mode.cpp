/*
 * Rebuilds the renderer's state from a mode's ViModeArgs. Both entry points go through apply,
 * which presets a few guest cells, hands the mode to the video layer's hook and then lets
 * coldtbl_init_caller fill the screen record, the defaults and the tables. The first application
 * also allocates the video work buffer, while a reinit first drains and cycles the video layer.
 * Hooks have to be installed beforehand, since a missing one is passed over silently.
 */
#include "vi_mode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dl_arena.h"
#include "dl_vertex.h"
#include "heap.h"
#include "pc_hle_os_guest.h"
#include "pc_rate_line.h"
#include "vi_settings.h"

namespace {

const ViModeHooks* g_hooks = nullptr;

// Guest addresses are used directly as host addresses, so a plain cast reaches the cell.
uint8_t* byte_at(uint32_t a) { return reinterpret_cast<uint8_t*>(uintptr_t(a)); }
void st16(uint32_t a, uint32_t v) { pc_hle_guest_store16(a, uint16_t(v)); }
void st32(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }

// A cleared heap block the renderer cannot start without.
uint32_t table(uint32_t bytes, const char* what) {
  // A count of zero in the mode gives a null table here, not an abort.
  if (bytes == 0) return 0;
  const uint32_t a = heap_alloc(bytes, 0);
  if (!a) {
    PC_RATE_LINE("[vi_fb_mode] no heap room for the %s (%u bytes); the renderer cannot start\n", what, bytes);
    std::abort();
  }
  std::memset(byte_at(a), 0, bytes);
  return a;
}

void flag_bits(uint32_t mode_flags, uint8_t bits[7]) {
  // Flag bit 2 lands in bits[0] and bit 8 in bits[6]; flags of 0x14 set bits[0] and bits[2].
  for (int i = 0; i < 7; ++i) bits[i] = (mode_flags >> (2 + i)) & 1u;
}

// Steps shared by the first application and a change of mode.
void apply(const ViModeArgs& a, uint32_t reinit) {
  st16(VI_VIEWPORT + 4, 511);   // depth scale
  st16(VI_VIEWPORT + 12, 511);  // depth translation
  if (g_hooks && g_hooks->mix_tweak_word_pair_zero) g_hooks->mix_tweak_word_pair_zero();
  *byte_at(VI_FRAME_SEALED) = 0;
  const uint8_t coord = (a.mode_flags & 0x1000) ? 1 : 0;
  byte_at(VI_COORD_SCALE_FLAGS)[0] = byte_at(VI_COORD_SCALE_FLAGS)[1] = coord;
  uint8_t bits[7];
  flag_bits(a.mode_flags, bits);
  // The hook gets its own local copy of the bits, because g_vi_mode_flag_bytes is filled only
  // later, in coldtbl_init_caller.
  if (g_hooks && g_hooks->vi_mode_record_setup) g_hooks->vi_mode_record_setup(a, bits, reinit);
  coldtbl_init_caller(&a);
}

}  // namespace

void vi_mode_set_hooks(const ViModeHooks* hooks) { g_hooks = hooks; }
const ViModeHooks* vi_mode_hooks() { return g_hooks; }

extern "C" {

uint32_t g_tex_state_table = 0;
uint32_t g_stamp_heads[2] = {0, 0};
uint32_t g_stamp_tags[2] = {0, 0};
uint32_t g_stamp_group_count = 0;
// Starts at 1, which differs from the 0 in the cells of a cleared tag table.
uint8_t g_stamp_tag = 1;
uint32_t g_transform_records = 0;
uint32_t g_transform_record_count = 0;
uint32_t g_matrix_rings = 0;
uint32_t g_emit_stats_table = 0;
uint32_t g_dl_emit_stat_count = 0;
uint32_t g_tex_hash_table = 0;
uint32_t g_child_link_buffers[2] = {0, 0};
int32_t g_prev_retrace_stamp = -1;
uint32_t g_vi_coldtbl_work_buf_ptr = 0;
uint8_t g_vi_mode_flag_bytes[7] = {};

void vi_mode_apply_with_coldtbl(const ViModeArgs* args) {
  apply(*args, 0);
  // The video thread's work buffer, 128-aligned.
  const uint32_t raw = table(VI_WORK_BUFFER_BYTES + 128, "video work buffer");
  // Rounding up moves the address by at most 127 bytes, which the 128 extra bytes cover: 0x1010
  // becomes 0x1080. Only the aligned address is kept.
  g_vi_coldtbl_work_buf_ptr = (raw + 127) & ~127u;
}

// Drains the frame records, cycles the frame buffers and waits one retrace before apply overwrites
// the cells and tables. The work buffer of the first application stays in use, so that call has to
// come first.
void vi_mode_reinit_with_coldtbl(const ViModeArgs* args) {
  if (g_hooks && g_hooks->present_barrier_and_frame_record_drain) g_hooks->present_barrier_and_frame_record_drain();
  if (g_hooks && g_hooks->fb_display_mode_reinit_cycle) g_hooks->fb_display_mode_reinit_cycle();
  if (g_hooks && g_hooks->dc0_lock_round) g_hooks->dc0_lock_round();
  apply(*args, 1);
}

void coldtbl_init_caller(const ViModeArgs* args) {
  const ViModeArgs& a = *args;
  // 1. The chunk lock; no lane owner yet.
  coldtbl_ctrl_block_init();
  st32(DL_ARENA_OWNER, 0);
  // 2. Screen record.
  const uint32_t no_depth = a.mode_flags & 0x200;
  st16(VI_SCREEN_RECORD + VI_SCREEN_WIDTH, a.width);
  st16(VI_SCREEN_RECORD + VI_SCREEN_HEIGHT, a.height);
  st32(VI_SCREEN_RECORD + VI_SCREEN_ASPECT, 0x3FAAAAABu);  // 4/3
  st16(VI_SCREEN_RECORD + VI_SCREEN_ASPECT_HEIGHT, a.height + a.extra0 + a.extra1);
  // Flag 0x200 drops the depth buffer here and also turns off the depth clear in step 5; the two
  // must agree.
  st32(VI_SCREEN_RECORD + VI_SCREEN_DEPTH_BUFFER, no_depth ? 0 : a.depth_buffer);
  st32(VI_SCREEN_RECORD + VI_SCREEN_RANGE_START, a.range_start);
  // The end is exclusive, one past the last byte of the range.
  st32(VI_SCREEN_RECORD + VI_SCREEN_RANGE_END, a.range_start + a.range_size);
  // 3. Flag cells.
  const uint8_t cls = (a.mode_flags & 1) ? 1 : (a.mode_flags & 2) ? 2 : 0;
  *byte_at(VI_RENDER_CLASS_DEFAULT) = cls;
  *byte_at(VI_RENDER_CLASS) = cls;
  flag_bits(a.mode_flags, g_vi_mode_flag_bytes);
  st32(VI_OPERAND_A, 64);
  // 4. Texture-state table, the default material, stamp tables, transform records.
  g_tex_state_table = table(a.tex_state_count * VI_TEX_STATE_ENTRY, "texture-state table");
  if (g_hooks && g_hooks->coldtbl_init_ids) g_hooks->coldtbl_init_ids(a.tex_state_count);
  if (g_hooks && g_hooks->tex_desc_relay) g_hooks->tex_desc_relay("mat_default");
  for (int i = 0; i < 2; ++i) {
    g_stamp_heads[i] = table((a.tex_state_count + 1) * 4, "stamp heads");
    g_stamp_tags[i] = table(a.tex_state_count + 1, "stamp tags");
  }
  // Integer division, so 1000 texture states give 1001 / 255 = 3, plus 2 makes 5.
  g_stamp_group_count = (a.tex_state_count + 1) / 255 + 2;
  st32(VI_STAMP_KEY_COUNT, a.tex_state_count + 1);
  g_transform_records = table(a.transform_count * VI_TRANSFORM_RECORD, "transform records");
  g_transform_record_count = a.transform_count;
  g_matrix_rings = a.matrix_rings;
  // 5. Clear, fog and letterbox defaults.
  ushort_tbl_p = 0;
  dl_append_rect_arg_b = no_depth ? 0 : 1;
  dl_append_rect_arg_a = 1;
  g_coldtbl_clear_pass_en = 1;
  color_rgb_bytes_store(0, 0, 0);
  dl_color_bytes_store(255, 255, 255);
  coldtbl_gradient_range_set(400.0f, 720.0f);
  rect_supply_tbl_pp = 0;
  tex_alt_state_flag_set(0);
  *byte_at(DL_FRAME_PARITY) = 0;
  // 6. The graphics task's output buffer.
  st32(VI_GFX_TASK + VI_TASK_OUTPUT_BUFF, a.gfx_output);
  // The end is set 16 bytes short of the real end, so the buffer must be larger than 16 bytes.
  st32(VI_GFX_TASK + VI_TASK_OUTPUT_BUFF_END, a.gfx_output + a.gfx_output_size - 16);
  // 7. Stamp tables cleared (fresh blocks), stamp tag 1, the texture cache.
  g_stamp_tag = 1;
  if (g_hooks && g_hooks->coldtbl_init) g_hooks->coldtbl_init(a.tex_record_count, a.tex_record_count, a.tex_node_count);
  // 8. Chunk arena.
  dl_chunk_arena_init(a.arena_block, a.arena_bytes);
  st32(VI_COMMIT_GENERATION, 1);
  reset_inflight_record_list();
  // 9. Statistics, texture hash, vertex hash, child-link buffers.
  g_emit_stats_table = table(a.stats_count * VI_STATS_ENTRY, "emission statistics");
  g_dl_emit_stat_count = a.stats_count;
  tex_hash_table_alloc_and_reset(a.tex_hash_bytes);
  // Read back after the call above, so that the global holds the new table's address.
  g_tex_hash_table = pc_hle_guest_load32(VC_INDEX_TABLE);
  // Makes the next latch report a delta of 0 instead of a span that reaches back across the mode
  // change.
  g_prev_retrace_stamp = -1;
  for (uint32_t& b : g_child_link_buffers) b = table(VI_CHILD_LINK_BYTES, "child-link buffer");
}
}
