// Depth of a view-space distance through the segment's projection terms.
#include <algorithm>

#include "dl_material.h"

namespace {
// Projects a view-space distance, never nearer than the near distance, with the current segment's
// z terms; one function returns it clamped to [-1, 1], the other scaled to 16 bits.
float f32_at(uint32_t a) { return *reinterpret_cast<volatile float*>(uintptr_t(a)); }
}  // namespace

extern "C" {

float clamp_perspective_z_to_ndc(float z) {
  const float near_z = f32_at(DL_CAM_NEAR_Z);
  // The bias is stored 256 times too large, so z is scaled alike and the factor cancels in the
  // division.
  const float zz = 256.0f * std::max(z, near_z);
  if (zz == 0.0f) return -1.0f;
  const float ndc = (zz * f32_at(DL_PERSP_Z_COEF) + f32_at(DL_PERSP_Z_BIAS)) / zz;
  return std::min(1.0f, std::max(-1.0f, ndc));
}

// Maps -1 to 0, 0 to 511 * 32 = 16352 and 1 to 1022 * 32 = 0x7FC0, so the cut-offs continue the
// formula's ends.
uint16_t quantize_perspective_z_to_depth16(float z) {
  const float near_z = f32_at(DL_CAM_NEAR_Z);
  const float zz = 256.0f * std::max(z, near_z);
  const float ndc = zz == 0.0f ? -1.0f : (zz * f32_at(DL_PERSP_Z_COEF) + f32_at(DL_PERSP_Z_BIAS)) / zz;
  if (ndc < -1.0f) return 0;
  if (ndc > 1.0f) return 0x7FC0;
  return uint16_t((ndc * 511.0f + 511.0f) * 32.0f);
}
}
