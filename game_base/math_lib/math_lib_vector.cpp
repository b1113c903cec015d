// Vector routines.
#include <cmath>
#include <cstring>

#include "math_lib.h"
#include "math_lib_detail.h"

using namespace mathlib;

extern "C" {

void math_scalar_util_6(float* out, const float* a, const float* b) { cross3(out, a, b); }

// Positive when b lies counterclockwise from a.
float vec2_cross_product(const float* a, const float* b) { return a[0] * b[1] - a[1] * b[0]; }

float three_component_dot_product(const float* a, const float* b) { return dot3(a, b); }

float vec3_length(const float* v) { return std::sqrt(squared_length(v)); }

float vec3_normalize(float* v) { return math_scalar_util_2(v, v); }

// Returns the length before scaling. At 0 and 1 the squared length equals the length, so sq can be
// returned directly. The memmove allows out to be v, as vec3_normalize passes it.
float math_scalar_util_2(float* out, const float* v) {
  const float sq = squared_length(v);
  if (sq == 0.0f || sq == 1.0f) {
    std::memmove(out, v, 12);
    return sq;
  }
  const float len = std::sqrt(sq);
  out[0] = v[0] / len;
  out[1] = v[1] / len;
  out[2] = v[2] / len;
  return len;
}

// t is not clamped; values outside 0 to 1 extrapolate.
void vec3_weighted_lerp(float* out, const float* a, const float* b, float t) {
  const float u = 1.0f - t;
  for (int i = 0; i < 3; ++i) out[i] = u * a[i] + t * b[i];
}

void rotate_vec2_z_degrees(float* out, const float* v, float deg) {
  const float r = deg * kDegToRad;
  const float s = std::sin(r), c = std::cos(r);
  // Both results are computed before out is written, so out may be v.
  const float x = c * v[0] - s * v[1];
  const float y = s * v[0] + c * v[1];
  out[2] = v[2];
  out[0] = x;
  out[1] = y;
}

// Takes the larger magnitude plus half the smaller: (3, -4) gives 5.5 where the true length is 5.
float vec2_octagonal_dist_approx(float a, float b) {
  const float x = std::fabs(a), y = std::fabs(b);
  if (x == y) return 1.5f * y;
  return x > y ? x + y / 2.0f : y + x / 2.0f;
}

}  // extern "C"
