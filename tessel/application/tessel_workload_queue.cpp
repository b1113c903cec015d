/*
 * Runs two threads: one renders queued workloads, the other keeps small compute dispatches going
 * on the worker while idle work is on. The render thread takes a slot from the ring, waits for the
 * present queue, takes up the shared configuration, plans the frames and hands them to the frame
 * renderer. Progress entries under the interpolation mutex tell the present thread which
 * interpolated frames exist, and the render thread waits on them before it reuses or destroys
 * targets.
 */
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

// Clears running_ first, then takes each mutex before notifying, so a thread between testing its
// condition and going to sleep can't miss the wake-up. The joinable checks let the destructor call
// this again after an explicit stop, or without any setup.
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

// The threads read ext without a lock and leave their loops when running_ is false, so both are
// set before the threads start. Call stop() before a second setup: assigning to a std::thread that
// is still joinable terminates the program.
void WorkloadQueue::setup(const External& external) {
  ext = external;
  if (ext.device != nullptr && queryPool == nullptr) queryPool = ext.device->createQueryPool(2);
  running_ = true;
  renderThread_ = std::thread(&WorkloadQueue::renderThreadLoop, this);
  idleThread_ = std::thread(&WorkloadQueue::idleThreadLoop, this);
}

// Getting busyMutex_ means no workload is being rendered, since threadRenderWorkload holds it to
// its end. A workload still queued is not waited for.
void WorkloadQueue::waitForIdle() { std::lock_guard<std::mutex> lock(busyMutex_); }

void WorkloadQueue::updateMultisampling() {
  if (frameRenderer_ != nullptr) frameRenderer_->updateMultisampling();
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
    // What is needed later is copied out under this lock, so it is not held during the wait for
    // the present thread. One-shot requests are cleared where they are read; one that arrives
    // afterwards stays for the next workload.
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
    // Render-target mutex first, then frame resources, the order chooseInterpolationTarget uses as
    // well; reversing one of them could deadlock.
    std::lock_guard<std::mutex> targets(shared->renderTargetMutex);
    std::lock_guard<std::mutex> lock(shared->frameResourcesMutex);
    if (frameRenderer_ != nullptr) frameRenderer_->destroyRenderFramebuffers();
    shared->renderTargetManager.destroyAll();
    shared->framebufferManager.destroyAllTileCopies();
    shared->framebufferOperations.destroyAllTileCopies();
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

// Picks the latest listed pair whose image has both a framebuffer and a mark. On false, key and
// pairIndex are left as they were.
bool WorkloadQueue::chooseInterpolationTarget(const Workload& workload, RenderTargetKey& key, int& pairIndex) {
  SharedQueueResources* shared = ext.sharedResources;
  if (shared == nullptr) return false;
  // The framebuffer manager changes under the render-target lock.
  std::lock_guard<std::mutex> targets(shared->renderTargetMutex);
  std::lock_guard<std::mutex> lock(shared->frameResourcesMutex);
  shared->interpolatedAddresses.clear();
  shared->interpolatedAddressSet.clear();
  bool chosen = false;
  const uint32_t count = std::min<uint32_t>(workload.fbPairCount, uint32_t(workload.fbPairs.size()));
  for (uint32_t f = count; f-- > 0;) {
    const FramebufferPair& pair = workload.fbPairs[f];
    const uint32_t address = pair.colorImage.address;
    // Walking from the last pair, the last drawing of an image decides
    // whether it is listed; earlier drawings of it are not.
    if (pair.drawColorRect.isEmpty() || shared->interpolatedAddressSet.count(address) != 0) continue;
    // Goes in before the candidate test: if pair 2 draws an image but is no candidate, a candidate
    // drawing of the same image in pair 0 stays unlisted.
    shared->interpolatedAddressSet.insert(address);
    if (!pair.earlyPresentCandidate()) continue;
    shared->interpolatedAddresses.push_back(address);
    if (!chosen && shared->framebufferManager.find(address) != nullptr &&
        shared->interpolationMarks.count(address) != 0) {
      chosen = true;
      pairIndex = int(f);
      key = RenderTargetKey(address, pair.colorImage.width, pair.colorImage.siz, Framebuffer::Type::Color);
    }
  }
  return chosen;
}

void WorkloadQueue::threadRenderWorkload(uint32_t slot, WorkloadConfiguration& configuration, PacingState& pacing) {
  std::lock_guard<std::mutex> busy(busyMutex_);
  Workload& workload = workloads[slot];
  if (ext.presentQueue != nullptr) ext.presentQueue->waitForPresentId(workload.presentId);
  if (!running_) return;

  // Starts after the wait for the present queue, so that wait does not count against the time
  // budget below.
  ElapsedTimer elapsed;
  workloadTimer.start();
  threadConfigurationUpdate(workload, configuration);

  // The game frames rotate with every new workload; a paused one that is
  // already the current frame is shown again as it is.
  const std::vector<uint32_t>& currentList = gameFrames[curGameFrame].workloadList;
  const bool sameFrame = workload.paused && (currentList.empty() || currentList.front() == slot);
  if (!sameFrame) {
    prevGameFrame = curGameFrame;
    curGameFrame = 1 - curGameFrame;
  }
  GameFrame& curFrame = gameFrames[curGameFrame];
  const GameFrame& prevFrame = gameFrames[prevGameFrame];
  curFrame.set(workloads, &slot, 1);

  RenderTargetKey targetKey;
  int targetPairIndex = -1;
  const bool targetChosen = chooseInterpolationTarget(workload, targetKey, targetPairIndex);

  bool uploadMatched = false, interpolateTiles = false, interpolateLookAts = false;
  // Matching compares with the previous game frame, so it comes after the rotation and set().
  // Without a target rate it is left out and the three flags stay false.
  if (configuration.targetRate != 0) {
    matchTimer.start();
    curFrame.match(ext.workerGraphics, workloads, prevFrame, ext.matchingUploader, uploadMatched, interpolateTiles,
                   interpolateLookAts);
    matchTimer.end();
    matchTimer.log();
    matchTimer.reset();
  }

  SharedQueueResources* shared = ext.sharedResources;
  const uint32_t u = workload.viRate;
  const uint32_t T = configuration.targetRate;
  const FramePlan plan = planWorkloadFrames(pacing, u, T, workload.paused, targetChosen);
  const bool multisampled = shared != nullptr && shared->renderTargetManager.multisampling.sampleCount > 1;
  bool newConsoleFrame = false;
  if (shared != nullptr) {
    {
      std::lock_guard<std::mutex> lock(shared->configMutex);
      shared->sourceRate = u;
    }
    std::unique_lock<std::mutex> lock(shared->interpolationMutex);
    if (plan.interpolating && workload.presentId == lastPresentId_) {
      // The same console frame goes on: its frames shown so far stay until
      // the present thread has taken the ones it started on.
      InterpolationProgress& p = shared->interpolationProgress[shared->currentProgress];
      shared->interpolationChanged.wait(lock, [&] {
        return !running_ || p.presented == 0 || p.presented >= p.rendered;
      });
    } else if (workload.presentId != lastPresentId_) {
      shared->currentProgress ^= 1;
      lastPresentId_ = workload.presentId;
      newConsoleFrame = true;
    }
    shared->interpolationProgress[shared->currentProgress] = {0, 0, plan.frameCount, false};
  }
  if (plan.interpolating && shared != nullptr) {
    // Multisampled targets resolve every frame into an interpolation
    // target; otherwise the first frame renders into the normal one.
    const uint32_t needed = multisampled ? plan.frameCount : plan.frameCount - 1;
    std::lock_guard<std::mutex> lock(shared->frameResourcesMutex);
    facet::RenderMultisampling single;
    single.sampleCount = 1;
    // A plan of 3 frames needs 3 targets when multisampled and 2 otherwise. Targets from earlier
    // workloads are reused, and as they are held by unique_ptr, growing the vector does not move
    // them.
    while (shared->interpolatedTargets.size() < needed) {
      shared->interpolatedTargets.push_back(std::make_unique<RenderTarget>(
          targetKey.address, Framebuffer::Type::Color, single, shared->renderTargetManager.usesHDR));
    }
  }

  const int64_t period = u != 0 ? 1000000 / int64_t(u) : 0;
  // At a rate of 20 the period is 50000 microseconds; with 5000 already spent, 45000 are left, or
  // 15000 for each of 3 frames. A rate of 0 gives no usable budget, and the period test in the
  // loop keeps it out of the decision.
  const int64_t budget = period - elapsed.elapsedMicroseconds();
  const int64_t perFrame = budget / int64_t(plan.frameCount);
  double renderTimeSum = 0.0;
  uint32_t framesTimed = 0;
  uint32_t nextTarget = 0;
  bool skipped = false;
  bool stoppedByNewer = false;
  for (uint32_t j = 1; j <= plan.frameCount && running_; j++) {
    if (j > 1 && period != 0) {
      const int64_t now = elapsed.elapsedMicroseconds();
      const double average = framesTimed != 0 ? renderTimeSum / double(framesTimed) : 0.0;
      // Frame 1 is never skipped. With the numbers above, frame 2 is dropped when more than 15000
      // have passed, or when now plus the average render time would pass 45000.
      if (now > int64_t(j - 1) * perFrame || double(now) + average > double(budget)) {
        skipped = true;
        // The step is taken although nothing is drawn, so the next frame keeps its own place in
        // time: without frame 2 of 3, frame 3 still runs from 2/3 to 1. nextTarget stays put, so
        // the filled targets have no gaps.
        pacing.sourceAccumulator += u;
        continue;
      }
    }
    WorkloadFrameRenderer::Frame frame;
    frame.workload = &workload;
    frame.configuration = &configuration;
    frame.deltaTime = float(plan.deltaTime);
    frame.curFrame = &curFrame;
    frame.prevFrame = &prevFrame;
    frame.targetKey = targetKey;
    frame.targetPairIndex = targetChosen ? targetPairIndex : -1;
    frame.uploadMatched = uploadMatched;
    frame.interpolateTiles = interpolateTiles;
    frame.interpolateLookAts = interpolateLookAts;
    frame.debuggerRenderer = workload.debuggerRenderer;
    frame.debuggerCamera = &workload.debuggerCamera;
    if (plan.interpolating) {
      nextInterpolationWeights(pacing, u, T, frame.prevWeight, frame.curWeight);
    } else if (workload.paused) {
      // The debugger scrubs between the previous game frame and this one.
      frame.curWeight = workload.debuggerRenderer.interpolationWeight;
      frame.prevWeight = 1.0f - frame.curWeight;
    }
    const bool toTarget = plan.interpolating && shared != nullptr && (multisampled || j > 1);
    if (toTarget) {
      if (newConsoleFrame) {
        // A target of the console frame before may still wait to be shown.
        std::unique_lock<std::mutex> lock(shared->interpolationMutex);
        InterpolationProgress& before = shared->interpolationProgress[shared->currentProgress ^ 1];
        // Both console frames draw into the same pool. If the earlier one rendered 2 and presented
        // 1, target 0 is free but target 1 has to wait. Being late makes the next interpolating
        // plan drop a frame if it has more than one.
        if (nextTarget < before.rendered && before.presented <= nextTarget) {
          pacing.late = true;
          shared->interpolationChanged.wait(lock, [&] { return !running_ || before.presented > nextTarget; });
        }
      }
      std::lock_guard<std::mutex> lock(shared->frameResourcesMutex);
      if (nextTarget < shared->interpolatedTargets.size()) {
        frame.target = shared->interpolatedTargets[nextTarget].get();
        frame.targetOrdinal = nextTarget + 1;
      }
      nextTarget++;
    }
    const int64_t start = elapsed.elapsedMicroseconds();
    if (frameRenderer_ != nullptr) frameRenderer_->renderFrame(frame);
    renderTimeSum += double(elapsed.elapsedMicroseconds() - start);
    framesTimed++;
    if (j == 1) workloadId_.publish(workload.workloadId);
    if (toTarget) {
      // A newer workload cuts this one short as long as frames remain. The count and the done flag
      // change under one lock, so the present thread does not see the last frame without its end
      // mark.
      const bool newer = j < plan.frameCount && ring_.hasQueued();
      {
        std::lock_guard<std::mutex> lock(shared->interpolationMutex);
        InterpolationProgress& p = shared->interpolationProgress[shared->currentProgress];
        p.rendered++;
        p.done = newer;
      }
      // Takes the steps of the frames not drawn: stopping after frame 2 of 3 at rate 20 adds 20,
      // which leaves the accumulator where the full plan would have.
      if (newer) pacing.sourceAccumulator += uint64_t(plan.frameCount - j) * u;
      shared->interpolationChanged.notify_all();
      if (newer) {
        stoppedByNewer = true;
        break;
      }
    }
  }
  // A workload cut short by a stop still lets the waiters go.
  if (workloadId_.get() < workload.workloadId) workloadId_.publish(workload.workloadId);
  // Skipped frames leave the rendered count short of the plan, so done has to tell that no more
  // will come. When a newer workload ended the loop, the flag is already set.
  if (shared != nullptr && (skipped || !running_) && !stoppedByNewer) {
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
    // Only tries the lock: when the worker is busy this round is left out, so the idle thread does
    // not queue up behind real work.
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
      // The worker's command list is shared, so the GPU has to finish before the mutex is released
      // and another thread records into it.
      ext.workerGraphics->wait();
      idleDispatches++;
    }
    if (worker.owns_lock()) worker.unlock();
    Thread::sleepMilliseconds(1);
  }
}

}  // namespace Tessel
