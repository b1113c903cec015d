// Matrix tests, builders, projections, interpolation and decomposition.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tessel_math_utils.h"

using namespace Tessel;

namespace {

void expectNear(const float4x4& a, const float4x4& b, float tolerance) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a[r][c], b[r][c], tolerance) << r << "," << c;
}

// Builds a projection for row vectors with the camera looking down -z. The -1 in p[2][3] makes w
// equal to -z, and after the divide z = -n maps to -1 and z = -f to 1. Elements not set here must
// already be zero from the default constructor.
float4x4 perspective(float n, float f, float fov) {
  float4x4 p;
  p[0][0] = 1.0f / std::tan(fov / 2);
  p[1][1] = 1.0f / std::tan(fov / 2);
  p[2][2] = (n + f) / (n - f);
  p[3][2] = 2 * n * f / (n - f);
  p[2][3] = -1;
  return p;
}

TEST(TesselMathUtils, ScalarsAndGenerator) {
  EXPECT_EQ(sqr(-3.0f), 9.0f);
  EXPECT_TRUE(epsilonEqual(0.0f, 1.1e-7f));
  // The bound is exclusive: a difference equal to the float epsilon no longer counts as equal,
  // while the slightly smaller 1.1e-7 does.
  EXPECT_FALSE(epsilonEqual(0.0f, 1.1920929e-7f));
  // The two scalars weight the two vectors: 2 * (1, 2, 3) - (1, 0, 0) = (1, 4, 6).
  EXPECT_EQ(vecCombine({1, 2, 3}, {1, 0, 0}, 2, -1), float3(1, 4, 6));
  // The second argument is the wanted length, not a factor: (0, 3, 4) has length 5 and is
  // stretched to length 10.
  EXPECT_EQ(vecScale({0, 3, 4}, 10), float3(0, 6, 8));
  uint32_t state = 0;
  // The state advances before it is used, so a seed of 0 still gives a nonzero value. The low 24
  // bits over 2^24 fit a float exactly and keep the result in [0, 1).
  EXPECT_EQ(pseudoRandom(state), float(1013904223u & 0xFFFFFF) / 16777216.0f);
  EXPECT_EQ(state, 1013904223u);
  pseudoRandom(state);
  // The product is meant to wrap modulo 2^32, which unsigned arithmetic defines.
  EXPECT_EQ(state, 1013904223u * 1664525u + 1013904223u);
}

TEST(TesselMathUtils, BarycentricCoordinates) {
  const float2 a(0, 0), b(4, 0), c(0, 4);
  // x is the weight of b and y the weight of c. The weight of a is not returned but is 1 - x - y,
  // so the corner a itself gives all zeros.
  EXPECT_EQ(barycentricCoordinates(b, a, b, c), float3(1, 0, 0));
  EXPECT_EQ(barycentricCoordinates(c, a, b, c), float3(0, 1, 0));
  EXPECT_EQ(barycentricCoordinates(a, a, b, c), float3(0, 0, 0));
  // x is 1/4 and y is 2/4 along the two legs, which leaves 0.25 for a.
  EXPECT_EQ(barycentricCoordinates({1, 2}, a, b, c), float3(0.25f, 0.5f, 0));
  // Three equal corners enclose no area, so the division gives a value that is not finite. Callers
  // must rule out such triangles themselves.
  EXPECT_FALSE(std::isfinite(barycentricCoordinates({1, 1}, a, a, a).x));
}

TEST(TesselMathUtils, MatrixTests) {
  float4x4 m = float4x4::identity();
  EXPECT_TRUE(isMatrixIdentity(m));
  EXPECT_TRUE(isMatrixAffine(m));
  EXPECT_FALSE(matrixIsNaN(m));
  // A translation ends the identity but not affinity, which depends on the last column staying (0,
  // 0, 0, 1). Setting m[1][3] below breaks that column.
  m[3][0] = 5;
  EXPECT_FALSE(isMatrixIdentity(m));
  EXPECT_TRUE(isMatrixAffine(m));
  m[1][3] = 0.5f;
  EXPECT_FALSE(isMatrixAffine(m));
  m[2][1] = NAN;
  EXPECT_TRUE(matrixIsNaN(m));
  // An m[3][3] of 0, or of 1 within a small tolerance, does not count as a combined view and
  // projection.
  for (float w : {0.0f, 1.0f, 1.0f + 5e-7f}) {
    float4x4 v = float4x4::identity();
    v[3][3] = w;
    EXPECT_FALSE(isMatrixViewProj(v)) << w;
  }
  float4x4 v = float4x4::identity();
  v[3][3] = 0.5f;
  EXPECT_TRUE(isMatrixViewProj(v));
  EXPECT_EQ(matrixDifference(float4x4::identity(), v), 0.5f);
}

TEST(TesselMathUtils, BuildersAndExtractors) {
  EXPECT_EQ(matrixScale(2.0f), float4x4(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1));
  EXPECT_EQ(matrixScale(float3(1, 2, 3))[2][2], 3.0f);
  EXPECT_EQ(matrixTranslation({1, 2, 3})[3], float4(1, 2, 3, 1));
  const float a = 0.5f, s = std::sin(a), c = std::cos(a);
  // matrixRotationX turns the first two axes and leaves the third fixed, matrixRotationY leaves
  // the second fixed, and matrixRotationZ leaves the first fixed. Check against these rows before
  // choosing one by name.
  const float3x3 x = matrixRotationX(a), y = matrixRotationY(a), z = matrixRotationZ(a);
  EXPECT_EQ(x.row(0), float3(c, -s, 0));
  EXPECT_EQ(x.row(1), float3(s, c, 0));
  EXPECT_EQ(x.row(2), float3(0, 0, 1));
  EXPECT_EQ(y.row(0), float3(c, 0, s));
  EXPECT_EQ(y.row(2), float3(-s, 0, c));
  EXPECT_EQ(z.row(1), float3(0, c, -s));
  EXPECT_EQ(z.row(2), float3(0, s, c));
  // The nines fill the row and column that extract3x3 must drop, so one leaking through would show
  // up in the results.
  const float4x4 m(2, 0, 0, 9, 0, 0, 3, 9, 0, 4, 0, 9, 9, 9, 9, 9);
  const float3x3 e = extract3x3(m);
  EXPECT_EQ(e.row(1), float3(0, 0, 3));
  EXPECT_EQ(traceFrom3x3(e), 2.0f);
  // Each row is divided by its own length to remove the scale: (0, 4, 0) becomes (0, 1, 0).
  EXPECT_EQ(rotationFrom3x3(e).row(2), float3(0, 1, 0));
}

TEST(TesselMathUtils, ProjectionReaders) {
  const float fov = std::numbers::pi_v<float> / 2;
  const float4x4 p = perspective(1, 100, fov);
  // Here p[2][2] is -101/99 and p[3][2] is -200/99. Dividing p[3][2] by p[2][2] - 1 gives 1, and
  // by p[2][2] + 1 gives 100. The second divisor is only about -0.02, which magnifies rounding, so
  // the far plane needs the wider tolerance.
  EXPECT_NEAR(nearPlaneFromProj(p), 1.0f, 1e-5f);
  EXPECT_NEAR(farPlaneFromProj(p), 100.0f, 1e-3f);
  EXPECT_NEAR(fovFromProj(p), fov, 1e-6f);
  // The lower bounds keep nonsense positive.
  const float4x4 zero;
  EXPECT_EQ(fovFromProj(float4x4::identity()), 0.01f);
  EXPECT_TRUE(std::isnan(nearPlaneFromProj(zero)) || nearPlaneFromProj(zero) == 1e-5f);
}

TEST(TesselMathUtils, Interpolation) {
  const float4x4 a = float4x4::identity();
  float4x4 b;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) b[r][c] = float(r * 4 + c + 2);
  const float4x4 half = lerpMatrix(a, b, 0.5f);
  EXPECT_EQ(half[0][0], 1.5f);
  EXPECT_EQ(half[0][1], 1.5f);
  const float4x4 h3 = lerpMatrix3x3(a, b, 0.5f);
  // b[2][2] is 12, so the blend is (1 + 12) / 2 = 6.5. Elements outside the upper 3x3 block are
  // taken from b unblended.
  EXPECT_EQ(h3[2][2], 6.5f);
  EXPECT_EQ(h3[2][3], b[2][3]);
  EXPECT_EQ(h3[3][0], b[3][0]);
  EXPECT_EQ(lerpMatrixComponents(a, b, false, false, false, 0.5f), b);
  // With the middle flag off, the 3x3 block is b's own, while the last row and column are blended:
  // b[3][1] = 15 gives 7.5, and the corner gives (1 + 17) / 2 = 9.
  const float4x4 t = lerpMatrixComponents(a, b, true, false, true, 0.5f);
  EXPECT_EQ(t[0][0], b[0][0]);
  EXPECT_EQ(t[3][1], 7.5f);
  EXPECT_EQ(t[1][3], 4.5f);
  EXPECT_EQ(t[3][3], 9.0f);
}

TEST(TesselMathUtils, TransformInterpolation) {
  DecomposedTransform a, b;
  // The length of 2 is deliberate: at t = 0 the interpolated rotation must come back as the unit
  // (0, 0, 0, 1).
  a.rotation = {0, 0, 0, 2};
  a.translation = {0, 0, 0};
  b.rotation = {0, 0, -1, 0};
  b.translation = {4, 4, 4};
  b.scale = {1, 1, 1};
  b.mirrored = true;
  // A part whose flag is off is taken from b, not from a. The mirrored flag is the exception: b
  // has it set, yet the result does not.
  const DecomposedTransform none = lerpTransforms(a, b, 0.5f, false, false, false, false, false, false);
  EXPECT_EQ(none.rotation, b.rotation);
  EXPECT_EQ(none.translation, b.translation);
  EXPECT_FALSE(none.mirrored);
  EXPECT_TRUE(none.valid);
  EXPECT_EQ(lerpTransforms(a, b, 0, false, true, false, false, false, false).rotation, quaternion(0, 0, 0, 1));
  EXPECT_EQ(lerpTransforms(a, b, 0.5f, true, false, false, false, false, false).translation, float3(2, 2, 2));
  // b . a = 0: b is negated to take the shorter arc, both with and without slerp.
  for (bool slerp : {false, true}) {
    // At t = 1 the result is b itself, whose z is -1, so a z of +1 shows that the sign was
    // flipped.
    const quaternion q = lerpTransforms(a, b, 1, false, true, false, false, false, slerp).rotation;
    EXPECT_NEAR(q.z, 1.0f, 1e-6f) << slerp;
    EXPECT_NEAR(q.w, 0.0f, 1e-6f) << slerp;
  }
}

TEST(TesselMathUtils, ViewProjectionSplit) {
  float4x4 view, proj;
  float4x4 affine = matrixTranslation({1, 2, 3});
  // An affine input has no projection to separate, so all of it goes to proj and view stays the
  // identity.
  matrixDecomposeViewProj(affine, view, proj);
  EXPECT_EQ(view, float4x4::identity());
  EXPECT_EQ(proj, affine);

  float4x4 camera = mul(matrixScale(1.0f), float4x4::identity());
  // The z of -10 gives the product a [3][3] of 10, which is neither the 0 of a bare projection nor
  // the 1 of an affine matrix.
  camera[3] = {5, -2, -10, 1};
  const float4x4 p = perspective(1, 100, 1.0f);
  matrixDecomposeViewProj(mul(camera, p), view, proj);
  expectNear(mul(view, proj), mul(camera, p), 1e-4f);
  expectNear(view, camera, 1e-5f);
}

TEST(TesselMathUtils, DecomposeAndRecompose) {
  quaternion q;
  float3 scale, skew, translation;
  float4 perspective;
  bool mirrored = true;
  ASSERT_TRUE(decomposeMatrix(float4x4::identity(), q, scale, skew, translation, perspective, mirrored));
  EXPECT_EQ(q, quaternion(0, 0, 0, 1));
  EXPECT_EQ(scale, float3(1, 1, 1));
  EXPECT_EQ(skew, float3(0, 0, 0));
  EXPECT_EQ(translation, float3(0, 0, 0));
  EXPECT_EQ(perspective, float4(0, 0, 0, 1));
  EXPECT_FALSE(mirrored);
  EXPECT_EQ(recomposeMatrix(q, scale, skew, translation, perspective), float4x4::identity());

  const float4x4 mirror = matrixScale(float3(-1, 1, 1));
  const DecomposedTransform d(mirror);
  ASSERT_TRUE(d.valid);
  EXPECT_TRUE(d.mirrored);
  // A mirrored matrix has all three scales negated and the rotation makes up the difference. The
  // half turn about x is diag(1, -1, -1), and times -1 that is diag(-1, 1, 1), the mirror again.
  EXPECT_EQ(d.scale, float3(-1, -1, -1));
  EXPECT_EQ(d.rotation, quaternion(1, 0, 0, 0));
  EXPECT_EQ(recomposeMatrix(d.rotation, d.scale, d.skew, d.translation, d.perspective), mirror);

  // Rotation, non-uniform scale, shear and translation come back.
  float4x4 m = mul(matrixScale(float3(2, 3, 0.5f)), float4x4::identity());
  m[1][0] = 0.75f;
  const float3x3 r = matrixRotationY(0.7f);
  float4x4 rot = float4x4::identity();
  for (int i = 0; i < 3; ++i) rot[i] = float4(r.row(i), 0);
  // With row vectors this shears and scales first, then rotates, then translates, so the
  // translation is not rotated and stays (1, -2, 3).
  m = mul(mul(m, rot), matrixTranslation({1, -2, 3}));
  const DecomposedTransform g(m);
  ASSERT_TRUE(g.valid);
  EXPECT_FALSE(g.mirrored);
  expectNear(recomposeMatrix(g.rotation, g.scale, g.skew, g.translation, g.perspective), m, 1e-5f);

  float4x4 projective = matrixTranslation({1, 2, 3});
  // A nonzero element in the last column makes the matrix projective, so the perspective part must
  // carry it through the round trip.
  projective[0][3] = 0.25f;
  const DecomposedTransform pd(projective);
  ASSERT_TRUE(pd.valid);
  expectNear(recomposeMatrix(pd.rotation, pd.scale, pd.skew, pd.translation, pd.perspective), projective, 1e-5f);
}

TEST(TesselMathUtils, DecomposeRefusesDegenerateMatrices) {
  // The nines mark the outputs: a refused matrix must leave them as the caller set them.
  quaternion q(9, 9, 9, 9);
  float3 scale(9), skew(9), translation(9);
  float4 perspective(9);
  bool mirrored = true;
  float4x4 projection = float4x4::identity();
  projection[3][3] = 0;
  EXPECT_FALSE(decomposeMatrix(projection, q, scale, skew, translation, perspective, mirrored));
  EXPECT_EQ(q, quaternion(9, 9, 9, 9));
  EXPECT_EQ(perspective, float4(9));
  float4x4 flat = float4x4::identity();
  // A zero row makes the determinant 0, so no rotation or scale can be recovered.
  flat[1] = {0, 0, 0, 0};
  EXPECT_FALSE(decomposeMatrix(flat, q, scale, skew, translation, perspective, mirrored));
  EXPECT_EQ(translation, float3(9));
  EXPECT_FALSE(DecomposedTransform(flat).valid);
}

}  // namespace
