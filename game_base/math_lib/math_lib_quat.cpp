// Quaternion routines; quaternions are (w, x, y, z).
#include <cmath>
#include <cstring>

#include "math_lib.h"
#include "math_lib_detail.h"

using namespace mathlib;

extern "C" {

// Dividing by the squared length makes every nonzero multiple of q give the same rotation; q must
// not be all zeros.
void quat_to_mtx33(float* m, const float* q) {
  const float w = q[0], x = q[1], y = q[2], z = q[3];
  const float k = 2.0f / (w * w + x * x + y * y + z * z);
  m[0] = 1.0f - k * (y * y + z * z);
  m[1] = k * (x * y - w * z);
  m[2] = k * (x * z + w * y);
  m[3] = k * (x * y + w * z);
  m[4] = 1.0f - k * (x * x + z * z);
  m[5] = k * (y * z - w * x);
  m[6] = k * (x * z - w * y);
  m[7] = k * (y * z + w * x);
  m[8] = 1.0f - k * (x * x + y * y);
  m[9] = m[10] = m[11] = 0.0f;
}

void quat_to_matrix_convert(const float* q, float* m) { quat_to_mtx33(m, q); }

void quat_to_matrix_convert_b(float* p, const float* q) {
  float r[12];
  quat_to_mtx33(r, q);
  math_scalar_util_3(r, p, p);
}

// This is the quaternion product a times b, so as rotations b acts first. The locals let out
// overlap an input.
void vec3_cross_product(const float* a, const float* b, float* out) {
  const float w = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
  const float x = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
  const float y = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
  const float z = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
  out[0] = w, out[1] = x, out[2] = y, out[3] = z;
}

// Computes q v q*. The conjugate equals the inverse only at unit length; a q of length 2 would
// also scale v by 4.
void quat_rotate_vector(const float* q, const float* v, float* out) {
  const float pv[4] = {0.0f, v[0], v[1], v[2]};
  const float conj[4] = {q[0], -q[1], -q[2], -q[3]};
  float t[4], r[4];
  vec3_cross_product(q, pv, t);
  vec3_cross_product(t, conj, r);
  out[0] = r[1], out[1] = r[2], out[2] = r[3];
}

// The axis may have any length because len is divided out; the early return keeps a zero axis away
// from that division.
void drive_trig_pair_step(float* out, const float* axis, float deg) {
  const float len = vec3_length(axis);
  if (deg == 0.0f || len == 0.0f) {
    out[0] = 1.0f, out[1] = out[2] = out[3] = 0.0f;
    return;
  }
  const float h = deg * kHalfDegToRad;
  const float s = std::sin(h);
  const float c = std::cos(h);
  out[1] = s * axis[0] / len;
  out[2] = s * axis[1] / len;
  out[3] = s * axis[2] / len;
  out[0] = c;
}

void euler_angles_deg_to_quat(const float* pyr, float* out) {
  float m[12];
  euler_to_rotation_matrix(m, pyr);
  // For a rotation matrix t is 4w², so r is 2|w|. Yaw 90 gives t = 2, w = 0.7071 and z = 2 / 2.828
  // = 0.7071.
  const float t = 1.0f + m[0] + m[4] + m[8];
  if (t > 0.0f) {
    const float r = std::sqrt(t);
    out[0] = r / 2.0f;
    if (r > 1e-5f) {
      const float d = 2.0f * r;
      out[1] = (m[7] - m[5]) / d;
      out[2] = (m[2] - m[6]) / d;
      out[3] = (m[3] - m[1]) / d;
      return;
    }
  } else {
    out[0] = 0.0f;
  }
  out[1] = 1.0f, out[2] = 0.0f, out[3] = 0.0f;
}

// θ comes from the game's own arc cosine (the series approximation).
void quat_slerp_step(const float* a, const float* b, float t, float* out) {
  float from[4] = {a[0], a[1], a[2], a[3]};
  float d = from[0] * b[0] + from[1] * b[1] + from[2] * b[2] + from[3] * b[3];
  // q and -q are the same rotation, so flipping the start takes the shorter arc and still ends on
  // b itself.
  if (d < 0.0f) {
    for (float& f : from) f = -f;
    d = -d;
  }
  float wa, wb;
  // Close to d = 1 the sine of theta nears zero, so linear weights replace the division; rounding
  // can also push d past 1.
  if (d > 1.0f || 1.0f - d <= 1e-5f) {
    wa = 1.0f - t;
    wb = t;
  } else {
    const float theta = math_acos_via_asin_complement(d);
    const float s = std::sin(theta);
    wa = std::sin((1.0f - t) * theta) / s;
    wb = std::sin(t * theta) / s;
  }
  for (int i = 0; i < 4; ++i) out[i] = wa * from[i] + wb * b[i];
}

}  // extern "C"
