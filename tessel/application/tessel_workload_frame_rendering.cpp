/*
 * Renders one frame of one or more workloads on the GPU worker, at given interpolation weights.
 * renderFrame() runs the interpolation passes and passes their uploaders to renderWorkload(),
 * which first sizes all targets, then records the framebuffer pairs in segments, and submits and
 * waits for each segment. setupFramebufferPair() is run anew in each of these phases, so it must
 * give consistent answers from the shared framebuffer and target managers. The render target mutex
 * is held for the whole frame, and the sets of resized and fresh targets carry state from the
 * sizing phase to the recording.
 */
#include "tessel_workload_frame_rendering.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "tessel_tile_copy_map.h"

namespace Tessel {

namespace {

// An empty rectangle or one that ends above the image gives 0 rows; without the clamp a negative
// bottom would wrap to a huge unsigned height.
uint32_t bottomRow(const FixedRect& r) { return r.isEmpty() ? 0 : uint32_t(std::max(0, r.bottom(true))); }

}  // namespace

uint32_t WorkloadFrameRendering::segmentCap() {
  static const uint32_t cap = [] {
    const char* text = std::getenv("QAVO_WSEG_CAP");
    // Text that does not start with a number parses as 0, which means the same as an unset
    // variable: no cap.
    return text != nullptr ? uint32_t(std::strtoul(text, nullptr, 10)) : 0u;
  }();
  return cap;
}

bool WorkloadFrameRendering::pairTrace() {
  static const bool on = std::getenv("QAVO_PAIR_TRACE") != nullptr;
  return on;
}

WorkloadFrameRendering::WorkloadFrameRendering(WorkloadQueue* queue, const RasterPipelines* pipelines,
                                               TextureCache* textureCache)
    : framebufferRenderer(queue->ext.workerGraphics, queue->ext.shaderLibrary),
      rspProcessor(queue->ext.workerGraphics->device),
      vertexProcessor(queue->ext.workerGraphics->device),
      renderFramebufferManager(queue->ext.workerGraphics->device),
      queue_(queue),
      pipelines_(pipelines),
      textureCache_(textureCache),
      tileUploader_(std::make_unique<BufferUploader>(queue->ext.workerGraphics->device)),
      transformUploader_(std::make_unique<BufferUploader>(queue->ext.workerGraphics->device)) {
  // These processors are set up from the queue's graphics worker, which the initializers above
  // also dereference, so the queue's ext must be filled in before this object is built.
  projectionProcessor.setup(queue->ext.workerGraphics);
  transformProcessor.setup(queue->ext.workerGraphics);
  tileProcessor.setup(queue->ext.workerGraphics);
  lookAtProcessor.setup(queue->ext.workerGraphics);
}

WorkloadFrameRendering::~WorkloadFrameRendering() = default;

void WorkloadFrameRendering::updateMultisampling() {
  // The framebuffers and the dummy depth target were made for the old sample count. Both are
  // dropped here and made again on demand, the dummy by prepareTargets().
  renderFramebufferManager.destroyAll();
  dummyDepthTarget_.reset();
  framebufferRenderer.updateMultisampling();
}

// Halves the scale of pairs much taller than the screen, and their downsampling with it. With
// fbHeight 240 the threshold is 360, so a 480-row pair at scale 4 and multiplier 2 is drawn at
// scale 2 and multiplier 1. A scale below 2 is left alone, and neither value drops under 1.
float2 WorkloadFrameRendering::pairResolutionScale(uint32_t nativeWidth, uint32_t nativeHeight, uint32_t fbHeight,
                                                   const WorkloadConfiguration& c, uint32_t& downsampleMultiplier) {
  float2 scale = c.resolutionScale;
  downsampleMultiplier = std::max(1u, c.downsampleMultiplier);
  const uint32_t threshold = fbHeight != 0 ? (3 * fbHeight) / 2 : 360;
  if (nativeHeight >= threshold && scale.y >= 2.0f) {
    scale = {std::max(1.0f, scale.x / 2.0f), std::max(1.0f, scale.y / 2.0f)};
    downsampleMultiplier = std::max(1u, downsampleMultiplier / 2);
  }
  return RenderTarget::computeFixedResolutionScale(nativeWidth, scale);
}

// Works out the framebuffers, targets, scale and size of one pair without resizing anything; that
// is left to prepareTargets(). It does create or update entries in the managers and writes scale
// and misalignment into the targets. Callers must check `drawn`, since an undrawn pair has null
// targets and carries only the configured scale.
WorkloadFrameRendering::PairTargets WorkloadFrameRendering::setupFramebufferPair(const Workload& w, uint32_t i,
                                                                                 const Frame& frame) {
  SharedQueueResources& shared = *queue_->ext.sharedResources;
  const FramebufferPair& pair = w.fbPairs[i];
  PairTargets t;
  t.resolutionScale = frame.configuration->resolutionScale;
  // A pair of width 0 has no image to draw into.
  if (pair.drawColorRect.isEmpty() || pair.colorImage.width == 0) return t;
  t.drawn = true;
  t.nativeWidth = pair.colorImage.width;
  t.nativeHeight = bottomRow(pair.drawColorRect);
  FramebufferManager& fbm = shared.framebufferManager;
  // A fill-only pair that filled the next pair's depth image draws into
  // that image as depth, and has no colour image of its own.
  const bool fillsDepth = (pair.flags & 1) != 0;
  if (pair.depthRead || pair.depthWrite || fillsDepth) {
    // The filled image is the pair's colour image, so its address is the one looked up as depth;
    // depthImage is used only for ordinary pairs.
    const uint32_t depthAddress = fillsDepth ? pair.colorImage.address : pair.depthImage.address;
    t.depth = &fbm.get(depthAddress, 2, t.nativeWidth, t.nativeHeight);
    t.depth->usedAsDepth = true;
  }
  if (!fillsDepth) t.color = &fbm.get(pair.colorImage.address, pair.colorImage.siz, t.nativeWidth, t.nativeHeight);

  uint32_t downsample = 1;
  t.resolutionScale = pairResolutionScale(t.nativeWidth, t.nativeHeight, w.fbSize.y, *frame.configuration, downsample);
  RenderTarget::computeScaledSize(t.nativeWidth, t.nativeHeight, t.resolutionScale, t.scaledWidth, t.scaledHeight,
                                  t.misalignment);
  t.targetWidth = t.scaledWidth, t.targetHeight = t.scaledHeight;
  if (t.color != nullptr) {
    t.framebufferKey.colorTargetKey =
        RenderTargetKey(t.color->addressStart, t.color->width, t.color->siz, Framebuffer::Type::Color);
    t.colorTarget = shared.renderTargetManager.get(t.framebufferKey.colorTargetKey);
    // The interpolation target gets framebuffers of its own.
    if (frame.target != nullptr && t.colorTarget == frame.target) t.framebufferKey.modifier = frame.targetOrdinal;
  }
  if (t.depth != nullptr) {
    t.framebufferKey.depthTargetKey = RenderTargetKey(t.depth->addressStart, t.depth->width, 2, Framebuffer::Type::Depth);
    t.depthTarget = shared.renderTargetManager.get(t.framebufferKey.depthTargetKey);
    t.depthTarget->resolutionScale = t.resolutionScale;
    // Colour and depth are attached together, so the size asked for covers whichever is larger. A
    // 640x480 colour image with an existing 640x960 depth target asks for 640x960.
    t.targetWidth = std::max(t.targetWidth, t.depthTarget->width);
    t.targetHeight = std::max(t.targetHeight, t.depthTarget->height);
  }
  // Targets only grow.
  RenderTarget* main = t.colorTarget != nullptr ? t.colorTarget : t.depthTarget;
  // A drawn pair has at least one of the two targets: depth is set whenever fillsDepth keeps
  // colour from being set. `main` is therefore not null here.
  t.targetWidth = std::max({t.targetWidth, main->width, 1u});
  t.targetHeight = std::max({t.targetHeight, main->height, 1u});
  main->resolutionScale = t.resolutionScale;
  main->downsampleMultiplier = downsample;
  main->misalignmentX = t.misalignment;
  // The rest of one scaled pixel: at scale 4 a misalignment of 1 leaves 3. No misalignment gives 0
  // and not 4.
  main->invMisalignmentX = t.misalignment != 0 ? uint32_t(std::lround(t.resolutionScale.y)) - t.misalignment : 0;
  return t;
}

// Grows the targets of a drawn pair and notes the effects for later steps. resizedTargets_ says
// which cached framebuffers must go, freshTargets_ which targets initializeTarget() has to clear,
// and colorDepthPairs_ which depth targets must follow their colour target's size.
void WorkloadFrameRendering::prepareTargets(const PairTargets& t) {
  SharedQueueResources& shared = *queue_->ext.sharedResources;
  RenderWorker* worker = queue_->ext.workerGraphics;
  // What the native copies hold of earlier frames is no longer compared against.
  if (t.color != nullptr) copiesOf(*t.color).nativeTarget.resetBufferHistory();
  if (t.depth != nullptr) copiesOf(*t.depth).nativeTarget.resetBufferHistory();
  if (t.colorTarget != nullptr && t.colorTarget->resize(worker, t.targetWidth, t.targetHeight)) {
    resizedTargets_.insert(t.colorTarget);
    freshTargets_.insert(t.colorTarget);
    // The resized target has lost its image, so no row counts as read any more and
    // initializeTarget() will bring them all in from RAM again.
    t.color->readHeight = 0;
  }
  if (t.depth != nullptr) {
    if (t.colorTarget != nullptr) colorDepthPairs_.push_back({t.colorTarget, t.depthTarget});
    if (t.depthTarget->resize(worker, t.targetWidth, t.targetHeight)) {
      resizedTargets_.insert(t.depthTarget);
      freshTargets_.insert(t.depthTarget);
      t.depth->readHeight = 0;
    }
    return;
  }
  // A pair without a depth image still gets a depth attachment. One dummy serves all such pairs
  // and grows to the largest size asked for.
  if (dummyDepthTarget_ == nullptr) {
    dummyDepthTarget_ = std::make_unique<RenderTarget>(0, Framebuffer::Type::Depth,
                                                       shared.renderTargetManager.multisampling,
                                                       shared.renderTargetManager.usesHDR);
    dummyDepthTarget_->setupDepth(worker, t.targetWidth, t.targetHeight);
  }
  if (dummyDepthTarget_->resize(worker, t.targetWidth, t.targetHeight)) resizedTargets_.insert(dummyDepthTarget_.get());
  if (t.colorTarget != nullptr) colorDepthPairs_.push_back({t.colorTarget, dummyDepthTarget_.get()});
}

// Brings a target up to date before a pair draws into it, from the target of the other type, from
// the workload's RAM snapshot, or both. Returns whether rows were read from RAM, which
// recordPair() uses to decide if the depth image counts as written.
bool WorkloadFrameRendering::initializeTarget(Workload& w, uint32_t pairIndex, Framebuffer& fb, RenderTarget* target,
                                              bool formatChanged, Framebuffer::Type type, uint8_t fmt) {
  SharedQueueResources& shared = *queue_->ext.sharedResources;
  RenderWorker* worker = queue_->ext.workerGraphics;
  const ShaderLibrary* shaders = queue_->ext.shaderLibrary;
  auto clear = [&] {
    if (type == Framebuffer::Type::Color)
      target->clearColorTarget(worker);
    else
      target->clearDepthTarget(worker);
  };
  // Set only when an image was really taken over, since the clear of a fresh target further down
  // would wipe it. If the other target turns out to be empty this stays false, and a fresh target
  // is still cleared.
  bool copied = false;
  if (formatChanged) {
    fb.discardLastWrite();
    clear();
    fb.readHeight = 0;
  } else if (fb.isLastWriteDifferent(type)) {
    // The image was last drawn as the other kind (a depth image filled as a
    // colour image, say): that target holds what was drawn.
    RenderTarget* source =
        shared.renderTargetManager.get(RenderTargetKey(fb.addressStart, fb.width, fb.siz, fb.lastWriteType));
    if (!source->isEmpty()) {
      // The rectangle is in target pixels, because recordPair() scales it before merging, so it
      // can be used for the copy as it is. Negative edges are clamped before the unsigned casts.
      const FixedRect& r = fb.lastWriteRect;
      target->copyFromTarget(worker, source, uint32_t(std::max(0, r.left(false))), uint32_t(std::max(0, r.top(false))),
                             uint32_t(std::max(0, r.width(false, true))), uint32_t(std::max(0, r.height(false, true))),
                             shaders);
      fb.discardLastWrite();
      copied = true;
    }
  }
  // A target made anew this frame holds nothing defined until it is
  // cleared, once; after a copy only the rows not read yet come in over it.
  if (freshTargets_.erase(target) != 0 && !formatChanged && !copied) clear();
  bool read = false;
  if (fb.readHeight < fb.height) {
    // With 100 rows read and a height of 240, rows 100 to 239 are fetched, 140 in all. Rows above
    // them are left alone because they may hold what was drawn since.
    const uint32_t first = fb.readHeight, count = fb.height - fb.readHeight;
    const FramebufferChange::Type changeType =
        type == Framebuffer::Type::Color ? FramebufferChange::Type::Color : FramebufferChange::Type::Depth;
    FramebufferChange* change = copiesOf(fb).readChangeFromStorage(worker, fb, w.fbStorage, fbChangePool_, changeType,
                                                                   fmt, pairIndex, first, count, shaders);
    if (change != nullptr) {
      target->copyFromChanges(worker, change, fb.width, count, first, shaders);
      read = true;
    }
  }
  // Set even when no change came back, so the same rows are not looked at again until something
  // sets readHeight back.
  fb.readHeight = fb.height;
  return read;
}

// Copies the workload's pending extra uploads from their upload buffers to the GPU buffers,
// between barriers to write and back to read access. Both loops skip the same entries, so each
// buffer copied into has its barriers. The flag is cleared at the end, so a workload rendered
// again for a further frame does not repeat the copies.
void WorkloadFrameRendering::recordExtraUploads(Workload& w) {
  if (!w.extraUploadsPending) return;
  facet::RenderCommandList* list = queue_->ext.workerGraphics->commandList.get();
  std::vector<facet::RenderBufferBarrier> before, after;
  for (const BufferUploader::Upload& u : w.extraUploads) {
    if (!u.valid() || u.bufferPair == nullptr || u.bufferPair->defaultBuffer == nullptr) continue;
    before.push_back({u.bufferPair->defaultBuffer.get(), facet::RenderBufferAccess::WRITE});
    after.push_back({u.bufferPair->defaultBuffer.get(), facet::RenderBufferAccess::READ});
  }
  list->barriers(facet::RenderBarrierStage::COPY, before.data(), uint32_t(before.size()), nullptr, 0);
  for (const BufferUploader::Upload& u : w.extraUploads) {
    if (!u.valid() || u.bufferPair == nullptr || u.bufferPair->defaultBuffer == nullptr) continue;
    // begin and end count elements, not bytes: elements 10 to 14 with a stride of 64 give offset
    // 640 and 256 bytes.
    const uint64_t offset = u.begin * u.stride;
    list->copyBufferRegion(facet::RenderBufferReference(u.bufferPair->defaultBuffer.get(), offset),
                           facet::RenderBufferReference(u.bufferPair->uploadBuffer.get(), offset),
                           (u.end - u.begin) * u.stride);
  }
  list->barriers(facet::RenderBarrierStage::GRAPHICS | facet::RenderBarrierStage::COMPUTE |
                     facet::RenderBarrierStage::COPY,
                 after.data(), uint32_t(after.size()), nullptr, 0);
  w.extraUploadsPending = false;
}

// Runs the interpolation passes if there is a current game frame, then renders its workloads in
// list order, or the single given workload when that list is missing or empty.
void WorkloadFrameRendering::renderFrame(const Frame& frame) {
  SharedQueueResources& shared = *queue_->ext.sharedResources;
  RenderWorker* worker = queue_->ext.workerGraphics;
  std::lock_guard<std::mutex> targets(shared.renderTargetMutex);
  const uint32_t sampleCount = shared.renderTargetManager.multisampling.sampleCount;
  queue_->renderFrameTimer.start();

  // The interpolation passes: cameras, world transforms, tiles and
  // look-ats at this frame's weight, uploaded with the first segment.
  std::vector<BufferUploader*> uploaders;
  const bool prevMatched = frame.prevFrame != nullptr && frame.prevFrame->matched;
  if (frame.curFrame != nullptr) {
    FrameProcessParams p;
    p.worker = worker;
    p.workloads = queue_->workloads;
    p.currentFrame = frame.curFrame;
    p.previousFrame = frame.prevFrame;
    p.weight = frame.curWeight;
    p.previousWeight = frame.prevWeight;
    p.aspectScale = frame.configuration->aspectScale;
    // The uploader is collected after upload() so that the first segment's setup can record its
    // copies and wait for it.
    auto run = [&](FrameProcessor& processor) {
      processor.process(p);
      processor.upload(p);
      uploaders.push_back(processor.uploader());
    };
    // Projections are processed when the aspect ratio changes, when there is a matched earlier
    // frame to blend with, or when the debugger camera is on. The small tolerance keeps rounding
    // in the scale from counting as a change.
    const bool projections = std::fabs(frame.configuration->aspectScale - 1.0f) > 0.000001f || prevMatched ||
                             frame.curFrame->isDebuggerCameraEnabled(queue_->workloads);
    if (projections) run(projectionProcessor);
    if (prevMatched) run(transformProcessor);
    if (frame.interpolateTiles) run(tileProcessor);
    if (frame.interpolateLookAts) run(lookAtProcessor);
    // The vertex pass reads both transform lists whether or not they were
    // interpolated.
    std::vector<BufferUploader::Upload> asDrawn;
    auto add = [&](const std::vector<float4x4>& m, BufferPair& pair) {
      BufferUploader::Upload u;
      // Only the address of the matrices is stored, so the workload's vectors must not be resized
      // until the upload has been waited for.
      u.data = m.data(), u.begin = 0, u.end = m.size(), u.stride = sizeof(float4x4);
      u.bufferFlags = facet::RenderBufferFlag::STORAGE;
      u.bufferPair = &pair;
      asDrawn.push_back(u);
    };
    for (uint32_t index : frame.curFrame->workloadList) {
      if (index >= queue_->workloads.size()) continue;
      Workload& w = queue_->workloads[index];
      if (!projections) add(w.drawData.viewProjTransforms, w.drawBuffers.viewProjTransformBuffer);
      if (!prevMatched) add(w.drawData.worldTransforms, w.drawBuffers.worldTransformBuffer);
    }
    if (!asDrawn.empty()) {
      // The uploader is used again for each frame, so its previous submission must be finished
      // before a new one starts.
      transformUploader_->wait();
      transformUploader_->submit(worker, asDrawn);
      uploaders.push_back(transformUploader_.get());
    }
  }
  if (frame.uploadMatched && queue_->ext.matchingUploader != nullptr) {
    uploaders.insert(uploaders.begin(), queue_->ext.matchingUploader);
  }

  shared.framebufferManager.resetTracking();
  // Single-sampled, the interpolation target stands in for the chosen
  // framebuffer's colour target for the whole frame.
  const bool overrideTarget = frame.target != nullptr && sampleCount <= 1;
  // From here until removeOverride(), lookups of this key give the interpolation target, so
  // setupFramebufferPair() needs no special case. Leaving the override in place would send later
  // frames into this target too.
  if (overrideTarget) shared.renderTargetManager.setOverride(frame.targetKey, frame.target);
  if (frame.curFrame != nullptr && !frame.curFrame->workloadList.empty()) {
    for (uint32_t index : frame.curFrame->workloadList) {
      if (index >= queue_->workloads.size()) continue;
      renderWorkload(queue_->workloads[index], frame, uploaders);
      // renderWorkload() takes the list by value, so it has to be emptied here to keep the next
      // workload from recording the same uploads again.
      uploaders.clear();
    }
  } else if (frame.workload != nullptr) {
    renderWorkload(*frame.workload, frame, uploaders);
  }
  if (overrideTarget) shared.renderTargetManager.removeOverride(frame.targetKey);
  if (frame.target != nullptr) interpolatedFramesRendered++;
  framebufferRenderer.advanceFrame();
  framesRendered++;
  queue_->renderFrameTimer.end();
  queue_->renderFrameTimer.log();
  queue_->renderFrameTimer.reset();
}

// Settles all target sizes first, then records. The order matters: a resize replaces textures, so
// framebuffers that refer to them are destroyed after the last resize and before the recording
// loop fetches any.
void WorkloadFrameRendering::renderWorkload(Workload& w, const Frame& frame, std::vector<BufferUploader*> uploaders) {
  SharedQueueResources& shared = *queue_->ext.sharedResources;
  RenderWorker* worker = queue_->ext.workerGraphics;
  const bool prevMatched = frame.prevFrame != nullptr && frame.prevFrame->matched;

  resizedTargets_.clear();
  freshTargets_.clear();
  colorDepthPairs_.clear();
  const uint32_t pairCount = debuggerPairCount(w, frame.debuggerRenderer);
  const uint32_t gameCallLimit = debuggerGameCallLimit(w, frame.debuggerRenderer);
  // Kept per pair because the framebuffer operations need the scale again while recording. Pairs
  // that are not drawn have an entry as well, since their operations still run.
  std::vector<float2> pairScales(pairCount);
  for (uint32_t i = 0; i < pairCount; i++) {
    const PairTargets t = setupFramebufferPair(w, i, frame);
    if (t.drawn) prepareTargets(t);
    pairScales[i] = t.resolutionScale;
  }
  // Every pair's operations are set up before any is recorded: a tile copy
  // may grow the target an earlier pair draws into.
  for (uint32_t i = 0; i < pairCount; i++) {
    const FramebufferPair& pair = w.fbPairs[i];
    shared.framebufferOperations.setupOperations(worker, pair.startFbOperations, pairScales[i],
                                                 shared.renderTargetManager, &resizedTargets_);
    shared.framebufferOperations.setupOperations(worker, pair.endFbOperations, pairScales[i],
                                                 shared.renderTargetManager, &resizedTargets_);
  }
  // A depth target always covers its colour target.
  for (auto& [color, depth] : colorDepthPairs_) {
    // An operation may have grown the colour target after prepareTargets() matched the two, so the
    // sizes are compared once more. A depth target that grows here is fresh again and needs its
    // clear.
    if (depth->resize(worker, color->width, color->height)) {
      resizedTargets_.insert(depth);
      freshTargets_.insert(depth);
    }
  }
  // Cached framebuffers still refer to the textures the targets had before the resize, so they are
  // removed before the recording below asks for new ones.
  for (RenderTarget* target : resizedTargets_) renderFramebufferManager.destroyAllWithRenderTarget(target);

  w.resetRSPOutputBuffers();
  rspProcessor.process({worker, &w.drawData, &w.drawBuffers, &w.outputBuffers, frame.prevWeight, frame.curWeight});
  if (prevMatched) {
    w.resetWorldOutputBuffers();
    vertexProcessor.process({worker, &w.drawData, &w.drawBuffers, &w.outputBuffers, frame.curWeight, frame.prevWeight});
  }
  if (textureCache_ != nullptr) {
    // Pending texture uploads are finished before the draws use them. The lock taken next is held
    // until decrementLock() at the end, over all segments.
    textureCache_->waitForGPUUploads();
    textureCache_->incrementLock();
    framebufferRenderer.updateTextureCache(textureCache_);
  }
  // The framebuffers the game's CPU redrew are forgotten here; every pair is
  // set up again below, which tracks them anew from the workload's RAM
  // snapshots.
  for (uint32_t i = 0; i < pairCount; i++) shared.framebufferManager.performDiscards(w.fbPairs[i].discards);

  const uint32_t cap = segmentCap();
  const bool trace = pairTrace();
  if (trace) {
    std::unordered_set<uint32_t> colors;
    for (uint32_t i = 0; i < pairCount; i++) colors.insert(w.fbPairs[i].colorImage.address);
    std::fprintf(stderr, "[pairtrace] workload fbPairs=%u gameCalls=%u distinctColorAddrs=%u wsegCap=%u\n",
                 pairCount, w.gameCallCount, uint32_t(colors.size()), cap);
    std::fflush(stderr);
  }

  // The pairs are recorded in segments of at most `cap` pairs (one without
  // a cap), each its own command list, run and waited for; only the first
  // carries the uploads and the vertex pass.
  uint32_t gameCallsBefore = 0;
  facet::RenderQueryPool* timestamps = queue_->queryPool.get();
  // Pairs 0 to 6 with a cap of 3 run as 0-2, 3-5 and 6. The test for segment 0 lets a workload
  // without pairs through once, so its uploads and vertex pass still run.
  for (uint32_t first = 0, segment = 0; segment == 0 || first < pairCount; segment++) {
    const uint32_t end = cap != 0 ? std::min(first + cap, pairCount) : pairCount;
    // Held for one segment, from opening the command list to the end of the GPU wait, and released
    // between segments so that other users of the worker can get in.
    std::lock_guard<std::mutex> workerLock(queue_->workerMutex);
    worker->commandList->begin();
    if (timestamps != nullptr) {
      worker->commandList->resetQueryPool(timestamps, 0, 2);
      worker->commandList->writeTimestamp(timestamps, 0);
    }
    if (segment == 0) {
      fbChangePool_.reset();
      shared.framebufferOperations.resetOperations();
    } else {
      for (auto& [address, copies] : copies_) copies.nativeTarget.resetBufferHistory();
    }
    framebufferRenderer.resetFramebuffers(worker, queue_->ubershadersVisible.load(), w.ditherNoiseStrength,
                                          shared.renderTargetManager.multisampling);
    for (uint32_t i = first; i < end; i++) {
      const FramebufferPair& pair = w.fbPairs[i];
      const uint32_t calls = pair.gameCallCount;
      // Looked up again because the discards above may have removed framebuffers and the
      // operations may have grown targets since the first pass.
      const PairTargets t = setupFramebufferPair(w, i, frame);
      if (trace) {
        std::fprintf(stderr, "[pairtrace] f=%u valid=%d color=0x%08x w=%u siz=%u fmt=%u depth=0x%08x calls=%u proj=%u\n",
                     i, int(t.drawn), pair.colorImage.address, pair.colorImage.width, pair.colorImage.siz,
                     pair.colorImage.fmt, pair.depthImage.address, calls, pair.projectionCount);
        std::fflush(stderr);
      }
      if (!t.drawn) {
        // Calls of a skipped pair still count, because the debugger's limit is an index over the
        // whole workload.
        gameCallsBefore += calls;
        continue;
      }
      RenderTarget* depthTarget = t.depthTarget != nullptr ? t.depthTarget : dummyDepthTarget_.get();
      const RenderTarget* main = t.colorTarget != nullptr ? t.colorTarget : t.depthTarget;
      FramebufferRenderer::DrawParams p;
      p.worker = worker;
      p.fbStorage = renderFramebufferManager.get(t.framebufferKey, t.colorTarget, depthTarget);
      p.curWorkload = &w;
      p.fbPairIndex = i;
      p.fbWidth = t.nativeWidth;
      p.fbHeight = t.nativeHeight;
      // Taken from the target and not from `t`, so that the size is the one the texture has now.
      p.targetWidth = main->width;
      p.targetHeight = main->height;
      p.pipelines = pipelines_;
      p.resolutionScale = t.resolutionScale;
      p.horizontalMisalignment = float(main->misalignmentX);
      p.aspectRatioSource = frame.configuration->sourceAspect;
      p.aspectRatioTarget = frame.configuration->targetAspect;
      p.extAspectWeight = frame.configuration->extAspectPercentage;
      p.ubershadersOnly = queue_->ubershadersOnly.load();
      p.postBlendNoise = frame.configuration->postBlendNoise;
      p.postBlendNoiseNegative = frame.configuration->postBlendNoiseNegative;
      // With a limit of 10 and 8 calls already passed, a pair of 5 calls draws 2. The inner
      // minimum keeps the unsigned subtraction from wrapping once the limit is behind.
      p.maxGameCall = std::min(calls, gameCallLimit - std::min(gameCallLimit, gameCallsBefore));
      gameCallsBefore += calls;
      framebufferRenderer.addFramebuffer(p);
    }

    if (segment != 0) uploaders.clear();
    if (segment == 0) {
      // GPU tiles and the copies of the draw data, then the vertex pass.
      DrawData& d = w.drawData;
      const uint64_t tileCount = d.drawCallTiles.size();
      // gpuTiles is a plain byte buffer, so it is sized in bytes and then filled through a cast to
      // GPUTile.
      d.gpuTiles.resize(size_t(tileCount) * sizeof(ShaderElement::GPUTile));
      if (tileCount != 0) {
        framebufferRenderer.createGPUTiles(d.drawCallTiles.data(), uint32_t(tileCount),
                                           reinterpret_cast<ShaderElement::GPUTile*>(d.gpuTiles.data()),
                                           tileCopyMapOf(shared.framebufferOperations),
                                           textureCache_, w.frameCounter);
      }
      BufferUploader::Upload tiles;
      tiles.data = d.gpuTiles.data();
      tiles.begin = 0;
      tiles.end = tileCount;
      tiles.stride = sizeof(ShaderElement::GPUTile);
      tiles.bufferFlags = facet::RenderBufferFlag::STORAGE;
      tiles.bufferPair = &w.drawBuffers.gpuTileBuffer;
      tileUploader_->wait();
      tileUploader_->submit(worker, {tiles});
      // The first wait frees the uploader from its last use, and this one makes sure the tile data
      // has been handed over before the segment goes on. The uploader then goes to the front of
      // the list.
      tileUploader_->wait();
      uploaders.insert(uploaders.begin(), tileUploader_.get());
      recordExtraUploads(w);
    }
    framebufferRenderer.endFramebuffers(worker, &w.drawBuffers, &w.outputBuffers);
    framebufferRenderer.recordSetup(worker, uploaders, segment == 0 ? &rspProcessor : nullptr,
                                    segment == 0 && prevMatched ? &vertexProcessor : nullptr, &w.outputBuffers);

    FramebufferChangePool* ramWriteChanges = ramWrites_ != nullptr ? ramWrites_->changesOf(w) : nullptr;
    // Counts drawn pairs only. recordPair() advances it under the same `drawn` test that guarded
    // addFramebuffer(), so the numbers match the order in which the framebuffers were added;
    // changing one test without the other would record the wrong framebuffer.
    uint32_t index = 0;
    for (uint32_t i = first; i < end; i++) {
      const FramebufferPair& pair = w.fbPairs[i];
      shared.framebufferOperations.recordOperations(worker, fbChangePool_, &w.fbStorage, queue_->ext.shaderLibrary,
                                                    textureCache_, pair.startFbOperations,
                                                    shared.renderTargetManager, pairScales[i], i, w.frameCounter,
                                                    ramWriteChanges);
      recordPair(w, frame, i, index);
      // What the pair leaves behind (a tile copy of what it drew, RAM
      // written into it) comes after its draws, drawn or not.
      shared.framebufferOperations.recordOperations(worker, fbChangePool_, &w.fbStorage, queue_->ext.shaderLibrary,
                                                    textureCache_, pair.endFbOperations,
                                                    shared.renderTargetManager, pairScales[i], i, w.frameCounter,
                                                    ramWriteChanges);
    }
    if (timestamps != nullptr) worker->commandList->writeTimestamp(timestamps, 1);
    worker->commandList->end();
    // The command list reads the upload buffers, so their CPU copies must be complete before it is
    // executed.
    framebufferRenderer.waitForUploaders();
    worker->execute();
    worker->wait();
    segmentsRecorded++;
    first = end;
  }
  if (timestamps != nullptr) {
    // The last segment's two timestamps: the GPU time of this workload's
    // last submission.
    timestamps->queryResults();
    const uint64_t* ns = timestamps->getResults();
    // Nanoseconds become milliseconds; if the second stamp is not later than the first, 0 is
    // logged, as the unsigned difference would wrap.
    queue_->gpuTimer.log(ns[1] > ns[0] ? double(ns[1] - ns[0]) / 1.0e6 : 0.0);
  }
  if (textureCache_ != nullptr) textureCache_->decrementLock();
}

// Records one pair: its targets are brought up to date, its draws recorded, and the framebuffers
// marked with what was written. The marks come last because initializeTarget() reads the earlier
// ones to decide where the image comes from, and later pairs and presents rely on the new ones.
void WorkloadFrameRendering::recordPair(Workload& w, const Frame& frame, uint32_t i, uint32_t& framebufferNumber) {
  SharedQueueResources& shared = *queue_->ext.sharedResources;
  RenderWorker* worker = queue_->ext.workerGraphics;
  const uint32_t sampleCount = shared.renderTargetManager.multisampling.sampleCount;
  const FramebufferPair& pair = w.fbPairs[i];
  PairTargets t = setupFramebufferPair(w, i, frame);
  if (!t.drawn) return;
  Framebuffer* C = t.color;
  Framebuffer* D = t.depth;
  if (C != nullptr) {
    initializeTarget(w, i, *C, t.colorTarget, pair.colorImage.formatChanged, Framebuffer::Type::Color,
                     pair.colorImage.fmt);
  }
  bool depthWasColor = false, depthRowsRead = false;
  if (D != nullptr) {
    // Without a colour framebuffer the pair's colour image is the depth image.
    const bool formatChanged = C != nullptr ? pair.depthImage.formatChanged : pair.colorImage.formatChanged;
    // Has to be read before initializeTarget(), which may discard the last write and with it this
    // information.
    depthWasColor = D->lastWriteType == Framebuffer::Type::Color;
    depthRowsRead = initializeTarget(w, i, *D, t.depthTarget, formatChanged, Framebuffer::Type::Depth, 5);
  }
  framebufferRenderer.recordFramebuffer(worker, framebufferNumber++);
  std::vector<facet::RenderTextureBarrier> barriers;
  // After the draws the targets are made readable by shaders, for the resolve below and for later
  // copies. The dummy depth target is not among them because nothing here reads it.
  if (t.colorTarget != nullptr) barriers.push_back({t.colorTarget->texture.get(), facet::RenderTextureLayout::SHADER_READ});
  if (t.depthTarget != nullptr) barriers.push_back({t.depthTarget->texture.get(), facet::RenderTextureLayout::SHADER_READ});
  worker->commandList->barriers(facet::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(),
                                uint32_t(barriers.size()));
  // Multisampled, the chosen pair's image resolves into the interpolation
  // target.
  if (sampleCount > 1 && frame.target != nullptr && int(i) == frame.targetPairIndex && t.colorTarget != nullptr) {
    frame.target->resize(worker, t.colorTarget->width, t.colorTarget->height);
    frame.target->resolveFromTarget(worker, t.colorTarget, queue_->ext.shaderLibrary);
  }
  // One timestamp serves colour and depth, as both come from the same pair. The present's search
  // through recent VIs compares these values to find the newest image.
  const uint64_t timestamp = shared.framebufferManager.nextWriteTimestamp();
  const float2 s = t.resolutionScale;
  // Without a colour framebuffer the pair's colour rectangle is what was filled as depth;
  // otherwise the rectangle of its depth draws replaces it below.
  FixedRect depthRect = pair.drawColorRect;
  if (C != nullptr) {
    C->lastWriteRect.merge(pair.drawColorRect.scaled(s.x, s.y));
    C->lastWriteType = Framebuffer::Type::Color;
    C->lastWriteFmt = pair.colorImage.fmt;
    C->lastWriteTimestamp = timestamp;
    depthRect = pair.drawDepthRect;
  }
  // A pair that merely tested against depth does not become its last writer. The depth image
  // counts as written when it was the only target, when rows were read into it, when its last
  // write was colour, or when the draws wrote depth.
  if (D != nullptr && !depthRect.isNull() && (C == nullptr || depthRowsRead || depthWasColor || pair.depthWrite)) {
    D->lastWriteRect.merge(depthRect.scaled(s.x, s.y));
    D->lastWriteType = Framebuffer::Type::Depth;
    D->lastWriteFmt = 5;
    D->lastWriteTimestamp = timestamp;
  }
  pairsRecorded++;
}

uint32_t WorkloadFrameRendering::debuggerPairCount(const Workload& w, const DebuggerRenderer& debugger) {
  // Limited by the vector's size as well as the stored count, so that the loops over fbPairs stay
  // within it.
  const uint32_t pairs = std::min<uint32_t>(w.fbPairCount, uint32_t(w.fbPairs.size()));
  if (debugger.framebufferIndex < 0) return pairs;
  // The selected pair is the last one rendered: index 2 gives 3 pairs, while a negative index
  // means no selection and renders them all.
  return std::min(pairs, uint32_t(debugger.framebufferIndex) + 1);
}

uint32_t WorkloadFrameRendering::debuggerGameCallLimit(const Workload& w, const DebuggerRenderer& debugger) {
  if (debugger.globalDrawCallIndex < 0) return w.gameCallCount;
  // The selected call is still drawn, so index 9 allows 10 calls. renderWorkload() spreads this
  // limit over the pairs.
  return std::min(w.gameCallCount, uint32_t(debugger.globalDrawCallIndex) + 1);
}

}  // namespace Tessel
