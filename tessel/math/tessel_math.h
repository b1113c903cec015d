// The renderer's vector, matrix and quaternion types: a small set of plain
// values with only the arithmetic the renderer uses.
//
// Conventions (the same throughout the renderer):
// - float4x4 is row-major: m[r][c] is row r, column c.
// - Points are row vectors multiplied on the left: p' = mul(p, M). So
//   mul(A, B) applies A first, and a translation lies in row 3.
// - Between two vectors, `+`, `-`, `*` and `/` act element by element.
//   Matrices add and scale element by element; products of matrices, and of
//   a vector with a matrix, are `mul`. Quaternions add and scale only.
// - Every operation is single precision, in the order written, so that
//   results stay the same from build to build (no fused multiply-add).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Tessel {

struct float2 {
  float x = 0.0f, y = 0.0f;
  constexpr float2() = default;
  constexpr float2(float x_, float y_) : x(x_), y(y_) {}
  constexpr explicit float2(float s) : x(s), y(s) {}
  float& operator[](int i) { return (&x)[i]; }
  const float& operator[](int i) const { return (&x)[i]; }
};

struct float3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  constexpr float3() = default;
  constexpr float3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  constexpr explicit float3(float s) : x(s), y(s), z(s) {}
  float& operator[](int i) { return (&x)[i]; }
  const float& operator[](int i) const { return (&x)[i]; }
};

struct float4 {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
  constexpr float4() = default;
  constexpr float4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  constexpr float4(const float3& v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}
  constexpr explicit float4(float s) : x(s), y(s), z(s), w(s) {}
  float& operator[](int i) { return (&x)[i]; }
  const float& operator[](int i) const { return (&x)[i]; }
  constexpr float3 xyz() const { return {x, y, z}; }
};

struct int2 {
  int32_t x = 0, y = 0;
  friend constexpr bool operator==(const int2&, const int2&) = default;
};

struct uint2 {
  uint32_t x = 0, y = 0;
  friend constexpr bool operator==(const uint2&, const uint2&) = default;
};

// A rotation as x, y, z (the vector part) and w (the scalar part).
struct quaternion {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
  constexpr quaternion() = default;
  constexpr quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  float& operator[](int i) { return (&x)[i]; }
  const float& operator[](int i) const { return (&x)[i]; }
};

// A 3x3 matrix whose rows are padded to four floats (the fourth is 0), so
// that it has the layout of the GPU's 3x3 constants.
struct float3x3 {
  float4 rows[3];
  constexpr float3x3() = default;
  constexpr float3x3(const float3& r0, const float3& r1, const float3& r2)
      : rows{float4(r0, 0.0f), float4(r1, 0.0f), float4(r2, 0.0f)} {}
  float4& operator[](int r) { return rows[r]; }
  const float4& operator[](int r) const { return rows[r]; }
  float3 row(int r) const { return rows[r].xyz(); }
  static constexpr float3x3 identity() { return {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; }
};

struct float4x4 {
  float4 rows[4];
  constexpr float4x4() = default;
  constexpr float4x4(const float4& r0, const float4& r1, const float4& r2, const float4& r3)
      : rows{r0, r1, r2, r3} {}
  constexpr float4x4(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13,
                     float m20, float m21, float m22, float m23, float m30, float m31, float m32, float m33)
      : rows{{m00, m01, m02, m03}, {m10, m11, m12, m13}, {m20, m21, m22, m23}, {m30, m31, m32, m33}} {}
  float4& operator[](int r) { return rows[r]; }
  const float4& operator[](int r) const { return rows[r]; }
  static constexpr float4x4 identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
};

static_assert(sizeof(float3x3) == 48 && sizeof(float4x4) == 64, "GPU layouts");

// ---- element-wise arithmetic --------------------------------------------

// Sums, differences, scaling, comparison and lengths, for vectors and
// quaternions alike.
#define TESSEL_LINEAR_OPS(T, N)                                                                  \
  inline T operator+(T a, const T& b) { for (int i = 0; i < N; ++i) a[i] += b[i]; return a; }    \
  inline T operator-(T a, const T& b) { for (int i = 0; i < N; ++i) a[i] -= b[i]; return a; }    \
  inline T operator*(T a, float s) { for (int i = 0; i < N; ++i) a[i] *= s; return a; }          \
  inline T operator*(float s, T a) { for (int i = 0; i < N; ++i) a[i] = s * a[i]; return a; }    \
  inline T operator/(T a, float s) { for (int i = 0; i < N; ++i) a[i] /= s; return a; }          \
  inline T operator-(T a) { for (int i = 0; i < N; ++i) a[i] = -a[i]; return a; }                \
  inline T& operator+=(T& a, const T& b) { return a = a + b; }                                   \
  inline T& operator-=(T& a, const T& b) { return a = a - b; }                                   \
  inline T& operator*=(T& a, float s) { return a = a * s; }                                      \
  inline T& operator/=(T& a, float s) { return a = a / s; }                                      \
  inline bool operator==(const T& a, const T& b) {                                               \
    for (int i = 0; i < N; ++i)                                                                  \
      if (!(a[i] == b[i])) return false;                                                         \
    return true;                                                                                 \
  }                                                                                              \
  inline float dot(const T& a, const T& b) {                                                     \
    float s = a[0] * b[0];                                                                       \
    for (int i = 1; i < N; ++i) s += a[i] * b[i];                                                \
    return s;                                                                                    \
  }                                                                                              \
  inline float length(const T& a) { return std::sqrt(dot(a, a)); }                               \
  inline T normalize(const T& a) { return a / length(a); }                                       \
  inline T lerp(const T& a, const T& b, float t) { return (b - a) * t + a; }

// Element-wise products and quotients, for vectors only (a quaternion
// product is not element-wise, so quaternions have none).
#define TESSEL_ELEMENT_OPS(T, N)                                                                 \
  inline T operator*(T a, const T& b) { for (int i = 0; i < N; ++i) a[i] *= b[i]; return a; }    \
  inline T operator/(T a, const T& b) { for (int i = 0; i < N; ++i) a[i] /= b[i]; return a; }

TESSEL_LINEAR_OPS(float2, 2)
TESSEL_LINEAR_OPS(float3, 3)
TESSEL_LINEAR_OPS(float4, 4)
TESSEL_LINEAR_OPS(quaternion, 4)
TESSEL_ELEMENT_OPS(float2, 2)
TESSEL_ELEMENT_OPS(float3, 3)
TESSEL_ELEMENT_OPS(float4, 4)
#undef TESSEL_LINEAR_OPS
#undef TESSEL_ELEMENT_OPS

inline float3 cross(const float3& a, const float3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

#define TESSEL_MATRIX_OPS(T, R)                                                                  \
  inline T operator+(T a, const T& b) { for (int r = 0; r < R; ++r) a[r] += b[r]; return a; }    \
  inline T operator-(T a, const T& b) { for (int r = 0; r < R; ++r) a[r] -= b[r]; return a; }    \
  inline T operator*(T a, float s) { for (int r = 0; r < R; ++r) a[r] *= s; return a; }          \
  inline bool operator==(const T& a, const T& b) {                                               \
    for (int r = 0; r < R; ++r)                                                                  \
      if (!(a[r] == b[r])) return false;                                                         \
    return true;                                                                                 \
  }

TESSEL_MATRIX_OPS(float3x3, 3)
TESSEL_MATRIX_OPS(float4x4, 4)
#undef TESSEL_MATRIX_OPS

// ---- products -------------------------------------------------------------

// The row vector v times m.
inline float4 mul(const float4& v, const float4x4& m) {
  float4 out;
  for (int c = 0; c < 4; ++c) out[c] = v.x * m[0][c] + v.y * m[1][c] + v.z * m[2][c] + v.w * m[3][c];
  return out;
}

inline float3 mul(const float3& v, const float3x3& m) {
  float3 out;
  for (int c = 0; c < 3; ++c) out[c] = v.x * m[0][c] + v.y * m[1][c] + v.z * m[2][c];
  return out;
}

// a × b: as a transform, a is applied first.
inline float4x4 mul(const float4x4& a, const float4x4& b) {
  float4x4 out;
  for (int r = 0; r < 4; ++r) out[r] = mul(a[r], b);
  return out;
}

inline float3x3 mul(const float3x3& a, const float3x3& b) {
  float3x3 out;
  for (int r = 0; r < 3; ++r) out[r] = float4(mul(a.row(r), b), 0.0f);
  return out;
}

inline float4x4 transpose(const float4x4& m) {
  float4x4 out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[r][c] = m[c][r];
  return out;
}

inline float3x3 transpose(const float3x3& m) {
  float3x3 out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = m[c][r];
  return out;
}

inline float determinant(const float3x3& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

namespace detail {

// The 2x2 minors of rows 0-1 and rows 2-3 that both the determinant and the
// inverse are built from.
struct Minors4x4 {
  float s0, s1, s2, s3, s4, s5;  // of rows 0 and 1
  float c0, c1, c2, c3, c4, c5;  // of rows 2 and 3
  explicit Minors4x4(const float4x4& m)
      : s0(m[0][0] * m[1][1] - m[1][0] * m[0][1]),
        s1(m[0][0] * m[1][2] - m[1][0] * m[0][2]),
        s2(m[0][0] * m[1][3] - m[1][0] * m[0][3]),
        s3(m[0][1] * m[1][2] - m[1][1] * m[0][2]),
        s4(m[0][1] * m[1][3] - m[1][1] * m[0][3]),
        s5(m[0][2] * m[1][3] - m[1][2] * m[0][3]),
        c0(m[2][0] * m[3][1] - m[3][0] * m[2][1]),
        c1(m[2][0] * m[3][2] - m[3][0] * m[2][2]),
        c2(m[2][0] * m[3][3] - m[3][0] * m[2][3]),
        c3(m[2][1] * m[3][2] - m[3][1] * m[2][2]),
        c4(m[2][1] * m[3][3] - m[3][1] * m[2][3]),
        c5(m[2][2] * m[3][3] - m[3][2] * m[2][3]) {}
  float determinant() const { return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0; }
};

}  // namespace detail

inline float determinant(const float4x4& m) { return detail::Minors4x4(m).determinant(); }

// The general inverse by cofactors. There is no singularity test: a singular
// matrix gives infinities or NaN, as the float arithmetic falls.
inline float4x4 inverse(const float4x4& m) {
  const detail::Minors4x4 k(m);
  const float inv = 1.0f / k.determinant();
  float4x4 o;
  o[0][0] = (m[1][1] * k.c5 - m[1][2] * k.c4 + m[1][3] * k.c3) * inv;
  o[0][1] = (-m[0][1] * k.c5 + m[0][2] * k.c4 - m[0][3] * k.c3) * inv;
  o[0][2] = (m[3][1] * k.s5 - m[3][2] * k.s4 + m[3][3] * k.s3) * inv;
  o[0][3] = (-m[2][1] * k.s5 + m[2][2] * k.s4 - m[2][3] * k.s3) * inv;
  o[1][0] = (-m[1][0] * k.c5 + m[1][2] * k.c2 - m[1][3] * k.c1) * inv;
  o[1][1] = (m[0][0] * k.c5 - m[0][2] * k.c2 + m[0][3] * k.c1) * inv;
  o[1][2] = (-m[3][0] * k.s5 + m[3][2] * k.s2 - m[3][3] * k.s1) * inv;
  o[1][3] = (m[2][0] * k.s5 - m[2][2] * k.s2 + m[2][3] * k.s1) * inv;
  o[2][0] = (m[1][0] * k.c4 - m[1][1] * k.c2 + m[1][3] * k.c0) * inv;
  o[2][1] = (-m[0][0] * k.c4 + m[0][1] * k.c2 - m[0][3] * k.c0) * inv;
  o[2][2] = (m[3][0] * k.s4 - m[3][1] * k.s2 + m[3][3] * k.s0) * inv;
  o[2][3] = (-m[2][0] * k.s4 + m[2][1] * k.s2 - m[2][3] * k.s0) * inv;
  o[3][0] = (-m[1][0] * k.c3 + m[1][1] * k.c1 - m[1][2] * k.c0) * inv;
  o[3][1] = (m[0][0] * k.c3 - m[0][1] * k.c1 + m[0][2] * k.c0) * inv;
  o[3][2] = (-m[3][0] * k.s3 + m[3][1] * k.s1 - m[3][2] * k.s0) * inv;
  o[3][3] = (m[2][0] * k.s3 - m[2][1] * k.s1 + m[2][2] * k.s0) * inv;
  return o;
}

// ---- quaternions ----------------------------------------------------------

// The renderer's interpolation between two rotations: with
// theta = acos(clamp(a . b, -1, 1)) and f = sin(theta t) / sin(theta)
// (f = t when sin(theta) is 0), the result is a + (b - a) f. It is not
// normalised; callers that need a unit quaternion normalise it.
inline quaternion slerp(const quaternion& a, const quaternion& b, float t) {
  const float theta = std::acos(std::clamp(dot(a, b), -1.0f, 1.0f));
  const float s = std::sin(theta);
  const float f = s == 0.0f ? t : std::sin(theta * t) / s;
  return a + (b - a) * f;
}

// ---- conversions ----------------------------------------------------------

// Truncation toward zero to a signed 32-bit integer, defined for every input:
// NaN and values outside the 32-bit range give -2147483648, the result the
// x86 conversion instruction produces (C++ leaves these cases undefined).
inline int32_t truncateToInt32(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace Tessel
