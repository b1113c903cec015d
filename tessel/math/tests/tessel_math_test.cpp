// The renderer's own vector and matrix arithmetic.
#include <gtest/gtest.h>

#include <cmath>

#include "tessel_math.h"

using namespace Tessel;

namespace {

void expectNear(const float4x4& a, const float4x4& b, float tolerance) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a[r][c], b[r][c], tolerance) << r << "," << c;
}

TEST(TesselMath, RowVectorsApplyTheLeftMatrixFirst) {
  float4x4 translate = float4x4::identity();
  // Vectors are rows, so the translation sits in row 3 and reaches the result through p's w of 1.
  translate[3] = {10, 20, 30, 1};
  float4x4 scale = float4x4::identity();
  scale[0][0] = 2;
  const float4 p(1, 1, 1, 1);
  EXPECT_EQ(mul(p, translate), float4(11, 21, 31, 1));
  // Translate, then scale x.
  EXPECT_EQ(mul(p, mul(translate, scale)), float4(22, 21, 31, 1));
  // Multiplying step by step and multiplying the combined matrix must agree: x goes 1 + 10 = 11,
  // then 11 * 2 = 22.
  EXPECT_EQ(mul(mul(p, translate), scale), mul(p, mul(translate, scale)));
  EXPECT_EQ(transpose(translate)[0][3], 10.0f);
}

TEST(TesselMath, InverseOfGeneralAndSingularMatrices) {
  const float4x4 m(2, 0.5f, 0, 1, -1, 3, 0.25f, 0, 0, 1, 4, -2, 5, -3, 2, 1);
  expectNear(mul(m, inverse(m)), float4x4::identity(), 1e-5f);
  expectNear(mul(inverse(m), m), float4x4::identity(), 1e-5f);
  float4x4 scaled = float4x4::identity() * 4.0f;
  // The determinant of 4 * identity is 4^4 = 256. That and 1/4 are exact in binary, so no
  // tolerance is needed.
  EXPECT_EQ(determinant(scaled), 256.0f);
  EXPECT_EQ(inverse(scaled)[2][2], 0.25f);
  // No singularity test: the arithmetic falls to infinities and NaN.
  const float4x4 singular(1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1);
  // Row 1 is twice row 0, which makes the determinant 0. The cofactor behind inv[0][0] is 4, so
  // dividing it by 0 cannot give a finite value.
  EXPECT_EQ(determinant(singular), 0.0f);
  const float4x4 inv = inverse(singular);
  EXPECT_FALSE(std::isfinite(inv[0][0]));
}

TEST(TesselMath, VectorsAndQuaternions) {
  EXPECT_EQ(cross(float3(1, 0, 0), float3(0, 1, 0)), float3(0, 0, 1));
  EXPECT_EQ(dot(float4(1, 2, 3, 4), float4(1, 1, 1, 1)), 10.0f);
  EXPECT_EQ(length(float3(3, 4, 0)), 5.0f);
  EXPECT_EQ(normalize(float2(0, 2)), float2(0, 1));
  const quaternion a(0, 0, 0, 1), b(0, 0, 1, 0);
  // theta = pi/2: f = sin(pi/4) / 1.
  const quaternion half = slerp(a, b, 0.5f);
  // b is weighted by f and a by 1 - f, so f of about 0.7071 leaves w at about 0.2929.
  const float f = std::sin(std::acos(0.0f) * 0.5f);
  EXPECT_FLOAT_EQ(half.z, f);
  EXPECT_FLOAT_EQ(half.w, 1.0f - f);
  // Equal rotations: sin(theta) = 0 falls back to t.
  EXPECT_EQ(slerp(a, a, 0.3f), a);
}

TEST(TesselMath, TruncationIsDefinedForEveryValue) {
  struct Case {
    double v;
    int32_t expected;
  };
  // INT32_MIN is also the answer for NaN, infinities and values out of range, where a plain C++
  // cast would be undefined. The last case, -2147483648.9, is in range once its fraction is
  // dropped.
  const Case cases[] = {{1.9, 1},           {-1.9, -1},          {2147483647.0, INT32_MAX}, {-2147483648.0, INT32_MIN},
                        {2147483648.0, INT32_MIN}, {-2147483649.0, INT32_MIN}, {1e30, INT32_MIN}, {NAN, INT32_MIN},
                        {-INFINITY, INT32_MIN}, {-2147483648.9, INT32_MIN}};
  for (const Case& c : cases) EXPECT_EQ(truncateToInt32(c.v), c.expected) << c.v;
}

}  // namespace
