// Matrix tests, builders, interpolation and decomposition over the renderer's
// math types. Row vectors throughout: translation in row 3, the perspective
// divisor from column 3.
#pragma once

#include <cstdint>

#include "tessel_math.h"

namespace Tessel {

// A matrix taken apart into rotation, scale, skew, translation and
// perspective, the form in which transforms are interpolated.
struct DecomposedTransform {
  quaternion rotation{0, 0, 0, 0};
  float3 scale;
  // Shears: x = YZ, y = XZ, z = XY.
  float3 skew;
  float3 translation;
  float4 perspective;
  // The basis had a negative determinant; scale and rows were negated.
  bool mirrored = false;
  // The decomposition succeeded.
  bool valid = false;

  DecomposedTransform() = default;
  // Decomposes `m` into the fields; `valid` tells whether that worked.
  explicit DecomposedTransform(const float4x4& m);
};

// x * x.
float sqr(float x);
// |a - b| < 2^-23.
bool epsilonEqual(float a, float b);
// a * aScale + b * bScale.
float3 vecCombine(const float3& a, const float3& b, float aScale, float bScale);
// v rescaled to the given length.
float3 vecScale(const float3& v, float length);
// Advances a linear congruential generator and returns a float in [0, 1).
float pseudoRandom(uint32_t& state);
// (s, t, 0): the weights of b and c of point p in triangle a, b, c (that of
// a is 1 - s - t). A degenerate triangle gives infinities or NaN.
float3 barycentricCoordinates(const float2& p, const float2& a, const float2& b, const float2& c);

bool matrixIsNaN(const float4x4& m);
// Column 3 is exactly (0, 0, 0, 1).
bool isMatrixAffine(const float4x4& m);
bool isMatrixIdentity(const float4x4& m);
// m[3][3] is neither about 0 (a projection) nor about 1 (an affine matrix):
// the mark of a combined view-projection.
bool isMatrixViewProj(const float4x4& m);
// Sum of the absolute element differences.
float matrixDifference(const float4x4& a, const float4x4& b);

float4x4 matrixScale(float s);
float4x4 matrixScale(const float3& s);
float4x4 matrixTranslation(const float3& t);
// Rotations by an angle in radians within the plane of two axes.
float3x3 matrixRotationX(float angle);
float3x3 matrixRotationY(float angle);
float3x3 matrixRotationZ(float angle);
float3x3 extract3x3(const float4x4& m);
// Each row divided by its own length.
float3x3 rotationFrom3x3(const float3x3& m);
float traceFrom3x3(const float3x3& m);

// The parameters of a perspective projection (p[2][3] = -1, p[3][3] = 0),
// each kept positive by a lower bound; the field of view is vertical, in
// radians.
float nearPlaneFromProj(const float4x4& p);
float farPlaneFromProj(const float4x4& p);
float fovFromProj(const float4x4& p);

// Every element (b - a) * t + a.
float4x4 lerpMatrix(const float4x4& a, const float4x4& b, float t);
// b with its upper-left 3x3 interpolated.
float4x4 lerpMatrix3x3(const float4x4& a, const float4x4& b, float t);
// b with the chosen parts (upper-left 3x3, translation row, perspective
// column) interpolated.
float4x4 lerpMatrixComponents(const float4x4& a, const float4x4& b, bool translation, bool rotationScale,
                              bool perspective, float t);
// Interpolates the chosen parts of two decompositions and takes the others
// from b; rotations take the shorter arc and come out normalised.
DecomposedTransform lerpTransforms(const DecomposedTransform& a, const DecomposedTransform& b, float t,
                                   bool translation, bool rotation, bool scale, bool skew, bool perspective,
                                   bool slerp);

// Splits a combined view-projection into view x proj. On failure view is
// the identity and proj a copy of viewProj.
void matrixDecomposeViewProj(const float4x4& viewProj, float4x4& view, float4x4& proj);
// Takes a matrix apart; false when it cannot be (outputs are then left as
// they were at the failing step).
bool decomposeMatrix(const float4x4& m, quaternion& rotation, float3& scale, float3& skew, float3& translation,
                     float4& perspective, bool& mirrored);
// The matrix that decomposeMatrix takes apart into these parts.
float4x4 recomposeMatrix(const quaternion& rotation, const float3& scale, const float3& skew,
                         const float3& translation, const float4& perspective);

}  // namespace Tessel
