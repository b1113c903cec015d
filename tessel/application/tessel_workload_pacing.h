// The arithmetic of the workload thread, kept apart from its threads so it
// can be checked on its own: how a workload's frame rate against the target
// rate becomes a number of rendered frames with their interpolation weights,
// and how the user's settings and the frame's size become the thread's
// rendering configuration.
#pragma once

#include <cstdint>

#include "tessel_math.h"
#include "tessel_user_configuration.h"

namespace Tessel {

// What the workload thread renders with, taken up from the shared
// configuration before each workload.
struct WorkloadConfiguration {
  float2 resolutionScale = {1.0f, 1.0f};
  float2 resolutionExtra = {0.0f, 0.0f};
  uint32_t downsampleMultiplier = 1;
  bool unusedFlag = false;
  float sourceAspect = 1.0f;
  float targetAspect = 1.0f;
  float aspectScale = 1.0f;
  float extAspectPercentage = 1.0f;
  uint32_t targetRate = 0;
  bool postBlendNoise = false;
  bool postBlendNoiseNegative = false;
};

// The inputs of one configuration update besides the three configurations.
struct WorkloadConfigurationInputs {
  uint2 fbSize;
  uint2 viActiveSize;
  uint32_t swapChainWidth = 0;
  uint32_t swapChainHeight = 0;
  uint32_t displayRefreshRate = 0;
};

// Recomputes aspect, resolution scale, target rate and noise flags; the
// fields it does not own (none today) are kept.
void updateWorkloadConfiguration(const UserConfiguration& user, const EnhancementConfiguration& enhancement,
                                 const EmulatorConfiguration& emulator, const WorkloadConfigurationInputs& inputs,
                                 WorkloadConfiguration& configuration);

// The workload thread's pacing accumulators; they survive from workload to
// workload while the source and target rates stay the same.
struct PacingState {
  uint64_t sourceAccumulator = 0;
  uint64_t targetAccumulator = 0;
  uint32_t lastSourceRate = 0;
  uint32_t lastTargetRate = 0;
  bool late = false;
};

struct FramePlan {
  uint32_t frameCount = 1;
  bool interpolating = false;
  double deltaTime = 1.0 / 30.0;
};

// The frames one workload of rate `sourceRate` gets against `targetRate`.
// Interpolation needs a chosen interpolation target and a source rate below
// the target.
FramePlan planWorkloadFrames(PacingState& pacing, uint32_t sourceRate, uint32_t targetRate, bool paused,
                             bool targetChosen);

// The weights of the next interpolated frame; advances the source
// accumulator by one source step.
void nextInterpolationWeights(PacingState& pacing, uint32_t sourceRate, uint32_t targetRate, float& prevWeight,
                              float& curWeight);

}  // namespace Tessel
