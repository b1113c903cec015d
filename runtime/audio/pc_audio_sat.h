// Saturating 16-bit arithmetic of the audio decoder.
#pragma once
#include <cstdint>

// v clamped to [-32768, 32767].
inline int32_t pc_audio_clamp16(int64_t v) {
  return v < -32768 ? -32768 : (v > 32767 ? 32767 : static_cast<int32_t>(v));
}
// a + b saturated to 16 bits.
inline int16_t pc_audio_sat_add(int32_t a, int32_t b) {
  return static_cast<int16_t>(pc_audio_clamp16(static_cast<int64_t>(a) + b));
}
// (x * gain + 0x4000) >> 15: a sample scaled by a 15-bit gain, rounded.
inline int32_t pc_audio_scale15(int32_t x, int32_t gain) {
  return static_cast<int32_t>((static_cast<int64_t>(x) * gain + 0x4000) >> 15);
}
