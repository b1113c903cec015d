// The voice resampler: a 4-tap interpolation over the decode buffer, stepped
// by a 16.16 source position, with per-channel 16.16 volume ramps.
#pragma once
#include <cstdint>

#include "pc_audio_record.h"

enum : uint32_t { PC_AUDIO_DECODE_SAMPLES = 512 };

// 64 rows of four taps, indexed by the top six bits of the position fraction;
// row r is row 63 - r with its taps reversed.
extern const int16_t kZytResampleLut[64][4];

// Where the resampler starts and wraps, in decode-buffer indices.
struct PcResampleWindow {
  int32_t index;    // first source index
  int32_t end;      // index at which reading wraps (once per output sample)
  int32_t target;   // index reading resumes at
};

// The 4-tap sum of buffer[index .. index + 3] with one LUT row, each product
// shifted by 15 and the sum saturated after every addition; samples past the
// buffer's end count as 0.
int32_t pc_resample_taps(const int16_t* buffer, int32_t index, const int16_t* row);

// Adds one channel's share of the interpolated samples g (HW_FRAME_SAMPLES):
// ((volume >> 16) x g) >> 15 per sample, saturated, the volume stepping by
// its increment. g_has_minimum: some g is -32768 (the one product that needs
// 17 bits); the plain form is the reference of the fast one.
void pc_resample_channel(const int16_t* g, int32_t volume, int32_t increment, int16_t* ch, bool g_has_minimum);
void pc_resample_channel_scalar(const int16_t* g, int32_t volume, int32_t increment, int16_t* ch);

// Resamples the decode buffer into the four channels (HW_FRAME_SAMPLES each),
// adding each channel's share saturated. Returns the four contributions of
// the last output sample in last[4].
void pc_resample_mix(const int16_t* buffer, const PcResampleWindow& window, uint16_t fraction, uint16_t pitch,
                     const int32_t volume[4], const int32_t increment[4], int16_t channels[4][HW_FRAME_SAMPLES],
                     int16_t last[4]);
