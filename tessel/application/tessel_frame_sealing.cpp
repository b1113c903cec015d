#include "tessel_frame_sealing.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

#include "tessel_frame_presets.h"
#include "tessel_full_sync_hook.h"
#include "tessel_native_target.h"
#include "tessel_picture_widening.h"
#include "tessel_rdp.h"
#include "tessel_tile_completion.h"
#include "tessel_tile_reinterpretation.h"

namespace Tessel {

namespace {
// The one sealing in the process: the interpreter's full sync reaches it
// through the hook, which carries only the state.
FrameSealing* g_sealing = nullptr;
}  // namespace

FrameSealing::FrameSealing(State* state, WorkloadQueue* workloadQueue, PresentQueue* presentQueue,
                           SharedQueueResources* sharedResources)
    : state_(state), workloadQueue_(workloadQueue), presentQueue_(presentQueue), shared_(sharedResources) {
  state_->setWorkloadSink(workloadQueue_);
  workloadQueue_->currentWorkload().begin(state_->frameCounter);
  g_sealing = this;
  setFullSyncFunction(&FrameSealing::installedFullSync);
  setPictureWidenedFunction(&FrameSealing::installedPictureWidened);
}

void FrameSealing::setRenderToRAM(RenderToRAM* renderToRAM) {
  renderToRAM_ = renderToRAM;
  state_->setFramebufferRAMUploader(renderToRAM != nullptr ? renderToRAM->ramWrites().get() : nullptr);
}

FrameSealing::~FrameSealing() {
  state_->setFramebufferRAMUploader(nullptr);
  if (g_sealing == this) {
    setFullSyncFunction(nullptr);
    setPictureWidenedFunction(nullptr);
    g_sealing = nullptr;
  }
  state_->setWorkloadSink(nullptr);
}

void FrameSealing::installedFullSync(State* state) {
  if (g_sealing != nullptr && g_sealing->state_ == state) {
    g_sealing->fullSync();
  } else {
    state->flush();
  }
}

bool FrameSealing::installedPictureWidened(const State* state) {
  if (g_sealing == nullptr || g_sealing->state_ != state || g_sealing->shared_ == nullptr) return false;
  return g_sealing->pictureWidened();
}

bool FrameSealing::pictureWidened() const {
  std::lock_guard<std::mutex> lock(shared_->configMutex);
  return shared_->resolutionScale.x > 1.01f * shared_->resolutionScale.y;
}

void FrameSealing::fullSync() {
  std::lock_guard<std::recursive_mutex> lock(state_->stateMutex);
  State& s = *state_;
  Workload& w = workloadQueue_->currentWorkload();

  // Close the last draw call and pair.
  s.flush();
  s.submitFramebufferPair(FramebufferPair::FlushReason::ProcessDisplayListsEnd);
  if (s.hasFramebufferOperationsPending()) {
    if (w.fbPairCount == 0) {
      const auto& image = s.rdp().colorImage;
      w.addFramebufferPair(image.address, image.fmt, image.siz, uint16_t(image.width), s.rdp().depthImageAddress);
    }
    s.flushFramebufferOperations(w.currentFramebufferPair());
  }
  w.ditherNoiseStrength = s.ditherNoiseStrength;
  w.texcoordWrapPoint = s.texcoordWrapPoint;

  completeDrawCallTiles(w, s.userConfig.developerMode);
  buildRenderParams(w, s.userConfig, s.enhancementConfig, usesHDR_, s.sampleCountCode);
  // Before the frame is drawn (here for render-to-RAM, or by the workload
  // thread) the pipelines its draws need must exist.
  if (submitShaders(w) && waitForPipelines_) waitForPipelines_();
  const uint64_t firstLoad = w.drawRanges[size_t(DrawRange::LoadOperations)].first;
  const uint64_t firstTile = w.drawRanges[size_t(DrawRange::RdpTiles)].first;

  // The draw data goes into the workload's upload buffers now; the workload
  // thread records the copies into its GPU buffers with the frame.
  w.updateDrawDataRanges();
  w.extraUploads.clear();
  if (uploadWorker_ != nullptr && drawDataUploader_ != nullptr) {
    w.uploadDrawData(uploadWorker_, drawDataUploader_);
    w.updateOutputBuffers(uploadWorker_);
    // The frame's transforms as the game left them; the workload thread
    // replaces them with interpolated ones where it interpolates.
    if (transformUploader_ != nullptr) {
      auto transforms = [](const std::vector<float4x4>& m, BufferPair* pair) {
        BufferUploader::Upload u;
        u.data = m.data(), u.begin = 0, u.end = m.size(), u.stride = sizeof(float4x4);
        u.bufferFlags = facet::RenderBufferFlag::STORAGE;
        u.bufferPair = pair;
        return u;
      };
      transformUploader_->wait();
      transformUploader_->submit(uploadWorker_,
                                 {transforms(w.drawData.viewProjTransforms, &w.drawBuffers.viewProjTransformBuffer),
                                  transforms(w.drawData.worldTransforms, &w.drawBuffers.worldTransformBuffer)});
    }
    drawDataUploader_->wait();
    for (const BufferUploader::Upload& u : drawDataUploader_->uploads) {
      if (u.valid()) w.extraUploads.push_back(u);
    }
    if (transformUploader_ != nullptr) {
      transformUploader_->wait();
      for (const BufferUploader::Upload& u : transformUploader_->uploads) {
        if (u.valid()) w.extraUploads.push_back(u);
      }
    }
  }
  w.extraUploadsPending = !w.extraUploads.empty();

  // Render-to-RAM: a frame whose pixels the game may read back is rendered
  // now and its displayed framebuffers written into RDRAM before the game
  // goes on.
  if (textureCache_ != nullptr) {
    textureCache_->setBatchUploadDeferred(true);
    uploadPairTextures(w, firstLoad, firstTile);
    textureCache_->setBatchUploadDeferred(false);
  }
  const bool renderToRAM = s.renderToRAM == 0xFF ? s.emulatorConfig.renderToRAM : s.renderToRAM != 0;
  if (renderToRAM && renderToRAM_ != nullptr && drawDataUploader_ != nullptr &&
      renderToRAM_->chooseSynchronous(s, w)) {
    renderToRAM_->renderSynchronous(s, w, {drawDataUploader_});
    s.framebufferManager.hashTracking(s.rdram());
    s.rdramCheckPending = true;
    synchronousFrames_++;
  } else if (renderToRAM) {
    // The workload thread writes these framebuffers back later: what RDRAM
    // holds of them now is no native copy of what will be drawn.
    for (uint32_t p = 0; p < w.fbPairCount; p++) {
      const FramebufferPair& pair = w.fbPairs[p];
      if (pair.drawColorRect.isEmpty()) continue;
      if (Framebuffer* color = s.framebufferManager.find(pair.colorImage.address)) color->nativeCopy = false;
      if (pair.depthRead || pair.depthWrite) {
        if (Framebuffer* depth = s.framebufferManager.find(pair.depthImage.address)) depth->nativeCopy = false;
      }
    }
    s.framebufferManager.hashTracking(s.rdram());
    s.rdramCheckPending = true;
  }

  // Textures unused for long enough leave the cache; their hashes are
  // uploaded again when a later frame samples them.
  if (textureCache_ != nullptr) {
    evicted_.clear();
    if (textureCache_->evict(s.frameCounter, evicted_)) textureManager_.removeHashes(evicted_);
  }

  // The frame's rate: the one the game set, else the VI history's.
  w.viRate = s.refreshRate != 0xFFFF ? s.refreshRate : s.viHistory.logicalRateFromFactors();
  const VI& newest = s.viHistory.top().vi;
  if (newest.visible()) {
    w.fbSize = newest.fbSize();
    const uint32_t hStart = (newest.hStart >> 16) & 0x3FF, hEnd = newest.hStart & 0x3FF;
    const uint32_t vStart = (newest.vStart >> 16) & 0x3FF, vEnd = newest.vStart & 0x3FF;
    if (hStart < hEnd && vStart < vEnd) {
      w.viActiveSize = {hEnd - hStart, vEnd - vStart};
    } else {
      w.viActiveSize = {0, 0};
    }
  }
  s.displayListTimer.end();
  s.displayListTimer.log();
  applyFramePresets(s, w, textureCache_);

  w.workloadId = ++workloadCounter_;
  w.presentId = presentCounter_;
  w.debuggerRenderer = s.debuggerInspector.renderer;
  w.debuggerCamera = s.debuggerInspector.camera;
  w.paused = false;
  workloadQueue_->advanceToNextWorkload();
  s.displayListTimer.reset();

  // Early present of the frame's last displayed pair.
  const bool presentEarly =
      !presentQueue_->skipFramebufferLookup.load() &&
      s.enhancementConfig.presentationMode == EnhancementConfiguration::PresentationMode::PresentEarly;
  if (presentEarly && w.fbPairCount > 0) {
    std::unordered_set<uint32_t> seen;
    bool done = false;
    for (uint32_t i = w.fbPairCount; i-- > 0 && !done;) {
      const FramebufferPair& pair = w.fbPairs[i];
      if (!seen.insert(pair.colorImage.address).second) continue;
      if (!pair.earlyPresentCandidate()) continue;
      for (int age = 0; age < VIHistory::Size && !done; age++) {
        const VI& vi = s.viHistory.recent(age).vi;
        if (vi.fbAddress() == pair.colorImage.address && vi.fbSize().x == pair.colorImage.width &&
            vi.fbSiz() == pair.colorImage.siz) {
          updateScreen(vi, true);
          done = true;
        }
      }
    }
  }

  // Open the next workload; the per-frame switches last one frame.
  workloadQueue_->currentWorkload().begin(s.frameCounter);
  s.frameCounter++;
  s.framebufferManager.clearUsedTileCopies();
  s.framebufferManager.resetTracking();
  s.disableExtendedGBI();
  s.refreshRate = 0xFFFF;
  s.renderToRAM = 0xFF;
  s.vertexTestZActive = false;
  s.ditherNoiseStrength = 1.0f;
  s.extendedRDRAM = false;
  s.texcoordWrapPoint = {8092.0f, 8092.0f};
  s.clearExtended();
}

bool FrameSealing::submitShaders(const Workload& w) {
  if (!shaderCache_) return false;
  RasterShaderCache* cache = nullptr;
  bool draws = false;
  for (uint32_t p = 0; p < w.fbPairCount; p++) {
    const FramebufferPair& pair = w.fbPairs[p];
    for (uint32_t j = 0; j < pair.projectionCount; j++) {
      const Projection& projection = pair.projections[j];
      for (uint32_t k = 0; k < projection.gameCallCount; k++) {
        const GameCall& call = projection.gameCalls[k];
        const DrawCall& c = call.callDesc;
        // Test-Z markers draw nothing; a fill is a clear.
        if (c.vertexTestZMode != 0 || ((c.otherModeH >> 20) & 3) == 3) continue;
        if (cache == nullptr && (cache = shaderCache_()) == nullptr) return false;
        cache->submit(call.shaderDesc);
        draws = true;
      }
    }
  }
  return draws;
}

void FrameSealing::uploadPairTextures(Workload& w, uint64_t loadCursor, uint64_t tileCursor) {
  State& s = *state_;
  DrawData& d = w.drawData;
  TextureManagerState& textures = textureState_;
  textures.tmem = s.rdp().TMEM;
  // A dump reads TMEM, the load that last wrote each of its words and the
  // RDRAM those loads read.
  textures.dumpSource.tmem = s.rdp().TMEM;
  textures.dumpSource.loadOperations = s.rdp().tmemLoadOperations;
  textures.dumpSource.rdram = s.rdram().base();
  textures.dumpSource.rdramSize = s.rdram().size();
  for (uint32_t p = 0; p < w.fbPairCount; p++) {
    FramebufferPair& pair = w.fbPairs[p];
    for (uint32_t j = 0; j < pair.projectionCount; j++) {
      Projection& projection = pair.projections[j];
      for (uint32_t k = 0; k < projection.gameCallCount; k++) {
        const DrawCall& c = projection.gameCalls[k].callDesc;
        // The loads run again without deferral, so TMEM holds what the call
        // sampled when its tiles are hashed.
        for (; loadCursor < uint64_t(c.loadIndex) + c.loadCount && loadCursor < d.loadOperations.size(); loadCursor++) {
          const LoadOperation& op = d.loadOperations[loadCursor];
          s.rdp().tmemLoadOperations[(op.tile.tmem) & 511] = op;
          switch (op.type) {
            case LoadOperation::Type::Tile: s.rdp().loadTileOperation(op.tile, op.texture, false); break;
            case LoadOperation::Type::Block: s.rdp().loadBlockOperation(op.tile, op.texture, false); break;
            case LoadOperation::Type::TLUT: s.rdp().loadTLUTOperation(op.tile, op.texture, false); break;
          }
        }
        for (; tileCursor < uint64_t(c.tileIndex) + c.tileCount && tileCursor < d.drawCallTiles.size(); tileCursor++) {
          DrawCallTile& tile = d.drawCallTiles[tileCursor];
          if (!tile.valid) continue;
          if (tile.tileCopyUsed) {
            if (tile.reinterpretTile) tile.tmemHashOrID = reinterpretTileCopy(pair, tile, c, textures, w.frameCounter);
            continue;
          }
          if (tile.tmemHashOrID != 0) {
            textureManager_.uploadEmpty(textures, *textureCache_, w.frameCounter, tile.sampleWidth, tile.sampleHeight,
                                        tile.tmemHashOrID);
          } else if (tile.samplesBeyondTMEM) {
            tile.tmemHashOrID = textureManager_.uploadTMEM(textures, tile.loadTile, *textureCache_, w.frameCounter, 0,
                                                           0x1000, tile.sampleWidth, tile.sampleHeight, tile.tlutType);
          } else {
            tile.tmemHashOrID = textureManager_.uploadTexture(textures, tile.loadTile, *textureCache_, w.frameCounter,
                                                              tile.sampleWidth, tile.sampleHeight, tile.tlutType);
          }
        }
      }
    }
  }
}

uint64_t FrameSealing::reinterpretTileCopy(FramebufferPair& pair, const DrawCallTile& tile, const DrawCall& call,
                                           TextureManagerState& textures, uint64_t frame) {
  State& s = *state_;
  uint64_t tlutHash = 0;
  if (tile.tlutType != 0) {
    const PaletteBytes palette = tilePaletteBytes(tile.loadTile);
    tlutHash =
        textureManager_.uploadTMEM(textures, LoadTile{}, *textureCache_, frame, palette.offset, palette.count, 0, 0, 0);
  }
  const TileReinterpretation r =
      tileReinterpretation(tile, call.rectDsdx, s.enhancementConfig.reinterpretationFixULS, tlutHash);
  const uint64_t key = r.key();
  auto found = s.framebufferManager.reinterpretationIds.find(key);
  if (found != s.framebufferManager.reinterpretationIds.end()) return found->second;
  const uint64_t id = s.framebufferManager.findTileCopyId(tile.tileCopyWidth, tile.tileCopyHeight);
  pair.startFbOperations.push_back(r.operation(id));
  s.framebufferManager.reinterpretationIds.emplace(key, id);
  return id;
}

void FrameSealing::setScreenUploads(const ShaderLibrary* shaderLibrary, RenderTargetManager* stateTargets,
                                    FramebufferOperations* stateOperations) {
  shaderLibrary_ = shaderLibrary;
  stateTargets_ = stateTargets;
  stateOperations_ = stateOperations;
}

bool FrameSealing::repeatWhilePaused() {
  State& s = *state_;
  // Before the first workload there is nothing to show again.
  if (workloadCounter_ == 0) return true;
  // Both threads must be done with the slots before they are rewritten.
  workloadQueue_->waitForWorkloadId(workloadCounter_);
  presentQueue_->waitForPresentId(presentCounter_);
  workloadQueue_->waitForIdle();
  presentQueue_->waitForIdle();
  Workload& w = workloadQueue_->workloads[workloadQueue_->previousWriteCursor()];
  w.workloadId = ++workloadCounter_;
  w.presentId = presentCounter_;
  w.debuggerRenderer = s.debuggerInspector.renderer;
  w.debuggerCamera = s.debuggerInspector.camera;
  w.paused = true;
  Present& p = presentQueue_->presents[presentQueue_->previousWriteCursor()];
  p.presentId = ++presentCounter_;
  p.repeat = true;
  p.workloadId = workloadCounter_;
  p.hasSelectedAddress = s.debuggerInspector.hasSelectedFramebuffer();
  p.selectedAddress = s.debuggerInspector.selectedAddress();
  workloadQueue_->repeatLastWorkload();
  presentQueue_->repeatLastPresent();
  // The editor that could resume the game from here is not part of this build.
  return s.debuggerInspector.paused;
}

bool FrameSealing::uploadCPUWrittenFramebuffer(Present& p, uint32_t address, uint2 size, uint32_t siz) {
  State& s = *state_;
  if (uploadWorker_ == nullptr || shaderLibrary_ == nullptr || stateOperations_ == nullptr) return false;
  Framebuffer* fb = s.framebufferManager.find(address);
  // A tracked image of another width or pixel size is not what the VI shows;
  // one of no rows has nothing to upload.
  if (fb == nullptr || fb->width != size.x || fb->siz != siz || fb->height == 0) return false;
  const uint64_t hash = FramebufferManager::hashRAM(s.rdram(), address, fb->RAMBytes);
  if (hash == fb->RAMHash) return false;
  if (fb->RAMHash == 0) {
    // No hash was taken since the renderer drew this image (its frames are
    // not written back to RDRAM): its RAM is no CPU write but what later
    // writes are told from. Uploading it would paint the RAM over the picture.
    takeRAMBaseline(*fb, hash);
    return false;
  }
  {
    // The present thread runs a present's operations under the same lock.
    std::lock_guard<std::mutex> operationsLock(presentQueue_->changePoolMutex);
    RenderWorkerExecution execution(uploadWorker_);
    Framebuffer* framebuffers[] = {fb};
    uploadRAM(uploadWorker_, framebuffers, 1, presentQueue_->presentChangePool, s.rdram(), false, p.fbOperations,
              fbDiscards_, shaderLibrary_, [this](const Framebuffer& f) -> FramebufferCopies& {
                return nativeCopies_[f.addressStart];
              });
    fbDiscards_.clear();
    stateOperations_->performOperations(uploadWorker_, presentQueue_->presentChangePool, nullptr, shaderLibrary_,
                                        textureCache_, p.fbOperations, *stateTargets_, {1.0f, 1.0f}, 0,
                                        s.frameCounter, nullptr);
  }
  // The upload just made is what the next one is compared with.
  nativeCopies_[address].nativeTarget.resetBufferHistory();
  forgetUntrackedNativeCopies();
  if (!p.fbOperations.empty() && p.fbOperations.front().type == FramebufferOperation::Type::WriteChanges) {
    fb->RAMHash = hash;
    cpuWrittenUploads_++;
    return true;
  }
  p.fbOperations.clear();
  return false;
}

void FrameSealing::forgetUntrackedNativeCopies() {
  if (nativeCopies_.size() <= kMaxNativeCopies) return;
  // Their GPU work finished with the upload's execution.
  for (auto it = nativeCopies_.begin(); it != nativeCopies_.end();) {
    it = state_->framebufferManager.find(it->first) == nullptr ? nativeCopies_.erase(it) : std::next(it);
  }
}

void FrameSealing::takeRAMBaseline(Framebuffer& fb, uint64_t hash) {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> operationsLock(presentQueue_->changePoolMutex);
    RenderWorkerExecution execution(uploadWorker_);
    FramebufferChangePool& pool = presentQueue_->presentChangePool;
    const FramebufferChange::Type type =
        fb.lastWriteFmt == 5 ? FramebufferChange::Type::Depth : FramebufferChange::Type::Color;
    FramebufferChange* change = pool.use(uploadWorker_, type, fb.width, fb.height, shaderLibrary_->usesHDR);
    const uint32_t available =
        s.rdram().clampLength(fb.addressStart, NativeTarget::getNativeSize(fb.width, fb.height, fb.siz));
    const uint8_t* bytes = available != 0 ? s.rdram().base() + fb.addressStart : s.rdram().base();
    nativeCopies_[fb.addressStart].copyRAMToNativeAndChanges(uploadWorker_, fb, change, bytes, available, 0, fb.height,
                                                             fb.lastWriteFmt, true, shaderLibrary_);
    pool.release(change->id);
  }
  nativeCopies_[fb.addressStart].nativeTarget.resetBufferHistory();
  fb.RAMHash = hash;
  forgetUntrackedNativeCopies();
}

void FrameSealing::updateScreen(const VI& vi, bool early) {
  std::lock_guard<std::recursive_mutex> lock(state_->stateMutex);
  State& s = *state_;
  if (s.debuggerInspector.paused && !early && repeatWhilePaused()) return;
  Present& p = presentQueue_->writePresent();
  p.fbOperations.clear();
  p.screenBytes.clear();
  const bool earlyMode =
      !presentQueue_->skipFramebufferLookup.load() &&
      s.enhancementConfig.presentationMode == EnhancementConfiguration::PresentationMode::PresentEarly;

  const uint32_t address = vi.fbAddress();
  const uint2 size = vi.fbSize();
  const uint32_t siz = vi.fbSiz();
  bool changed = false;
  if (!early) {
    changed = vi != lastVI_;
    lastVI_ = vi;
    if (vi.visible()) {
      if (changed) {
        s.viChangeTimer.logAndRestart();
        s.viHistory.pushVI(vi, size.x);
        s.viHistory.pushFactor(retraceCount_ + 1);
        retraceCount_ = 0;
      } else {
        retraceCount_++;
      }
    }
    if (earlyMode) return;
  }
  s.screenUpdateTimer.start();

  bool uploaded = false;
  if (vi.visible()) uploaded = uploadCPUWrittenFramebuffer(p, address, size, siz);
  bool bytesChanged = false;
  if (vi.visible() && siz >= 2) {
    // The VI registers come from the game: the copy is bounded to RDRAM.
    const uint64_t bytes = uint64_t(size.x) * size.y * (1u << (siz - 1));
    const uint32_t length = s.rdram().clampLength(address, bytes);
    if (length > 0) {
      const uint8_t* source = s.rdram().base() + address;
      p.screenBytes.assign(source, source + length);
    }
    const uint64_t hash = XXH3_64bits(p.screenBytes.data(), p.screenBytes.size());
    bytesChanged = hash != lastScreenHash_;
    lastScreenHash_ = hash;
  }

  const bool refresh = early || changed;
  const bool newWorkload = workloadCounter_ != workloadCounterAtPresent_;
  bool capture = false;
  // A pending screenshot needs a frame to be shown.
  bool present = refresh || uploaded || bytesChanged || newWorkload || presentQueue_->captureNextShown.load();
  if (shared_ != nullptr && shared_->offlineCapture) {
    std::lock_guard<std::mutex> captureLock(shared_->captureMutex);
    capture = shared_->captureRequested;
    shared_->captureRequested = false;
    present = present || capture;
  }
  if (!present) {
    s.screenUpdateTimer.end();
    return;
  }
  p.vi = vi;
  workloadCounterAtPresent_ = workloadCounter_;
  p.presentId = ++presentCounter_;
  p.repeat = false;
  p.capture = capture;
  p.workloadId = workloadCounter_;
  p.hasSelectedAddress = s.debuggerInspector.hasSelectedFramebuffer();
  p.selectedAddress = s.debuggerInspector.selectedAddress();
  presentQueue_->advanceToNextPresent();

  if (!early && !changed && vi.visible() && bytesChanged && !uploaded) {
    s.viHistory.pushFactor(retraceCount_);
    retraceCount_ = 0;
  }
  s.screenUpdateTimer.end();
}

}  // namespace Tessel
