#include "tessel_workload_queue.h"

#include <algorithm>

#include "tessel_present_queue.h"
#include "tessel_thread.h"
#include "tessel_timer.h"

namespace Tessel {

WorkloadQueue::WorkloadQueue() {
  for (Workload& w : workloads) w.reset();
}

WorkloadQueue::~WorkloadQueue() { stop(); }

void WorkloadQueue::stop() {
  running_ = false;
  ring_.stop();
  {
    std::lock_guard<std::mutex> lock(idleMutex_);
    idleActive_ = false;
  }
  idleChanged_.notify_all();
  if (ext.sharedResources != nullptr) {
    // A wait for interpolated frames to be shown ends too.
    std::lock_guard<std::mutex> lock(ext.sharedResources->interpolationMutex);
    for (InterpolationProgress& p : ext.sharedResources->interpolationProgress) p.done = true;
  }
  if (ext.sharedResources != nullptr) ext.sharedResources->interpolationChanged.notify_all();
  if (renderThread_.joinable()) renderThread_.join();
  if (idleThread_.joinable()) idleThread_.join();
  workloadId_.stop();
}

void WorkloadQueue::setup(const External& external) {
  ext = external;
  running_ = true;
  renderThread_ = std::thread(&WorkloadQueue::renderThreadLoop, this);
  idleThread_ = std::thread(&WorkloadQueue::idleThreadLoop, this);
}

void WorkloadQueue::waitForIdle() { std::lock_guard<std::mutex> lock(busyMutex_); }

void WorkloadQueue::updateMultisampling() {
  // Render framebuffers and the dummy depth target belong to the frame
  // renderer, which rebuilds them when it sees the new description.
}

void WorkloadQueue::threadConfigurationValidate() {
  SharedQueueResources* shared = ext.sharedResources;
  if (shared == nullptr) return;
  std::lock_guard<std::mutex> lock(shared->configMutex);
  if (shared->newConfig) {
    shared->configApplied = true;
    shared->newConfig = false;
  }
}

void WorkloadQueue::threadConfigurationUpdate(const Workload& workload, WorkloadConfiguration& configuration) {
  SharedQueueResources* shared = ext.sharedResources;
  if (shared == nullptr) return;
  bool discard = false;
  bool newConfig = false;
  bool idleWork = false;
  {
    std::lock_guard<std::mutex> lock(shared->configMutex);
    const bool sizeChanged = shared->swapChainSizeChanged;
    shared->swapChainSizeChanged = false;
    WorkloadConfigurationInputs inputs;
    inputs.fbSize = workload.fbSize;
    inputs.viActiveSize = workload.viActiveSize;
    inputs.swapChainWidth = shared->swapChainWidth;
    inputs.swapChainHeight = shared->swapChainHeight;
    inputs.displayRefreshRate = shared->displayRefreshRate;
    updateWorkloadConfiguration(shared->userConfig, shared->enhancementConfig, shared->emulatorConfig, inputs,
                                configuration);
    shared->resolutionScale = configuration.resolutionScale;
    shared->resolutionExtra = configuration.resolutionExtra;
    shared->targetRate = configuration.targetRate;
    discard = shared->discardRenderTargets || sizeChanged;
    shared->discardRenderTargets = false;
    newConfig = shared->newConfig;
    idleWork = shared->userConfig.idleWorkActive;
  }
  if (discard) {
    {
      // Targets still waiting to be shown are not destroyed under the
      // present thread.
      std::unique_lock<std::mutex> lock(shared->interpolationMutex);
      InterpolationProgress& p = shared->interpolationProgress[shared->currentProgress];
      shared->interpolationChanged.wait(lock, [&] { return p.presented >= p.rendered || !running_; });
    }
    std::lock_guard<std::mutex> lock(shared->frameResourcesMutex);
    std::lock_guard<std::mutex> targets(shared->renderTargetMutex);
    shared->renderTargetManager.destroyAll();
    shared->framebufferManager.destroyAllTileCopies();
    shared->interpolatedTargets.clear();
  }
  if (newConfig) {
    {
      std::lock_guard<std::mutex> lock(idleMutex_);
      idleActive_ = idleWork;
    }
    idleChanged_.notify_all();
  }
}

void WorkloadQueue::renderThreadLoop() {
  Thread::setCurrentThreadName("Tessel Workload");
  WorkloadConfiguration configuration;
  PacingState pacing;
  while (running_) {
    uint32_t slot = 0;
    bool newer = false;
    if (!ring_.take(slot, newer)) break;
    threadRenderWorkload(slot, configuration, pacing);
  }
}

void WorkloadQueue::threadRenderWorkload(uint32_t slot, WorkloadConfiguration& configuration, PacingState& pacing) {
  std::lock_guard<std::mutex> busy(busyMutex_);
  Workload& workload = workloads[slot];
  if (ext.presentQueue != nullptr) ext.presentQueue->waitForPresentId(workload.presentId);
  if (!running_) return;

  ElapsedTimer elapsed;
  workloadTimer.start();
  threadConfigurationUpdate(workload, configuration);

  SharedQueueResources* shared = ext.sharedResources;
  const uint32_t u = workload.viRate;
  const FramePlan plan = planWorkloadFrames(pacing, u, configuration.targetRate, workload.paused, false);
  if (shared != nullptr) {
    std::lock_guard<std::mutex> lock(shared->configMutex);
    shared->sourceRate = u;
  }
  if (shared != nullptr) {
    std::lock_guard<std::mutex> lock(shared->interpolationMutex);
    if (workload.presentId != lastPresentId_) {
      shared->currentProgress ^= 1;
      lastPresentId_ = workload.presentId;
    }
    shared->interpolationProgress[shared->currentProgress] = {0, 0, plan.frameCount, false};
  }

  const int64_t period = u != 0 ? 1000000 / int64_t(u) : 0;
  const int64_t budget = period - elapsed.elapsedMicroseconds();
  const int64_t perFrame = budget / int64_t(plan.frameCount);
  double renderTimeSum = 0.0;
  bool skipped = false;
  bool stoppedByNewer = false;
  for (uint32_t j = 1; j <= plan.frameCount && running_; j++) {
    if (j > 1 && period != 0) {
      const int64_t now = elapsed.elapsedMicroseconds();
      const double average = renderTimeSum / double(j - 1);
      if (now > int64_t(j - 1) * perFrame || double(now) + average > double(budget)) {
        skipped = true;
        pacing.sourceAccumulator += u;
        continue;
      }
    }
    WorkloadFrameRenderer::Frame frame;
    frame.workload = &workload;
    frame.configuration = &configuration;
    frame.deltaTime = float(plan.deltaTime);
    if (plan.interpolating) {
      nextInterpolationWeights(pacing, u, configuration.targetRate, frame.prevWeight, frame.curWeight);
    }
    const int64_t start = elapsed.elapsedMicroseconds();
    if (frameRenderer_ != nullptr) frameRenderer_->renderFrame(frame);
    renderTimeSum += double(elapsed.elapsedMicroseconds() - start);
    if (j == 1) workloadId_.publish(workload.workloadId);
    if (plan.interpolating && j < plan.frameCount && ring_.hasQueued()) {
      stoppedByNewer = true;
      break;
    }
  }
  // A workload cut short by a stop still lets the waiters go.
  if (workloadId_.get() < workload.workloadId) workloadId_.publish(workload.workloadId);
  if (shared != nullptr && skipped && !stoppedByNewer) {
    {
      std::lock_guard<std::mutex> lock(shared->interpolationMutex);
      shared->interpolationProgress[shared->currentProgress].done = true;
    }
    shared->interpolationChanged.notify_all();
  }
  threadConfigurationValidate();
  if (!workload.paused) ring_.release();
  workloadTimer.end();
  workloadTimer.log();
  workloadTimer.reset();
}

void WorkloadQueue::idleThreadLoop() {
  Thread::setCurrentThreadName("Tessel Idle");
  while (running_) {
    {
      std::unique_lock<std::mutex> lock(idleMutex_);
      idleChanged_.wait(lock, [&] { return idleActive_ || !running_; });
      if (!running_) break;
    }
    std::unique_lock<std::mutex> worker(workerMutex, std::try_to_lock);
    if (worker.owns_lock() && ext.workerGraphics != nullptr && ext.shaderLibrary != nullptr &&
        ext.shaderLibrary->idle.built()) {
      facet::RenderCommandList* list = ext.workerGraphics->commandList.get();
      list->begin();
      list->setPipeline(ext.shaderLibrary->idle.pipeline.get());
      list->setComputePipelineLayout(ext.shaderLibrary->idle.pipelineLayout.get());
      list->dispatch(1, 1, 1);
      list->end();
      ext.workerGraphics->execute();
      ext.workerGraphics->wait();
      idleDispatches++;
    }
    if (worker.owns_lock()) worker.unlock();
    Thread::sleepMilliseconds(1);
  }
}

}  // namespace Tessel
