/*
 * Stores the renderer's settings and manages the two retrace callback slots. Most setters write
 * one guest cell or global and take effect when the renderer next reads it; nothing here is queued
 * or locked. Callbacks are claimed, cleared and run through the same pair of guest words, where 0
 * means empty.
 */
#include "vi_settings.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "pc_hle_os_guest.h"
#include "pc_loader_fncheck.h"
#include "pc_rate_line.h"

namespace {

uint8_t* byte_at(uint32_t a) { return reinterpret_cast<uint8_t*>(uintptr_t(a)); }
void store_rgb(uint32_t cell, uint32_t r, uint32_t g, uint32_t b) {
  // Keeps the low byte of each component, so 256 stores 0, not 255.
  byte_at(cell)[0] = uint8_t(r), byte_at(cell)[1] = uint8_t(g), byte_at(cell)[2] = uint8_t(b);
}
void store_f32(uint32_t cell, float v) { std::memcpy(byte_at(cell), &v, 4); }

// The game's float to i16 of its vector packing, saturating instead of
// leaving out-of-range values undefined.
int16_t to_i16(float v) {
  // NaN is the one value unequal to itself; it has to be caught here because both range tests
  // below are false for it.
  if (!(v == v)) return 0;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  // Truncates toward zero: -1.9 becomes -1.
  return int16_t(v);
}

}  // namespace

extern "C" {

uint8_t g_coldtbl_clear_pass_en = 1;
uint8_t dl_append_rect_arg_a = 1;
uint8_t dl_append_rect_arg_b = 1;
uint32_t ushort_tbl_p = 0;
uint32_t rect_supply_tbl_pp = 0;
float g_dl_tex_coord_scale = 0;

void dl_color_bytes_store(uint32_t r, uint32_t g, uint32_t b) { store_rgb(VI_FOG_COLOUR, r, g, b); }

void coldtbl_gradient_range_set(float near_distance, float far_distance) {
  store_f32(VI_FOG_RANGE, near_distance);
  store_f32(VI_FOG_RANGE + 4, far_distance);
}

void dl_color_store_and_coldtbl_gradient_set(uint32_t r, uint32_t g, uint32_t b, float near_distance, float k) {
  dl_color_bytes_store(r, g, b);
  // A near of 400 with k = 0.1 gives a far of about 720, the range coldtbl_init_caller sets by
  // default. A smaller k moves far out, and k must not be 0.
  coldtbl_gradient_range_set(near_distance, near_distance + 32.0f / k);
}

void color_rgb_bytes_store(uint32_t r, uint32_t g, uint32_t b) { store_rgb(VI_CLEAR_COLOUR, r, g, b); }
void dl_clear_pass_enable_set(uint32_t on) { g_coldtbl_clear_pass_en = uint8_t(on); }
void dl_append_rect_arg_a_set(uint32_t on) { dl_append_rect_arg_a = uint8_t(on); }
void dl_append_rect_arg_b_set(uint32_t on) { dl_append_rect_arg_b = uint8_t(on); }
void dl_ushort_table_ptr_set(uint32_t table) { ushort_tbl_p = table; }
void canvas_scale_word_store(uint32_t height) { rect_supply_tbl_pp = height; }
void tex_alt_state_flag_set(uint32_t on) { *byte_at(VI_TEX_ALT_FLAG) = uint8_t(on); }

void render_state_operand_a_select_from_table(uint32_t i) {
  if (i < 4) pc_hle_guest_store32(VI_OPERAND_A, pc_hle_guest_load32(VI_OPERAND_TABLE_A + 4 * i));
}
void render_state_operand_b_select_from_table(uint32_t i) {
  if (i < 4) pc_hle_guest_store32(VI_OPERAND_B, pc_hle_guest_load32(VI_OPERAND_TABLE_B + 4 * i));
}

void logo_float_table_fill(uint32_t v, float scale) {
  float xyz[3];
  std::memcpy(xyz, byte_at(v), sizeof xyz);
  int16_t* vec = reinterpret_cast<int16_t*>(byte_at(VI_PARAM_VECTOR));
  // 1.5 is stored as 384, while 200 would be 51200 and saturates at 32767. The spare fourth
  // component is left as it was.
  for (int i = 0; i < 3; ++i) vec[i] = to_i16(xyz[i] * 256.0f);
  g_dl_tex_coord_scale = scale;
}

void tertiary_heap_gate_flag_set_one(void) { *byte_at(VI_FRAME_IN_PROGRESS) = 1; }

void node_pending_pair_clear(uint32_t node) {
  pc_hle_guest_store16(node + 44, 0);
  // Reads as -1 when taken as a signed 16-bit value.
  pc_hle_guest_store16(node + 46, 0xFFFF);
  pc_hle_guest_store32(node + 48, 0);
}

int32_t audio_callback_slot_claim(uint32_t fn) {
  // Checked before the slots are touched, so an unknown word never takes one up.
  if (!pc_fnptr_is_known(fn)) {
    PC_RATE_LINE("[vi_fb_mode] retrace callback 0x%08x refused: not a known function\n", fn);
    return 0;
  }
  // There is no test for duplicates: claiming the same function twice fills both slots, and it
  // then runs twice per retrace.
  for (uint32_t slot = 0; slot < 2; ++slot) {
    if (!pc_hle_guest_load32(VI_RETRACE_SLOTS + 4 * slot)) {
      pc_hle_guest_store32(VI_RETRACE_SLOTS + 4 * slot, fn);
      return 1;
    }
  }
  return 0;
}

// Clears one slot per call, so a function claimed twice has to be released twice.
void coldtbl_f64_slots_zero_first_match(uint32_t fn) {
  for (uint32_t slot = 0; slot < 2; ++slot) {
    if (pc_hle_guest_load32(VI_RETRACE_SLOTS + 4 * slot) == fn) {
      pc_hle_guest_store32(VI_RETRACE_SLOTS + 4 * slot, 0);
      return;
    }
  }
}

void coldtbl_f64_slots_zero_all(void) {
  pc_hle_guest_store32(VI_RETRACE_SLOTS, 0);
  pc_hle_guest_store32(VI_RETRACE_SLOTS + 4, 0);
}

void vi_retrace_callbacks_run(void) {
  for (uint32_t slot = 0; slot < 2; ++slot) {
    // Each slot is loaded just before its turn, so a callback in slot 0 that clears or claims slot
    // 1 takes effect in the same run.
    const uint32_t word = pc_hle_guest_load32(VI_RETRACE_SLOTS + 4 * slot);
    if (!word) continue;
    if (auto* fn = pc_guest_function<void()>(word, "retrace callback")) fn();
  }
}
}
