// How a rigid body decides what to interpolate, and what it interpolates to.
#include <gtest/gtest.h>

#include <cmath>

#include "tessel_rigid_body.h"

using namespace Tessel;

namespace {

float4x4 translation(float x, float y, float z) { return matrixTranslation({x, y, z}); }

float4x4 rotationZ(float angle, const float3& t = {}) {
  const float3x3 r = matrixRotationZ(angle);
  float4x4 m = float4x4::identity();
  for (int i = 0; i < 3; ++i) m[i] = float4(r.row(i), 0.0f);
  m[3] = float4(t, 1.0f);
  return m;
}

void expectNear(const float4x4& a, const float4x4& b, float tolerance = 1e-4f) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a[r][c], b[r][c], tolerance) << "element " << r << "," << c;
}

TEST(RigidBody, AutomaticLinearModeFollowsTheVelocity) {
  struct Case {
    const char* name;
    float3 firstMove;  // applied first to set the velocity (none when zero)
    float3 move;
    bool interpolated;
  };
  const Case cases[] = {
      {"tiny move from rest", {}, {0.000004f, 0, 0}, true},
      {"unit move from rest", {}, {1, 0, 0}, false},
      {"same move again", {1, 0, 0}, {1, 0, 0}, true},
      {"a faster move on the same line", {1, 0, 0}, {4.9f, 0, 0}, true},
      {"turning back", {1, 0, 0}, {-1, 0, 0}, false},
  };
  for (const Case& c : cases) {
    RigidBody body;
    const float4x4 origin = translation(0, 0, 0);
    if (length(c.firstMove) > 0) body.updateLinear(origin, translation(c.firstMove.x, c.firstMove.y, c.firstMove.z), 2);
    body.updateLinear(origin, translation(c.move.x, c.move.y, c.move.z), 2);
    EXPECT_EQ(body.interpolateLinear, c.interpolated) << c.name;
    EXPECT_EQ(body.linearVelocity.x, c.move.x) << c.name;
  }
}

TEST(RigidBody, ExplicitModesSetTheirFlagsAndDropTheVelocity) {
  RigidBody body;
  body.updateLinear(translation(0, 0, 0), translation(1, 0, 0), 2);
  body.updateLinear(translation(0, 0, 0), translation(1, 0, 0), 1);
  EXPECT_TRUE(body.interpolateLinear);
  EXPECT_EQ(body.linearVelocity, float4());
  body.updateLinear(translation(0, 0, 0), translation(1, 0, 0), 3);  // unknown counts as off
  EXPECT_FALSE(body.interpolateLinear);

  body.updatePerspective({}, {}, 2);
  EXPECT_FALSE(body.interpolatePerspective);
  body.updatePerspective({}, {}, 1);
  EXPECT_TRUE(body.interpolatePerspective);
}

TEST(RigidBody, AutomaticRotationMeasuresTheAngleAndUnlocksAutomaticScale) {
  struct Case {
    uint8_t rotation, scale, skew;
    bool angular, scaled, skewed;
  };
  const Case cases[] = {
      {2, 2, 2, true, true, true},
      {1, 2, 2, true, false, false},
      {0, 1, 1, false, true, true},
      {2, 0, 1, true, false, true},
  };
  for (const Case& c : cases) {
    RigidBody body;
    body.updateAngular(rotationZ(0.0f), rotationZ(0.5f), c.rotation, c.scale, c.skew);
    EXPECT_EQ(body.interpolateAngular, c.angular);
    EXPECT_EQ(body.interpolateScale, c.scaled);
    EXPECT_EQ(body.interpolateSkew, c.skewed);
    EXPECT_NEAR(body.angularDifference, c.rotation == 2 ? 0.5f : 0.0f, 1e-3f);
  }
}

TEST(RigidBody, LerpThroughDecompositionsTurnsAlongTheArc) {
  RigidBody body;
  const float4x4 prev = rotationZ(0.0f, {0, 0, 0}), cur = rotationZ(float(M_PI) / 2, {10, 0, 0});
  body.updateLinear(prev, cur, 1);
  body.updateAngular(prev, cur, 1, 1, 1);
  body.updateDecomposition(prev, true);
  body.updateDecomposition(cur, true);
  // Halfway: a pure rotation part of the way round (not a squashed
  // component blend, whose determinant would be 0.5), moved halfway.
  const float4x4 mid = body.lerp(0.5f, prev, cur, true);
  EXPECT_NEAR(determinant(extract3x3(mid)), 1.0f, 1e-4f);
  const float angle = std::atan2(mid[1][2], mid[1][1]) / std::atan2(cur[1][2], cur[1][1]);
  EXPECT_GT(angle, 0.2f);
  EXPECT_LT(angle, 0.8f);
  EXPECT_NEAR(mid[3][0], 5.0f, 1e-4f);
  expectNear(body.lerp(1.0f, prev, cur, true), cur);
  expectNear(body.lerp(0.0f, prev, cur, true), prev);
}

TEST(RigidBody, LerpUsesMatrixComponentsWithoutTwoDecompositions) {
  const float4x4 prev = rotationZ(0.0f, {0, 0, 0}), cur = rotationZ(float(M_PI) / 2, {10, 0, 0});
  const float4x4 componentHalf = lerpMatrix(prev, cur, 0.5f);
  // Fresh body (one decomposition only) and a body told not to decompose.
  RigidBody fresh;
  fresh.interpolateLinear = fresh.interpolateAngular = true;
  fresh.updateDecomposition(cur, true);
  expectNear(fresh.lerp(0.5f, prev, cur, true), componentHalf);

  RigidBody flat;
  flat.interpolateLinear = flat.interpolateAngular = true;
  flat.updateDecomposition(prev, true);
  flat.updateDecomposition(cur, false);
  flat.decompositions[flat.currentDecomposition] = DecomposedTransform(cur);  // both valid
  expectNear(flat.lerp(0.5f, prev, cur, true), componentHalf);

  // Translation only: the basis is taken from the current matrix.
  RigidBody moving;
  moving.interpolateLinear = true;
  expectNear(moving.lerp(0.5f, prev, cur, true), rotationZ(float(M_PI) / 2, {5, 0, 0}));
}

TEST(RigidBody, MirroredFramesInterpolateThroughTheBestHalfTurn) {
  // The previous frame is the current one mirrored in y: flipping y and z
  // (a half-turn about x) reaches it with the scale (1, -1, -1).
  const float4x4 cur = rotationZ(0.0f, {2, 0, 0});
  float4x4 prev = cur;
  prev[1] = -prev[1];
  RigidBody body;
  body.updateLinear(prev, cur, 1);
  body.updateAngular(prev, cur, 1, 1, 1);
  body.updateDecomposition(prev, true);
  body.updateDecomposition(cur, true);
  ASSERT_NE(body.decompositions[0].mirrored, body.decompositions[1].mirrored);
  // Both ends are reproduced, and the middle is a proper blend, not a
  // collapsed or wildly turned matrix.
  expectNear(body.lerp(1.0f, prev, cur, true), cur);
  expectNear(body.lerp(0.0f, prev, cur, true), prev);
  const float4x4 mid = body.lerp(0.5f, prev, cur, true);
  EXPECT_NEAR(mid[0][0], 1.0f, 1e-4f);
  EXPECT_NEAR(mid[3][0], 2.0f, 1e-4f);
}

}  // namespace
