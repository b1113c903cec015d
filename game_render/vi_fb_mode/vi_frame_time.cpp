/*
 * Measures the time between dispatches in video frames. frame_time_delta_latch stores the delta
 * and moves the previous stamp on, while sample_frame_time_ratios returns either that delta or a
 * live ratio worked out from the slot table.
 */
#include "vi_mode.h"

#include "pc_hle_os_guest.h"

extern "C" {

uint32_t g_vi_retrace_stamp = 0;
uint32_t g_vi_ticks_per_frame = 0;
float g_vi_frame_time_sample = 0;
uint32_t g_frame_time_delta = 0;

void frame_time_delta_latch(void) {
  // Unsigned subtraction survives a wrap of the stamp: from 0xFFFFFFF0 to 5 gives 21. It must run
  // before the previous stamp is replaced.
  g_frame_time_delta = g_prev_retrace_stamp == -1 ? 0 : g_vi_retrace_stamp - uint32_t(g_prev_retrace_stamp);
  g_prev_retrace_stamp = int32_t(g_vi_retrace_stamp);
}

float vi_count_timing_ratio_delta(void) {
  if (g_prev_retrace_stamp == -1 || g_vi_ticks_per_frame == 0) return 0.0f;
  float ratio = float(g_vi_retrace_stamp - uint32_t(g_prev_retrace_stamp)) / float(g_vi_ticks_per_frame);
  const uint8_t* table = reinterpret_cast<const uint8_t*>(uintptr_t(VI_FRAME_RECORD_TABLE));
  uint32_t count = table[VI_SLOT_COUNT];
  // Three i16 intervals fill 0x16 to 0x1B; a fourth would read the fields-shown cell.
  if (count > 3) count = 3;
  int32_t remaining = 0;  // no shown buffer: counted as one sample
  for (uint32_t slot = 0; slot < count; ++slot) {
    if (table[VI_SLOT_STATES + slot] != VI_SLOT_SHOWN) continue;
    const int16_t* intervals = reinterpret_cast<const int16_t*>(table + VI_SLOT_INTERVALS);
    const int16_t shown = *reinterpret_cast<const int16_t*>(table + VI_SLOT_FIELDS_SHOWN);
    remaining = int32_t(intervals[slot]) - shown;
    break;
  }
  // With 3 fields left and a sample of 20 this adds 0.06; with 1 or fewer it adds 0.02.
  ratio += (remaining >= 2 ? float(remaining) : 1.0f) * g_vi_frame_time_sample * 0.001f;
  return ratio;
}

void sample_frame_time_ratios(float out[2]) {
  const ViModeHooks* hooks = vi_mode_hooks();
  // Held across both the sealed test and the slot table read.
  if (hooks && hooks->vi_mutex_acquire) hooks->vi_mutex_acquire();
  out[0] = g_vi_frame_time_sample * 0.001f;
  const bool waiting = *reinterpret_cast<const uint8_t*>(uintptr_t(VI_FRAME_SEALED)) != 0;
  if (waiting)
    out[1] = vi_count_timing_ratio_delta();
  else
    out[1] = g_vi_ticks_per_frame ? float(g_frame_time_delta) / float(g_vi_ticks_per_frame) : 0.0f;
  if (hooks && hooks->vi_mutex_release) hooks->vi_mutex_release();
}
}
