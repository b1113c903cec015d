// The inverse-sine series, angle wrapping, Euler angles and the scalar curves.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "math_lib.h"
#include "math_lib_cells.h"
#include "math_lib_detail.h"

using namespace mathlib;

namespace {

// Accurate only for small arguments; math_scalar_util keeps them below about 0.7071. The last
// coefficient is larger than the Taylor value of about 0.0304, so swapping in the textbook one
// changes results.
float asin_series(float x) {
  const float x2 = x * x;
  const float x3 = x2 * x;
  const float x5 = x3 * x2;
  const float x7 = x5 * x2;
  const float x9 = x7 * x2;
  return x + x3 / 6.0f + 0.075f * x5 + 0.04464286f * x7 + 0.047446f * x9;
}

// acos in degrees, as the Euler extraction uses it.
float acos_deg(float x) { return 90.0f - math_scalar_util(x) * kRadToDeg; }

// Angles within 1e-5 radians of zero become exactly zero, so their sine is exactly 0 and their
// cosine exactly 1.
float snap(float r) { return std::fabs(r) <= 1e-5f ? 0.0f : r; }

}  // namespace

extern "C" {

float math_scalar_util(float x) {
  // Inputs beyond ±1 end here too, which keeps the square root below from seeing a negative
  // argument.
  if (x > 0.999999f) return kHalfPi;
  if (x < -0.999999f) return -kHalfPi;
  const float ax = std::fabs(x);
  if (ax < 0.001f) return x;
  if (ax < 0.70710677f) return asin_series(x);
  // Near ±1 the series is poor, so the complement is used: for x = -0.8, b is 0.6, its inverse
  // sine about 0.6436, and the result about -0.9272.
  const float b = std::sqrt(1.0f - x * x);
  const float sb = std::fabs(b) < 0.001f ? b : asin_series(b);
  const float r = kHalfPi - sb;
  return x < 0.0f ? -r : r;
}

float math_acos_via_asin_complement(float x) { return kHalfPi - math_scalar_util(x); }

float math_scalar_util_1(float s, float c) {
  if (s == 0.0f && c == 0.0f) return 0.0f;
  const float len = std::sqrt(s * s + c * c);
  s = s / len;
  c = c / len;
  // The smaller of the two goes to the inverse sine, away from its steep end, and the signs pick
  // the quadrant. Sine -0.6 with cosine 0.8 gives 2π - 0.6436, about 5.6396.
  if (std::fabs(c) > std::fabs(s)) {
    if (s >= 0.0f) return c >= 0.0f ? math_scalar_util(s) : kPi - math_scalar_util(s);
    return c >= 0.0f ? kTwoPi - math_scalar_util(-s) : kPi + math_scalar_util(-s);
  }
  if (s >= 0.0f) return c >= 0.0f ? kHalfPi - math_scalar_util(c) : kHalfPi + math_scalar_util(-c);
  return c >= 0.0f ? kThreeHalfPi + math_scalar_util(c) : kThreeHalfPi - math_scalar_util(-c);
}

// Expects a and b at unit length, as their dot product is used directly as a cosine. The reference
// only decides the sign: x to y about z gives +90, and a zero triple product takes the negative
// branch.
float dot_class_signed_result(const float* a, const float* b, const float* reference) {
  const float d = dot3(a, b);
  if (d <= -1.0f) return 180.0f;
  if (d >= 1.0f) return 0.0f;
  const float angle = 90.0f - math_scalar_util(d) * kRadToDeg;
  float axb[3];
  cross3(axb, a, b);
  return dot3(axb, reference) > 0.0f ? angle : -angle;
}

float stdMath_NormalizeAngle(float a) {
  float r;
  if (a >= 360.0f) {
    r = a - 360.0f * trunc_int(a / 360.0f);
  } else if (a >= 0.0f) {
    r = a;
  } else if (a > -360.0f) {
    r = a + 360.0f;
  } else {
    const float na = -a;
    // For -730 the remainder of 730 is 10, giving 350.
    r = 360.0f - (na - 360.0f * trunc_int(na * 0.0027777778f));
  }
  // Exact negative multiples such as -720 come out as 360 above, and a tiny negative angle plus
  // 360 rounds to it; both fold to 0.
  return r >= 360.0f ? 0.0f : r;
}

float wrap_angle_deg_to_signed_180(float a) {
  const float r = stdMath_NormalizeAngle(a);
  return r > 180.0f ? -(360.0f - r) : r;
}

// The result keeps the sign of a: -7 with b = 3 gives -1. b must not be zero.
float float_fmod_wrap(float a, float b) {
  const float q = a / b;
  return (q - trunc_int(q)) * b;
}

float math_ease_in_out_quad(float t) {
  if (t < 0.0f) return 0.0f;
  if (t > 1.0f) return 1.0f;
  if (t <= 0.5f) return 2.0f * t * t;
  const float u = 1.0f - t;
  return 1.0f - 2.0f * u * u;
}

// a and b are in turns and |k| is the position between them; the sign of k carries to the result.
// With a = 0, b = 0.25 and k = 0.5 it gives about 0.7071. The sines at a and b must differ, since
// their difference is the divisor.
float sine_curve_range_norm_f64(float k, float a, float b) {
  const auto turn_sin = [](float turns) { return std::sin(360.0f * turns * kDegToRad); };
  const float sa = turn_sin(a);
  const float v = (turn_sin(a + std::fabs(k) * (b - a)) - sa) / (turn_sin(b) - sa);
  return k < 0.0f ? -v : (k > 0.0f ? v : 0.0f);
}

float coldtbl_ratio_scale_f32(float x) {
  float pixel_aspect;
  int16_t aspect_height, height;
  std::memcpy(&pixel_aspect, reinterpret_cast<const void*>(uintptr_t(MATH_SCREEN_PIXEL_ASPECT)), 4);
  std::memcpy(&aspect_height, reinterpret_cast<const void*>(uintptr_t(MATH_SCREEN_ASPECT_HEIGHT)), 2);
  std::memcpy(&height, reinterpret_cast<const void*>(uintptr_t(MATH_SCREEN_HEIGHT)), 2);
  return x / pixel_aspect * static_cast<float>(aspect_height) / static_cast<float>(height);
}

// The product applies roll about y first, then pitch about x, then yaw about z;
// rot_matrix_to_euler_extract relies on this order.
void euler_to_rotation_matrix(float* m, const float* pyr) {
  const float p = snap(pyr[0] * kDegToRad), y = snap(pyr[1] * kDegToRad), r = snap(pyr[2] * kDegToRad);
  const float sp = std::sin(p), cp = std::cos(p), sy = std::sin(y), cy = std::cos(y);
  const float sr = std::sin(r), cr = std::cos(r);
  m[0] = cy * cr - sp * sy * sr;
  m[1] = -sy * cp;
  m[2] = sp * sy * cr + cy * sr;
  m[3] = sp * cy * sr + sy * cr;
  m[4] = cy * cp;
  m[5] = sy * sr - sp * cy * cr;
  m[6] = -sr * cp;
  m[7] = sp;
  m[8] = cp * cr;
}

void rot_matrix_to_euler_extract(const float* m, float* out) {
  const float h[3] = {m[1], m[4], 0.0f};
  const float g = vec3_length(h);
  float pitch, yaw, roll;
  // g is the horizontal length of the forward column, the cosine of the pitch. Near zero, forward
  // is vertical and yaw can't be told from roll.
  if (g >= 0.001f) {
    const float l[3] = {m[1], m[4], m[7]};
    const float rv[3] = {-m[0], -m[3], -m[6]};
    yaw = acos_deg(m[4] / g);
    // The arccosine gives only a magnitude. The sign comes from m[1], which is minus sin(yaw)
    // times cos(pitch); pitch and roll take theirs from m[7] and m[6] likewise.
    if (m[1] > 0.0f) yaw = -yaw;
    const float pr = dot3(h, l) / g;
    pitch = pr >= 1.0f ? 0.0f : acos_deg(pr);
    if (m[7] < 0.0f) pitch = -pitch;
    const float pv[3] = {-m[4], m[1], 0.0f};
    // Compares the negated right column with the level direction for this yaw, giving the cosine
    // of the roll. The clamps catch rounding past ±1.
    const float rr = dot3(pv, rv) / vec3_length(pv);
    roll = rr >= 1.0f ? 0.0f : (rr <= -1.0f ? 180.0f : acos_deg(rr));
    if (rv[2] < 0.0f) roll = -roll;
  } else {
    // Yaw is fixed at 0 and the whole turn about the vertical goes into roll.
    yaw = 0.0f;
    const float u = acos_deg(m[0]);
    pitch = m[7] < 0.0f ? -90.0f : 90.0f;
    const float nm3 = -m[3];
    roll = ((nm3 > 0.0f && m[7] > 0.0f) || (nm3 < 0.0f && m[7] < 0.0f)) ? -u : u;
  }
  out[0] = pitch;
  out[1] = yaw;
  out[2] = roll;
}

void ka3d_forward_then_store_trio(float* m, const float* pyr, const float* t) {
  euler_to_rotation_matrix(m, pyr);
  m[9] = t[0], m[10] = t[1], m[11] = t[2];
}

void ka3d_forward_then_zero_trio(float* m, const float* pyr) {
  euler_to_rotation_matrix(m, pyr);
  m[9] = m[10] = m[11] = 0.0f;
}

// Passes v as both input and output, so math_scalar_util_5 must go on accepting aliased arguments.
void xform_euler_wrap_pair(float* v, const float* pyr) { xform_euler_wrap_trio(v, v, pyr); }

void xform_euler_wrap_trio(float* out, const float* v, const float* pyr) {
  float m[12];
  ka3d_forward_then_zero_trio(m, pyr);
  math_scalar_util_5(m, v, out);
}

}  // extern "C"
