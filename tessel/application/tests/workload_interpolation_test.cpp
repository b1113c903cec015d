// The workload thread's interpolation without a GPU: which frames of a
// workload go to interpolation targets with which weights, how the progress
// of interpolated frames is published for the present thread, and a newer
// workload cutting the frames of the current one short, and a paused
// workload shown again at the debugger's weight.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "tessel_workload_queue.h"

namespace {

using namespace Tessel;

constexpr uint32_t kColor = 0x200000;

struct FrameSeen {
  uint64_t workloadId;
  float prevWeight, curWeight;
  uint32_t ordinal;
  bool hasTarget;
  int pairIndex;
  int32_t debuggerLastPair;
};

// Records every frame; can hold the thread in the frame with a given
// ordinal until released.
class RecordingRenderer : public WorkloadFrameRenderer {
 public:
  void renderFrame(const Frame& frame) override {
    std::unique_lock<std::mutex> lock(mutex);
    frames.push_back({frame.workload->workloadId, frame.prevWeight, frame.curWeight, frame.targetOrdinal,
                      frame.target != nullptr, frame.targetPairIndex, frame.debuggerRenderer.framebufferIndex});
    if (frame.targetOrdinal == holdOrdinal) {
      held = true;
      changed.notify_all();
      changed.wait(lock, [&] { return holdOrdinal == 0; });
    }
  }
  void waitHeld() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return held; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    holdOrdinal = 0;
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<FrameSeen> frames;
  uint32_t holdOrdinal = 0;
  bool held = false;
};

class WorkloadInterpolation : public ::testing::Test {
 protected:
  // A target of 60 frames a second; the picture at kColor was shown and
  // marked by the present thread.
  void SetUp() override {
    shared.userConfig.idleWorkActive = false;
    shared.userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
    shared.userConfig.refreshRateTarget = 60;
    shared.framebufferManager.get(kColor, 2, 320, 240);
    shared.interpolationMarks.insert(kColor);
  }

  void start(uint32_t sampleCount) {
    shared.renderTargetManager.multisampling.sampleCount = sampleCount;
    queue.setFrameRenderer(&renderer);
    WorkloadQueue::External ext;
    ext.sharedResources = &shared;
    queue.setup(ext);
  }

  // A workload of 20 frames a second that draws into kColor.
  void handOver(uint64_t id) {
    Workload& w = queue.currentWorkload();
    w.workloadId = id;
    w.viRate = 20;
    w.fbPairCount = 1;
    if (w.fbPairs.empty()) w.fbPairs.resize(1);
    FramebufferPair& pair = w.fbPairs[0];
    pair.reset();
    pair.colorImage.address = kColor;
    pair.colorImage.siz = 2;
    pair.colorImage.width = 320;
    pair.drawColorRect = FixedRect(0, 0, 320 * 4, 240 * 4);
    pair.gameCallCount = 2;  // more than one call: the picture may be presented early
    ASSERT_TRUE(queue.advanceToNextWorkload());
    queue.currentWorkload().begin(id);
  }

  InterpolationProgress progress() {
    std::lock_guard<std::mutex> lock(shared.interpolationMutex);
    return shared.interpolationProgress[shared.currentProgress];
  }

  SharedQueueResources shared;
  RecordingRenderer renderer;
  WorkloadQueue queue;
};

TEST_F(WorkloadInterpolation, ThreeFramesPerWorkloadFromTwentyToSixty) {
  start(1);
  handOver(1);
  queue.waitForWorkloadId(1);
  queue.waitForIdle();
  ASSERT_EQ(renderer.frames.size(), 3u);
  // Single-sampled, the first frame renders into the normal targets and the
  // other two into interpolation targets 1 and 2.
  const float third = 1.0f / 3.0f;
  const float prev[] = {0.0f, third, 2 * third}, cur[] = {third, 2 * third, 1.0f};
  for (uint32_t i = 0; i < 3; i++) {
    EXPECT_NEAR(renderer.frames[i].prevWeight, prev[i], 1e-6f) << "frame " << i;
    EXPECT_NEAR(renderer.frames[i].curWeight, cur[i], 1e-6f) << "frame " << i;
    EXPECT_EQ(renderer.frames[i].ordinal, i) << "frame " << i;
    EXPECT_EQ(renderer.frames[i].hasTarget, i != 0) << "frame " << i;
    EXPECT_EQ(renderer.frames[i].pairIndex, 0) << "frame " << i;
  }
  const InterpolationProgress p = progress();
  EXPECT_EQ(p.total, 3u);
  EXPECT_EQ(p.rendered, 2u);
  EXPECT_FALSE(p.done);
  std::lock_guard<std::mutex> lock(shared.frameResourcesMutex);
  EXPECT_EQ(shared.interpolatedAddresses, std::vector<uint32_t>{kColor});
  EXPECT_EQ(shared.interpolatedTargets.size(), 2u);
}

TEST_F(WorkloadInterpolation, MultisampledTargetsTakeEveryFrame) {
  start(4);
  handOver(1);
  queue.waitForWorkloadId(1);
  queue.waitForIdle();
  ASSERT_EQ(renderer.frames.size(), 3u);
  for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(renderer.frames[i].ordinal, i + 1);
  EXPECT_EQ(progress().rendered, 3u);
}

TEST_F(WorkloadInterpolation, WithoutTheMarkEachWorkloadRendersOnce) {
  shared.interpolationMarks.clear();
  start(1);
  handOver(1);
  handOver(2);
  queue.waitForWorkloadId(2);
  queue.waitForIdle();
  ASSERT_EQ(renderer.frames.size(), 2u);
  for (const FrameSeen& f : renderer.frames) {
    EXPECT_EQ(f.curWeight, 1.0f);
    EXPECT_EQ(f.prevWeight, 0.0f);
    EXPECT_EQ(f.ordinal, 0u);
    EXPECT_EQ(f.pairIndex, -1);
  }
  EXPECT_EQ(progress().total, 1u);
}

TEST_F(WorkloadInterpolation, ANewerWorkloadEndsTheInterpolatedFramesOfTheCurrentOne) {
  renderer.holdOrdinal = 1;
  start(1);
  handOver(1);
  renderer.waitHeld();
  // Workload 2 waits in the ring while frame 2 of workload 1 renders: its
  // third frame is dropped and the present thread is told no more come.
  handOver(2);
  renderer.release();
  queue.waitForWorkloadId(2);
  queue.waitForIdle();
  std::vector<uint64_t> ids;
  for (const FrameSeen& f : renderer.frames) ids.push_back(f.workloadId);
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 1, 2, 2, 2}));
  const InterpolationProgress p = progress();
  EXPECT_EQ(p.total, 3u) << "workload 2 gets its three frames";
  EXPECT_EQ(p.rendered, 2u);
}

TEST_F(WorkloadInterpolation, APausedWorkloadIsRenderedOnceAtTheDebuggersWeight) {
  start(1);
  handOver(1);
  queue.waitForWorkloadId(1);
  queue.waitForIdle();
  ASSERT_EQ(renderer.frames.size(), 3u);
  const uint32_t frameBefore = queue.curGameFrame;
  // The state repeats its last workload while the debugger is paused.
  Workload& last = queue.workloads[queue.previousWriteCursor()];
  last.paused = true;
  last.workloadId = 2;
  last.debuggerRenderer.interpolationWeight = 0.25f;
  last.debuggerRenderer.framebufferIndex = 0;
  queue.repeatLastWorkload();
  queue.waitForWorkloadId(2);
  queue.waitForIdle();
  // Below the target rate, yet one frame: the debugger chose the weight.
  ASSERT_EQ(renderer.frames.size(), 4u);
  const FrameSeen& paused = renderer.frames.back();
  EXPECT_EQ(paused.curWeight, 0.25f);
  EXPECT_EQ(paused.prevWeight, 0.75f);
  EXPECT_FALSE(paused.hasTarget);
  EXPECT_EQ(paused.debuggerLastPair, 0) << "the frame carries the debugger's view";
  EXPECT_EQ(queue.curGameFrame, frameBefore) << "the game frames stay where they are";
  EXPECT_EQ(progress().total, 1u);
  // Running again, a new workload takes up the game's weights.
  handOver(3);
  queue.waitForWorkloadId(3);
  queue.waitForIdle();
  EXPECT_NE(queue.curGameFrame, frameBefore);
  EXPECT_EQ(renderer.frames.back().debuggerLastPair, -1);
}

}  // namespace
