// Render-to-RAM: for frames whose pixels the game reads back, full sync
// renders the frame's framebuffer pairs on the calling thread, in segments,
// copies the rendered targets into native framebuffer copies and writes the
// displayed ones back into RDRAM before the game continues. Each segment sets
// up all of its pairs' framebuffer operations (RAM writes, tile copies,
// reinterpretations) first, then records each pair's start operations before
// the pair draws and its end operations after it.
//
// Which framebuffers count as displayed: QAVO_FBWRITE_MODE unset (or any
// other first character) the live VI's framebuffer; "a" all; "n" none; "h"
// the live VI's or one of the VI history's. QAVO_TESSEL_ALWAYS_SYNC_RTR
// ("1") renders every render-to-RAM frame synchronously. QAVO_FBSEG_CAP
// (decimal, unset 32, 0 no cap; unset with more than 2048 pairs: 1) is the
// number of pairs after which a segment is forced. Each is read once.
//
// Everything runs on the display-list thread under the state mutex; the GPU
// work is waited for before the write-back, so RDRAM is complete on return.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "tessel_framebuffer_copies.h"
#include "tessel_framebuffer_operations.h"
#include "tessel_framebuffer_ram_writes.h"
#include "tessel_framebuffer_renderer.h"
#include "tessel_state.h"

namespace Tessel {

class RenderToRAM {
 public:
  enum class WriteMode { VI, All, None, VIOrHistory };

  // The neighbours the path works with; none is owned.
  struct Context {
    RenderWorker* worker = nullptr;  // the framebuffer graphics worker
    const ShaderLibrary* shaderLibrary = nullptr;
    RenderTargetManager* targetManager = nullptr;
    RenderFramebufferManager* framebufferManager = nullptr;
    TextureCache* textureCache = nullptr;  // may be absent
    // The GPU half of the state's framebuffer manager: carries out the pairs'
    // RAM writes, tile copies and reinterpretations. Required.
    FramebufferOperations* framebufferOperations = nullptr;
    const RasterPipelines* pipelines = nullptr;
    // Returns once the raster pipelines exist (the ubershader builds them in
    // the background); may be empty.
    std::function<void()> waitForPipelines;
    // The workload records the state fills (the queue's slots), for the
    // changes the RDRAM check uploads into framebuffers this path wrote
    // back; with none, those framebuffers are discarded and read in anew.
    const Workload* workloads = nullptr;
    size_t workloadCount = 0;
  };

  explicit RenderToRAM(const Context& context);
  ~RenderToRAM();
  RenderToRAM(const RenderToRAM&) = delete;
  RenderToRAM& operator=(const RenderToRAM&) = delete;

  static WriteMode writeMode();
  // The number of pairs after which a segment is forced.
  static uint32_t segmentCap(uint32_t pairCount);

  // The VI test: whether an image at `address` of `width` pixels is the one
  // the live VI registers (read from the RDRAM mapping) show.
  static bool isLiveVIFramebuffer(const RDRAMView& rdram, uint32_t address, uint32_t width);
  // The segments [start, end) of a frame's pairs: a segment ends before a
  // pair that needs synchronisation, and after `cap` pairs (0: no cap), which
  // marks the next pair as needing it. Without copies on the GPU every pair
  // after the first needs it. The first segment may be empty.
  static std::vector<std::pair<uint32_t, uint32_t>> planSegments(Workload& workload, uint32_t cap, bool copyWithGPU);
  // Whether the mode lets the image count as displayed.
  bool displayed(const State& state, uint32_t address, uint32_t width) const;
  // Whether this render-to-RAM frame must be rendered synchronously.
  bool chooseSynchronous(const State& state, const Workload& workload) const;

  // Renders the workload's pairs and writes the displayed framebuffers back.
  // `firstUploaders` carry the draw data (already submitted) and are
  // recorded with the first segment only.
  void renderSynchronous(State& state, Workload& workload, const std::vector<BufferUploader*>& firstUploaders);

  // Segments processed by the last renderSynchronous (for the tests).
  std::vector<std::pair<uint32_t, uint32_t>> lastSegments;
  // The pool the frame's framebuffer changes come from: the RAM reads of
  // the targets' missing rows and the changes RAM-write operations name.
  // Each segment marks every change free again; a change keeps its id and
  // contents until the pool hands it out anew.
  FramebufferChangePool& changePool() { return changePool_; }
  // The GPU side of the RDRAM check for the framebuffers this path wrote
  // back (null without the workload records). Shared with the workload
  // thread, which may still draw a frame's changes after this path is gone;
  // its uploads (which read this path's native copies) end before that.
  const std::shared_ptr<FramebufferRAMWrites>& ramWrites() { return ramWrites_; }
  // The native copy of a framebuffer of the state's manager.
  FramebufferCopies& nativeCopies(const Framebuffer& fb) { return copiesOf(fb); }
  // Write-backs made and refused so far.
  uint64_t writeBacks = 0, refusedWriteBacks = 0;

  FramebufferRenderer framebufferRenderer;
  RSPProcessor rspProcessor;

 private:
  struct PairTargets {
    Framebuffer* color = nullptr;
    Framebuffer* depth = nullptr;
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    uint32_t colorWidth = 0, rowStart = 0, rowEnd = 0;
    uint32_t depthWidth = 0, depthRowStart = 0, depthRowEnd = 0;
  };

  PairTargets pairTargets(State& state, const FramebufferPair& pair, bool resize);
  void processSegment(State& state, Workload& workload, uint32_t start, uint32_t end, bool first,
                      const std::vector<BufferUploader*>& firstUploaders);
  void initializeTarget(State& state, Workload& workload, uint32_t pairIndex, Framebuffer& fb, RenderTarget* target,
                        bool formatChanged, Framebuffer::Type type, uint8_t fmt);
  void writeBack(State& state, const FramebufferPair& pair, const PairTargets& t, uint8_t copiedMask);
  void buildGPUTiles(Workload& workload, uint32_t start, uint32_t end, bool first,
                     std::vector<BufferUploader*>& uploaders);
  void recordOperations(Workload& workload, uint32_t pairIndex, const std::vector<FramebufferOperation>& operations);
  FramebufferCopies& copiesOf(const Framebuffer& fb) { return copies_[fb.addressStart]; }

  Context context_;
  std::unique_ptr<RenderTarget> privateDepthTarget_;
  std::unique_ptr<BufferUploader> tileUploader_;
  std::unique_ptr<BufferUploader> transformUploader_;
  FramebufferChangePool changePool_;
  std::map<uint32_t, FramebufferCopies> copies_;  // the GPU side of the tracked framebuffers
  std::shared_ptr<FramebufferRAMWrites> ramWrites_;
  std::set<RenderTarget*> resizedTargets_;
  std::vector<std::pair<RenderTarget*, RenderTarget*>> colorDepthPairs_;
  std::vector<uint8_t> pairCopiedMask_;
  std::vector<uint8_t> gpuTileScratch_;
  uint64_t gpuTilesBuilt_ = 0;
  uint32_t copyCounter_ = 0;
  uint64_t writeBackSequence_ = 0;
};

}  // namespace Tessel
