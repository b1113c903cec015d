// The workload thread's arithmetic: frame counts and interpolation weights
// against the target rate, and the rendering configuration from the
// settings and the frame's size.
#include <gtest/gtest.h>

#include <vector>

#include "tessel_workload_pacing.h"

namespace {

using namespace Tessel;

// Each call moves the accumulators in pacing on by one frame, so the order of calls matters: plan
// a workload first, then draw exactly the weights that belong to it. The caller's state is changed
// through the reference and carries into the next plan.
std::vector<std::pair<float, float>> weightsOf(PacingState& pacing, uint32_t u, uint32_t t, uint32_t frames) {
  std::vector<std::pair<float, float>> weights;
  for (uint32_t j = 0; j < frames; j++) {
    // Both start at -1, outside the 0 to 1 range of the expected weights, so an output that was
    // never written fails the comparison.
    float prev = -1, cur = -1;
    nextInterpolationWeights(pacing, u, t, prev, cur);
    weights.emplace_back(prev, cur);
  }
  return weights;
}

TEST(WorkloadPacing, TwentyFramesASecondShownAtSixtyInterpolateThreeFrames) {
  PacingState pacing;
  // One PacingState serves all three workloads. Each round draws its three weights before the next
  // plan, so a remainder left in the accumulators would show up as a wrong count or a shifted
  // weight in round 1 or 2.
  for (int workload = 0; workload < 3; workload++) {
    const FramePlan plan = planWorkloadFrames(pacing, 20, 60, false, true);
    ASSERT_TRUE(plan.interpolating);
    ASSERT_EQ(plan.frameCount, 3u) << "workload " << workload;
    // The step is that of a shown frame, 1/60 s, not the 1/20 s the whole workload covers.
    EXPECT_DOUBLE_EQ(plan.deltaTime, 1.0 / 60.0);
    const auto weights = weightsOf(pacing, 20, 60, 3);
    const float third = 1.0f / 3.0f;
    // Neighbouring frames share a boundary: each prev equals the cur before it, and the last cur
    // reaches 1, so the next workload can start again from 0.
    EXPECT_NEAR(weights[0].first, 0.0f, 1e-6);
    EXPECT_NEAR(weights[0].second, third, 1e-6);
    EXPECT_NEAR(weights[1].first, third, 1e-6);
    EXPECT_NEAR(weights[1].second, 2 * third, 1e-6);
    EXPECT_NEAR(weights[2].first, 2 * third, 1e-6);
    EXPECT_NEAR(weights[2].second, 1.0f, 1e-6);
  }
}

TEST(WorkloadPacing, OneFrameWhenThereIsNothingToInterpolate) {
  struct Case {
    uint32_t u, t;
    bool paused, chosen;
    double deltaTime;
  };
  // The step follows the source rate u: 1/60 for 60 shown at 30, and 1/20 for 20 whether it is
  // paused or not chosen. A source rate of 0 cannot be divided by and gives 1/30; a target rate of
  // 0 also means one frame.
  for (const Case& c : {Case{0, 60, false, true, 1.0 / 30.0}, Case{60, 60, false, true, 1.0 / 60.0},
                        Case{60, 30, false, true, 1.0 / 60.0}, Case{20, 60, true, true, 1.0 / 20.0},
                        Case{20, 60, false, false, 1.0 / 20.0}, Case{30, 0, false, true, 1.0 / 30.0}}) {
    PacingState pacing;
    // Nonzero on purpose, so that the zeros checked below prove the plan cleared old pacing when
    // it did not interpolate.
    pacing.sourceAccumulator = 40;
    pacing.targetAccumulator = 120;
    const FramePlan plan = planWorkloadFrames(pacing, c.u, c.t, c.paused, c.chosen);
    EXPECT_EQ(plan.frameCount, 1u) << c.u << "/" << c.t;
    EXPECT_FALSE(plan.interpolating);
    EXPECT_DOUBLE_EQ(plan.deltaTime, c.deltaTime);
    EXPECT_EQ(pacing.sourceAccumulator, 0u);
    EXPECT_EQ(pacing.targetAccumulator, 0u);
  }
}

TEST(WorkloadPacing, ASourceAheadOfTheTargetStillRendersOneFrame) {
  // After skipped frames the source accumulator can pass the target one;
  // the count must not wrap around to billions of frames.
  PacingState pacing;
  planWorkloadFrames(pacing, 20, 60, false, true);
  // Written after a plan at the same two rates, so the next plan has to start from this value.
  pacing.sourceAccumulator = 500;
  const FramePlan plan = planWorkloadFrames(pacing, 20, 60, false, true);
  EXPECT_EQ(plan.frameCount, 1u);
}

TEST(WorkloadPacing, ALateFrameGivesUpOneInterpolatedFrame) {
  PacingState pacing;
  planWorkloadFrames(pacing, 20, 60, false, true);
  // Uses up the first workload's three frames, so the accumulators are level and the lateness
  // alone explains the count of 2 instead of 3.
  weightsOf(pacing, 20, 60, 3);
  pacing.late = true;
  const FramePlan plan = planWorkloadFrames(pacing, 20, 60, false, true);
  EXPECT_EQ(plan.frameCount, 2u);
  // The plan takes the flag back, so one late frame shortens one workload and not those after it.
  EXPECT_FALSE(pacing.late);
}

// Inputs come first, then the two expected results. An active size of {0, 0} means no active area,
// and a swap size of 0 by 0 means no swap chain.
struct ConfigurationCase {
  const char* name;
  uint2 fbSize, active;
  bool removeBlackBorders;
  uint32_t swapWidth, swapHeight;
  float sourceAspect;
  float multiplier;
};

TEST(WorkloadConfiguration, SourceAspectAndWindowIntegerScale) {
  const float aspect43 = 4.0f / 3.0f;
  for (const ConfigurationCase& c : {
           // The multiplier is the window height over a base height: 720 / 240 = 3, and 720 / 60 =
           // 12 for the short frame. For 480 lines the quotient 1.5 becomes 2, so it is not cut
           // down to 1.
           ConfigurationCase{"320x240, no active area", {320, 240}, {0, 0}, true, 1280, 720, aspect43, 3},
           ConfigurationCase{"320x480 is below 1.15", {320, 480}, {0, 0}, true, 1280, 720, aspect43, 2},
           ConfigurationCase{"active area wins", {320, 240}, {640, 240}, true, 1280, 720, 640.0f / 240.0f, 3},
           ConfigurationCase{"borders kept: 4:3", {640, 240}, {640, 240}, false, 1280, 720, aspect43, 3},
           ConfigurationCase{"short frame: base 60", {320, 40}, {0, 0}, true, 1280, 720, 8.0f, 12},
           ConfigurationCase{"no frame yet: base 240", {0, 0}, {0, 0}, true, 1280, 720, aspect43, 3},
           ConfigurationCase{"no swap chain", {320, 240}, {0, 0}, true, 0, 0, aspect43, 1},
       }) {
    UserConfiguration user;
    user.resolution = UserConfiguration::Resolution::WindowIntegerScale;
    EnhancementConfiguration enhancement;
    enhancement.removeBlackBorders = c.removeBlackBorders;
    EmulatorConfiguration emulator;
    WorkloadConfiguration out;
    // The last member of the frame input is the display's refresh rate; this test does not look at
    // the target rate.
    updateWorkloadConfiguration(user, enhancement, emulator, {c.fbSize, c.active, c.swapWidth, c.swapHeight, 0}, out);
    EXPECT_FLOAT_EQ(out.sourceAspect, c.sourceAspect) << c.name;
    EXPECT_FLOAT_EQ(out.aspectScale, 1.0f) << c.name;
    EXPECT_FLOAT_EQ(out.resolutionScale.y, c.multiplier) << c.name;
    EXPECT_FLOAT_EQ(out.resolutionScale.x, c.multiplier) << c.name;
  }
}

TEST(WorkloadConfiguration, AspectTargetsAndRefreshRates) {
  using AR = UserConfiguration::AspectRatio;
  using RR = UserConfiguration::RefreshRate;
  struct Case {
    AR aspect, ext;
    RR rate;
    int32_t manualRate;
    uint32_t display;
    float targetAspect, extPercentage;
    uint32_t targetRate;
  };
  const float a43 = 4.0f / 3.0f, a169 = 16.0f / 9.0f;
  // A manual rate is capped by the display when that is known: 120 on a 60 Hz display gives 60, 90
  // on 144 stays 90, and with a display rate of 0 the 120 stands. A target rate of 0 comes from
  // the Original setting.
  for (const Case& c : {Case{AR::Original, AR::Original, RR::Original, 60, 60, a43, 0.0f, 0},
                        Case{AR::Expand, AR::Expand, RR::Display, 60, 144, a169, 1.0f, 144},
                        Case{AR::Manual, AR::Original, RR::Manual, 120, 60, a169, 0.0f, 60},
                        Case{AR::Manual, AR::Manual, RR::Manual, 120, 0, a169, 1.0f, 120},
                        Case{AR::Original, AR::Manual, RR::Manual, 90, 144, a43, 0.0f, 90}}) {
    UserConfiguration user;
    user.resolution = UserConfiguration::Resolution::Original;
    user.aspectRatio = c.aspect;
    user.extAspectRatio = c.ext;
    user.refreshRate = c.rate;
    user.refreshRateTarget = c.manualRate;
    EnhancementConfiguration enhancement;
    EmulatorConfiguration emulator;
    emulator.postBlendNoise = false;
    // The two flags are set to opposite values, so mixing them up on the way to the output would
    // fail.
    emulator.postBlendNoiseNegative = true;
    WorkloadConfiguration out;
    updateWorkloadConfiguration(user, enhancement, emulator, {{320, 240}, {0, 0}, 1920, 1080, c.display}, out);
    EXPECT_FLOAT_EQ(out.targetAspect, c.targetAspect);
    EXPECT_FLOAT_EQ(out.extAspectPercentage, c.extPercentage);
    EXPECT_EQ(out.targetRate, c.targetRate);
    // At original resolution a wider picture grows only sideways: the aspect scale goes into x
    // while y stays 1.
    EXPECT_FLOAT_EQ(out.resolutionScale.x, out.aspectScale);
    EXPECT_FLOAT_EQ(out.resolutionScale.y, 1.0f);
    EXPECT_FALSE(out.postBlendNoise);
    EXPECT_TRUE(out.postBlendNoiseNegative);
  }
}

}  // namespace
