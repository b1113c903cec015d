// The picture a present shows: the render target of the framebuffer the VI
// points at when the workload thread rendered it with the VI's width and
// pixel size, else the framebuffer's bytes as the game's CPU left them in
// RDRAM (uploaded into a scratch target), drawn by the VI pass.
#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "tessel_framebuffer_changes.h"
#include "tessel_framebuffer_copies.h"
#include "tessel_present_queue.h"
#include "tessel_vi_renderer.h"

namespace Tessel {

class VIPresentation : public PresentImageRenderer {
 public:
  explicit VIPresentation(PresentQueue* queue);
  ~VIPresentation() override;

  void prepare(RenderWorker* worker, const Present& present) override;
  void draw(const Target& target, const Present& present) override;
  void finish() override;
  bool interpolated() const override { return interpolated_; }
  void useTarget(RenderTarget* target) override { source_ = target; }

  // Which source the last present used.
  enum class Source { None, Rendered, HistoryFallback, RawRAM, StaleRAM };

  // Whether the RAM at `address` is stale for an image of that width and
  // pixel size: it lies inside a framebuffer the renderer drew with another
  // width or pixel size, inside such a retired framebuffer, or inside the
  // image of a recent VI of another address and width. The game's CPU did
  // not write such bytes as this picture, so they are not shown.
  static bool staleRAM(const FramebufferManager& framebuffers, const std::array<VIHistory::Entry, 3>& recentVIs,
                       uint32_t address, uint32_t width, uint32_t siz);
  // QAVO_FBLC_KEEP_STALE_RAM, set to anything: shows such RAM anyway.
  // QAVO_FBPRESENT_TRACE, set to anything: "[fbpresent]" lines per present
  // of a visible VI, naming the picture's source. Each read once.
  static bool keepStaleRAM();
  static bool presentTrace();
  Source lastSource = Source::None;
  VIRenderer viRenderer;

 private:
  void choose(RenderWorker* worker, const Present& present);
  // Among the framebuffers the newest workload may present early, marks
  // the one this present shows, so that the workload thread interpolates
  // it from now on; returns it (else `rendered`). Sets interpolated_ when
  // the returned one carries the mark.
  Framebuffer* markInterpolated(const Present& present, Framebuffer* rendered);

  PresentQueue* queue_;
  uint64_t traceSequence_ = 0;
  uint32_t fallbackAddress_ = 0;
  std::unique_lock<std::mutex> targetLock_;
  RenderTarget* source_ = nullptr;
  bool interpolated_ = false;
  Framebuffer scratchFramebuffer_;
  FramebufferCopies scratchCopies_;
  FramebufferChangePool scratchChangePool_;
  RenderWorker* worker_ = nullptr;
};

}  // namespace Tessel
