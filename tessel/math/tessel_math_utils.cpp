/*
 * Tests, builds, blends and splits 4x4 transforms, keeping no state between calls. decomposeMatrix
 * divides out perspective, then translation, scale and skew, until a pure rotation is left;
 * lerpTransforms blends two such results; recomposeMatrix multiplies parts back as scale x skew x
 * rotation x translation x perspective. The parts only mean something in that order, so the two
 * matrix functions have to change together. matrixDecomposeViewProj is a separate split, for a
 * view matrix multiplied by a perspective projection.
 */
#include "tessel_math_utils.h"

#include <algorithm>
#include <cmath>

namespace Tessel {

namespace {

constexpr float Epsilon = 1.1920929e-7f;  // 2^-23

// Row a is what the unit vector of axis a turns into: at a quarter turn it becomes minus b with
// negateFirst and plus b without. The remaining axis keeps its identity row.
float3x3 rotationInPlane(float angle, int a, int b, bool negateFirst) {
  const float s = std::sin(angle);
  const float c = std::cos(angle);
  float3x3 m = float3x3::identity();
  m[a][a] = c;
  m[b][b] = c;
  m[a][b] = negateFirst ? -s : s;
  m[b][a] = negateFirst ? s : -s;
  return m;
}

}  // namespace

DecomposedTransform::DecomposedTransform(const float4x4& m) {
  valid = decomposeMatrix(m, rotation, scale, skew, translation, perspective, mirrored);
}

float sqr(float x) { return x * x; }

// The tolerance is absolute and the comparison strict. Floats from 1 upwards are at least 2^-23
// apart, so for them this amounts to exact equality.
bool epsilonEqual(float a, float b) { return std::fabs(a - b) < Epsilon; }

float3 vecCombine(const float3& a, const float3& b, float aScale, float bScale) { return a * aScale + b * bScale; }

float3 vecScale(const float3& v, float length_) { return v * length_ / length(v); }

float pseudoRandom(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  // 24 bits fit a float exactly, so rounding cannot reach 1. A state of 0 steps to 1013904223,
  // whose low bits 7271263 give about 0.433.
  return float(state & 0xFFFFFFu) * (1.0f / 16777216.0f);
}

float3 barycentricCoordinates(const float2& p, const float2& a, const float2& b, const float2& c) {
  // Twice the signed area, so the winding cancels out in the divisions. With a = (0, 0), b = (1,
  // 0), c = (0, 1) and p = (0.25, 0.5), d is 1 and the weights are 0.25 and 0.5.
  const float d = a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y);
  const float s = (a.y * c.x - a.x * c.y + (c.y - a.y) * p.x + (a.x - c.x) * p.y) / d;
  const float t = (a.x * b.y - a.y * b.x + (a.y - b.y) * p.x + (b.x - a.x) * p.y) / d;
  return {s, t, 0.0f};
}

bool matrixIsNaN(const float4x4& m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (std::isnan(m[r][c])) return true;
  return false;
}

bool isMatrixAffine(const float4x4& m) {
  return m[0][3] == 0.0f && m[1][3] == 0.0f && m[2][3] == 0.0f && m[3][3] == 1.0f;
}

bool isMatrixIdentity(const float4x4& m) { return m == float4x4::identity(); }

bool isMatrixViewProj(const float4x4& m) {
  return std::fabs(m[3][3]) >= 1e-6f && std::fabs(1.0f - m[3][3]) >= 1e-6f;
}

float matrixDifference(const float4x4& a, const float4x4& b) {
  float sum = 0.0f;
  for (int r = 0; r < 4; ++r) {
    float row = 0.0f;
    for (int c = 0; c < 4; ++c) row += std::fabs(a[r][c] - b[r][c]);
    sum += row;
  }
  return sum;
}

float4x4 matrixScale(float s) { return matrixScale(float3(s)); }

float4x4 matrixScale(const float3& s) {
  float4x4 m = float4x4::identity();
  m[0][0] = s.x;
  m[1][1] = s.y;
  m[2][2] = s.z;
  return m;
}

float4x4 matrixTranslation(const float3& t) {
  float4x4 m = float4x4::identity();
  m[3] = float4(t, 1.0f);
  return m;
}

float3x3 matrixRotationX(float angle) { return rotationInPlane(angle, 0, 1, true); }
float3x3 matrixRotationY(float angle) { return rotationInPlane(angle, 0, 2, false); }
float3x3 matrixRotationZ(float angle) { return rotationInPlane(angle, 1, 2, true); }

float3x3 extract3x3(const float4x4& m) { return {m[0].xyz(), m[1].xyz(), m[2].xyz()}; }

float3x3 rotationFrom3x3(const float3x3& m) {
  return {normalize(m.row(0)), normalize(m.row(1)), normalize(m.row(2))};
}

float traceFrom3x3(const float3x3& m) { return m[0][0] + m[1][1] + m[2][2]; }

// Near 1 and far 3 give p[2][2] = -2 and p[3][2] = -3, so this yields -3 / -3 = 1 and
// farPlaneFromProj -3 / -1 = 3. A NaN quotient also ends up as the lower bound.
float nearPlaneFromProj(const float4x4& p) {
  return std::max(1e-5f, (p[3][3] + p[3][2]) / (p[2][2] + p[2][3]));
}

float farPlaneFromProj(const float4x4& p) {
  return std::max(1e-4f, (p[3][2] - p[3][3]) / (p[2][2] - p[2][3]));
}

float fovFromProj(const float4x4& p) { return std::max(0.01f, 2.0f * std::atan(-p[2][3] / p[1][1])); }

float4x4 lerpMatrix(const float4x4& a, const float4x4& b, float t) {
  float4x4 m;
  for (int r = 0; r < 4; ++r) m[r] = lerp(a[r], b[r], t);
  return m;
}

float4x4 lerpMatrix3x3(const float4x4& a, const float4x4& b, float t) {
  float4x4 m = b;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r][c] = (b[r][c] - a[r][c]) * t + a[r][c];
  return m;
}

float4x4 lerpMatrixComponents(const float4x4& a, const float4x4& b, bool translation, bool rotationScale,
                              bool perspective, float t) {
  float4x4 m = rotationScale ? lerpMatrix3x3(a, b, t) : b;
  if (translation)
    for (int c = 0; c < 3; ++c) m[3][c] = (b[3][c] - a[3][c]) * t + a[3][c];
  if (perspective)
    for (int r = 0; r < 4; ++r) m[r][3] = (b[r][3] - a[r][3]) * t + a[r][3];
  return m;
}

DecomposedTransform lerpTransforms(const DecomposedTransform& a, const DecomposedTransform& b, float t,
                                   bool translation, bool rotation, bool scale, bool skew, bool perspective,
                                   bool slerp) {
  DecomposedTransform out;
  out.translation = translation ? lerp(a.translation, b.translation, t) : b.translation;
  out.scale = scale ? lerp(a.scale, b.scale, t) : b.scale;
  out.skew = skew ? lerp(a.skew, b.skew, t) : b.skew;
  out.perspective = perspective ? lerp(a.perspective, b.perspective, t) : b.perspective;
  if (rotation) {
    // Take the shorter arc.
    const quaternion q2 = dot(a.rotation, b.rotation) <= 0.0f ? -b.rotation : b.rotation;
    // The parameter hides the function of the same name, hence the qualifier. Halfway between
    // perpendicular quaternions the straight blend has length 0.707, so the division below is
    // needed.
    const quaternion q = slerp ? Tessel::slerp(a.rotation, q2, t) : a.rotation + (q2 - a.rotation) * t;
    out.rotation = q / length(q);
  } else {
    out.rotation = b.rotation;
  }
  // A mirrored input already carries its reflection in the negated scale, and recomposeMatrix
  // takes no flag. The valid flags of a and b are not consulted.
  out.mirrored = false;
  out.valid = true;
  return out;
}

void matrixDecomposeViewProj(const float4x4& m, float4x4& view, float4x4& proj) {
  view = float4x4::identity();
  proj = float4x4::identity();
  proj[3][3] = 0.0f;
  // With an orthonormal view, column 3 of the product is the view's column 2 times proj[2][3], so
  // its length gives that entry's size. A NaN length fails the test below and takes the fallback.
  const float r = std::sqrt(m[0][3] * m[0][3] + m[1][3] * m[1][3] + m[2][3] * m[2][3]);
  bool ok = r > 1e-6f;
  if (ok) {
    proj[2][3] = -r;
    for (int k = 0; k < 4; ++k) view[k][2] = -m[k][3] / r;
    // Divide by the largest of the view's third-column entries.
    const float v0 = std::fabs(view[0][2]), v1 = std::fabs(view[1][2]), v2 = std::fabs(view[2][2]);
    // The column now has unit length over rows 0 to 2, so its largest entry is at least about
    // 0.577 and the division stays stable.
    int k = 0;
    if (v1 >= v0 && v1 >= v2 && v1 > 1e-6f)
      k = 1;
    else if (v2 >= v0 && v2 >= v1 && v2 > 1e-6f)
      k = 2;
    proj[2][2] = m[k][2] / view[k][2];
    proj[3][2] = m[3][2] - proj[2][2] * view[3][2];
    const float sx = std::sqrt(m[0][0] * m[0][0] + m[1][0] * m[1][0] + m[2][0] * m[2][0]);
    const float sy = std::sqrt(m[0][1] * m[0][1] + m[1][1] * m[1][1] + m[2][1] * m[2][1]);
    proj[0][0] = sx;
    proj[1][1] = sy;
    for (int row = 0; row < 4; ++row) {
      view[row][0] = m[row][0] / sx;
      view[row][1] = m[row][1] / sy;
    }
    ok = !matrixIsNaN(view) && !matrixIsNaN(proj);
  }
  if (!ok) {
    view = float4x4::identity();
    proj = m;
  }
}

bool decomposeMatrix(const float4x4& input, quaternion& rotation, float3& scale, float3& skew, float3& translation,
                     float4& perspective, bool& mirrored) {
  float4x4 m = input;
  // Dividing by m[3][3] drops any common factor: twice the identity comes apart as the identity.
  if (std::fabs(m[3][3]) < Epsilon) return false;
  const float w = m[3][3];
  for (int r = 0; r < 4; ++r) m[r] = m[r] / w;

  float4x4 p = m;
  for (int r = 0; r < 3; ++r) p[r][3] = 0.0f;
  p[3][3] = 1.0f;
  // The limit is absolute: a uniform scale of 0.004 has determinant 6.4e-8 and is refused. No
  // output has been written up to here.
  if (std::fabs(determinant(p)) < Epsilon) return false;

  // Column 3 of m is p times the wanted perspective column, hence the inverse; the transpose lets
  // the column be multiplied as a row vector.
  if (std::fabs(m[0][3]) >= Epsilon || std::fabs(m[1][3]) >= Epsilon || std::fabs(m[2][3]) >= Epsilon)
    perspective = mul(float4(m[0][3], m[1][3], m[2][3], m[3][3]), transpose(inverse(p)));
  else
    perspective = float4(0, 0, 0, 1);

  translation = m[3].xyz();

  float3 row[3] = {m[0].xyz(), m[1].xyz(), m[2].xyz()};
  // Gram-Schmidt: each row loses its share of the earlier ones before it is measured, and skews
  // are stored relative to the row's scale. Rows (2, 0, 0) and (3, 3, 0) give scale.x = 2, scale.y
  // = 3 and skew.z = 3 / 3 = 1.
  scale.x = length(row[0]);
  row[0] = row[0] / scale.x;
  skew.z = dot(row[0], row[1]);
  row[1] = vecCombine(row[1], row[0], 1.0f, -skew.z);
  scale.y = length(row[1]);
  row[1] = row[1] / scale.y;
  skew.z /= scale.y;
  skew.y = dot(row[0], row[2]);
  row[2] = vecCombine(row[2], row[0], 1.0f, -skew.y);
  skew.x = dot(row[1], row[2]);
  row[2] = vecCombine(row[2], row[1], 1.0f, -skew.x);
  scale.z = length(row[2]);
  row[2] = row[2] / scale.z;
  skew.y /= scale.z;
  skew.x /= scale.z;

  // A quaternion cannot hold a reflection. For diag(-1, 1, 1) the scale becomes (-1, -1, -1) and
  // the rows diag(1, -1, -1), a half turn about axis 0.
  mirrored = dot(row[0], cross(row[1], row[2])) < 0.0f;
  if (mirrored) {
    scale = -scale;
    for (float3& r : row) r = -r;
  }

  const float trace = row[0][0] + row[1][1] + row[2][2];
  if (trace > 0.0f) {
    const float s = std::sqrt(trace + 1.0f);
    const float f = 0.5f / s;
    rotation = {(row[1][2] - row[2][1]) * f, (row[2][0] - row[0][2]) * f, (row[0][1] - row[1][0]) * f, s / 2.0f};
  } else {
    static constexpr int Next[3] = {1, 2, 0};
    // Starting from the largest diagonal element keeps s, twice that quaternion component, well
    // away from zero, as the others are divided by it.
    int i = row[1][1] > row[0][0] ? 1 : 0;
    int j, k;
    if (row[2][2] > row[i][i]) {
      i = 2;
      j = 0;
      k = 1;
    } else {
      j = Next[i];
      k = Next[j];
    }
    const float s = std::sqrt(row[i][i] - row[j][j] - row[k][k] + 1.0f);
    const float f = 0.5f / s;
    rotation[i] = s / 2.0f;
    rotation[j] = (row[i][j] + row[j][i]) * f;
    rotation[k] = (row[i][k] + row[k][i]) * f;
    rotation.w = (row[j][k] - row[k][j]) * f;
  }
  return true;
}

float4x4 recomposeMatrix(const quaternion& q, const float3& scale, const float3& skew, const float3& translation,
                         const float4& perspective) {
  float4x4 m = float4x4::identity();
  for (int r = 0; r < 4; ++r) m[r][3] = perspective[r];

  m[3] = m[3] + m[0] * translation.x + m[1] * translation.y + m[2] * translation.z;

  const float x = q.x, y = q.y, z = q.z, w = q.w;
  const float4x4 rotation(1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + z * w), 2.0f * (x * z - y * w), 0.0f,
                          2.0f * (x * y - z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + x * w), 0.0f,
                          2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * (x * x + y * y), 0.0f,
                          0.0f, 0.0f, 0.0f, 1.0f);
  m = mul(rotation, m);

  // Row 2 has to take its share of row 1 while that is still unskewed; skewing row 1 first would
  // add an extra skew.x * skew.z of row 0. Scaling comes last because the skews are relative to
  // it.
  if (skew.x != 0.0f) m[2] = m[2] + m[1] * skew.x;
  if (skew.y != 0.0f) m[2] = m[2] + m[0] * skew.y;
  if (skew.z != 0.0f) m[1] = m[1] + m[0] * skew.z;

  m[0] = m[0] * scale.x;
  m[1] = m[1] * scale.y;
  m[2] = m[2] * scale.z;
  return m;
}

}  // namespace Tessel
