/*
 * Decides which picture a present shows and draws it. prepare() tries the framebuffer at the VI's
 * address (or the selected one), then one that a recent VI showed, then an upload of the present's
 * RAM bytes; draw() resolves or downsamples the chosen target and hands it to the VI pass, and
 * finish() lets go of it. The render target mutex may stay locked from prepare() until finish(),
 * so the calls have to come in that order for each present.
 */
#include "tessel_vi_presentation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace Tessel {

VIPresentation::VIPresentation(PresentQueue* queue) : queue_(queue) {}

bool VIPresentation::presentTrace() {
  static const bool on = std::getenv("QAVO_FBPRESENT_TRACE") != nullptr;
  return on;
}

bool VIPresentation::keepStaleRAM() {
  static const bool keep = std::getenv("QAVO_FBLC_KEEP_STALE_RAM") != nullptr;
  return keep;
}

bool VIPresentation::staleRAM(const FramebufferManager& framebuffers, const std::array<VIHistory::Entry, 3>& recentVIs,
                              uint32_t address, uint32_t width, uint32_t siz) {
  // A framebuffer of the same width and pixel size is passed over even when the address lies
  // inside it, because its rows are laid out like the picture asked for. One without a last write
  // has nothing that could make the RAM stale.
  for (const auto& [start, fb] : framebuffers.framebuffers()) {
    if (fb.lastWriteType == Framebuffer::Type::None || (fb.siz == siz && fb.width == width)) continue;
    const uint64_t end = uint64_t(fb.addressStart) + uint64_t(fb.imageRowBytes(fb.width)) * std::max(fb.height, fb.maxHeight);
    if (address >= fb.addressStart && address < end) return true;
  }
  for (const FramebufferManager::RetiredFramebuffer& r : framebuffers.retired()) {
    if ((r.width != width || r.siz != siz) && address >= r.start && address < r.end) return true;
  }
  for (const VIHistory::Entry& e : recentVIs) {
    const uint32_t other = e.vi.fbAddress();
    if (e.width == 0 || other == address || e.width == width) continue;
    const uint2 size = e.vi.fbSize();
    // Turns the pixel size code into bytes: 1 gives 1, 2 gives 2 and 3 gives 4. Code 0 gives 0, so
    // the range is empty and such a VI marks nothing as stale.
    const uint32_t bytesPerPixel = (1u << e.vi.fbSiz()) >> 1;
    const uint64_t end = uint64_t(other) + uint64_t(size.x) * size.y * bytesPerPixel;
    if (address >= other && address < end) return true;
  }
  return false;
}

VIPresentation::~VIPresentation() = default;

void VIPresentation::prepare(RenderWorker* worker, const Present& present) {
  choose(worker, present);
  if (!presentTrace() || !present.vi.visible() || present.vi.fbSize().x == 0 || present.vi.fbSize().y == 0) return;
  // Indexed by lastSource, so the names must keep the order of the Source enum.
  static const char* const kBranch[] = {"none", "rendered", "fallback", "scratch(no-fb)", "scratch(stale)"};
  const VI& vi = present.vi;
  std::fprintf(stderr,
               "[fbpresent] seq=%llu status=0x%08x origin=0x%06x width=%u hstart=0x%08x vstart=0x%08x fb=0x%06x "
               "%ux%u siz=%u branch=%s bytes=%zu\n",
               static_cast<unsigned long long>(++traceSequence_), vi.status, vi.origin, vi.width, vi.hStart,
               vi.vStart, vi.fbAddress(), vi.fbSize().x, vi.fbSize().y, vi.fbSiz(), kBranch[int(lastSource)],
               present.screenBytes.size());
  if (lastSource == Source::HistoryFallback) std::fprintf(stderr, "[fbpresent-fallback] fb=0x%06x\n", fallbackAddress_);
  if (lastSource == Source::StaleRAM) std::fprintf(stderr, "[fblc-scratch-skip] fb=0x%06x\n", vi.fbAddress());
  if (source_ != nullptr) {
    std::fprintf(stderr, "[fbpresent-target] addr=0x%06x %ux%u texture=%s rev=%llu\n", source_->addressForName,
                 source_->width, source_->height, source_->isEmpty() ? "no" : "yes",
                 static_cast<unsigned long long>(source_->textureRevision));
  } else {
    std::fprintf(stderr, "[fbpresent-target] addr=no texture=no\n");
  }
  std::fflush(stderr);
}

// Each address visited loses its mark first, and the walk stops at the one that gets it back, so
// visited framebuffers that are not shown end up unmarked. If the walk finds no match, `rendered`
// is returned, and interpolated_ then depends on a mark its address may still carry. `rendered`
// must not be null.
Framebuffer* VIPresentation::markInterpolated(const Present& present, Framebuffer* rendered) {
  SharedQueueResources* shared = queue_->ext.sharedResources;
  EnhancementConfiguration::PresentationMode mode;
  {
    // The mode is copied out and configMutex released before frameResourcesMutex is taken, so this
    // method never holds both and sets no lock order between them.
    std::lock_guard<std::mutex> lock(shared->configMutex);
    mode = shared->enhancementConfig.presentationMode;
  }
  Framebuffer* chosen = rendered;
  std::lock_guard<std::mutex> lock(shared->frameResourcesMutex);
  for (uint32_t address : shared->interpolatedAddresses) {
    Framebuffer* fb = shared->framebufferManager.find(address);
    if (fb == nullptr) continue;
    shared->interpolationMarks.erase(address);
    if (!present.hasSelectedAddress && mode == EnhancementConfiguration::PresentationMode::SkipBuffering) {
      // A newer image of a picture the VI showed lately: shown in place of
      // the one the VI points at.
      bool recent = false;
      for (const VIHistory::Entry& e : queue_->recentVIs) {
        recent = recent || (e.width != 0 && e.vi.fbAddress() == fb->addressStart && e.width == fb->width &&
                            e.vi.fbSiz() == fb->siz && e.vi.compatibleWith(present.vi));
      }
      if (recent) {
        shared->interpolationMarks.insert(address);
        chosen = fb;
        break;
      }
    }
    if (fb == rendered) {
      shared->interpolationMarks.insert(address);
      break;
    }
  }
  interpolated_ = shared->interpolationMarks.count(chosen->addressStart) != 0;
  return chosen;
}

// Tries the sources in falling order of preference and returns at the first usable one. The
// results are reset up front, so an early return for an invisible VI or an empty size leaves
// source_ null, and draw() then draws nothing.
void VIPresentation::choose(RenderWorker* worker, const Present& present) {
  worker_ = worker;
  source_ = nullptr;
  interpolated_ = false;
  lastSource = Source::None;
  SharedQueueResources* shared = queue_->ext.sharedResources;
  if (shared == nullptr) return;
  const VI& vi = present.vi;
  const uint2 size = vi.fbSize();
  if (!vi.visible() || size.x == 0 || size.y == 0) return;
  const uint32_t address = vi.fbAddress();
  const uint32_t siz = vi.fbSiz();
  // The temporary locks the mutex before the old lock is replaced. If the previous present still
  // held it, this thread would wait for itself, which is why finish() has to run in between.
  targetLock_ = std::unique_lock<std::mutex>(shared->renderTargetMutex);
  RenderTargetManager& targets = shared->renderTargetManager;

  if (!queue_->skipFramebufferLookup.load()) {
    Framebuffer* fb = shared->framebufferManager.find(address);
    if (present.hasSelectedAddress) {
      if (Framebuffer* selected = shared->framebufferManager.find(present.selectedAddress)) fb = selected;
    }
    // A selected address only changes which framebuffer is looked at. Width and pixel size must
    // still be the VI's and the last write must be colour, or the search moves on to the recent
    // VIs.
    if (fb != nullptr && fb->width == size.x && fb->siz == siz && !fb->isLastWriteDifferent(Framebuffer::Type::Color)) {
      Framebuffer* chosen = markInterpolated(present, fb);
      RenderTarget* target =
          targets.get(RenderTargetKey(chosen->addressStart, chosen->width, chosen->siz, Framebuffer::Type::Color));
      if (!target->isEmpty()) {
        source_ = target;
        lastSource = Source::Rendered;
        // The workload thread renders the further frames into targets of
        // their own while this one is shown.
        if (interpolated_) targetLock_.unlock();
        return;
      }
      // The chosen target has no image, so the flag set by markInterpolated() is taken back;
      // otherwise interpolated() would report it for a picture from one of the later sources.
      interpolated_ = false;
    }
  }

  // A framebuffer of a recent VI that the renderer drew last, when the one
  // at the VI's address cannot be used.
  {
    // Several framebuffers can match the recent VIs; the one with the highest write timestamp, the
    // last one drawn, wins.
    const Framebuffer* best = nullptr;
    for (const auto& [start, fb] : shared->framebufferManager.framebuffers()) {
      if (fb.width != size.x || fb.siz != siz || fb.isLastWriteDifferent(Framebuffer::Type::Color)) continue;
      bool recent = false;
      for (const VIHistory::Entry& e : queue_->recentVIs) recent = recent || (e.width != 0 && e.vi.fbAddress() == fb.addressStart);
      if (recent && (best == nullptr || fb.lastWriteTimestamp > best->lastWriteTimestamp)) best = &fb;
    }
    if (best != nullptr && !queue_->skipFramebufferLookup.load()) {
      RenderTarget* target = targets.get(RenderTargetKey(best->addressStart, size.x, siz, Framebuffer::Type::Color));
      if (!target->isEmpty() && target->width >= size.x) {
        source_ = target;
        fallbackAddress_ = best->addressStart;
        lastSource = Source::HistoryFallback;
        return;
      }
    }
  }

  // The RAM image, uploaded from the present's copy of the bytes.
  if (siz < 2) return;
  const bool stale = !keepStaleRAM() && staleRAM(shared->framebufferManager, queue_->recentVIs, address, size.x, siz);
  RenderTarget* target = targets.get(RenderTargetKey(address, size.x, siz, Framebuffer::Type::Color));
  // The upload is skipped only when the target already has this exact size, the scratch
  // framebuffer was last set to this address and the present brings no bytes. The target is then
  // shown as it stands.
  const bool fresh = target->isEmpty() || target->width != size.x || target->height != size.y ||
                     scratchFramebuffer_.addressStart != address;
  if (fresh || !present.screenBytes.empty()) {
    scratchFramebuffer_.addressStart = address;
    scratchFramebuffer_.siz = uint8_t(siz);
    scratchFramebuffer_.width = size.x;
    scratchFramebuffer_.height = size.y;
    scratchFramebuffer_.addressEnd = address + scratchFramebuffer_.imageRowBytes(size.x) * size.y;
    if (target->isEmpty() || target->width != size.x || target->height < size.y) {
      // Textures and recorded size are dropped together, so the resize starts from an empty 0x0
      // target and not from another picture's dimensions.
      target->releaseTextures();
      target->width = target->height = 0;
      target->resize(worker, size.x, size.y);
    }
    target->resolutionScale = {1.0f, 1.0f};
    target->downsampleMultiplier = 1;
    scratchCopies_.nativeTarget.resetBufferHistory();
    {
      RenderWorkerExecution execution(worker);
      // Clearing first means that stale RAM, or bytes that yield no change, show the cleared
      // target instead of an older picture.
      target->clearColorTarget(worker);
      FramebufferChange* change = nullptr;
      if (!stale) change = scratchCopies_.readChangeFromBytes(
          worker, scratchFramebuffer_, scratchChangePool_, FramebufferChange::Type::Color, 0,
          present.screenBytes.data(), present.screenBytes.size(), 0, size.y, queue_->ext.shaderLibrary);
      if (change != nullptr) target->copyFromChanges(worker, change, size.x, size.y, 0, queue_->ext.shaderLibrary);
    }
    // The reset waits until the execution scope above has closed, because the copy recorded in it
    // reads a change taken from this pool.
    scratchChangePool_.reset();
  }
  source_ = target;
  lastSource = stale ? Source::StaleRAM : Source::RawRAM;
}

void VIPresentation::draw(const Target& target, const Present& present) {
  if (source_ == nullptr || source_->isEmpty()) return;
  RenderTarget* source = source_;
  // A target rendered above the output's resolution is box-filtered down by
  // its multiplier; the VI pass then reads the smaller image.
  const uint32_t multiplier = std::max(1u, source->downsampleMultiplier);
  facet::RenderTexture* texture = nullptr;
  uint32_t textureWidth = source->width, textureHeight = source->height;
  if (multiplier < 2) {
    source->resolveTarget(worker_, queue_->ext.shaderLibrary);
    texture = source->getResolvedTexture();
  } else {
    source->downsampleTarget(worker_, queue_->ext.shaderLibrary);
    texture = source->downsampledTexture.get();
    // A 1280x960 target with multiplier 2 is passed on as 640x480; the floor of 1 keeps a tiny
    // target from getting a size of zero.
    textureWidth = std::max(1u, textureWidth / multiplier);
    textureHeight = std::max(1u, textureHeight / multiplier);
  }
  if (texture == nullptr) return;
  facet::RenderTextureBarrier read{texture, facet::RenderTextureLayout::SHADER_READ};
  facet::RenderTextureBarrier write{target.texture, facet::RenderTextureLayout::COLOR_WRITE};
  facet::RenderTextureBarrier both[] = {read, write};
  target.commandList->barriers(facet::RenderBarrierStage::GRAPHICS, nullptr, 0, both, 2);
  target.commandList->setFramebuffer(target.framebuffer);
  UserConfiguration::Filtering filtering = UserConfiguration::Filtering::Nearest;
  bool removeBlackBorders = true;
  // The settings are copied under the lock, which is released before the pass is recorded. Without
  // shared resources the defaults above stay in force.
  if (SharedQueueResources* shared = queue_->ext.sharedResources) {
    std::lock_guard<std::mutex> lock(shared->configMutex);
    filtering = shared->userConfig.filtering;
    removeBlackBorders = shared->enhancementConfig.removeBlackBorders;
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
  p.downsampleMultiplier = multiplier;
  p.textureWidth = textureWidth;
  p.textureHeight = textureHeight;
  p.filtering = filtering;
  p.vi = &present.vi;
  // With the black borders removed the picture has the shape of the VI's
  // active area, else the 4:3 shape of the console's screen.
  p.useVIDimensions = removeBlackBorders;
  p.framebuffer = target.framebuffer;
  viRenderer.render(p);
}

void VIPresentation::finish() {
  source_ = nullptr;
  // The lock is not owned when choose() returned before taking it or released it for an
  // interpolated picture, and unlocking it then would throw.
  if (targetLock_.owns_lock()) targetLock_.unlock();
}

}  // namespace Tessel
