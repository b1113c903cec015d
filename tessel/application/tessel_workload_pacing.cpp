/*
 * Turns settings and sizes into the scale, aspect and rate a workload renders with, and a pair of
 * rates into a number of frames with their weights. An interpolating plan moves the target
 * accumulator on by one target rate, and each weight call moves the source accumulator on by one
 * source rate. The weight calls must follow their plan, and the gap left over carries into the
 * next workload.
 */
#include "tessel_workload_pacing.h"

#include <algorithm>

namespace Tessel {

void updateWorkloadConfiguration(const UserConfiguration& user, const EnhancementConfiguration& enhancement,
                                 const EmulatorConfiguration& emulator, const WorkloadConfigurationInputs& in,
                                 WorkloadConfiguration& c) {
  const bool activeKnown = in.viActiveSize.x != 0 && in.viActiveSize.y != 0;
  const float activeAspect = activeKnown ? float(in.viActiveSize.x) / float(in.viActiveSize.y) : 0.0f;
  uint32_t base = 240;
  float source = 4.0f / 3.0f;
  if (in.fbSize.y != 0) {
    // Heights below 60 count as 60, which bounds the window scale below: 20 rows in a 1080-row
    // window give 18, not 54.
    base = std::max(in.fbSize.y, 60u);
    if (enhancement.removeBlackBorders) {
      if (activeKnown) {
        source = activeAspect;
      } else {
        source = float(in.fbSize.x) / float(in.fbSize.y);
        if (source < 1.15f) source = 4.0f / 3.0f;
      }
    }
  } else if (enhancement.removeBlackBorders && activeKnown) {
    source = activeAspect;
  }
  c.sourceAspect = source;

  const bool swapKnown = in.swapChainWidth != 0 && in.swapChainHeight != 0;
  if (user.aspectRatio == UserConfiguration::AspectRatio::Expand && swapKnown) {
    c.targetAspect = std::max(source, float(in.swapChainWidth) / float(in.swapChainHeight));
  } else if (user.aspectRatio == UserConfiguration::AspectRatio::Manual) {
    c.targetAspect = float(user.aspectTarget);
  } else {
    c.targetAspect = source;
  }

  if (user.extAspectRatio == UserConfiguration::AspectRatio::Expand) {
    c.extAspectPercentage = 1.0f;
  } else if (user.extAspectRatio == UserConfiguration::AspectRatio::Manual && swapKnown) {
    // The share of the widening that the extended area gets: source 1.33, target 2.33 and a wanted
    // 1.78 give about 0.44. Without widening it is 0, which also avoids a division by zero.
    const float want = float(user.extAspectTarget) - source;
    const float have = c.targetAspect - source;
    c.extAspectPercentage = (want > 0.0f && have > 0.0f) ? std::min(1.0f, want / have) : 0.0f;
  } else {
    c.extAspectPercentage = 0.0f;
  }

  float multiplier = 1.0f;
  if (user.resolution == UserConfiguration::Resolution::WindowIntegerScale) {
    multiplier = in.swapChainHeight != 0 ? float(std::max(1u, (in.swapChainHeight + base - 1) / base)) : 1.0f;
  } else if (user.resolution == UserConfiguration::Resolution::Manual) {
    multiplier = float(user.resolutionMultiplier);
  }
  c.aspectScale = c.targetAspect / c.sourceAspect;
  c.resolutionScale = {c.aspectScale * multiplier, multiplier};
  c.resolutionExtra = {0.0f, 0.0f};
  c.downsampleMultiplier = uint32_t(std::max(1, user.downsampleMultiplier));

  switch (user.refreshRate) {
    case UserConfiguration::RefreshRate::Display:
      c.targetRate = in.displayRefreshRate;
      break;
    case UserConfiguration::RefreshRate::Manual:
      c.targetRate = uint32_t(std::max(0, user.refreshRateTarget));
      if (in.displayRefreshRate != 0 && in.displayRefreshRate < c.targetRate) c.targetRate = in.displayRefreshRate;
      break;
    default:
      c.targetRate = 0;
      break;
  }
  c.postBlendNoise = emulator.postBlendNoise;
  c.postBlendNoiseNegative = emulator.postBlendNoiseNegative;
}

FramePlan planWorkloadFrames(PacingState& p, uint32_t u, uint32_t t, bool paused, bool targetChosen) {
  FramePlan plan;
  if (u == 0) {
    p.sourceAccumulator = p.targetAccumulator = 0;
    return plan;
  }
  // A target rate of 0 lands here too and gets one plain frame. The accumulators restart, so no
  // old remainder reaches a later interpolation.
  if (u >= t || paused) {
    p.sourceAccumulator = p.targetAccumulator = 0;
    plan.deltaTime = 1.0 / u;
    return plan;
  }
  if (!targetChosen) {
    p.sourceAccumulator = p.targetAccumulator = 0;
    plan.deltaTime = 1.0 / u;
    p.lastSourceRate = u;
    p.lastTargetRate = t;
    return plan;
  }
  if (u != p.lastSourceRate || t != p.lastTargetRate) {
    p.sourceAccumulator = p.targetAccumulator = 0;
    p.lastSourceRate = u;
    p.lastTargetRate = t;
  }
  // The source accumulator can run ahead of the target one after skipped
  // frames; the count then clamps at one frame instead of wrapping.
  const uint64_t ahead = p.targetAccumulator + t;
  // At 20 against 60 from zero this is 60 / 20 = 3 frames. At 25 it is 2, then 2, then 3, as the
  // remainder carries over.
  uint64_t n = ahead > p.sourceAccumulator ? (ahead - p.sourceAccumulator) / u : 0;
  p.targetAccumulator += t;
  // After a late frame one is dropped but its source step is still taken: 3 frames become 2, with
  // weights starting at 1/3 instead of 0.
  if (n > 1 && p.late) {
    p.sourceAccumulator += u;
    p.late = false;
    n--;
  }
  plan.frameCount = uint32_t(std::max<uint64_t>(n, 1));
  plan.interpolating = true;
  plan.deltaTime = 1.0 / t;
  return plan;
}

void nextInterpolationWeights(PacingState& p, uint32_t u, uint32_t t, float& prevWeight, float& curWeight) {
  auto weight = [&] {
    // The plan has already added t to the target accumulator, so adding it back measures from this
    // workload's start. At 20 against 60 the calls give 0 to 1/3, 1/3 to 2/3 and 2/3 to 1.
    const double w = (double(p.sourceAccumulator) + double(t) - double(p.targetAccumulator)) / double(t);
    return float(std::clamp(w, 0.0, 1.0));
  };
  prevWeight = weight();
  p.sourceAccumulator += u;
  curWeight = weight();
}

}  // namespace Tessel
