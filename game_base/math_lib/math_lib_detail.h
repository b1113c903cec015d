// Small helpers the math units share. Every helper keeps one fixed operation
// order, so results do not depend on the compiler's choices.
#pragma once
#include <cmath>
#include <cstdint>

namespace mathlib {

constexpr float kDegToRad = 0.017453292f;
constexpr float kHalfDegToRad = 0.008726646f;
constexpr float kRadToDeg = 57.29578f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;
constexpr float kThreeHalfPi = 4.712389f;
constexpr float kTwoPi = 6.2831855f;

// The game's unit vectors (`vemto_xVector3`, `vemto_yVector3`, `def_plane_nrm_x`).
constexpr float kXAxis[3] = {1.0f, 0.0f, 0.0f};
constexpr float kYAxis[3] = {0.0f, 1.0f, 0.0f};
constexpr float kUp[3] = {0.0f, 0.0f, 1.0f};

inline float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void cross3(float* out, const float* a, const float* b) {
  const float x = a[1] * b[2] - a[2] * b[1];
  const float y = a[2] * b[0] - a[0] * b[2];
  const float z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}
inline float squared_length(const float* v) { return v[2] * v[2] + (v[0] * v[0] + v[1] * v[1]); }
// Column c of a matrix (the image of axis c) and its store.
inline void column(float* out, const float* m, int c) {
  out[0] = m[c];
  out[1] = m[3 + c];
  out[2] = m[6 + c];
}
inline void set_column(float* m, int c, const float* v) {
  m[c] = v[0];
  m[3 + c] = v[1];
  m[6 + c] = v[2];
}
// int(x) of the game's float-to-integer truncation, kept as a float; values
// past the integer range truncate the same way instead of being undefined.
inline float trunc_int(float x) { return std::trunc(x); }
// The same truncation to a 32-bit integer; out of range gives INT32_MIN, as
// the x86 conversion does.
int32_t trunc_to_i32(float x);
// Rotation matrix of one axis (0 x, 1 y, 2 z) with zero translation.
void axis_rotation(float* m, int axis, float deg);

}  // namespace mathlib
