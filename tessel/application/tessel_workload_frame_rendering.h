// What the workload thread does with one frame of a workload: bring the
// render target of every framebuffer pair that drew up to the pair's size,
// record the draw-data copies, the vertex pass and the pairs' raster scenes
// through the framebuffer renderer on the workload worker, run it and wait.
// The targets live in the shared render-target manager, where the present
// thread finds them.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "tessel_frame_processor.h"
#include "tessel_framebuffer_copies.h"
#include "tessel_framebuffer_ram_writes.h"
#include "tessel_framebuffer_renderer.h"
#include "tessel_rsp_processor.h"
#include "tessel_vertex_processor.h"
#include "tessel_workload_queue.h"

namespace Tessel {

class WorkloadFrameRendering : public WorkloadFrameRenderer {
 public:
  // The queue's set-up record gives the worker, the shared resources and
  // the shader library; `pipelines` the raster pipelines (may be empty:
  // fills and clears still draw).
  WorkloadFrameRendering(WorkloadQueue* queue, const RasterPipelines* pipelines, TextureCache* textureCache);

  // The scale a pair renders at: the configuration's, halved (to at least
  // 1) for a pair drawn to more rows than one and a half frames at a
  // vertical scale of 2 or more, with its downsample multiplier halved too;
  // then widened so the scaled width is even.
  static float2 pairResolutionScale(uint32_t nativeWidth, uint32_t nativeHeight, uint32_t fbHeight,
                                    const WorkloadConfiguration& configuration, uint32_t& downsampleMultiplier);
  ~WorkloadFrameRendering() override;

  void renderFrame(const Frame& frame) override;
  // Where the RAM-write operations of the workloads find their changes (may
  // stay unset: the workloads then carry none).
  void setRAMWrites(std::shared_ptr<FramebufferRAMWrites> ramWrites) { ramWrites_ = std::move(ramWrites); }
  void destroyRenderFramebuffers() override { renderFramebufferManager.destroyAll(); }
  void updateMultisampling() override;

  FramebufferRenderer framebufferRenderer;
  RSPProcessor rspProcessor;
  VertexProcessor vertexProcessor;
  RenderFramebufferManager renderFramebufferManager;
  // The interpolation passes, run before a frame's draws are recorded.
  ProjectionProcessor projectionProcessor;
  TransformProcessor transformProcessor;
  TileProcessor tileProcessor;
  LookAtProcessor lookAtProcessor;
  // Frames that went to an interpolation target.
  uint64_t interpolatedFramesRendered = 0;
  // Frames rendered so far (each pair that drew counts once per frame).
  uint64_t framesRendered = 0;
  uint64_t pairsRecorded = 0;
  uint64_t segmentsRecorded = 0;

  // QAVO_WSEG_CAP: at most this many framebuffer pairs per command list (a
  // decimal number; unset, 0 or not a number: no cap). QAVO_PAIR_TRACE, set
  // to anything: a line per workload and per pair. Each read once.
  static uint32_t segmentCap();
  static bool pairTrace();

  // The pairs of `w` drawn under the debugger's view: up to its last pair
  // (all when it names none), never more than the workload has.
  static uint32_t debuggerPairCount(const Workload& w, const DebuggerRenderer& debugger);
  // The game calls of `w` drawn under the debugger's view, counted over all
  // its pairs from the first.
  static uint32_t debuggerGameCallLimit(const Workload& w, const DebuggerRenderer& debugger);

 private:
  // What a framebuffer pair draws into this frame: its colour and depth
  // framebuffers in the shared manager (either may be missing: a pair that
  // filled the next pair's depth image draws into that depth image alone),
  // their render targets and the scale and sizes it renders at. Looked up
  // anew wherever it is used, since the pair's discards erase framebuffers.
  struct PairTargets {
    bool drawn = false;
    Framebuffer* color = nullptr;
    Framebuffer* depth = nullptr;
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    RenderFramebufferKey framebufferKey;
    uint32_t nativeWidth = 0, nativeHeight = 0;
    uint32_t scaledWidth = 0, scaledHeight = 0;
    uint32_t targetWidth = 0, targetHeight = 0;
    float2 resolutionScale = {1.0f, 1.0f};
    uint32_t misalignment = 0;
  };
  PairTargets setupFramebufferPair(const Workload& workload, uint32_t pairIndex, const Frame& frame);
  // Grows a drawn pair's targets to its size before anything is recorded.
  void prepareTargets(const PairTargets& targets);
  // Brings a target up to date with its framebuffer before the pair draws:
  // cleared after a change of format, copied from the target of the other
  // kind when that was written last, and the rows not yet read taken from
  // the workload's RAM snapshots. True when rows came from a snapshot.
  bool initializeTarget(Workload& workload, uint32_t pairIndex, Framebuffer& fb, RenderTarget* target,
                        bool formatChanged, Framebuffer::Type type, uint8_t fmt);
  FramebufferCopies& copiesOf(const Framebuffer& fb) { return copies_[fb.addressStart]; }
  void recordExtraUploads(Workload& workload);
  // Brings a drawn pair's targets up to date, records its draws and notes
  // what it wrote.
  void recordPair(Workload& workload, const Frame& frame, uint32_t pairIndex, uint32_t& framebufferNumber);
  // Records, runs and waits for one workload's pairs; `uploaders` are the
  // frame's, waited for and recorded with its first segment.
  void renderWorkload(Workload& workload, const Frame& frame, std::vector<BufferUploader*> uploaders);

  WorkloadQueue* queue_;
  const RasterPipelines* pipelines_;
  std::shared_ptr<FramebufferRAMWrites> ramWrites_;
  TextureCache* textureCache_;
  std::unique_ptr<RenderTarget> dummyDepthTarget_;
  std::unique_ptr<BufferUploader> tileUploader_;
  // The cameras and world transforms as the game left them, for frames
  // whose interpolation passes do not run.
  std::unique_ptr<BufferUploader> transformUploader_;
  std::set<RenderTarget*> resizedTargets_;
  // Targets made anew this frame and not cleared yet.
  std::set<RenderTarget*> freshTargets_;
  std::vector<std::pair<RenderTarget*, RenderTarget*>> colorDepthPairs_;
  // RAM contents the framebuffer operations of a workload upload.
  FramebufferChangePool fbChangePool_;
  // The native copies of the shared manager's framebuffers, by address.
  std::map<uint32_t, FramebufferCopies> copies_;
};

}  // namespace Tessel
