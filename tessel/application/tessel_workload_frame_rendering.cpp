#include "tessel_workload_frame_rendering.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "tessel_tile_copy_map.h"

namespace Tessel {

namespace {

uint32_t bottomRow(const FixedRect& r) { return r.isEmpty() ? 0 : uint32_t(std::max(0, r.bottom(true))); }

}  // namespace

uint32_t WorkloadFrameRendering::segmentCap() {
  static const uint32_t cap = [] {
    const char* text = std::getenv("QAVO_WSEG_CAP");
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
  projectionProcessor.setup(queue->ext.workerGraphics);
  transformProcessor.setup(queue->ext.workerGraphics);
  tileProcessor.setup(queue->ext.workerGraphics);
  lookAtProcessor.setup(queue->ext.workerGraphics);
}

WorkloadFrameRendering::~WorkloadFrameRendering() = default;

void WorkloadFrameRendering::updateMultisampling() {
  renderFramebufferManager.destroyAll();
  dummyDepthTarget_.reset();
  framebufferRenderer.updateMultisampling();
}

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

WorkloadFrameRendering::PairTargets WorkloadFrameRendering::pairTargets(const FramebufferPair& pair,
                                                                       const WorkloadConfiguration& configuration,
                                                                       uint2 fbSize) {
  SharedQueueResources& shared = *queue_->ext.sharedResources;
  RenderWorker* worker = queue_->ext.workerGraphics;
  PairTargets t;
  const uint32_t width = pair.colorImage.width;
  t.height = bottomRow(pair.drawColorRect);
  t.color = &shared.framebufferManager.get(pair.colorImage.address, pair.colorImage.siz, width, t.height);
  t.colorTarget = shared.renderTargetManager.get(
      RenderTargetKey(pair.colorImage.address, width, pair.colorImage.siz, Framebuffer::Type::Color));
  if (pair.depthRead || pair.depthWrite) {
    t.depth = &shared.framebufferManager.get(pair.depthImage.address, 2, width, t.height);
    t.depth->usedAsDepth = true;
    t.depthTarget =
        shared.renderTargetManager.get(RenderTargetKey(pair.depthImage.address, width, 2, Framebuffer::Type::Depth));
  } else {
    if (dummyDepthTarget_ == nullptr) {
      dummyDepthTarget_ = std::make_unique<RenderTarget>(0, Framebuffer::Type::Depth,
                                                         shared.renderTargetManager.multisampling,
                                                         shared.renderTargetManager.usesHDR);
      dummyDepthTarget_->setupDepth(worker, std::max(1u, width), std::max(1u, t.height));
    }
    t.depthTarget = dummyDepthTarget_.get();
  }
  uint32_t downsample = 1, scaledWidth = 0, scaledHeight = 0;
  t.resolutionScale = pairResolutionScale(width, t.height, fbSize.y, configuration, downsample);
  RenderTarget::computeScaledSize(width, t.height, t.resolutionScale, scaledWidth, scaledHeight, t.misalignment);
  // Targets only grow, and a depth target always covers its colour target.
  const uint32_t w = std::max({scaledWidth, t.colorTarget->width, t.depthTarget->width, 1u});
  const uint32_t h = std::max({scaledHeight, t.colorTarget->height, t.depthTarget->height, 1u});
  if (t.colorTarget->resize(worker, w, h)) {
    resizedTargets_.insert(t.colorTarget);
    t.color->readHeight = 0;
  }
  if (t.depthTarget->resize(worker, w, h)) {
    resizedTargets_.insert(t.depthTarget);
    if (t.depth) t.depth->readHeight = 0;
  }
  t.colorTarget->resolutionScale = t.resolutionScale;
  t.colorTarget->downsampleMultiplier = downsample;
  t.colorTarget->misalignmentX = t.misalignment;
  t.colorTarget->invMisalignmentX =
      t.misalignment != 0 ? uint32_t(std::lround(t.resolutionScale.y)) - t.misalignment : 0;
  t.depthTarget->resolutionScale = t.resolutionScale;
  return t;
}

void WorkloadFrameRendering::initializeTarget(Framebuffer& fb, RenderTarget* target, bool formatChanged,
                                              Framebuffer::Type type) {
  RenderWorker* worker = queue_->ext.workerGraphics;
  if (formatChanged || fb.readHeight == 0) {
    // A new or resized target starts cleared; what the game's CPU put into
    // the framebuffer reaches it through the present's RAM uploads.
    if (type == Framebuffer::Type::Color) {
      target->clearColorTarget(worker);
    } else {
      target->clearDepthTarget(worker);
    }
    if (formatChanged) fb.discardLastWrite();
  }
  fb.readHeight = std::max(fb.readHeight, fb.height);
}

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
    auto run = [&](FrameProcessor& processor) {
      processor.process(p);
      processor.upload(p);
      uploaders.push_back(processor.uploader());
    };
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
  if (overrideTarget) shared.renderTargetManager.setOverride(frame.targetKey, frame.target);
  if (frame.curFrame != nullptr && !frame.curFrame->workloadList.empty()) {
    for (uint32_t index : frame.curFrame->workloadList) {
      if (index >= queue_->workloads.size()) continue;
      renderWorkload(queue_->workloads[index], frame, uploaders);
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

void WorkloadFrameRendering::renderWorkload(Workload& w, const Frame& frame, std::vector<BufferUploader*> uploaders) {
  SharedQueueResources& shared = *queue_->ext.sharedResources;
  RenderWorker* worker = queue_->ext.workerGraphics;
  const bool prevMatched = frame.prevFrame != nullptr && frame.prevFrame->matched;

  resizedTargets_.clear();
  const uint32_t pairCount = debuggerPairCount(w, frame.debuggerRenderer);
  const uint32_t gameCallLimit = debuggerGameCallLimit(w, frame.debuggerRenderer);
  std::vector<PairTargets> pairs(pairCount);
  // A pair of width 0 has no image to draw into.
  auto drawn = [&](const FramebufferPair& pair) { return !pair.drawColorRect.isEmpty() && pair.colorImage.width != 0; };
  for (uint32_t i = 0; i < pairCount; i++) {
    if (drawn(w.fbPairs[i])) pairs[i] = pairTargets(w.fbPairs[i], *frame.configuration, w.fbSize);
  }
  // Every pair's operations are set up before any is recorded: a tile copy
  // may grow the target an earlier pair draws into.
  auto pairScale = [&](uint32_t i) {
    return drawn(w.fbPairs[i]) ? pairs[i].resolutionScale : frame.configuration->resolutionScale;
  };
  for (uint32_t i = 0; i < pairCount; i++) {
    const FramebufferPair& pair = w.fbPairs[i];
    shared.framebufferOperations.setupOperations(worker, pair.startFbOperations, pairScale(i),
                                                 shared.renderTargetManager, &resizedTargets_);
    shared.framebufferOperations.setupOperations(worker, pair.endFbOperations, pairScale(i),
                                                 shared.renderTargetManager, &resizedTargets_);
  }
  for (uint32_t i = 0; i < pairCount; i++) {
    PairTargets& t = pairs[i];
    if (t.colorTarget == nullptr || t.depthTarget == nullptr) continue;
    if (t.depthTarget->resize(worker, t.colorTarget->width, t.colorTarget->height)) {
      resizedTargets_.insert(t.depthTarget);
      if (t.depth) t.depth->readHeight = 0;
    }
  }
  for (RenderTarget* target : resizedTargets_) renderFramebufferManager.destroyAllWithRenderTarget(target);

  w.resetRSPOutputBuffers();
  rspProcessor.process({worker, &w.drawData, &w.drawBuffers, &w.outputBuffers, frame.prevWeight, frame.curWeight});
  if (prevMatched) {
    w.resetWorldOutputBuffers();
    vertexProcessor.process({worker, &w.drawData, &w.drawBuffers, &w.outputBuffers, frame.curWeight, frame.prevWeight});
  }
  if (textureCache_ != nullptr) {
    textureCache_->waitForGPUUploads();
    textureCache_->incrementLock();
    framebufferRenderer.updateTextureCache(textureCache_);
  }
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
  for (uint32_t first = 0, segment = 0; segment == 0 || first < pairCount; segment++) {
    const uint32_t end = cap != 0 ? std::min(first + cap, pairCount) : pairCount;
    std::lock_guard<std::mutex> workerLock(queue_->workerMutex);
    worker->commandList->begin();
    if (timestamps != nullptr) {
      worker->commandList->resetQueryPool(timestamps, 0, 2);
      worker->commandList->writeTimestamp(timestamps, 0);
    }
    if (segment == 0) {
      fbChangePool_.reset();
      shared.framebufferOperations.resetOperations();
    }
    framebufferRenderer.resetFramebuffers(worker, queue_->ubershadersVisible.load(), w.ditherNoiseStrength,
                                          shared.renderTargetManager.multisampling);
    for (uint32_t i = first; i < end; i++) {
      const FramebufferPair& pair = w.fbPairs[i];
      const uint32_t calls = pair.gameCallCount;
      if (trace) {
        std::fprintf(stderr, "[pairtrace] f=%u valid=%d color=0x%08x w=%u siz=%u fmt=%u depth=0x%08x calls=%u proj=%u\n",
                     i, int(drawn(pair)), pair.colorImage.address, pair.colorImage.width, pair.colorImage.siz,
                     pair.colorImage.fmt, pair.depthImage.address, calls, pair.projectionCount);
        std::fflush(stderr);
      }
      if (!drawn(pair)) {
        gameCallsBefore += calls;
        continue;
      }
      PairTargets& t = pairs[i];
      RenderFramebufferKey key;
      key.colorTargetKey = RenderTargetKey(pair.colorImage.address, pair.colorImage.width, pair.colorImage.siz,
                                           Framebuffer::Type::Color);
      if (t.depth != nullptr) {
        key.depthTargetKey =
            RenderTargetKey(pair.depthImage.address, pair.colorImage.width, 2, Framebuffer::Type::Depth);
      }
      // The interpolation target gets framebuffers of its own.
      if (frame.target != nullptr && t.colorTarget == frame.target) key.modifier = frame.targetOrdinal;
      FramebufferRenderer::DrawParams p;
      p.worker = worker;
      p.fbStorage = renderFramebufferManager.get(key, t.colorTarget, t.depthTarget);
      p.curWorkload = &w;
      p.fbPairIndex = i;
      p.fbWidth = pair.colorImage.width;
      p.fbHeight = t.height;
      p.targetWidth = t.colorTarget->width;
      p.targetHeight = t.colorTarget->height;
      p.pipelines = pipelines_;
      p.resolutionScale = t.resolutionScale;
      p.horizontalMisalignment = float(t.misalignment);
      p.aspectRatioSource = frame.configuration->sourceAspect;
      p.aspectRatioTarget = frame.configuration->targetAspect;
      p.extAspectWeight = frame.configuration->extAspectPercentage;
      p.ubershadersOnly = queue_->ubershadersOnly.load();
      p.postBlendNoise = frame.configuration->postBlendNoise;
      p.postBlendNoiseNegative = frame.configuration->postBlendNoiseNegative;
      p.maxGameCall = std::min(calls, gameCallLimit - std::min(gameCallLimit, gameCallsBefore));
      gameCallsBefore += calls;
      framebufferRenderer.addFramebuffer(p);
    }

    if (segment != 0) uploaders.clear();
    if (segment == 0) {
      // GPU tiles and the copies of the draw data, then the vertex pass.
      DrawData& d = w.drawData;
      const uint64_t tileCount = d.drawCallTiles.size();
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
      tileUploader_->wait();
      uploaders.insert(uploaders.begin(), tileUploader_.get());
      recordExtraUploads(w);
    }
    framebufferRenderer.endFramebuffers(worker, &w.drawBuffers, &w.outputBuffers);
    framebufferRenderer.recordSetup(worker, uploaders, segment == 0 ? &rspProcessor : nullptr,
                                    segment == 0 && prevMatched ? &vertexProcessor : nullptr, &w.outputBuffers);

    uint32_t index = 0;
    for (uint32_t i = first; i < end; i++) {
      const FramebufferPair& pair = w.fbPairs[i];
      shared.framebufferOperations.recordOperations(worker, fbChangePool_, &w.fbStorage, queue_->ext.shaderLibrary,
                                                    textureCache_, pair.startFbOperations,
                                                    shared.renderTargetManager, pairScale(i), i, w.frameCounter);
      if (drawn(pair)) recordPair(w, frame, i, pairs[i], index++);
      // What the pair leaves behind (a tile copy of what it drew, RAM
      // written into it) comes after its draws, drawn or not.
      shared.framebufferOperations.recordOperations(worker, fbChangePool_, &w.fbStorage, queue_->ext.shaderLibrary,
                                                    textureCache_, pair.endFbOperations,
                                                    shared.renderTargetManager, pairScale(i), i, w.frameCounter);
    }
    if (timestamps != nullptr) worker->commandList->writeTimestamp(timestamps, 1);
    worker->commandList->end();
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
    queue_->gpuTimer.log(ns[1] > ns[0] ? double(ns[1] - ns[0]) / 1.0e6 : 0.0);
  }
  if (textureCache_ != nullptr) textureCache_->decrementLock();
}

void WorkloadFrameRendering::recordPair(Workload& w, const Frame& frame, uint32_t i, PairTargets& t,
                                        uint32_t framebufferNumber) {
  SharedQueueResources& shared = *queue_->ext.sharedResources;
  RenderWorker* worker = queue_->ext.workerGraphics;
  const uint32_t sampleCount = shared.renderTargetManager.multisampling.sampleCount;
  const FramebufferPair& pair = w.fbPairs[i];
  initializeTarget(*t.color, t.colorTarget, pair.colorImage.formatChanged, Framebuffer::Type::Color);
  if (t.depth != nullptr) {
    initializeTarget(*t.depth, t.depthTarget, pair.depthImage.formatChanged, Framebuffer::Type::Depth);
  }
  framebufferRenderer.recordFramebuffer(worker, framebufferNumber);
  // Multisampled, the chosen pair's image resolves into the interpolation
  // target.
  if (sampleCount > 1 && frame.target != nullptr && int(i) == frame.targetPairIndex) {
    frame.target->resize(worker, t.colorTarget->width, t.colorTarget->height);
    frame.target->resolveFromTarget(worker, t.colorTarget, queue_->ext.shaderLibrary);
  }
  const uint64_t timestamp = shared.framebufferManager.nextWriteTimestamp();
  t.color->lastWriteRect.merge(pair.drawColorRect.scaled(t.resolutionScale.x, t.resolutionScale.y));
  t.color->lastWriteType = Framebuffer::Type::Color;
  t.color->lastWriteFmt = pair.colorImage.fmt;
  t.color->lastWriteTimestamp = timestamp;
  if (t.depth != nullptr && (pair.depthRead || pair.depthWrite) && !pair.drawDepthRect.isEmpty()) {
    t.depth->lastWriteRect.merge(pair.drawDepthRect);
    t.depth->lastWriteType = Framebuffer::Type::Depth;
    t.depth->lastWriteFmt = 5;
    t.depth->lastWriteTimestamp = timestamp;
  }
  pairsRecorded++;
}

uint32_t WorkloadFrameRendering::debuggerPairCount(const Workload& w, const DebuggerRenderer& debugger) {
  const uint32_t pairs = std::min<uint32_t>(w.fbPairCount, uint32_t(w.fbPairs.size()));
  if (debugger.framebufferIndex < 0) return pairs;
  return std::min(pairs, uint32_t(debugger.framebufferIndex) + 1);
}

uint32_t WorkloadFrameRendering::debuggerGameCallLimit(const Workload& w, const DebuggerRenderer& debugger) {
  if (debugger.globalDrawCallIndex < 0) return w.gameCallCount;
  return std::min(w.gameCallCount, uint32_t(debugger.globalDrawCallIndex) + 1);
}

}  // namespace Tessel
