// The renderer's settings cells: single stores that screens and level code
// make between frames and that the frame cycle reads at its next segment or
// frame (fog, clear pass, letterbox, render-state operands, the segment
// parameter vector), and the two per-retrace callback slots the video thread
// calls after every retrace.
#pragma once
#include <cstdint>

enum : uint32_t {
  VI_FOG_COLOUR = 0x40050E63u,      // u8 R, G, B
  VI_FOG_RANGE = 0x40050E68u,       // f32 near, far
  VI_CLEAR_COLOUR = 0x40050E5Cu,    // u8 R, G, B
  VI_TEX_ALT_FLAG = 0x40050E8Au,    // `g_coldtbl_tex_state_alt_flag` (u8)
  VI_OPERAND_A = 0x40050E48u,       // `render_state_cmd_operand_a`
  VI_OPERAND_B = 0x40050E4Cu,       // `render_state_cmd_operand_b`
  VI_OPERAND_TABLE_A = 0x40045940u,  // `render_state_operand_sel_tbl_a`: 4 words of game data
  VI_OPERAND_TABLE_B = 0x40045950u,  // `render_state_operand_sel_tbl_b`
  VI_PARAM_VECTOR = 0x400542B8u,     // `g_dl_rsp_param_vec3_s16`: i16 x, y, z (and a spare)
  VI_FRAME_IN_PROGRESS = 0x40050E8Cu,
  VI_RETRACE_SLOTS = 0x40050E94u,    // two guest function words
};

extern "C" {
// Cells without a fixed guest address.
extern uint8_t g_coldtbl_clear_pass_en;
extern uint8_t dl_append_rect_arg_a;  // clear the colour buffer
extern uint8_t dl_append_rect_arg_b;  // clear the depth buffer
extern uint32_t ushort_tbl_p;         // clear-rectangle table, 0 = the segment rectangle
extern uint32_t rect_supply_tbl_pp;   // letterbox bar height in lines, 0 = none
extern float g_dl_tex_coord_scale;

void dl_color_bytes_store(uint32_t r, uint32_t g, uint32_t b);
void coldtbl_gradient_range_set(float near_distance, float far_distance);
// Fog colour, fog near = `near_distance` and far = near + 32 / k.
void dl_color_store_and_coldtbl_gradient_set(uint32_t r, uint32_t g, uint32_t b, float near_distance, float k);
void color_rgb_bytes_store(uint32_t r, uint32_t g, uint32_t b);
void dl_clear_pass_enable_set(uint32_t on);
void dl_append_rect_arg_a_set(uint32_t on);
void dl_append_rect_arg_b_set(uint32_t on);
void dl_ushort_table_ptr_set(uint32_t table);
void canvas_scale_word_store(uint32_t height);
void tex_alt_state_flag_set(uint32_t on);
// Word i (0-3) of the game's operand tables; other indices change nothing.
void render_state_operand_a_select_from_table(uint32_t i);
void render_state_operand_b_select_from_table(uint32_t i);
// Parameter vector = (x, y, z) x 256 as i16 from `v` (three f32 at a guest
// address); texture coordinate scale = `scale`.
void logo_float_table_fill(uint32_t v, float scale);
void tertiary_heap_gate_flag_set_one(void);
// Render node bytes 44-51: no pending texture-instance row.
void node_pending_pair_clear(uint32_t node);

// Per-retrace callbacks: the first empty slot takes `fn` (1), or 0 when both
// are taken or `fn` is not a known function.
int32_t audio_callback_slot_claim(uint32_t fn);
void coldtbl_f64_slots_zero_first_match(uint32_t fn);
void coldtbl_f64_slots_zero_all(void);
// Calls each non-empty slot (after the runtime's check of known functions).
void vi_retrace_callbacks_run(void);
}
