// Carries screen updates from the renderer state to the swap chain. Each
// retrace the game produces becomes one Present in a ring of four, written
// on the display-list thread; the "Tessel Present" thread takes them in
// order, drops those a newer one has overtaken, waits for the workload each
// one needs, draws the image into a swap-chain texture and presents it. It
// also resizes the swap chain, measures the display's refresh rate and, in
// offline capture mode, reads presented images back for the host.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "facet.h"
#include "tessel_frame_ring.h"
#include "tessel_framebuffer_changes.h"
#include "tessel_framebuffer_operation.h"
#include "tessel_profiling_timer.h"
#include "tessel_render_worker.h"
#include "tessel_shader_library.h"
#include "tessel_shared_queue_resources.h"
#include "tessel_timer.h"
#include "tessel_vi.h"

namespace Tessel {

class ApplicationWindow;
class RenderTarget;
class WorkloadQueue;

struct Present {
  VI vi;
  std::vector<uint8_t> screenBytes;
  std::vector<FramebufferOperation> fbOperations;
  uint32_t selectedAddress = 0;
  bool hasSelectedAddress = false;
  bool repeat = false;
  bool capture = false;
  uint64_t presentId = 0;
  uint64_t workloadId = 0;
};

// Draws a present's image into the bound swap-chain framebuffer after it was
// cleared to black. The VI pass provides it; without one presents stay black.
class PresentImageRenderer {
 public:
  struct Target {
    facet::RenderCommandList* commandList = nullptr;
    facet::RenderTexture* texture = nullptr;  // in the colour-write layout
    facet::RenderFramebuffer* framebuffer = nullptr;
    uint32_t width = 0, height = 0;
  };
  virtual ~PresentImageRenderer() = default;
  // Runs before the present's command list is recorded (on the present
  // worker, which is idle): chooses the source and uploads what it needs.
  virtual void prepare(RenderWorker* worker, const Present& present) = 0;
  virtual void draw(const Target& target, const Present& present) = 0;
  // The frame's GPU work is done: what prepare held may go.
  virtual void finish() {}
  // The picture prepare chose is one the workload thread interpolates: the
  // present shows it, then the interpolated frames rendered after it.
  virtual bool interpolated() const { return false; }
  // The next draw shows this interpolation target instead.
  virtual void useTarget(RenderTarget* target) { (void)target; }
};

class PresentQueue {
 public:
  struct External {
    ApplicationWindow* window = nullptr;
    facet::RenderDevice* device = nullptr;
    facet::RenderSwapChain* swapChain = nullptr;
    RenderWorker* presentWorker = nullptr;
    WorkloadQueue* workloadQueue = nullptr;
    SharedQueueResources* sharedResources = nullptr;
    ShaderLibrary* shaderLibrary = nullptr;
    uint32_t graphicsAPI = 1;
    bool presentWaitEnabled = false;
    bool offlineCapture = false;
  };

  PresentQueue() = default;
  // Stops the ring and every wait, joins the thread.
  ~PresentQueue();
  PresentQueue(const PresentQueue&) = delete;
  PresentQueue& operator=(const PresentQueue&) = delete;

  // Copies the record and starts the thread.
  void setup(const External& ext);
  void setImageRenderer(PresentImageRenderer* renderer) { imageRenderer_ = renderer; }

  // Producer side (the state's screen update).
  Present& writePresent() { return presents[ring_.writeCursor()]; }
  uint32_t writeCursor() const { return ring_.writeCursor(); }
  uint32_t previousWriteCursor() const { return ring_.previousWriteCursor(); }
  // Publishes the present at the write cursor; blocks while three wait.
  bool advanceToNextPresent() { return ring_.advance(); }
  void repeatLastPresent() { ring_.repeatLast(); }
  void waitForIdle();
  // Ends the queue's threads (joined) and releases every waiter; later
  // calls do nothing. The destructor calls it.
  void stop();
  // Returns when the present with that id was handled, or the queue stops.
  void waitForPresentId(uint64_t id) { presentId_.waitFor(id); }
  uint64_t lastPresentId() { return presentId_.get(); }
  uint64_t presentedFrameCount() const { return presentedFrameCount_.load(); }

  std::array<Present, FrameRing::kSlots> presents;
  std::atomic<bool> skipFramebufferLookup{false};
  // The next frame shown in the window is also read back into the shared
  // capture record (screenshots outside offline capture).
  std::atomic<bool> captureNextShown{false};
  std::mutex inspectorMutex;
  std::mutex changePoolMutex;
  // The changes the presents' framebuffer operations refer to; a present
  // releases those of its operations once it was handled.
  FramebufferChangePool presentChangePool;
  ProfilingTimer presentTimer{120};
  VIHistory viHistory;
  // The same last three distinct VIs shown, newest first, for the picture's
  // fallbacks.
  std::array<VIHistory::Entry, 3> recentVIs{};
  External ext;

 private:
  void threadLoop();
  void threadPresent(Present& present, bool& swapChainValid);
  // Runs a present's framebuffer operations on the shared framebuffers.
  void performOperations(const Present& present);
  // Draws the chosen picture into a swap-chain texture (the offline texture
  // in offline capture) and presents it, paced to the target rate. True
  // when a frame was shown.
  bool showOne(const Present& present, bool& swapChainValid, uint32_t targetRate, uint32_t sourceRate);
  void showFrame(const Present& present, facet::RenderTexture* texture, facet::RenderFramebuffer* framebuffer,
                 uint32_t width, uint32_t height, bool acquired, uint32_t index);
  // Records the copy of a texture into the read-back buffer; after the list
  // ran, storeReadback publishes it as the newest capture.
  void recordReadback(facet::RenderCommandList* list, facet::RenderTexture* texture, uint32_t width, uint32_t height);
  void storeReadback(uint32_t width, uint32_t height);
  void skipInterpolation();
  void pushHistory(const Present& present);
  void resizeSwapChain(bool& swapChainValid);
  void measureRefreshRate(uint32_t& lastSwapChainRate, bool swapChainRates);
  void destroySwapFramebuffers() { swapFramebuffers_.clear(); }

  FrameRing ring_{0};
  IdCounter presentId_;
  std::mutex busyMutex_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::atomic<uint64_t> presentedFrameCount_{0};
  TimePoint lastPresentTime_{};
  bool resizeFailureReported_ = false;
  PresentImageRenderer* imageRenderer_ = nullptr;
  std::vector<std::unique_ptr<facet::RenderFramebuffer>> swapFramebuffers_;
  std::unique_ptr<facet::RenderCommandSemaphore> acquireSemaphore_;
  std::vector<std::unique_ptr<facet::RenderCommandSemaphore>> releaseSemaphores_;
  // Offline capture draws into a texture of its own instead of a swap-chain
  // texture, which may only be used between an acquisition and a present.
  std::unique_ptr<facet::RenderTexture> offlineTexture_;
  std::unique_ptr<facet::RenderFramebuffer> offlineFramebuffer_;
  uint32_t offlineWidth_ = 0, offlineHeight_ = 0;
  std::unique_ptr<facet::RenderBuffer> readbackBuffer_;
  uint64_t readbackBufferSize_ = 0;
};

}  // namespace Tessel
