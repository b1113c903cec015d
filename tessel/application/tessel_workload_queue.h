// Carries sealed frames (workloads) from the renderer state on the
// display-list thread to the "Tessel Workload" thread, which renders them.
// A ring of four workloads: the state fills the slot at the write cursor and
// hands it on at full sync; up to three are in flight. The thread publishes
// the id of the last workload it rendered, paces interpolated frames against
// the present thread and takes up new configurations. A second thread,
// "Tessel Idle", keeps the GPU busy with a tiny dispatch when the
// configuration asks for it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "facet.h"
#include "tessel_buffer_uploader.h"
#include "tessel_frame_ring.h"
#include "tessel_game_frame.h"
#include "tessel_profiling_timer.h"
#include "tessel_render_target_manager.h"
#include "tessel_render_worker.h"
#include "tessel_shader_library.h"
#include "tessel_shared_queue_resources.h"
#include "tessel_workload.h"
#include "tessel_workload_pacing.h"
#include "tessel_workload_sink.h"

namespace Tessel {

class PresentQueue;

// Renders one frame of a workload on the workload thread. The framebuffer
// renderer provides it; without one a workload is only paced and released.
class WorkloadFrameRenderer {
 public:
  struct Frame {
    Workload* workload = nullptr;
    const WorkloadConfiguration* configuration = nullptr;
    float curWeight = 1.0f;
    float prevWeight = 0.0f;
    float deltaTime = 0.0f;
    // The game frame being shown and the one before it; their workloads
    // are the queue's. Absent when the queue renders without game frames.
    GameFrame* curFrame = nullptr;
    const GameFrame* prevFrame = nullptr;
    // The framebuffer chosen for interpolation (its colour target's key and
    // pair index, -1 when none), the interpolation target this frame goes
    // to (null: the normal targets) and its 1-based position among the
    // shared interpolation targets (0: none).
    RenderTargetKey targetKey;
    int targetPairIndex = -1;
    RenderTarget* target = nullptr;
    uint32_t targetOrdinal = 0;
    // The matching uploaded vertex deltas through the matching uploader;
    // tiles and look-ats moved between the two game frames.
    bool uploadMatched = false;
    bool interpolateTiles = false;
    bool interpolateLookAts = false;
    // The debugger's view of the workload being paced: how many pairs and
    // game calls are drawn. The camera is handed on as well; the frame
    // itself does not read it (the game frames tell whether it is on).
    DebuggerRenderer debuggerRenderer;
    const DebuggerCamera* debuggerCamera = nullptr;
  };
  virtual ~WorkloadFrameRenderer() = default;
  virtual void renderFrame(const Frame& frame) = 0;
  // The shared render targets are about to be destroyed: nothing built on
  // them may outlive them.
  virtual void destroyRenderFramebuffers() {}
  // The render targets' multisampling changed (both threads are idle).
  virtual void updateMultisampling() {}
};

class WorkloadQueue : public WorkloadSink {
 public:
  struct External {
    facet::RenderDevice* device = nullptr;
    RenderWorker* workerGraphics = nullptr;
    BufferUploader* extraUploader = nullptr;
    BufferUploader* matchingUploader = nullptr;
    BufferUploader* tileUploader = nullptr;
    PresentQueue* presentQueue = nullptr;
    SharedQueueResources* sharedResources = nullptr;
    ShaderLibrary* shaderLibrary = nullptr;
    UserConfiguration::GraphicsAPI graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
  };

  WorkloadQueue();
  // Stops the ring and every wait, joins both threads.
  ~WorkloadQueue() override;
  WorkloadQueue(const WorkloadQueue&) = delete;
  WorkloadQueue& operator=(const WorkloadQueue&) = delete;

  // Copies the record and starts the two threads.
  void setup(const External& ext);
  // The frame renderer the thread calls (not owned); before setup.
  void setFrameRenderer(WorkloadFrameRenderer* renderer) { frameRenderer_ = renderer; }

  // State side.
  Workload& currentWorkload() override { return workloads[ring_.writeCursor()]; }
  uint32_t writeCursor() const { return ring_.writeCursor(); }
  uint32_t previousWriteCursor() const { return ring_.previousWriteCursor(); }
  // Hands the workload at the write cursor to the thread; blocks while three
  // are in flight. False when the queue is stopping.
  bool advanceToNextWorkload() { return ring_.advance(); }
  void repeatLastWorkload() { ring_.repeatLast(); }
  // Returns when the thread is between two workloads.
  void waitForIdle();
  // Ends the queue's threads (joined) and releases every waiter; later
  // calls do nothing. The destructor calls it.
  void stop();
  // Returns when the workload with that id was rendered, or the queue stops.
  void waitForWorkloadId(uint64_t id) { workloadId_.waitFor(id); }
  uint64_t lastWorkloadId() { return workloadId_.get(); }
  void updateMultisampling();

  std::array<Workload, FrameRing::kSlots> workloads;
  std::atomic<bool> debugFlag{false};
  std::atomic<bool> ubershadersOnly{false};
  std::atomic<bool> ubershadersVisible{false};
  // Held while the workload worker's command list is recorded and executed.
  std::mutex workerMutex;
  ProfilingTimer renderFrameTimer{120}, gpuTimer{120}, matchTimer{120}, workloadTimer{120};
  // The current and the previous game frame, by index into gameFrames.
  GameFrame gameFrames[2];
  uint32_t prevGameFrame = 1, curGameFrame = 0;
  // Idle dispatches run so far (the idle thread's own count).
  std::atomic<uint64_t> idleDispatches{0};
  // Two timestamps around one recorded segment: its GPU time. Created by
  // setup when a device is given.
  std::unique_ptr<facet::RenderQueryPool> queryPool;

  External ext;

 private:
  void renderThreadLoop();
  void idleThreadLoop();
  void threadRenderWorkload(uint32_t slot, WorkloadConfiguration& configuration, PacingState& pacing);
  void threadConfigurationUpdate(const Workload& workload, WorkloadConfiguration& configuration);
  void threadConfigurationValidate();
  // Lists the addresses of the framebuffers the workload may present early
  // and picks the one the present thread marked for interpolation.
  bool chooseInterpolationTarget(const Workload& workload, RenderTargetKey& key, int& pairIndex);

  FrameRing ring_{3};
  IdCounter workloadId_;
  uint64_t lastPresentId_ = 0;
  std::mutex busyMutex_;
  std::atomic<bool> running_{false};
  bool idleActive_ = false;
  std::mutex idleMutex_;
  std::condition_variable idleChanged_;
  std::thread renderThread_, idleThread_;
  WorkloadFrameRenderer* frameRenderer_ = nullptr;
};

}  // namespace Tessel
