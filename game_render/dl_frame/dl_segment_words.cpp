/*
 * Computes the depth scale of a view and turns its -1..1 rectangle into a scissor command in
 * quarter pixels. In interlaced mode the command's address is also listed, in a list whose count
 * is reset at frame start.
 */
#include "dl_segment_words.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dl_arena.h"
#include "dl_chunk.h"
#include "dl_frame.h"
#include "pc_hle_os_guest.h"
#include "pc_rate_line.h"
#include "vi_mode.h"

namespace {

// Float to int for the game's casts, saturated so no value is undefined.
int32_t to_int(float v) {
  // A NaN differs from itself and becomes 0.
  if (!(v == v)) return 0;
  if (v >= 2147483520.0f) return 2147483647;
  if (v <= -2147483648.0f) return int32_t(-2147483647 - 1);
  return int32_t(v);
}

bool interlaced() { return g_vi_mode_flag_bytes[5] != 0; }  // mode flag bit 7

}  // namespace

extern "C" {

uint32_t dl_depth_scale_word(float near_distance, float far_distance) {
  const float sum = near_distance + far_distance;
  // The negated test also catches NaN. Past it the quotient stays below 65536.
  if (!(sum > 2.0f)) return 0xFFFFFFFFu;
  int32_t q = to_int(131072.0f / sum);
  if (q < 1) q = 1;
  // Quotients from 32768 up turn negative: a sum of 3 gives 43690, returned as 0xFFFFAAAA.
  return uint32_t(int32_t(int16_t(q)));
}

void dl_scissor_register(uint32_t command) {
  if (g_dl_segment_stack_count >= DL_SCISSOR_LIST_CAPACITY) {
    PC_RATE_LINE("[dl_frame] scissor list full (%u); command 0x%08x keeps its field bits\n",
                 DL_SCISSOR_LIST_CAPACITY, command);
    return;
  }
  pc_hle_guest_store32(DL_SCISSOR_LIST + 4 * g_dl_segment_stack_count++, command);
}

void dl_scissor_emit(uint32_t rect, int32_t width, int32_t height) {
  float r[4];  // x0, x1, y0, y1
  std::memcpy(r, reinterpret_cast<void*>(uintptr_t(rect)), sizeof r);
  // Edges are widened by one pixel: -0.5 to 0.5 across 320 gives 79 to 241.
  const int32_t left = std::max(0, to_int((1 + r[0]) * float(width) / 2) - 1);
  const int32_t top = std::max(0, to_int((1 + r[2]) * float(height) / 2) - 1);
  // 1023 is the largest whole pixel whose quarter-pixel value, 4092, fits the 12-bit field.
  const int32_t right = std::min({to_int((1 + r[1]) * float(width) / 2) + 1, width, 1023});
  const int32_t bottom = std::min({to_int((1 + r[3]) * float(height) / 2) + 1, height, 1023});
  const uint32_t at = dl_cmd_reserve(dl_cell(dl_write_cursor_ptr), dl_cell(dl_capacity_watermark), 8);
  // Negative right or bottom edges are raised to 0 before the unsigned shift, so they cannot wrap.
  dl_cmd_put(dl_cell(dl_write_cursor_ptr), dl_cell(dl_capacity_watermark),
             dl_cmd_scissor(uint32_t(left) << 2, uint32_t(top) << 2, uint32_t(std::max(right, 0)) << 2,
                            uint32_t(std::max(bottom, 0)) << 2));
  if (interlaced()) dl_scissor_register(at);
}
}
