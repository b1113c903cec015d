// The picture a present shows: the render target of the framebuffer the VI
// points at when the workload thread rendered it with the VI's width and
// pixel size, else the framebuffer's bytes as the game's CPU left them in
// RDRAM (uploaded into a scratch target), drawn by the VI pass.
#pragma once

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

  // Which source the last present used.
  enum class Source { None, Rendered, RawRAM };
  Source lastSource = Source::None;
  VIRenderer viRenderer;

 private:
  PresentQueue* queue_;
  std::unique_lock<std::mutex> targetLock_;
  RenderTarget* source_ = nullptr;
  Framebuffer scratchFramebuffer_;
  FramebufferCopies scratchCopies_;
  FramebufferChangePool scratchChangePool_;
  RenderWorker* worker_ = nullptr;
};

}  // namespace Tessel
