// The resampler's two hot loops in 256-bit form, for processors that have
// AVX2 (chosen once at run time; the 128-bit forms stay the reference).
#pragma once
#include <cstdint>

// True when this processor runs the 256-bit forms.
bool pc_resample_avx2_available();

// Interpolated samples of a frame that neither wraps nor comes within four
// samples of the buffer's end: output j reads at first + ((fraction + j x
// step) >> 16) with table row ((fraction + j x step) >> 10) & 63.
void pc_resample_interpolate_straight_avx2(const int16_t* buffer, int32_t first, uint32_t fraction, uint32_t step,
                                           int16_t* g);

// One channel's ramped share of g added saturated to ch; g holds no -32768.
void pc_resample_channel_avx2(const int16_t* g, int32_t volume, int32_t increment, int16_t* ch);
