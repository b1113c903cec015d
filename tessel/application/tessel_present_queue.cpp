/*
 * Runs the thread that shows finished frames. threadLoop takes a present from the ring, waits for
 * its workload and hands it to threadPresent, which applies the framebuffer operations, has the
 * image renderer choose the picture and calls showOne once per frame to show, several times when
 * the workload thread interpolates. showOne draws through showFrame into a swap chain texture or,
 * for offline capture, into a texture of its own. Progress shared with the workload thread is kept
 * under interpolationMutex, and each change to it is followed by a notify on interpolationChanged.
 * An overtaken present is not drawn, but its operations are still performed and its id still
 * published.
 */
#include "tessel_present_queue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tessel_application_window.h"
#include "tessel_thread.h"
#include "tessel_workload_queue.h"

namespace Tessel {

namespace {

// Four bytes per pixel; the w * h * 4 sizes of the readback depend on it.
constexpr facet::RenderFormat kSwapFormat = facet::RenderFormat::B8G8R8A8_UNORM;

void transition(facet::RenderCommandList* list, facet::RenderTexture* texture, facet::RenderTextureLayout layout,
                uint32_t stages) {
  facet::RenderTextureBarrier barrier;
  barrier.texture = texture;
  barrier.layout = layout;
  list->barriers(stages, nullptr, 0, &barrier, 1);
}

}  // namespace

// The thread uses the members, so it has to be joined before they are destroyed.
PresentQueue::~PresentQueue() { stop(); }

// running_ is cleared before interpolationMutex is taken, so threadPresent's wait either sees the
// change when it tests its condition or is already asleep when the notify comes. Marking all
// progress as done also ends waits for frames that will not be rendered. The joinable test lets a
// second call, such as the destructor's, pass.
void PresentQueue::stop() {
  running_ = false;
  ring_.stop();
  if (ext.sharedResources != nullptr) {
    {
      std::lock_guard<std::mutex> lock(ext.sharedResources->interpolationMutex);
      for (InterpolationProgress& p : ext.sharedResources->interpolationProgress) p.done = true;
    }
    ext.sharedResources->interpolationChanged.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  // Comes after the join, when the thread can publish no further id.
  presentId_.stop();
}

// The thread reads ext and running_ as soon as it starts, so both are set first. Call stop()
// before setting up again: assigning to a std::thread that is still joinable ends the program.
void PresentQueue::setup(const External& external) {
  ext = external;
  running_ = true;
  thread_ = std::thread(&PresentQueue::threadLoop, this);
}

// The loop holds busyMutex_ while it handles a present, so taking it once waits for that present.
// Presents still queued in the ring are not waited for.
void PresentQueue::waitForIdle() { std::lock_guard<std::mutex> lock(busyMutex_); }

// Counts all frames of the current progress as presented, so that nobody goes on waiting for
// frames this present will not show.
void PresentQueue::skipInterpolation() {
  SharedQueueResources* shared = ext.sharedResources;
  if (shared == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(shared->interpolationMutex);
    InterpolationProgress& p = shared->interpolationProgress[shared->currentProgress];
    p.presented = p.total;
  }
  shared->interpolationChanged.notify_all();
}

// Records only visible, non-empty screens that differ from the latest one, and no repeats.
// recentVIs therefore holds the last three distinct neighbours, newest first: after A, B, B, C it
// reads C, B, A.
void PresentQueue::pushHistory(const Present& present) {
  const uint2 size = present.vi.fbSize();
  if (!present.vi.visible() || size.x == 0 || size.y == 0 || present.repeat) return;
  if (viHistory.top().vi == present.vi) return;
  viHistory.pushVI(present.vi, size.x);
  recentVIs[2] = recentVIs[1];
  recentVIs[1] = recentVIs[0];
  recentVIs[0] = {present.vi, size.x};
}

// Leaves the result in swapChainValid. On failure it returns before touching the shared size,
// which keeps its last good value, and threadLoop tries again with the next present.
void PresentQueue::resizeSwapChain(bool& swapChainValid) {
  facet::RenderSwapChain* swapChain = ext.swapChain;
  // The queue must be idle before the swap chain's textures go.
  {
    // The empty list only gives the worker something to execute, so that there is a fence to wait
    // on.
    facet::RenderCommandList* list = ext.presentWorker->commandList.get();
    list->begin();
    list->end();
    ext.presentWorker->execute();
    ext.presentWorker->wait();
  }
  // The framebuffers refer to the swap chain's textures and must go before resize() replaces
  // those. showOne creates new ones when their number does not match the texture count.
  destroySwapFramebuffers();
  swapChainValid = swapChain->resize();
  if (!swapChainValid) {
    // A minimised window has nothing to draw into; anything else (a lost
    // surface or device) is said once, and presents are skipped until a
    // resize succeeds or the application ends.
    const bool minimised = ext.window != nullptr && ext.window->sdlWindow != nullptr &&
                           (SDL_GetWindowFlags(ext.window->sdlWindow) & SDL_WINDOW_MINIMIZED) != 0;
    if (!minimised && !resizeFailureReported_) {
      std::fprintf(stderr, "[Tessel] the window's swap chain cannot be recreated; frames are not shown\n");
      std::fflush(stderr);
      resizeFailureReported_ = true;
    }
    return;
  }
  resizeFailureReported_ = false;
  SharedQueueResources* shared = ext.sharedResources;
  if (shared != nullptr) {
    std::lock_guard<std::mutex> lock(shared->configMutex);
    const uint32_t w = swapChain->getWidth(), h = swapChain->getHeight();
    // Compared before the new size is stored. The flag is only raised here, so a resize to the
    // same size leaves an earlier, still pending change in place.
    if (w != shared->swapChainWidth || h != shared->swapChainHeight) shared->swapChainSizeChanged = true;
    shared->swapChainWidth = w;
    shared->swapChainHeight = h;
  }
  // Release semaphores are indexed by swap chain texture, so there must be at least as many as
  // textures.
  while (releaseSemaphores_.size() < swapChain->getTextureCount()) {
    releaseSemaphores_.push_back(ext.device->createCommandSemaphore());
  }
}

// Publishes the lower of the window's and the swap chain's refresh rates, with 0xFFFFFFFF standing
// for an unknown one. A 144 Hz window with an unknown swap chain rate gives 144; once the swap
// chain reports 60, the result is 60.
void PresentQueue::measureRefreshRate(uint32_t& lastSwapChainRate, bool swapChainRates) {
  if (ext.window != nullptr) {
    ext.window->detectRefreshRate();
    if (ext.sharedResources != nullptr) {
      std::lock_guard<std::mutex> lock(ext.sharedResources->configMutex);
      // Uses the swap chain rate of the previous measurement; the second half publishes again if
      // that rate has changed.
      ext.sharedResources->displayRefreshRate = std::min(ext.window->getRefreshRate(), lastSwapChainRate);
    }
  }
  if (swapChainRates && ext.swapChain != nullptr) {
    uint32_t rate = ext.swapChain->getRefreshRate();
    // A rate of 0 would win every std::min, so it is turned into the largest value, which never
    // limits the result.
    if (rate == 0) rate = 0xFFFFFFFF;
    if (rate != lastSwapChainRate) {
      lastSwapChainRate = rate;
      if (ext.sharedResources != nullptr) {
        std::lock_guard<std::mutex> lock(ext.sharedResources->configMutex);
        const uint32_t windowRate = ext.window != nullptr ? ext.window->getRefreshRate() : 0xFFFFFFFF;
        ext.sharedResources->displayRefreshRate = std::min(rate, windowRate);
      }
    }
  }
}

void PresentQueue::threadLoop() {
  Thread::setCurrentThreadName("Tessel Present");
  facet::RenderSwapChain* swapChain = ext.swapChain;
  acquireSemaphore_ = ext.device->createCommandSemaphore();
  // At least one semaphore is made, even when the swap chain has no textures yet.
  while (swapChain != nullptr && releaseSemaphores_.size() < std::max(1u, swapChain->getTextureCount())) {
    releaseSemaphores_.push_back(ext.device->createCommandSemaphore());
  }
  const bool swapChainRates = ext.device->getCapabilities().displayTiming;
  bool swapChainValid = swapChain != nullptr && !swapChain->needsResize();
  uint32_t lastSwapChainRate = 0xFFFFFFFF;

  while (running_) {
    uint32_t slot = 0;
    bool newer = false;
    if (!ring_.take(slot, newer)) break;
    Present& present = presents[slot];
    // A present with a newer one behind it is dropped, unless it is to be captured.
    bool skip = newer && !present.capture;
    std::unique_lock<std::mutex> busy(busyMutex_);
    if (swapChain != nullptr) {
      if (swapChain->needsResize() || !swapChainValid) {
        resizeSwapChain(swapChainValid);
        measureRefreshRate(lastSwapChainRate, swapChainRates);
      } else if (ext.window != nullptr && ext.window->detectWindowMoved()) {
        measureRefreshRate(lastSwapChainRate, swapChainRates);
      }
      // An empty swap chain has nothing to draw into, so even a capture is skipped here. Offline
      // capture draws into its own texture and goes on.
      if (!skip && !ext.offlineCapture) skip = swapChain->isEmpty();
    }
    // Waits before the skip branch too, because the operations performed there must land on
    // targets this workload has finished with.
    if (ext.workloadQueue != nullptr) ext.workloadQueue->waitForWorkloadId(present.workloadId);
    // stop() may have been called during the wait.
    if (!running_) break;
    if (skip) {
      // The screen update uploads what the game's CPU wrote only once: an
      // overtaken present still writes it into the framebuffers' targets, or
      // the newer presents would show the image from before.
      performOperations(present);
      // A skipped present still reports its frames and its id, or whoever waits for either would
      // be held up.
      skipInterpolation();
      presentId_.publish(present.presentId);
    } else {
      threadPresent(present, swapChainValid);
    }
    // A repeat keeps both its operations and its ring slot. For the others the operations are
    // cleared before ring_.release(), since the slot may be filled again right after it.
    if (!present.repeat) {
      if (!present.fbOperations.empty()) {
        std::lock_guard<std::mutex> lock(changePoolMutex);
        presentChangePool.release(present.fbOperations.front().changeId);
        present.fbOperations.clear();
      }
      ring_.release();
    }
  }

  // A texture acquired but never presented would keep the swap chain busy
  // at its destruction: take one and hand it back through an empty list.
  if (swapChain != nullptr && !ext.offlineCapture && !swapChain->isEmpty() && swapChainValid) {
    uint32_t index = 0;
    if (swapChain->acquireTexture(acquireSemaphore_.get(), &index)) {
      facet::RenderCommandList* list = ext.presentWorker->commandList.get();
      list->begin();
      transition(list, swapChain->getTexture(index), facet::RenderTextureLayout::COLOR_WRITE,
                 facet::RenderBarrierStage::GRAPHICS);
      list->end();
      const facet::RenderCommandList* lists[] = {list};
      facet::RenderCommandSemaphore* waits[] = {acquireSemaphore_.get()};
      // Waiting on acquireSemaphore_ consumes the signal of the acquire. Nothing is signalled, as
      // no present follows.
      ext.presentWorker->commandQueue->executeCommandLists(lists, 1, waits, 1, nullptr, 0,
                                                           ext.presentWorker->commandFence.get());
      ext.presentWorker->wait();
    }
  }
}

// Writes the present's framebuffer changes into the shared render targets. Does nothing without
// operations, shared resources, a worker or a shader library.
void PresentQueue::performOperations(const Present& present) {
  SharedQueueResources* shared = ext.sharedResources;
  if (shared == nullptr || present.fbOperations.empty() || ext.presentWorker == nullptr ||
      ext.shaderLibrary == nullptr) {
    return;
  }
  float2 resolutionScale = {1.0f, 1.0f};
  {
    // The scale is copied in a scope of its own, so configMutex is not held together with the two
    // locks below.
    std::lock_guard<std::mutex> lock(shared->configMutex);
    resolutionScale = shared->resolutionScale;
  }
  // The workload thread changes the shared framebuffers and render targets
  // (and destroys the targets on a configuration change) under this lock.
  std::lock_guard<std::mutex> targets(shared->renderTargetMutex);
  std::lock_guard<std::mutex> lock(changePoolMutex);
  // Declared after both locks, so it is destroyed, and the execution ended, before either is
  // released.
  RenderWorkerExecution execution(ext.presentWorker);
  shared->framebufferOperations.performOperations(ext.presentWorker, presentChangePool, nullptr, ext.shaderLibrary,
                                                  nullptr, present.fbOperations, shared->renderTargetManager,
                                                  resolutionScale, 0, 0, nullptr);
}

// Shows one present as one or more frames. Offline, a present that is not captured only has its
// operations performed, its history recorded and its id published.
void PresentQueue::threadPresent(Present& present, bool& swapChainValid) {
  SharedQueueResources* shared = ext.sharedResources;
  uint32_t targetRate = 0, sourceRate = 0;
  if (shared != nullptr) {
    std::lock_guard<std::mutex> lock(shared->configMutex);
    targetRate = shared->targetRate;
    sourceRate = shared->sourceRate;
  }
  performOperations(present);
  if (ext.offlineCapture && !present.capture) {
    pushHistory(present);
    skipInterpolation();
    presentId_.publish(present.presentId);
    return;
  }
  // The chosen picture keeps a render-target lock until finish(), so performOperations, which
  // locks the render targets itself, has to run first.
  if (imageRenderer_ != nullptr) imageRenderer_->prepare(ext.presentWorker, present);
  pushHistory(present);

  // The frames to show: the chosen picture, and when the workload thread
  // interpolates it, the frames it renders into the interpolation targets.
  uint32_t progressIndex = 0, total = 1;
  uint32_t sampleCount = 1;
  if (shared != nullptr) {
    std::lock_guard<std::mutex> lock(shared->interpolationMutex);
    // The index is read once, so all frames of this present are counted in the same entry even if
    // currentProgress moves on.
    progressIndex = shared->currentProgress;
    total = shared->interpolationProgress[progressIndex].total;
    sampleCount = shared->renderTargetManager.multisampling.sampleCount;
  }
  const bool interpolated = shared != nullptr && imageRenderer_ != nullptr && imageRenderer_->interpolated();
  const uint32_t n = interpolated ? std::max(1u, total) : 1;
  for (uint32_t k = 0; k < n; k++) {
    uint32_t progress = 0;
    bool last = false;
    bool show = true;
    if (k == 0 && n == 1) {
      // A single frame stands for the whole console frame, so all of its progress is reported at
      // once.
      progress = total;
    } else if (k > 0 || sampleCount > 1) {
      // Without multisampling the first frame is the chosen picture and the interpolated targets
      // follow it; with multisampling the first frame comes from a target as well. For a total of
      // 3 that means the picture, then targets 0 and 1, or else targets 0, 1 and 2.
      const uint32_t index = sampleCount > 1 ? k : k - 1;
      RenderTarget* target = nullptr;
      {
        std::unique_lock<std::mutex> lock(shared->interpolationMutex);
        InterpolationProgress& p = shared->interpolationProgress[progressIndex];
        // Wakes when target `index` is rendered, when rendering ended just before it, or on stop.
        // If a total of 3 ends after one rendered target without multisampling, k = 1 shows target
        // 0, and k = 2 finds index 1 equal to rendered, sets presented to 3 and leaves the loop.
        shared->interpolationChanged.wait(lock, [&] {
          return !running_ || index < p.rendered || (index == p.rendered && p.done);
        });
        if (index < p.rendered) {
          progress = p.presented + 1;
        } else {
          // No more frames come for this console frame.
          progress = p.total;
          last = true;
          show = false;
        }
      }
      if (show) {
        std::lock_guard<std::mutex> lock(shared->frameResourcesMutex);
        if (index < shared->interpolatedTargets.size()) target = shared->interpolatedTargets[index].get();
        // A missing target is not shown, but its progress is still counted below, so the other
        // side does not wait for it.
        show = target != nullptr;
      }
      if (show) imageRenderer_->useTarget(target);
    }
    if (show) showOne(present, swapChainValid, targetRate, sourceRate);
    // The render-target lock of the chosen picture is held for the first
    // frame only.
    if (imageRenderer_ != nullptr) imageRenderer_->finish();
    // Progress is written only after showOne, so a target is not reported as presented while it is
    // still being drawn from. It stays 0 for a chosen picture that interpolated frames follow.
    if (progress != 0 && shared != nullptr) {
      {
        std::lock_guard<std::mutex> lock(shared->interpolationMutex);
        shared->interpolationProgress[progressIndex].presented = progress;
      }
      shared->interpolationChanged.notify_all();
    }
    // Published after the first frame, so waiters on the id need not sit through the interpolated
    // ones.
    if (k == 0) presentId_.publish(present.presentId);
    if (last || !running_) break;
  }
  if (!running_ && imageRenderer_ != nullptr) imageRenderer_->finish();
}

// Returns whether a frame was drawn, not whether the swap chain accepted it. A failed acquire or
// present clears swapChainValid, which makes threadLoop resize before the next present.
bool PresentQueue::showOne(const Present& present, bool& swapChainValid, uint32_t targetRate, uint32_t sourceRate) {
  facet::RenderSwapChain* swapChain = ext.swapChain;
  bool shown = false;
  uint32_t index = 0;
  if (ext.offlineCapture) {
    const uint32_t w = swapChain != nullptr ? swapChain->getWidth() : 0;
    const uint32_t h = swapChain != nullptr ? swapChain->getHeight() : 0;
    if (w != 0 && h != 0) {
      if (offlineTexture_ == nullptr || offlineWidth_ != w || offlineHeight_ != h) {
        // The framebuffer refers to the old texture, so it goes before that is replaced.
        offlineFramebuffer_.reset();
        facet::RenderTextureDesc desc;
        desc.dimension = facet::RenderTextureDimension::TEXTURE_2D;
        desc.width = w;
        desc.height = h;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = kSwapFormat;
        desc.flags = facet::RenderTextureFlag::RENDER_TARGET;
        offlineTexture_ = ext.device->createTexture(desc);
        const facet::RenderTexture* attachments[] = {offlineTexture_.get()};
        facet::RenderFramebufferDesc fbDesc;
        fbDesc.colorAttachments = attachments;
        fbDesc.colorAttachmentsCount = 1;
        offlineFramebuffer_ = ext.device->createFramebuffer(fbDesc);
        offlineWidth_ = w;
        offlineHeight_ = h;
      }
      showFrame(present, offlineTexture_.get(), offlineFramebuffer_.get(), w, h, false, 0);
      shown = true;
    }
  } else if (swapChainValid && swapChain != nullptr) {
    if (!swapChain->acquireTexture(acquireSemaphore_.get(), &index)) {
      swapChainValid = false;
    } else {
      const uint32_t count = swapChain->getTextureCount();
      if (swapFramebuffers_.size() != count) {
        swapFramebuffers_.clear();
        for (uint32_t i = 0; i < count; i++) {
          const facet::RenderTexture* attachments[] = {swapChain->getTexture(i)};
          facet::RenderFramebufferDesc fbDesc;
          fbDesc.colorAttachments = attachments;
          fbDesc.colorAttachmentsCount = 1;
          swapFramebuffers_.push_back(ext.device->createFramebuffer(fbDesc));
        }
      }
      while (releaseSemaphores_.size() <= index) releaseSemaphores_.push_back(ext.device->createCommandSemaphore());
      showFrame(present, swapChain->getTexture(index), swapFramebuffers_[index].get(), swapChain->getWidth(),
                swapChain->getHeight(), true, index);
      shown = true;
    }
  }
  if (!ext.offlineCapture && shown && swapChainValid) {
    // Paces frames only when more are shown than the game produces. A targetRate of 60 with a
    // sourceRate of 30 sleeps until 16,666,666 ns after the last present. The first present has no
    // earlier time to count from, and a targetRate of 0 would divide by zero.
    if (lastPresentTime_ != TimePoint{} && targetRate != 0 && sourceRate < targetRate) {
      Timer::preciseSleepUntil(lastPresentTime_ + std::chrono::nanoseconds(1000000000ull / targetRate));
    }
    if (ext.presentWaitEnabled) swapChain->wait();
    // Taken after both waits, so a late frame moves the following ones back instead of shortening
    // the next interval.
    lastPresentTime_ = Timer::current();
    // showFrame's submission signals this semaphore, so the texture is not presented before it is
    // drawn.
    facet::RenderCommandSemaphore* waits[] = {releaseSemaphores_[index].get()};
    swapChainValid = swapChain->present(index, waits, 1);
    if (swapChainValid) presentedFrameCount_++;
    presentTimer.logAndRestart();
  }
  return shown;
}

// Draws one frame, submits it and blocks until the GPU is done. With `acquired` false the texture
// is the offline one: no semaphores, no PRESENT layout, and a pending captureNextShown request is
// left untouched.
void PresentQueue::showFrame(const Present& present, facet::RenderTexture* texture,
                             facet::RenderFramebuffer* framebuffer, uint32_t width, uint32_t height, bool acquired,
                             uint32_t index) {
  // Offline frames are always read back; a shown one when the host asked.
  const bool capture = !acquired || captureNextShown.exchange(false);
  facet::RenderCommandList* list = ext.presentWorker->commandList.get();
  list->begin();
  transition(list, texture, facet::RenderTextureLayout::COLOR_WRITE, facet::RenderBarrierStage::GRAPHICS);
  list->setFramebuffer(framebuffer);
  // Whatever the picture does not cover stays black.
  list->clearColor(0, facet::RenderColor{0.0f, 0.0f, 0.0f, 1.0f}, nullptr, 0);
  if (imageRenderer_ != nullptr) {
    PresentImageRenderer::Target target{list, texture, framebuffer, width, height};
    imageRenderer_->draw(target, present);
  }
  // Held until the function returns, which includes the submission, the wait and the readback.
  std::lock_guard<std::mutex> inspector(inspectorMutex);
  if (capture) {
    transition(list, texture, facet::RenderTextureLayout::COPY_SOURCE, facet::RenderBarrierStage::COPY);
    recordReadback(list, texture, width, height);
  }
  // Comes after the copy, which leaves the texture in COPY_SOURCE.
  if (acquired) transition(list, texture, facet::RenderTextureLayout::PRESENT, facet::RenderBarrierStage::NONE);
  list->end();
  const facet::RenderCommandList* lists[] = {list};
  if (acquired) {
    facet::RenderCommandSemaphore* waits[] = {acquireSemaphore_.get()};
    facet::RenderCommandSemaphore* signals[] = {releaseSemaphores_[index].get()};
    ext.presentWorker->commandQueue->executeCommandLists(lists, 1, waits, 1, signals, 1,
                                                         ext.presentWorker->commandFence.get());
  } else {
    ext.presentWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0,
                                                         ext.presentWorker->commandFence.get());
  }
  // The worker's one command list and fence are used again for the next frame, and storeReadback
  // may only map the buffer once the copy has finished.
  ext.presentWorker->wait();
  if (capture) storeReadback(width, height);
}

// Records the copy only; the pixels are there after the submission has been waited for. The buffer
// is replaced only when too small, so it may be larger than the frame. A 640x480 frame needs
// 1,228,800 bytes.
void PresentQueue::recordReadback(facet::RenderCommandList* list, facet::RenderTexture* texture, uint32_t w,
                                  uint32_t h) {
  const uint64_t size = uint64_t(w) * h * 4;
  if (readbackBuffer_ == nullptr || readbackBufferSize_ < size) {
    facet::RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = facet::RenderHeapType::READBACK;
    readbackBuffer_ = ext.device->createBuffer(desc);
    readbackBufferSize_ = size;
  }
  facet::RenderTextureCopyLocation dst;
  dst.buffer = readbackBuffer_.get();
  dst.type = facet::RenderTextureCopyType::PLACED_FOOTPRINT;
  // The row length equals the width, so rows lie without padding and storeReadback can copy them
  // in one block.
  dst.placedFootprint = {kSwapFormat, w, h, 1, w, 0};
  facet::RenderTextureCopyLocation src;
  src.texture = texture;
  src.type = facet::RenderTextureCopyType::SUBRESOURCE;
  src.subresource = {0, 0};
  list->copyTextureRegion(dst, src, 0, 0, 0, nullptr);
}

void PresentQueue::storeReadback(uint32_t w, uint32_t h) {
  SharedQueueResources* shared = ext.sharedResources;
  if (shared == nullptr || readbackBuffer_ == nullptr || w == 0 || h == 0) return;
  const uint64_t size = uint64_t(w) * h * 4;
  void* mapped = readbackBuffer_->map(0, nullptr);
  // On failure the capture sequence stays as it is, so the previous capture is not taken for a new
  // one.
  if (mapped == nullptr) {
    std::fprintf(stderr, "[Tessel-offline] readback buffer map failed (%ux%u)\n", w, h);
    std::fflush(stderr);
    return;
  }
  // Sized for this frame, not for the buffer. The copy is made before captureMutex is taken, which
  // is then held only for a move.
  std::vector<uint8_t> pixels(size);
  std::memcpy(pixels.data(), mapped, size);
  readbackBuffer_->unmap(0, nullptr);
  {
    std::lock_guard<std::mutex> lock(shared->captureMutex);
    shared->capturePixels = std::move(pixels);
    // Pixels, sequence and size change under one lock, so a reader holding it sees values that
    // belong together.
    shared->captureSequence++;
    shared->captureWidth = w;
    shared->captureHeight = h;
  }
  shared->captureChanged.notify_all();
}

}  // namespace Tessel
