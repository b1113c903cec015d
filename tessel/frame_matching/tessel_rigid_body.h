// The motion of one transform (a draw's world matrix or a camera's view)
// between the game's last two frames: which parts of it may be interpolated,
// and the transform at any weight between the two frames.
#pragma once

#include <cstdint>

#include "tessel_math.h"
#include "tessel_math_utils.h"

namespace Tessel {

// An interpolation mode of a transform group: 0 off, 1 on, 2 automatic.
// Any other value counts as off.
enum : uint8_t { InterpolationOff = 0, InterpolationOn = 1, InterpolationAuto = 2 };

class RigidBody {
 public:
  // Double buffer: `decompositions[currentDecomposition]` is the newer.
  DecomposedTransform decompositions[2];
  // Last translation difference, kept only in automatic linear mode.
  float4 linearVelocity;
  // Rotation angle measured in automatic rotation mode (radians).
  float angularDifference = 0.0f;
  uint8_t currentDecomposition = 0;
  bool interpolateLinear = false;
  bool interpolateAngular = false;
  bool interpolateScale = false;
  bool interpolateSkew = false;
  bool interpolatePerspective = false;
  // Interpolate through the decompositions instead of matrix components.
  bool decompose = true;

  RigidBody() = default;

  // Decides on translation interpolation. In automatic mode a move is
  // interpolated when it continues the last one (a teleport is not).
  void updateLinear(const float4x4& previous, const float4x4& current, uint8_t mode);
  // Decides on rotation, scale and skew interpolation; automatic rotation
  // measures the angle turned and always interpolates.
  void updateAngular(const float4x4& previous, const float4x4& current, uint8_t rotationMode, uint8_t scaleMode,
                     uint8_t skewMode);
  // Perspective is interpolated only when asked for outright.
  void updatePerspective(const float4x4& previous, const float4x4& current, uint8_t mode);
  // Stores the decomposition of `current` (or an invalid one when
  // `decompose` is false) in the older slot and makes it the newer.
  void updateDecomposition(const float4x4& current, bool decompose);
  // The transform at `weight` (0 = previous game frame, 1 = current).
  // `previous` and `current` are used only when there are no two valid
  // decompositions to interpolate between.
  float4x4 lerp(float weight, const float4x4& previous, const float4x4& current, bool lastFlag) const;
};

// The Hamilton product a·b of two rotations (b applied first in the
// column convention, so in the renderer's row-vector matrices a's rotation
// follows b's).
quaternion quaternionProduct(const quaternion& a, const quaternion& b);

}  // namespace Tessel
