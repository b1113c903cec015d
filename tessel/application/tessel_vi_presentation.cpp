#include "tessel_vi_presentation.h"

#include <algorithm>

namespace Tessel {

VIPresentation::VIPresentation(PresentQueue* queue) : queue_(queue) {}

VIPresentation::~VIPresentation() = default;

void VIPresentation::prepare(RenderWorker* worker, const Present& present) {
  worker_ = worker;
  source_ = nullptr;
  lastSource = Source::None;
  SharedQueueResources* shared = queue_->ext.sharedResources;
  if (shared == nullptr) return;
  const VI& vi = present.vi;
  const uint2 size = vi.fbSize();
  if (!vi.visible() || size.x == 0 || size.y == 0) return;
  const uint32_t address = vi.fbAddress();
  const uint32_t siz = vi.fbSiz();
  targetLock_ = std::unique_lock<std::mutex>(shared->renderTargetMutex);
  RenderTargetManager& targets = shared->renderTargetManager;

  if (!queue_->skipFramebufferLookup.load()) {
    Framebuffer* fb = shared->framebufferManager.find(address);
    if (fb != nullptr && fb->width == size.x && fb->siz == siz && !fb->isLastWriteDifferent(Framebuffer::Type::Color)) {
      RenderTarget* target = targets.get(RenderTargetKey(address, size.x, siz, Framebuffer::Type::Color));
      if (!target->isEmpty()) {
        source_ = target;
        lastSource = Source::Rendered;
        return;
      }
    }
  }

  // The RAM image: uploaded when its target is new or of another size; a
  // target that already has the image keeps it.
  if (siz < 2) return;
  RenderTarget* target = targets.get(RenderTargetKey(address, size.x, siz, Framebuffer::Type::Color));
  const bool fresh = target->isEmpty() || target->width != size.x || target->height != size.y ||
                     scratchFramebuffer_.addressStart != address;
  if (fresh || !present.screenBytes.empty()) {
    scratchFramebuffer_.addressStart = address;
    scratchFramebuffer_.siz = uint8_t(siz);
    scratchFramebuffer_.width = size.x;
    scratchFramebuffer_.height = size.y;
    scratchFramebuffer_.addressEnd = address + scratchFramebuffer_.imageRowBytes(size.x) * size.y;
    if (target->isEmpty() || target->width != size.x || target->height < size.y) {
      target->releaseTextures();
      target->width = target->height = 0;
      target->resize(worker, size.x, size.y);
    }
    target->resolutionScale = {1.0f, 1.0f};
    target->downsampleMultiplier = 1;
    scratchCopies_.nativeTarget.resetBufferHistory();
    {
      RenderWorkerExecution execution(worker);
      target->clearColorTarget(worker);
      FramebufferChange* change = scratchCopies_.readChangeFromBytes(
          worker, scratchFramebuffer_, scratchChangePool_, FramebufferChange::Type::Color, 0,
          present.screenBytes.data(), present.screenBytes.size(), 0, size.y, queue_->ext.shaderLibrary);
      if (change != nullptr) target->copyFromChanges(worker, change, size.x, size.y, 0, queue_->ext.shaderLibrary);
    }
    scratchChangePool_.reset();
  }
  source_ = target;
  lastSource = Source::RawRAM;
}

void VIPresentation::draw(const Target& target, const Present& present) {
  if (source_ == nullptr || source_->isEmpty()) return;
  RenderTarget* source = source_;
  if (source->usesResolve()) source->resolveTarget(worker_, queue_->ext.shaderLibrary);
  facet::RenderTexture* texture = source->getResolvedTexture();
  if (texture == nullptr) return;
  facet::RenderTextureBarrier read{texture, facet::RenderTextureLayout::SHADER_READ};
  facet::RenderTextureBarrier write{target.texture, facet::RenderTextureLayout::COLOR_WRITE};
  facet::RenderTextureBarrier both[] = {read, write};
  target.commandList->barriers(facet::RenderBarrierStage::GRAPHICS, nullptr, 0, both, 2);
  target.commandList->setFramebuffer(target.framebuffer);
  UserConfiguration::Filtering filtering = UserConfiguration::Filtering::Nearest;
  if (SharedQueueResources* shared = queue_->ext.sharedResources) {
    std::lock_guard<std::mutex> lock(shared->configMutex);
    filtering = shared->userConfig.filtering;
  }
  VIRenderer::RenderParams p;
  p.device = queue_->ext.device;
  p.commandList = target.commandList;
  p.texture = texture;
  p.swapChain = nullptr;
  p.outputWidth = target.width;
  p.outputHeight = target.height;
  p.shaderLibrary = queue_->ext.shaderLibrary;
  p.resolutionScale = source->resolutionScale;
  p.downsampleMultiplier = std::max(1u, source->downsampleMultiplier);
  p.textureWidth = source->width;
  p.textureHeight = source->height;
  p.filtering = filtering;
  p.vi = &present.vi;
  p.useVIDimensions = true;
  p.framebuffer = target.framebuffer;
  viRenderer.render(p);
}

void VIPresentation::finish() {
  source_ = nullptr;
  if (targetLock_.owns_lock()) targetLock_.unlock();
}

}  // namespace Tessel
