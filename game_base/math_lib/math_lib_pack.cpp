// Packing of float matrices into the RSP's fixed-point matrix and the
// perspective projection.
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "math_lib.h"
#include "math_lib_detail.h"

namespace {

// Scales by 2^(exponent step) through the float's exponent field, then rounds
// to the nearest integer in the current rounding mode (out of range gives
// 0x80000000, as the x86 conversion does).
uint32_t scaled_fixed(float f, uint32_t exponent_add) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  bits += exponent_add;
  float scaled;
  std::memcpy(&scaled, &bits, 4);
  return static_cast<uint32_t>(_mm_cvtss_si32(_mm_set_ss(scaled)));
}

}  // namespace

extern "C" void rsp_matrix_pack(uint32_t* out, const float* f) {
  uint32_t words[16];
  for (int i = 0; i < 4; ++i) {
    const uint32_t add = i == 3 ? 0x0C000000u : 0x08000000u;
    const uint32_t e0 = scaled_fixed(f[i], add), e1 = scaled_fixed(f[i + 4], add);
    const uint32_t e2 = scaled_fixed(f[i + 8], add), e3 = scaled_fixed(f[i + 12], add);
    words[2 * i] = (e0 & 0xFFFF0000u) | (e1 >> 16);
    words[2 * i + 1] = (e2 & 0xFFFF0000u) | (e3 >> 16);
    words[8 + 2 * i] = (e0 << 16) | (e1 & 0xFFFFu);
    words[9 + 2 * i] = (e2 << 16) | (e3 & 0xFFFFu);
  }
  std::memcpy(out, words, sizeof words);
}

extern "C" void perspective_matrix_build(float* out, float fov_deg, float aspect, float near_z, float far_z) {
  const float half = fov_deg * mathlib::kHalfDegToRad;
  const float cot = std::cos(half) / std::sin(half);
  for (int i = 0; i < 16; ++i) out[i] = 0.0f;
  out[5] = cot;
  out[0] = cot / aspect;
  out[10] = -(near_z + far_z) / (near_z - far_z);
  out[11] = 2.0f * near_z * far_z / (near_z - far_z);
  out[14] = 1.0f;
}
