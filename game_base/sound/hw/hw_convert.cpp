/*
 * Turns volumes, pans and notes into the numbers a voice uses, by interpolating or indexing curves
 * held in guest memory. salCalcVolume combines the volume and pan curves into four 16-bit targets,
 * and sndGetPitch scales a table ratio by the sample rate over the output rate. Out-of-range
 * results are given fixed values because a plain C++ cast would be undefined there.
 */
#include "hw_convert.h"

#include <cmath>
#include <cstdio>

#include "hw_guest.h"

int32_t hw_trunc_i32(double x) {
  // Written as a negated range test so that NaN, which fails both comparisons, takes this branch
  // too.
  if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(x);
}

namespace {

float curve(uint32_t table, uint32_t i) { return hwmem::get<float>(table + 4 * i); }

// The pan curve at a 23-bit pan value.
float pan_of(uint32_t p) {
  // The low 22 bits are the fraction and the bits above pick the entry: 0x600000 lies halfway
  // between entries 1 and 2.
  const float f = float(p & 0x3FFFFFu) / 4194304.0f;
  return (1.0f - f) * curve(HW_PAN_CURVE, p >> 22) + f * curve(HW_PAN_CURVE, (p >> 22) + 1);
}

// The pan curve at the mirror of a pan value; the hard-left end reads a
// fixed blend instead of stepping past the curve.
float pan_mirrored(uint32_t p) {
  const uint32_t m = 0x800000u - p;
  if (m > 0x7FFFFFu) return (1.0f / 64.0f) * curve(HW_PAN_CURVE, 1) + 0.984375f * curve(HW_PAN_CURVE, 2);
  return pan_of(m);
}

}  // namespace

extern "C" {

float lookup_vol(uint32_t volume) {
  // The clamp keeps the index at 127 or below, so index + 1 stays within the 129 entries. 0x408000
  // (64.5) averages entries 64 and 65.
  const uint32_t x = volume < 0x7F0000u ? volume : 0x7F0000u;
  const float f = float(x & 0xFFFFu) / 65536.0f;
  return (1.0f - f) * curve(HW_VOLUME_CURVE, x >> 16) + f * curve(HW_VOLUME_CURVE, (x >> 16) + 1);
}

float hwPitchLookup(uint32_t volume) { return lookup_vol(volume); }

void salCalcVolume(uint32_t targets, uint32_t volume, uint32_t pan, uint32_t surround_pan, uint32_t send) {
  const float e = lookup_vol(volume);
  const float front = pan_mirrored(surround_pan) * e;
  int32_t left, right;
  // This one pan value skips the pan curve: both sides get equal level with opposite sign.
  if (pan == 0x800000u) {
    right = hw_trunc_i32(front * 0.7079f * 32767.0f);
    left = -right;
  } else {
    right = hw_trunc_i32(pan_of(pan) * front * 32767.0f);
    left = hw_trunc_i32(pan_mirrored(pan) * front * 32767.0f);
  }
  const int32_t surround = hw_trunc_i32(pan_of(surround_pan) * e * 0.7079f * 32767.0f);
  // The send level depends on its own volume alone, not on the voice volume.
  const int32_t fx = hw_trunc_i32(lookup_vol(send) * 0.7079f * 32767.0f);
  hwmem::put<int16_t>(targets + 0, int16_t(left));
  hwmem::put<int16_t>(targets + 2, int16_t(right));
  hwmem::put<int16_t>(targets + 4, int16_t(surround));
  hwmem::put<int16_t>(targets + 6, int16_t(fx));
}

uint32_t sndGetPitch(uint32_t note, uint32_t info) {
  uint32_t root = 64, rate = 22050;
  if (info != 0xFFFFFFFFu) {
    // 0x3C005622 means root 60 at 22050 Hz.
    root = info >> 24;
    rate = info & 0xFFFFFFu;
  }
  const uint32_t out_rate = hwmem::u32(HW_SYNTH_RATE);
  if (out_rate == 0) {
    static bool told = false;
    if (!told) std::fprintf(stderr, "[yelmo] pitch asked before the output rate is set: silent\n");
    told = true;
    return 0;
  }
  // Notes are MIDI note numbers; a distance past the tables stays at their end.
  uint32_t table = HW_PITCH_UP, distance = note - root;
  if (note < root) {
    table = HW_PITCH_DOWN;
    distance = root - note;
  }
  if (distance >= HW_PITCH_TABLE_ENTRIES) distance = HW_PITCH_TABLE_ENTRIES - 1;
  const float hz = float(rate) * curve(table, distance);
  // 4096 is a ratio of 1.0: 22050 Hz played at 32000 Hz gives 2822.4, cut to 2822.
  const double p = std::trunc(double(hz) * 4096.0 / double(out_rate));
  return p >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(p);
}

uint32_t hwScaleSemitone(uint32_t pitch) { return uint32_t(hw_trunc_i32(float(pitch) * 1.0594631f)); }

double hwTruncF64(double x) {
  const double t = std::trunc(x);
  if (!(t >= -9.2e18 && t <= 9.2e18)) return 0.0;
  // Keeps the low 32 bits, so -1.5 becomes 4294967295.0.
  return double(uint32_t(static_cast<int64_t>(t)));
}
}
