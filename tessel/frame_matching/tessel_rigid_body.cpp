/*
 * Follows one matrix from game frame to game frame and evaluates it at a weight in between. The
 * update methods decide which parts may blend, and updateDecomposition keeps the last two
 * decompositions in alternating slots. lerp only reads this state: it blends the two slots if both
 * are valid, and the matrices passed in if not, as happens until two frames have been stored.
 */
#include "tessel_rigid_body.h"

#include <algorithm>
#include <cmath>

namespace Tessel {

namespace {
constexpr float kTiny = 0.000001f;
}

quaternion quaternionProduct(const quaternion& a, const quaternion& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

void RigidBody::updateLinear(const float4x4& previous, const float4x4& current, uint8_t mode) {
  if (mode == InterpolationAuto) {
    const float4 d = current[3] - previous[3];
    const float3 v = linearVelocity.xyz();
    const float lenD = length(d.xyz());
    const float lenV = length(v);
    const float3 dn = d.xyz() / std::max(lenD, kTiny);
    const float3 vn = v / std::max(lenV, kTiny);
    const float c = dot(vn, dn);
    // After a move of 10, a move of 12 in the same direction gives c = 1 and a ratio of 12; 12 /
    // 10 is below 10, so it is interpolated. A right-angled turn makes c 0 and the ratio huge, so
    // it is not.
    const float ratio = lenD / std::max(c, kTiny);
    interpolateLinear = ratio < 5.0f || ratio / std::max(lenV, kTiny) < 10.0f;
    // Stored even when the move was rejected, so that the next move can be seen to continue it.
    linearVelocity = d;
    return;
  }
  interpolateLinear = mode == InterpolationOn;
  linearVelocity = float4();
}

void RigidBody::updateAngular(const float4x4& previous, const float4x4& current, uint8_t rotationMode,
                              uint8_t scaleMode, uint8_t skewMode) {
  interpolateScale = scaleMode == InterpolationOn;
  interpolateSkew = skewMode == InterpolationOn;
  // Automatic scale and skew depend on automatic rotation: with rotation forced on or off they
  // stay off.
  if (rotationMode != InterpolationAuto) {
    angularDifference = 0.0f;
    interpolateAngular = rotationMode == InterpolationOn;
    return;
  }
  // A rotation's inverse is its transpose.
  const float3x3 prevRotation = rotationFrom3x3(extract3x3(previous));
  const float3x3 curRotation = rotationFrom3x3(extract3x3(current));
  const float3x3 r = mul(transpose(prevRotation), curRotation);
  // The trace of a rotation by t is 1 + 2 cos t, so a quarter turn has trace 1 and gives acos(0),
  // about 1.571.
  angularDifference = std::acos((traceFrom3x3(r) - 1.0f) * 0.5f);
  interpolateAngular = true;
  if (scaleMode == InterpolationAuto) interpolateScale = true;
  if (skewMode == InterpolationAuto) interpolateSkew = true;
}

void RigidBody::updatePerspective(const float4x4&, const float4x4&, uint8_t mode) {
  interpolatePerspective = mode == InterpolationOn;
}

void RigidBody::updateDecomposition(const float4x4& current, bool decompose_) {
  // Flips between 0 and 1. Storing an invalid entry when not decomposing keeps a later frame from
  // blending with an outdated one.
  const uint8_t older = currentDecomposition ^ 1;
  decompositions[older] = decompose_ ? DecomposedTransform(current) : DecomposedTransform();
  currentDecomposition = older;
  decompose = decompose_;
}

float4x4 RigidBody::lerp(float weight, const float4x4& previous, const float4x4& current, bool lastFlag) const {
  const DecomposedTransform& newer = decompositions[currentDecomposition];
  const DecomposedTransform& older = decompositions[currentDecomposition ^ 1];
  if (!decompose || !newer.valid || !older.valid)
    return lerpMatrixComponents(previous, current, interpolateLinear, interpolateAngular, interpolatePerspective,
                                weight);

  DecomposedTransform p = older;
  if (p.mirrored != newer.mirrored) {
    // A mirror image cannot be reached by rotation alone: the flipped axes
    // are carried as a half-turn of the rotation plus two negated scales,
    // whichever half-turn lands closest to the new rotation.
    const float s = std::sin(0.5f * float(M_PI));
    const float c = std::cos(0.5f * float(M_PI));
    const quaternion halfTurns[3] = {{s, 0, 0, c}, {0, s, 0, c}, {0, 0, s, c}};
    const float3 scaleFlips[3] = {{1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
    quaternion best = older.rotation;
    // A quaternion and its negative are the same rotation, so closeness is judged by the absolute
    // dot product.
    float bestScore = std::fabs(dot(best, newer.rotation));
    int bestAxis = -1;
    for (int axis = 0; axis < 3; ++axis) {
      const quaternion candidate = quaternionProduct(older.rotation, halfTurns[axis]);
      const float score = std::fabs(dot(candidate, newer.rotation));
      if (score > bestScore) {
        best = candidate;
        bestScore = score;
        bestAxis = axis;
      }
    }
    p.rotation = best;
    // A half-turn about x negates the y and z axes, and the flip (1, -1, -1) negates them back.
    if (bestAxis >= 0) p.scale = older.scale * scaleFlips[bestAxis];
  }
  const DecomposedTransform t = lerpTransforms(p, newer, weight, interpolateLinear, interpolateAngular,
                                               interpolateScale, interpolateSkew, interpolatePerspective, lastFlag);
  return recomposeMatrix(t.rotation, t.scale, t.skew, t.translation, t.perspective);
}

}  // namespace Tessel
