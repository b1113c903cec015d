/*
 * Draws a workload's framebuffer pairs at the console's resolution, waits for the GPU and copies
 * the displayed images into the emulated RAM. renderSynchronous uploads the transforms, sizes the
 * targets of all drawn pairs and cuts the pairs into segments; a segment is recorded, executed and
 * written back before the next one begins, so later segments can read RAM that earlier ones wrote.
 * Within a segment a pair's targets are first brought up to date from another target or from RAM,
 * then drawn, then copied to a native image. The write mode and the VI registers decide which
 * images are copied, and they are asked again at write-back. A framebuffer's readHeight carries
 * from pair to pair how many rows its target already holds.
 */
#include "tessel_render_to_ram.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tessel_rdp.h"
#include "tessel_render_to_ram_trace.h"
#include "tessel_tile_copy_map.h"

namespace Tessel {

namespace {

// Read once, so changing the variable while the program runs has no effect. The result is null if
// the variable is not set.
const char* writeModeText() {
  static const char* text = std::getenv("QAVO_FBWRITE_MODE");
  return text;
}

// The value must begin with '1' to turn this on, unlike the traces below that go by the variable's
// mere presence.
bool alwaysSync() {
  static const bool on = [] {
    const char* v = std::getenv("QAVO_TESSEL_ALWAYS_SYNC_RTR");
    return v != nullptr && v[0] == '1';
  }();
  return on;
}

bool fbTrace() {
  static const bool on = [] {
    const char* v = std::getenv("QAVO_FBTRACE");
    return v != nullptr && v[0] == '1';
  }();
  return on;
}

bool pairTrace() {
  static const bool on = std::getenv("QAVO_PAIR_TRACE") != nullptr;
  return on;
}

bool descTrace() {
  static const bool on = std::getenv("QAVO_DESC_TRACE") != nullptr;
  return on;
}

// Rows [top, bottom) of a rectangle in whole pixels; an empty rectangle has none.
void rowsOf(const FixedRect& r, uint32_t& top, uint32_t& bottom) {
  if (r.isEmpty()) {
    top = bottom = 0;
    return;
  }
  // Edges above the image are clamped before the cast, since a negative number would wrap round to
  // a huge row.
  top = uint32_t(std::max(0, r.top(false)));
  bottom = uint32_t(std::max(0, r.bottom(true)));
}

// The width written: the pair's, or up to the rectangle's right edge when it
// is less than two rows high.
uint32_t writtenWidth(const FixedRect& r, uint32_t pairWidth) {
  if (r.isEmpty()) return 0;
  uint32_t top, bottom;
  rowsOf(r, top, bottom);
  // A single row can end anywhere, so it stops at the rectangle's right edge; taller areas take
  // full rows. In a pair 320 wide, a rectangle ending at column 40 writes 40 pixels if it is one
  // row high and 320 if it is two.
  if (bottom - top < 2) return std::min(uint32_t(std::max(0, r.right(true))), pairWidth);
  return pairWidth;
}

// Render-to-RAM draws at the console's own resolution.
constexpr float2 kNativeScale = {1.0f, 1.0f};

// The RDRAM bytes of a framebuffer's image, for the checksums of the traces.
uint32_t imageBytes(const Framebuffer& fb) { return fb.imageRowBytes(fb.width) * fb.height; }

}  // namespace

// The context must bring framebuffer operations, without which the constructor ends the program.
// RAM writes are set up only if the context also names its workloads; otherwise ramWrites_ stays
// null and recordOperations passes null on.
RenderToRAM::RenderToRAM(const Context& context)
    : framebufferRenderer(context.worker, context.shaderLibrary),
      rspProcessor(context.worker->device),
      context_(context),
      tileUploader_(std::make_unique<BufferUploader>(context.worker->device)),
      transformUploader_(std::make_unique<BufferUploader>(context.worker->device)) {
  if (context.framebufferOperations == nullptr) {
    std::fprintf(stderr, "RenderToRAM: no framebuffer operations to carry out the pairs' copies with\n");
    std::abort();
  }
  if (context.workloads != nullptr && context.workloadCount != 0) {
    // The callback keeps a pointer to this object, so the shared ramWrites_ must not call it after
    // this RenderToRAM is gone.
    ramWrites_ = std::make_shared<FramebufferRAMWrites>(
        context.worker, context.shaderLibrary, context.workloads, context.workloadCount,
        [this](const Framebuffer& fb) -> FramebufferCopies& { return copiesOf(fb); });
  }
}

RenderToRAM::~RenderToRAM() = default;

// Only the first letter counts: a, n and h choose All, None and VIOrHistory. Other text, an empty
// value or no variable at all means VI.
RenderToRAM::WriteMode RenderToRAM::writeMode() {
  const char* v = writeModeText();
  if (v == nullptr || v[0] == '\0') return WriteMode::VI;
  switch (v[0]) {
    case 'a': return WriteMode::All;
    case 'n': return WriteMode::None;
    case 'h': return WriteMode::VIOrHistory;
    default: return WriteMode::VI;
  }
}

// The largest number of pairs in one segment. By default it is 32, or 1 in workloads of more than
// 2048 pairs. Text in the variable that is not a number becomes 0, which planSegments takes as no
// limit.
uint32_t RenderToRAM::segmentCap(uint32_t pairCount) {
  static const char* text = std::getenv("QAVO_FBSEG_CAP");
  if (text == nullptr) return pairCount > 2048 ? 1 : 32;
  return uint32_t(std::strtoul(text, nullptr, 10));
}

// Compares an image with what the video interface shows at this moment, read from its registers
// rather than from the recorded history. The masks keep 24 bits of the origin and 12 of the width.
// A live width of 0 means nothing is shown, and both address and width have to match.
bool RenderToRAM::isLiveVIFramebuffer(const RDRAMView& rdram, uint32_t address, uint32_t width) {
  constexpr uint32_t kVIRegisters = 0x4400000;
  VI live;
  live.status = rdram.read32(kVIRegisters + 0, "VI status");
  live.origin = rdram.read32(kVIRegisters + 4, "VI origin") & 0xFFFFFF;
  live.width = rdram.read32(kVIRegisters + 8, "VI width") & 0xFFF;
  return live.width != 0 && address == live.fbAddress() && width == live.width;
}

// Decides whether an image is to reach RAM. It is asked when the synchronous path is chosen, while
// a pair is recorded and again at write-back. In the VI modes the answer can change between these
// calls, because the registers are read anew each time.
bool RenderToRAM::displayed(const State& state, uint32_t address, uint32_t width) const {
  switch (writeMode()) {
    case WriteMode::All: return true;
    case WriteMode::None: return false;
    case WriteMode::VI: return isLiveVIFramebuffer(state.rdram(), address, width);
    // The history also accepts images shown a while ago, such as the other buffer of a
    // double-buffered game, but it looks at the address alone and not at the width.
    case WriteMode::VIOrHistory:
      if (isLiveVIFramebuffer(state.rdram(), address, width)) return true;
      return state.viHistory.contains(address);
  }
  return false;
}

// Tells whether the workload has to be drawn synchronously: true as soon as one pair with draws
// has a displayed colour or depth image. Pairs without draws and images at address 0 do not count.
bool RenderToRAM::chooseSynchronous(const State& state, const Workload& w) const {
  if (alwaysSync()) return true;
  for (uint32_t i = 0; i < w.fbPairCount; i++) {
    const FramebufferPair& pair = w.fbPairs[i];
    if (pair.drawColorRect.isEmpty()) continue;
    if (pair.colorImage.address != 0 && displayed(state, pair.colorImage.address, pair.colorImage.width)) return true;
    // A depth image has no width of its own here and is tested with the colour image's.
    if ((pair.depthRead || pair.depthWrite) && !pair.drawDepthRect.isEmpty() && pair.colorImage.width != 0 &&
        pair.depthImage.address != 0 && displayed(state, pair.depthImage.address, pair.colorImage.width))
      return true;
  }
  return false;
}

// Finds the framebuffers and render targets of a pair and the rows and width it writes.
// renderSynchronous calls it with resize set for the drawn pairs before recording begins;
// processSegment calls it again without, when sizes have to stay as they are. The pointers in the
// result are owned by the managers, or by this object for the private depth target.
RenderToRAM::PairTargets RenderToRAM::pairTargets(State& state, const FramebufferPair& pair, bool resize) {
  PairTargets t;
  RenderWorker* worker = context_.worker;
  FramebufferManager& fbm = state.framebufferManager;
  uint32_t top, bottom;
  rowsOf(pair.drawColorRect, top, bottom);
  t.rowStart = top, t.rowEnd = bottom;
  t.colorWidth = writtenWidth(pair.drawColorRect, pair.colorImage.width);
  rowsOf(pair.drawDepthRect, t.depthRowStart, t.depthRowEnd);
  t.depthWidth = writtenWidth(pair.drawDepthRect, pair.colorImage.width);
  const uint32_t width = pair.colorImage.width;
  // The height asked for is the last row drawn, so the framebuffer has to reach at least that far
  // down.
  t.color = &fbm.get(pair.colorImage.address, pair.colorImage.siz, width, bottom);
  if (pair.depthRead || pair.depthWrite) {
    t.depth = &fbm.get(pair.depthImage.address, 2, width, bottom);
    t.depth->usedAsDepth = true;
  }
  t.colorTarget = context_.targetManager->get(
      RenderTargetKey(pair.colorImage.address, width, pair.colorImage.siz, Framebuffer::Type::Color));
  if (t.depth)
    t.depthTarget = context_.targetManager->get(RenderTargetKey(pair.depthImage.address, width, 2, Framebuffer::Type::Depth));
  // A pair without depth still gets a depth target, since the render framebuffer is built from a
  // colour and a depth target. One private target serves such pairs. It is created on first need
  // and resized along with the colour targets.
  if (!t.depthTarget) {
    if (!privateDepthTarget_) {
      privateDepthTarget_ = std::make_unique<RenderTarget>(0, Framebuffer::Type::Depth,
                                                           context_.targetManager->multisampling,
                                                           context_.targetManager->usesHDR);
      // A texture cannot have a side of 0, hence the lower limit of 1.
      privateDepthTarget_->setupDepth(worker, std::max(1u, width), std::max(1u, bottom));
    }
    t.depthTarget = privateDepthTarget_.get();
  }
  if (!resize) return t;
  // Colour and depth are used together and must be equally large, so both take the largest of the
  // pair's own size and the two current ones. A 320x240 colour target with a 320x480 depth target
  // grows to 320x480.
  const uint32_t targetWidth = std::max({width, t.colorTarget->width, t.depthTarget->width});
  const uint32_t targetHeight = std::max({bottom, t.colorTarget->height, t.depthTarget->height});
  copiesOf(*t.color).nativeTarget.resetBufferHistory();
  if (t.depth) copiesOf(*t.depth).nativeTarget.resetBufferHistory();
  // Resizing loses what the target held. With readHeight at 0, initializeTarget clears the target
  // and reads its rows in from RAM again.
  if (t.colorTarget->resize(worker, targetWidth, targetHeight)) {
    resizedTargets_.insert(t.colorTarget);
    t.color->readHeight = 0;
  }
  if (t.depthTarget->resize(worker, targetWidth, targetHeight)) {
    resizedTargets_.insert(t.depthTarget);
    if (t.depth) t.depth->readHeight = 0;
  }
  // Remembered so that depth can follow if the colour target grows later, through another pair or
  // a tile copy.
  colorDepthPairs_.push_back({t.colorTarget, t.depthTarget});
  return t;
}

// Draws the whole workload and returns after the last segment is in RAM. The targets are sized for
// the drawn pairs before the first segment, because a target that grew between two draws would
// lose the first one's picture.
void RenderToRAM::renderSynchronous(State& state, Workload& w, const std::vector<BufferUploader*>& firstUploaders) {
  RenderWorker* worker = context_.worker;
  w.updateOutputBuffers(worker);
  // The frame is drawn as the game left it: the transforms go up as they
  // are, without interpolation.
  auto transforms = [](const std::vector<float4x4>& m, BufferPair* pair) {
    BufferUploader::Upload u;
    u.data = m.data(), u.begin = 0, u.end = m.size(), u.stride = sizeof(float4x4);
    u.bufferFlags = facet::RenderBufferFlag::STORAGE;
    u.bufferPair = pair;
    return u;
  };
  // The uploader is reused from frame to frame, so its previous job has to finish before new data
  // is handed over.
  transformUploader_->wait();
  transformUploader_->submit(worker, {transforms(w.drawData.worldTransforms, &w.drawBuffers.worldTransformBuffer),
                                      transforms(w.drawData.viewProjTransforms, &w.drawBuffers.viewProjTransformBuffer)});
  rspProcessor.process({worker, &w.drawData, &w.drawBuffers, &w.outputBuffers, 0.0f, 1.0f});
  if (context_.waitForPipelines) context_.waitForPipelines();

  resizedTargets_.clear();
  colorDepthPairs_.clear();
  // One byte per pair: bit 1 is set when its colour image was copied to native and bit 2 when its
  // depth image was. writeBack copies nothing whose bit is missing.
  pairCopiedMask_.assign(w.fbPairCount, 0);
  lastSegments.clear();
  gpuTilesBuilt_ = 0;
  for (uint32_t i = 0; i < w.fbPairCount; i++) {
    if (!w.fbPairs[i].drawColorRect.isEmpty()) pairTargets(state, w.fbPairs[i], true);
  }
  // A colour target may have grown after it was paired. If it is used first with depth X at 240
  // rows and later with depth Y at 480, it ends at 480 and X has to catch up here.
  for (auto& [color, depth] : colorDepthPairs_) {
    if (depth->resize(worker, color->width, color->height)) resizedTargets_.insert(depth);
  }
  // Render framebuffers built on a resized target still refer to its old texture and have to be
  // created again.
  for (RenderTarget* target : resizedTargets_) context_.framebufferManager->destroyAllWithRenderTarget(target);
  resizedTargets_.clear();

  // Held for the whole workload and given back after the last segment; a return in between would
  // leave the count too high.
  if (context_.textureCache) context_.textureCache->incrementLock();
  // Prepares a fresh command list. The pooled changes and buffer histories can be reused here
  // because processSegment has waited for the GPU before the next segment begins.
  auto beginSegment = [&] {
    changePool_.reset();
    for (auto& [address, copies] : copies_) copies.nativeTarget.resetBufferHistory();
    worker->commandList->begin();
    context_.framebufferOperations->resetOperations();
    framebufferRenderer.resetFramebuffers(worker, false, w.ditherNoiseStrength, context_.targetManager->multisampling);
  };
  beginSegment();
  const uint32_t cap = segmentCap(w.fbPairCount);
  if (descTrace()) {
    std::fprintf(stderr, "[descpool] fullSync fbPairCount=%u segCap=%u\n", w.fbPairCount, cap);
    std::fflush(stderr);
  }
  const std::vector<std::pair<uint32_t, uint32_t>> segments = planSegments(w, cap, state.emulatorConfig.copyWithGPU);
  // The texture uploads queued while a segment is prepared go out together.
  TextureCache* cache = context_.textureCache;
  if (cache) cache->setBatchUploadDeferred(true);
  for (size_t k = 0; k < segments.size(); k++) {
    if (k != 0) {
      if (descTrace()) {
        std::fprintf(stderr, "[descpool] SYNC at f=%u segStart=%u\n", segments[k].first, segments[k - 1].first);
        std::fflush(stderr);
      }
      // The previous processSegment ended and executed the command list, so recording has to be
      // opened again. The first segment uses the one opened before the loop.
      beginSegment();
      if (cache) cache->setBatchUploadDeferred(true);
    }
    if (cache) cache->setBatchUploadDeferred(false);
    if (RenderToRAMTrace::resizeTrace(w.fbPairCount))
      RenderToRAMTrace::line("[fbz-segment] k=%zu of=%zu start=%u end=%u pairs=%u\n", k, segments.size(),
                             segments[k].first, segments[k].second, w.fbPairCount);
    // The caller's uploaders belong to the first segment alone, since their data stays on the GPU
    // for the later ones.
    processSegment(state, w, segments[k].first, segments[k].second, k == 0, firstUploaders);
  }
  if (context_.textureCache) context_.textureCache->decrementLock();
  framebufferRenderer.advanceFrame();
}

// Cuts the pairs into half-open ranges, with a cut before a pair that has syncRequired set. It
// also writes that flag into the workload. A workload without pairs still yields one empty
// segment, so its setup is recorded and executed all the same.
std::vector<std::pair<uint32_t, uint32_t>> RenderToRAM::planSegments(Workload& w, uint32_t cap, bool copyWithGPU) {
  std::vector<std::pair<uint32_t, uint32_t>> segments;
  uint32_t start = 0;
  for (uint32_t i = 0; i < w.fbPairCount; i++) {
    FramebufferPair& pair = w.fbPairs[i];
    // Without GPU copies, later pairs depend on what earlier ones left in RAM, so each pair
    // becomes a segment: three pairs give {0, 1}, {1, 2} and {2, 3}.
    if (!copyWithGPU) pair.syncRequired = (i != 0);
    // With a cap of 32 and no other cuts, 70 pairs give {0, 32}, {32, 64} and {64, 70}.
    if (cap != 0 && i - start >= cap) pair.syncRequired = true;
    if (pair.syncRequired) {
      segments.push_back({start, i});
      start = i;
    }
  }
  segments.push_back({start, w.fbPairCount});
  return segments;
}

// Brings a target up to date before a pair draws into it. The picture may come from the target of
// the other kind at the same address, if that was written last. Otherwise the target is cleared if
// its format changed or nothing has been loaded. Rows from readHeight down to the framebuffer's
// height then come from RAM. Afterwards readHeight covers the full height, so the next pair on
// this image loads nothing unless the framebuffer has grown or been reset.
void RenderToRAM::initializeTarget(State& state, Workload& w, uint32_t pairIndex, Framebuffer& fb,
                                   RenderTarget* target, bool formatChanged, Framebuffer::Type type, uint8_t fmt) {
  RenderWorker* worker = context_.worker;
  const Framebuffer::Type other = type == Framebuffer::Type::Color ? Framebuffer::Type::Depth : Framebuffer::Type::Color;
  const bool traced = type == Framebuffer::Type::Color && RenderToRAMTrace::lifecycleTrace(fb.addressStart);
  bool copied = false;
  // Pixels drawn in the old format mean nothing in the new one, so the last write is dropped
  // instead of being carried over.
  if (formatChanged) {
    fb.discardLastWrite();
  } else if (fb.lastWriteType == other) {
    // The game last drew these bytes as the other kind, for instance as colour where they are
    // depth now. That newer picture exists only in the other target, so its last written area is
    // converted from there.
    RenderTarget* source = context_.targetManager->get(RenderTargetKey(fb.addressStart, fb.width, fb.siz, other));
    if (source && !source->isEmpty()) {
      const FixedRect& r = fb.lastWriteRect;
      target->copyFromTarget(worker, source, uint32_t(std::max(0, r.left(false))), uint32_t(std::max(0, r.top(false))),
                             uint32_t(std::max(0, r.width(false, true))), uint32_t(std::max(0, r.height(false, true))),
                             context_.shaderLibrary);
      if (traced)
        RenderToRAMTrace::line("[fblc-copyfromtarget] pair=%u addr=0x%x w=%u rect=%d,%d-%d,%d readH=%u stale=%d\n",
                               pairIndex, fb.addressStart, fb.width, r.left(false), r.top(false), r.right(true),
                               r.bottom(true), fb.readHeight, fb.staleRAM ? 1 : 0);
      fb.discardLastWrite();
      copied = true;
    }
  }
  // No clear after a copy from the other kind of target: only the rows not
  // loaded yet are read in over it.
  if (!copied && (formatChanged || fb.readHeight == 0)) {
    if (type == Framebuffer::Type::Color) target->clearColorTarget(worker);
    else target->clearDepthTarget(worker);
    if (traced)
      RenderToRAMTrace::line("[fblc-clear] pair=%u addr=0x%x w=%u h=%u fmtChg=%d stale=%d\n", pairIndex,
                             fb.addressStart, fb.width, fb.height, formatChanged ? 1 : 0, fb.staleRAM ? 1 : 0);
    // After a format change the target may have been fully loaded before; the clear removed that,
    // so loading starts again from row 0.
    fb.readHeight = 0;
  }
  if (fb.staleRAM) {
    // RAM holds bytes laid out for another image: it is never read in.
    if (traced)
      RenderToRAMTrace::line("[fblc-skip-stale-ram] pair=%u addr=0x%x w=%u readH=%u -> %u cksum=0x%016llx\n",
                             pairIndex, fb.addressStart, fb.width, fb.readHeight, fb.height,
                             static_cast<unsigned long long>(
                                 RenderToRAMTrace::imageChecksum(state.rdram(), fb.addressStart, imageBytes(fb))));
    // The rows count as loaded although nothing was read, which keeps later pairs from reading the
    // stale bytes.
    fb.readHeight = copied ? std::max(fb.readHeight, fb.height) : fb.height;
    return;
  }
  // Only the missing rows are read, so what has been drawn above them survives. With 120 of 240
  // rows loaded and 640 bytes per row, reading starts 76800 bytes into the image and covers 120
  // rows.
  if (fb.readHeight < fb.height) {
    const uint32_t rowBytes = fb.imageRowBytes(fb.width);
    const uint32_t first = fb.readHeight, count = fb.height - fb.readHeight;
    const uint32_t offset = fb.addressStart + first * rowBytes;
    // The rows go into the workload's store under the pair, as the game left them.
    const uint32_t available = state.rdram().clampLength(offset, uint64_t(count) * rowBytes);
    const uint8_t* bytes = available ? state.rdram().span(offset, available, "framebuffer read") : nullptr;
    if (bytes) w.fbStorage.store(pairIndex, offset, bytes, available);
    const FramebufferChange::Type changeType =
        type == Framebuffer::Type::Color ? FramebufferChange::Type::Color : FramebufferChange::Type::Depth;
    FramebufferChange* change = bytes ? copiesOf(fb).readChangeFromStorage(worker, fb, w.fbStorage, changePool_,
                                                                          changeType, fmt, pairIndex, first, count,
                                                                          context_.shaderLibrary)
                                      : nullptr;
    if (change) target->copyFromChanges(worker, change, fb.width, count, first, context_.shaderLibrary);
    if (traced)
      RenderToRAMTrace::line("[fblc-ramread] pair=%u addr=0x%x w=%u rows=%u-%u bytes=%u change=%d cksum=0x%016llx\n",
                             pairIndex, fb.addressStart, fb.width, first, fb.height, available, change ? 1 : 0,
                             static_cast<unsigned long long>(
                                 RenderToRAMTrace::imageChecksum(state.rdram(), fb.addressStart, imageBytes(fb))));
  }
  fb.readHeight = fb.height;
}

void RenderToRAM::recordOperations(Workload& w, uint32_t pairIndex, const std::vector<FramebufferOperation>& operations) {
  if (operations.empty()) return;
  // The RAM snapshots of the walk and the rows read in for earlier pairs are
  // stored under pair indices: a copy that must refill its source target
  // reads what RAM held when this pair was drawn.
  context_.framebufferOperations->recordOperations(context_.worker, changePool_, &w.fbStorage, context_.shaderLibrary,
                                                   context_.textureCache, operations, *context_.targetManager,
                                                   kNativeScale, pairIndex, w.frameCounter,
                                                   ramWrites_ != nullptr ? ramWrites_->changesOf(w) : nullptr);
}

// Fills the tile entries the shaders read and uploads them if any were written. The first segment
// builds the whole list. Later ones build entries that are new, or else only those their own draws
// sample from tile copies.
void RenderToRAM::buildGPUTiles(Workload& w, uint32_t start, uint32_t end, bool first,
                                std::vector<BufferUploader*>& uploaders) {
  DrawData& d = w.drawData;
  const uint64_t tileCount = d.drawCallTiles.size();
  const TileCopyMap copies = tileCopyMapOf(*context_.framebufferOperations);
  // The array is resized before its address is taken, because growing it can move the data.
  d.gpuTiles.resize(size_t(tileCount) * sizeof(ShaderElement::GPUTile));
  auto* gpu = reinterpret_cast<ShaderElement::GPUTile*>(d.gpuTiles.data());
  bool built = false;
  if (first || gpuTilesBuilt_ < tileCount) {  // the first always gives the tile buffer its storage
    framebufferRenderer.createGPUTiles(d.drawCallTiles.data() + gpuTilesBuilt_, uint32_t(tileCount - gpuTilesBuilt_),
                                       gpu + gpuTilesBuilt_, copies, context_.textureCache, w.frameCounter);
    gpuTilesBuilt_ = tileCount;
    built = true;
  } else {
    // A draw samples a tile copy through a texture view of the segment it is
    // drawn in (each segment hands the renderer the texture cache afresh,
    // which drops the views), and a copy that a later segment sets up did not
    // exist when the tiles were first built: the segment's draws build their
    // copies' tiles again.
    for (uint32_t i = start; i < end; i++) {
      const FramebufferPair& pair = w.fbPairs[i];
      for (uint32_t p = 0; p < pair.projectionCount; p++) {
        const Projection& projection = pair.projections[p];
        for (uint32_t c = 0; c < projection.gameCallCount; c++) {
          const DrawCall& call = projection.gameCalls[c].callDesc;
          // The end is computed in 64 bits, so a large index plus count cannot wrap, and it is
          // held to the tiles that exist.
          const uint64_t last = std::min<uint64_t>(uint64_t(call.tileIndex) + call.tileCount, tileCount);
          for (uint64_t k = call.tileIndex; k < last; k++) {
            if (!d.drawCallTiles[k].valid || !d.drawCallTiles[k].tileCopyUsed) continue;
            framebufferRenderer.createGPUTiles(&d.drawCallTiles[k], 1, gpu + k, copies, context_.textureCache,
                                               w.frameCounter);
            built = true;
          }
        }
      }
    }
  }
  // With no entry changed, the GPU buffer from an earlier segment still holds the right tiles.
  if (!built) return;
  BufferUploader::Upload u;
  u.data = d.gpuTiles.data();
  // The upload covers the whole list even if a single tile was rebuilt.
  u.begin = 0;
  u.end = tileCount;
  u.stride = sizeof(ShaderElement::GPUTile);
  u.bufferFlags = facet::RenderBufferFlag::STORAGE;
  u.bufferPair = &w.drawBuffers.gpuTileBuffer;
  tileUploader_->wait();
  tileUploader_->submit(context_.worker, {u});
  // Handing the uploader back lets the caller wait for it and include it in the segment's setup.
  uploaders.push_back(tileUploader_.get());
}

// Records, executes and writes back the pairs in [start, end). The order matters: operations may
// resize targets, so they are set up before the draws are laid out against the target sizes.
// Uploads and descriptors come next, then the pairs are recorded one by one. The method returns
// after the GPU has finished and the results are in RAM.
void RenderToRAM::processSegment(State& state, Workload& w, uint32_t start, uint32_t end, bool first,
                                 const std::vector<BufferUploader*>& firstUploaders) {
  RenderWorker* worker = context_.worker;
  FramebufferRenderer& renderer = framebufferRenderer;
  FramebufferOperations& operations = *context_.framebufferOperations;
  const bool resizeTrace = RenderToRAMTrace::resizeTrace(w.fbPairCount);
  lastSegments.push_back({start, end});

  // Every pair's operations are set up before anything is recorded: a tile
  // copy may grow a target that an earlier pair of the segment draws into.
  for (uint32_t i = start; i < end; i++) {
    const FramebufferPair& pair = w.fbPairs[i];
    operations.setupOperations(worker, pair.startFbOperations, kNativeScale, *context_.targetManager, &resizedTargets_);
    operations.setupOperations(worker, pair.endFbOperations, kNativeScale, *context_.targetManager, &resizedTargets_);
  }
  // Tile copies have enlarged some targets, so depth targets have to follow and the render
  // framebuffers built on the old textures must go before new ones are fetched below.
  if (!resizedTargets_.empty()) {
    for (auto& [color, depth] : colorDepthPairs_) {
      if (depth->resize(worker, color->width, color->height)) resizedTargets_.insert(depth);
    }
    for (RenderTarget* target : resizedTargets_) context_.framebufferManager->destroyAllWithRenderTarget(target);
    resizedTargets_.clear();
  }

  // Indexed by i - start. Pairs without draws keep an empty entry, which the later loops do not
  // touch.
  std::vector<PairTargets> targets(end - start);
  for (uint32_t i = start; i < end; i++) {
    const FramebufferPair& pair = w.fbPairs[i];
    if (pair.drawColorRect.isEmpty()) continue;
    PairTargets& t = targets[i - start];
    t = pairTargets(state, pair, false);
    RenderFramebufferKey key;
    key.colorTargetKey = RenderTargetKey(pair.colorImage.address, pair.colorImage.width, pair.colorImage.siz,
                                         Framebuffer::Type::Color);
    // A pair without depth keeps the default depth key, although the private target is attached.
    if (t.depth)
      key.depthTargetKey = RenderTargetKey(pair.depthImage.address, pair.colorImage.width, 2, Framebuffer::Type::Depth);
    RenderFramebufferStorage* storage = context_.framebufferManager->get(key, t.colorTarget, t.depthTarget);
    FramebufferRenderer::DrawParams p;
    p.worker = worker;
    p.fbStorage = storage;
    p.curWorkload = &w;
    p.fbPairIndex = i;
    p.fbWidth = pair.colorImage.width;
    // The last row drawn, not the target's height. addFramebuffer compares the pair's scissor with
    // the shape this gives: 320 wide and drawn down to row 240 counts as 4:3.
    p.fbHeight = t.rowEnd;
    p.targetWidth = t.colorTarget->width;
    p.targetHeight = t.colorTarget->height;
    p.pipelines = context_.pipelines;
    p.postBlendNoise = state.emulatorConfig.postBlendNoise;
    p.postBlendNoiseNegative = state.emulatorConfig.postBlendNoiseNegative;
    renderer.addFramebuffer(p);
  }

  if (context_.textureCache) {
    context_.textureCache->waitForGPUUploads();
    renderer.updateTextureCache(context_.textureCache);
  }

  std::vector<BufferUploader*> uploaders;
  buildGPUTiles(w, start, end, first, uploaders);
  // Transforms and the caller's data are uploaded once; later segments read the same buffers.
  if (first) {
    uploaders.push_back(transformUploader_.get());
    uploaders.insert(uploaders.end(), firstUploaders.begin(), firstUploaders.end());
  }
  for (BufferUploader* u : uploaders) u->wait();
  renderer.endFramebuffers(worker, &w.drawBuffers, &w.outputBuffers);
  // The vertex processing is recorded with the first segment alone, and its output buffers serve
  // the draws of the later ones as well.
  renderer.recordSetup(worker, uploaders, first ? &rspProcessor : nullptr, nullptr, &w.outputBuffers);

  // Counts the pairs drawn and not the pairs visited. It has to match the order of the
  // addFramebuffer calls above, so both loops must skip the same pairs.
  uint32_t framebufferIndex = 0;
  for (uint32_t i = start; i < end; i++) {
    const FramebufferPair& pair = w.fbPairs[i];
    const bool lifecycle = RenderToRAMTrace::lifecycleTrace(pair.colorImage.address);
    if (resizeTrace)
      RenderToRAMTrace::line("[fbz-enter] pair=%u color=0x%x w=%u siz=%u depth=0x%x startOps=%zu endOps=%zu\n", i,
                             pair.colorImage.address, pair.colorImage.width, pair.colorImage.siz,
                             pair.depthImage.address, pair.startFbOperations.size(), pair.endFbOperations.size());
    recordOperations(w, i, pair.startFbOperations);
    if (resizeTrace) RenderToRAMTrace::line("[fbz-opsstart-done] pair=%u ops=%zu\n", i, pair.startFbOperations.size());
    // A pair without draws has no targets to prepare, but the operations queued for its start and
    // end still have to run.
    if (pair.drawColorRect.isEmpty()) {
      if (lifecycle)
        RenderToRAMTrace::line("[fblc-skip] pair=%u addr=0x%x w=%u reason=no-draws\n", i, pair.colorImage.address,
                               pair.colorImage.width);
      recordOperations(w, i, pair.endFbOperations);
      if (resizeTrace) RenderToRAMTrace::line("[fbz-pair-done] pair=%u drawn=0\n", i);
      continue;
    }
    PairTargets& t = targets[i - start];
    if (lifecycle)
      RenderToRAMTrace::line(
          "[fblc-pair] pair=%u addr=0x%x w=%u siz=%u fmt=%u rows=%u-%u readH=%u h=%u fmtChg=%d stale=%d lwt=%d "
          "cksum=0x%016llx\n",
          i, pair.colorImage.address, pair.colorImage.width, pair.colorImage.siz, pair.colorImage.fmt, t.rowStart,
          t.rowEnd, t.color->readHeight, t.color->height, pair.colorImage.formatChanged ? 1 : 0,
          t.color->staleRAM ? 1 : 0, int(t.color->lastWriteType),
          static_cast<unsigned long long>(
              RenderToRAMTrace::imageChecksum(state.rdram(), t.color->addressStart, imageBytes(*t.color))));
    // Done here and not earlier, so that the commands loading the target come after the previous
    // pairs' draws and this pair's start operations.
    initializeTarget(state, w, i, *t.color, t.colorTarget, pair.colorImage.formatChanged, Framebuffer::Type::Color,
                     pair.colorImage.fmt);
    if (t.depth)
      initializeTarget(state, w, i, *t.depth, t.depthTarget, pair.depthImage.formatChanged, Framebuffer::Type::Depth, 5);
    if (resizeTrace)
      RenderToRAMTrace::line("[fbz-targets] pair=%u color=%ux%u depth=%ux%u readH=%u h=%u rows=%u-%u\n", i,
                             t.colorTarget->width, t.colorTarget->height, t.depthTarget->width, t.depthTarget->height,
                             t.color->readHeight, t.color->height, t.rowStart, t.rowEnd);
    if (resizeTrace) RenderToRAMTrace::line("[fbz-recordfb-enter] pair=%u index=%u\n", i, framebufferIndex);
    renderer.recordFramebuffer(worker, framebufferIndex++);
    if (resizeTrace) RenderToRAMTrace::line("[fbz-recordfb-done] pair=%u\n", i);
    if (pairTrace()) {
      std::fprintf(stderr, "[statecopy] pair=%u color=0x%x depth=0x%x w=%u rows=%u-%u depthRows=%u-%u\n", i,
                   pair.colorImage.address, t.depth ? pair.depthImage.address : 0, pair.colorImage.width, t.rowStart,
                   t.rowEnd, t.depthRowStart, t.depthRowEnd);
      std::fflush(stderr);
    }
    // Colour and depth of one pair share a timestamp, since the same draws wrote both.
    const uint64_t timestamp = state.framebufferManager.nextWriteTimestamp();
    t.color->lastWriteRect.merge(pair.drawColorRect);
    t.color->lastWriteType = Framebuffer::Type::Color;
    t.color->lastWriteFmt = pair.colorImage.fmt;
    t.color->lastWriteTimestamp = timestamp;
    if ((pair.depthRead || pair.depthWrite) && t.depth && t.depthWidth != 0) {
      t.depth->lastWriteRect.merge(pair.drawDepthRect);
      t.depth->lastWriteType = Framebuffer::Type::Depth;
      t.depth->lastWriteFmt = 5;
      t.depth->lastWriteTimestamp = timestamp;
    }
    // A colour address of 0 is never copied.
    if (pair.colorImage.address != 0 && displayed(state, pair.colorImage.address, pair.colorImage.width)) {
      if (resizeTrace)
        RenderToRAMTrace::line("[fbz-copyRT-enter] pair=%u addr=0x%x w=%u rows=%u-%u target=%ux%u\n", i,
                               pair.colorImage.address, t.colorWidth, t.rowStart, t.rowEnd, t.colorTarget->width,
                               t.colorTarget->height);
      // Copies the rows this pair touched into the native image while the target still holds this
      // pair's result; a later pair may draw over it.
      copiesOf(*t.color).copyRenderTargetToNative(worker, *t.color, t.colorTarget, t.colorWidth, t.rowStart, t.rowEnd,
                                                  pair.colorImage.fmt, ++copyCounter_, context_.shaderLibrary);
      if (resizeTrace) RenderToRAMTrace::line("[fbz-copyRT-done] pair=%u\n", i);
      t.color->nativeCopy = true;
      // Remembered for writeBack, which runs after the GPU has finished and must not read a native
      // image that was not filled.
      pairCopiedMask_[i] |= 1;
    } else {
      t.color->nativeCopy = false;
    }
    if (t.depth && t.depthWidth != 0 && pair.depthImage.address != 0 &&
        displayed(state, pair.depthImage.address, pair.colorImage.width)) {
      copiesOf(*t.depth).copyRenderTargetToNative(worker, *t.depth, t.depthTarget, t.depthWidth, t.depthRowStart,
                                                  t.depthRowEnd, 5, ++copyCounter_, context_.shaderLibrary);
      t.depth->nativeCopy = true;
      pairCopiedMask_[i] |= 2;
    }
    // What the pair queued for its end (a copy or a RAM write of the image
    // just drawn) runs before the next pair draws.
    recordOperations(w, i, pair.endFbOperations);
    if (resizeTrace) RenderToRAMTrace::line("[fbz-pair-done] pair=%u drawn=1\n", i);
  }
  worker->commandList->end();
  // The uploads have to be complete before the command list that uses them is executed.
  renderer.waitForUploaders();
  if (resizeTrace)
    RenderToRAMTrace::line("[fbz-segment-execute] start=%u end=%u framebuffers=%u\n", start, end, framebufferIndex);
  worker->execute();
  // The CPU may read the native copies only after this wait.
  worker->wait();

  // The pairs are written back in drawing order, so where two of them share memory the later one
  // ends up in RAM.
  for (uint32_t i = start; i < end; i++) {
    const FramebufferPair& pair = w.fbPairs[i];
    if (pair.drawColorRect.isEmpty()) continue;
    writeBack(state, pair, targets[i - start], pairCopiedMask_[i]);
  }
}

// Moves the native copies of a finished pair into RAM, colour first and then depth, each only if
// it was copied and is still displayed. The static tables merely limit the log output and are
// shared by all instances.
void RenderToRAM::writeBack(State& state, const FramebufferPair& pair, const PairTargets& t, uint8_t mask) {
  RDRAMView& rdram = state.rdram();
  static uint32_t printedAddresses[64];
  static uint8_t printedCounts[64];
  static uint32_t printedUsed = 0;
  static uint32_t depthLines = 0;
  const uint64_t sequence = ++writeBackSequence_;
  auto copyBack = [&](const Framebuffer& fb, uint32_t width, uint32_t rowStart, uint32_t rowEnd) {
    // Rows past the framebuffer's height and images that start beyond the end of RAM are left out.
    // The remaining RAM size goes along with the pointer, so the copy knows where to stop.
    const uint32_t end = std::min(fb.height, rowEnd);
    if (end <= rowStart || fb.addressStart >= rdram.size()) return;
    copiesOf(fb).copyNativeToRAM(fb, rdram.base() + fb.addressStart, rdram.size() - fb.addressStart, width, rowStart,
                                 end);
  };
  const uint32_t address = pair.colorImage.address;
  // The display is checked again because the game may have switched buffers since the pair was
  // recorded. The mask covers the opposite case, an image that is displayed now but was not copied
  // then.
  const bool colorAllowed = (mask & 1) && address != 0 && displayed(state, address, pair.colorImage.width);
  if (fbTrace()) {
    VI live;
    live.status = rdram.read32(0x4400000, "VI status");
    live.origin = rdram.read32(0x4400004, "VI origin") & 0xFFFFFF;
    live.width = rdram.read32(0x4400008, "VI width") & 0xFFF;
    const VI& last = state.viHistory.top().vi;
    const uint32_t rowBytes = t.color->imageRowBytes(t.colorWidth);
    std::fprintf(stderr,
                 "[fbtrace-flush] addr=0x%x w=%u fbw=%u rows=%u-%u live=0x%x/%u last=0x%x/%u hist=%d decision=%s "
                 "dl=%llu workload=%llu dst=[0x%x,0x%x)\n",
                 address, t.colorWidth, t.color->width, t.rowStart, t.rowEnd, live.fbAddress(), live.width,
                 last.fbAddress(), last.width, state.viHistory.contains(address) ? 1 : 0,
                 colorAllowed ? "write" : "skip", static_cast<unsigned long long>(state.displayListCounter),
                 static_cast<unsigned long long>(sequence), address + t.rowStart * rowBytes,
                 address + std::min(t.color->height, t.rowEnd) * rowBytes);
    std::fflush(stderr);
  }
  const bool lifecycle = RenderToRAMTrace::lifecycleTrace(address);
  if (colorAllowed) {
    copyBack(*t.color, t.colorWidth, t.rowStart, t.rowEnd);
    writeBacks++;
    if (lifecycle)
      RenderToRAMTrace::line("[fblc-writeback] addr=0x%x w=%u h=%u rows=%u-%u seq=%llu cksum=0x%016llx\n", address,
                             t.colorWidth, t.color->height, t.rowStart, std::min(t.color->height, t.rowEnd),
                             static_cast<unsigned long long>(sequence),
                             static_cast<unsigned long long>(
                                 RenderToRAMTrace::imageChecksum(rdram, address, imageBytes(*t.color))));
    uint32_t slot = 0;
    while (slot < printedUsed && printedAddresses[slot] != address) slot++;
    // A new address takes the next free slot. Once 64 are in use, slot stays equal to printedUsed
    // and further addresses are not logged. Known ones are logged three times.
    if (slot == printedUsed && printedUsed < 64) printedAddresses[printedUsed++] = address;
    if (slot < printedUsed && printedCounts[slot] < 3) {
      printedCounts[slot]++;
      const uint32_t rowBytes = t.color->imageRowBytes(t.colorWidth);
      const uint32_t end = std::min(t.color->height, t.rowEnd);
      std::fprintf(stderr, "[fbflush] color addr=0x%x w=%u h=%u rows=%u-%u dstRange=[0x%x,0x%x) seq=%llu\n", address,
                   t.colorWidth, t.color->height, t.rowStart, t.rowEnd, address + t.rowStart * rowBytes,
                   address + end * rowBytes, static_cast<unsigned long long>(sequence));
      std::fflush(stderr);
    }
  } else {
    if (lifecycle)
      RenderToRAMTrace::line("[fblc-skip] addr=0x%x w=%u rows=%u-%u seq=%llu reason=writeback-refused copied=%d\n",
                             address, t.colorWidth, t.rowStart, t.rowEnd, static_cast<unsigned long long>(sequence),
                             mask & 1);
    // Logs the first refusal and then one in a hundred: numbers 1, 101, 201 and so on.
    if (refusedWriteBacks % 100 == 0) {
      const char* mode = writeModeText();
      std::fprintf(stderr,
                   "[fbflush-guard] SKIP color writeback addr=0x%x w=%u h=%u rows=%u-%u skip#%llu seq=%llu mode=%s\n",
                   address, t.colorWidth, t.color->height, t.rowStart, t.rowEnd,
                   static_cast<unsigned long long>(refusedWriteBacks + 1), static_cast<unsigned long long>(sequence),
                   mode ? mode : "(vi-default)");
      std::fflush(stderr);
    }
    refusedWriteBacks++;
  }
  // Pairs that wrote no depth end here and use up none of the depth log lines.
  if (t.depthWidth == 0 || !t.depth) return;
  const bool allowed = (mask & 2) && pair.depthImage.address != 0 &&
                       displayed(state, pair.depthImage.address, t.depth->width);
  if (allowed) copyBack(*t.depth, t.depthWidth, t.depthRowStart, t.depthRowEnd);
  // Written and refused depth images share a limit of 20 lines for the life of the process.
  if (depthLines < 20) {
    depthLines++;
    if (allowed)
      std::fprintf(stderr, "[fbflush] depth addr=0x%x w=%u h=%u rows=%u-%u seq=%llu\n", pair.depthImage.address,
                   t.depthWidth, t.depth->height, t.depthRowStart, t.depthRowEnd,
                   static_cast<unsigned long long>(sequence));
    else
      std::fprintf(stderr, "[fbflush-guard] SKIP depth writeback addr=0x%x w=%u h=%u seq=%llu\n",
                   pair.depthImage.address, t.depthWidth, t.depth->height, static_cast<unsigned long long>(sequence));
    std::fflush(stderr);
  }
}

}  // namespace Tessel
