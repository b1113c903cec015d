// 4x3 matrix products, transforms, inverses and the simple builders.
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "math_lib.h"
#include "math_lib_cells.h"
#include "math_lib_detail.h"

namespace mathlib {

// A NaN also gives INT32_MIN here, where a plain C++ cast would be undefined.
int32_t trunc_to_i32(float x) { return _mm_cvttss_si32(_mm_set_ss(x)); }

// Positive angles turn counterclockwise for column vectors: axis 2 at 90 degrees takes (1, 0, 0)
// to (0, 1, 0). An axis other than 0 or 1 falls through to z.
void axis_rotation(float* m, int axis, float deg) {
  const float r = deg * kDegToRad;
  const float s = std::sin(r), c = std::cos(r);
  matrix_identity_init(m);
  if (axis == 0) {
    m[4] = c, m[5] = -s, m[7] = s, m[8] = c;
  } else if (axis == 1) {
    m[0] = c, m[2] = s, m[6] = -s, m[8] = c;
  } else {
    m[0] = c, m[1] = -s, m[3] = s, m[4] = c;
  }
}

}  // namespace mathlib

using namespace mathlib;

namespace {

// The rotation goes on the left, so it acts after whatever m already does and turns m's
// translation too: about z by 90 degrees, a translation of (1, 0, 0) becomes (0, 1, 0).
void premultiply_rotation(float* m, int axis, float deg) {
  float r[12];
  axis_rotation(r, axis, deg);
  math_scalar_util_3(r, m, m);
}

}  // namespace

extern "C" {

// A matrix is 12 floats: nine row-major rotation terms, then the translation at 9 to 11. The
// product applies b first and a second, so b's translation is rotated by a before a's own is
// added.
void math_scalar_util_3(const float* a, const float* b, float* out) {
  float p[12];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) p[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
    p[9 + r] = a[3 * r] * b[9] + a[3 * r + 1] * b[10] + a[3 * r + 2] * b[11] + a[9 + r];
  }
  // Copying only once p is complete lets out be the same matrix as a or b, which
  // premultiply_rotation relies on.
  std::memcpy(out, p, sizeof p);
}

void math_scalar_util_4(const float* m, const float* v, float* out) {
  float p[3];
  for (int r = 0; r < 3; ++r) p[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2] + m[9 + r];
  std::memcpy(out, p, sizeof p);
}

// Leaves out the translation, so it suits directions and normals, while math_scalar_util_4 moves
// points.
void math_scalar_util_5(const float* m, const float* v, float* out) {
  float p[3];
  for (int r = 0; r < 3; ++r) p[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
  std::memcpy(out, p, sizeof p);
}

// Multiplies by the transpose of the 3x3 part. For a pure rotation that is the inverse turn; a
// scale in m would be applied again, not undone.
void mat3_transform_vec(float* out, const float* v, const float* m) {
  float p[3];
  for (int c = 0; c < 3; ++c) p[c] = v[0] * m[c] + v[1] * m[3 + c] + v[2] * m[6 + c];
  std::memcpy(out, p, sizeof p);
}

// Divides the cofactors by the determinant, then derives the translation as minus the inverse
// rotation times m's translation. Scale (2, 4, 8) with translation (2, 4, 8) inverts to scale
// (0.5, 0.25, 0.125) and translation (-1, -1, -1).
void mtx_inverse_3x3(float* out, const float* m) {
  const float a00 = m[4] * m[8] - m[5] * m[7];
  const float a01 = m[2] * m[7] - m[1] * m[8];
  const float a02 = m[1] * m[5] - m[2] * m[4];
  const float a10 = m[5] * m[6] - m[3] * m[8];
  const float a11 = m[0] * m[8] - m[2] * m[6];
  const float a12 = m[2] * m[3] - m[0] * m[5];
  const float a20 = m[3] * m[7] - m[4] * m[6];
  const float a21 = m[1] * m[6] - m[0] * m[7];
  const float a22 = m[0] * m[4] - m[1] * m[3];
  // Expanded along row 0; a zero determinant is not tested for (the game never passes one).
  const float det = m[0] * a00 + m[1] * a10 + m[2] * a20;
  float r[12] = {a00 / det, a01 / det, a02 / det, a10 / det, a11 / det, a12 / det,
                 a20 / det, a21 / det, a22 / det, 0, 0, 0};
  float t[3];
  math_scalar_util_5(r, m + 9, t);
  r[9] = -t[0], r[10] = -t[1], r[11] = -t[2];
  std::memcpy(out, r, sizeof r);
}

// Stores two inverses in view, so it needs at least 132 bytes: the full one at byte 36, and at
// byte 84 one whose translation is only what the fixed-point words leave over.
void mtx_inverse_3x3_rebuild(uint8_t* view, const float* camera) {
  float inv[12];
  mtx_inverse_3x3(inv, camera);
  std::memcpy(view + 36, inv, sizeof inv);
  int16_t words[3];
  float fine[12];
  std::memcpy(fine, camera, sizeof fine);
  for (int i = 0; i < 3; ++i) {
    const float scaled = -camera[9 + i] * 256.0f;
    words[i] = static_cast<int16_t>(trunc_to_i32(scaled));
    // The leftover is computed from the stored word, so word and leftover together still give the
    // exact split. For 0.01, the scaled value -2.56 truncates to -2 and 0.01 - 2/256 = 0.0021875
    // remains.
    fine[9 + i] = camera[9 + i] + static_cast<float>(words[i]) / 256.0f;
  }
  // The cell is written straight through its address, so guest memory must be mapped before this
  // call.
  std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(MATH_RSP_CAMERA_COEFF_WORDS)), words, sizeof words);
  mtx_inverse_3x3(inv, fine);
  std::memcpy(view + 84, inv, sizeof inv);
}

// Column 1 keeps its direction; column 2 is rebuilt from columns 0 and 1, and column 0 from the
// two results. The old column 2 is never read and the translation stays.
void matrix34_orthonormalize(float* m) {
  float c0[3], c1[3], c2[3];
  column(c0, m, 0);
  column(c1, m, 1);
  vec3_normalize(c1);
  cross3(c2, c0, c1);
  vec3_normalize(c2);
  cross3(c0, c1, c2);
  set_column(m, 0, c0);
  set_column(m, 1, c1);
  set_column(m, 2, c2);
}

void matrix_identity_init(float* m) {
  static const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  std::memcpy(m, kIdentity, sizeof kIdentity);
}

void cast_walk_rec_init_triple(float* m, float x, float y, float z) {
  matrix_identity_init(m);
  m[9] = x, m[10] = y, m[11] = z;
}

void mat34_identity_translate_set(float* m, const float* v) { cast_walk_rec_init_triple(m, v[0], v[1], v[2]); }

void vec3_add_inplace(float* m, float x, float y, float z) {
  m[9] += x;
  m[10] += y;
  m[11] += z;
}

void matrix_scale_init(float* m, float x, float y, float z) {
  matrix_identity_init(m);
  m[0] = x, m[4] = y, m[8] = z;
}

// Scales whole rows, translation included, as if the scale were premultiplied.
void matrix_scale_mul(float* m, float x, float y, float z) {
  const float s[3] = {x, y, z};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m[3 * r + c] = s[r] * m[3 * r + c];
    m[9 + r] = s[r] * m[9 + r];
  }
}

// These wrappers come in pairs for x, y and z: the first of a pair overwrites m, the second turns
// what m already holds.
void sincos_rotate_buffer_apply(float* m, float deg) { axis_rotation(m, 0, deg); }
void sincos_rotate_buffer_scaled(float* m, float deg) { premultiply_rotation(m, 0, deg); }
void rot_matrix_angle_fill_b(float* m, float deg) { axis_rotation(m, 1, deg); }
void rot_matrix_angle_neg_call(float* m, float deg) { premultiply_rotation(m, 1, deg); }
void rot_matrix_angle_fill(float* m, float deg) { axis_rotation(m, 2, deg); }
void rot_matrix_angle_scaled_call(float* m, float deg) { premultiply_rotation(m, 2, deg); }

void matrix_build_from_origin_target(float* m, const float* origin, const float* target) {
  matrix_identity_init(m);
  m[9] = origin[0], m[10] = origin[1], m[11] = origin[2];
  // With no direction to look along, the identity rotation stays, and no zero vector reaches the
  // cross products.
  if (target[0] == origin[0] && target[1] == origin[1] && target[2] == origin[2]) return;
  float f[3] = {target[0] - origin[0], target[1] - origin[1], target[2] - origin[2]};
  vec3_normalize(f);
  float u[3];
  // Near the vertical, kUp is almost parallel to f and their cross product would nearly vanish, so
  // the y axis serves as reference. For f = (0, 0, 1) and u = (0, -1, 0), right is (1, 0, 0) and
  // up is (0, -1, 0).
  if (f[2] > 0.999f) {
    u[0] = -kYAxis[0], u[1] = -kYAxis[1], u[2] = -kYAxis[2];
  } else if (f[2] < -0.999f) {
    u[0] = kYAxis[0], u[1] = kYAxis[1], u[2] = kYAxis[2];
  } else {
    u[0] = kUp[0], u[1] = kUp[1], u[2] = kUp[2];
  }
  float right[3], up[3];
  cross3(right, f, u);
  vec3_normalize(right);
  cross3(up, right, f);
  set_column(m, 0, right);
  set_column(m, 1, f);
  set_column(m, 2, up);
}

// d goes into column 1 unchanged, so it must already have unit length for the basis to be
// orthonormal.
void build_orient_basis_matrix_from_dir_vec(float* m, const float* d) {
  float s[3], c0[3], c2[3];
  cross3(s, d, kUp);
  if (vec3_length(s) != 0.0f) {
    vec3_normalize(s);
    c0[0] = s[0], c0[1] = s[1], c0[2] = s[2];
    cross3(c2, s, d);
  } else {
    cross3(c2, kXAxis, d);
    vec3_normalize(c2);
    cross3(c0, d, c2);
  }
  set_column(m, 0, c0);
  set_column(m, 1, d);
  set_column(m, 2, c2);
  m[9] = m[10] = m[11] = 0.0f;
}

}  // extern "C"
