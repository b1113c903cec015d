/*
 * Keeps textures holding copies of framebuffer tiles, one per id in tileCopies_, and converts one
 * copy into another with a different pixel size or format. Work on a list of operations has two
 * passes: setupOperations sizes and creates the textures and grows the render targets, then
 * recordOperations fills the command list. The set-up has to run first, because recording only
 * looks entries up and skips those it does not find. Flags in each TileCopy, such as
 * textureCreated and colorTargetResized, carry what the set-up did over to the recording. Copies
 * and reinterpretations are gathered in a Scratch and emitted as two batches, copies first.
 */
#include "tessel_framebuffer_operations.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tessel_shader_layouts.h"
#include "tessel_texture_cache.h"

namespace Tessel {

namespace {

using L = facet::RenderTextureLayout;
using RT = facet::RenderDescriptorRangeType;
namespace Stage = facet::RenderBarrierStage;

// Rounds up to a multiple of 32, with 32 as the minimum: 0 and 1 give 32, 32 stays 32, 33 gives
// 64.
uint32_t roundUp32(uint32_t value) { return ((std::max(value, 1u) - 1) & ~31u) + 32; }

// Clamping happens while the value is still signed, so a negative one cannot wrap to a huge
// unsigned number. Callers pass 1 as `low` for sizes, which must not be zero, and 0 for positions.
uint32_t clampDimension(long value, long low) {
  return uint32_t(std::clamp(value, low, long(FramebufferOperations::MaxTileDimension)));
}

// The type is part of the key, so the same memory address has separate color and depth targets.
RenderTargetKey keyOf(const Framebuffer& fb, Framebuffer::Type type) {
  return RenderTargetKey(fb.addressStart, fb.width, fb.siz, type);
}

// One queued tile draw. The pointers are borrowed from the tile copy and the render target, which
// have to stay alive until the batch is emitted.
struct CopyRegion {
  facet::RenderTexture* source = nullptr;
  facet::RenderTexture* destination = nullptr;
  facet::RenderFramebuffer* framebuffer = nullptr;
  facet::RenderDescriptorSet* descriptorSet = nullptr;
  TextureCopyCB constants = {};
};

// One queued compute conversion between two tile copies, again with borrowed pointers.
struct ReinterpretDispatch {
  facet::RenderTexture* source = nullptr;
  facet::RenderTexture* destination = nullptr;
  FbReinterpretCB constants = {};
  facet::RenderDescriptorSet* descriptorSet = nullptr;
};

// Keeps the order of first use. A texture that several operations share then gets a single barrier
// per batch.
void appendOnce(std::vector<facet::RenderTexture*>& list, facet::RenderTexture* texture) {
  if (std::find(list.begin(), list.end(), texture) == list.end()) list.push_back(texture);
}

// Stops the process with a message before a missing pipeline can be bound.
void requireBuilt(const PipelineRecord& record, const char* name) {
  if (!record.built()) {
    std::fprintf(stderr, "FramebufferOperations: the %s pipeline is not built\n", name);
    std::abort();
  }
}

}  // namespace

// The numbers 1 to 3 in the list are not the indices that setTexture takes; those follow the
// position in the list and start at 0.
struct FramebufferOperations::ReinterpretDescriptorSet {
  explicit ReinterpretDescriptorSet(facet::RenderDevice* device)
      : set(device, {{1, RT::TEXTURE}, {2, RT::TEXTURE}, {3, RT::READ_WRITE_TEXTURE}}) {}
  // Slot 0: source copy, 1: palette bytes, 2: destination copy.
  TargetDescriptorSet set;
};

// Lists of one recording, kept per thread so their storage is reused.
struct FramebufferOperations::Scratch {
  std::vector<CopyRegion> copies;
  std::vector<RenderTarget*> copySources;
  std::vector<ReinterpretDispatch> reinterpretations;
  std::vector<facet::RenderTexture*> discards;

  // Has to run before each recording: the pointers left from the previous one may refer to
  // textures that have since been replaced.
  void clear() {
    copies.clear();
    copySources.clear();
    reinterpretations.clear();
    discards.clear();
  }
};

FramebufferOperations::FramebufferOperations(FramebufferManager& framebuffers) : framebuffers_(framebuffers) {}

FramebufferOperations::~FramebufferOperations() {
  // Sets refer to the copies' textures: drop them first.
  reinterpretDescriptorSets_.clear();
  tileCopies_.clear();
}

// Returns null for an unknown id. An entry is returned even when it is marked ignored or has no
// texture, so the caller has to check both.
const FramebufferOperations::TileCopy* FramebufferOperations::findTileCopy(uint64_t id) const {
  auto found = tileCopies_.find(id);
  return found != tileCopies_.end() ? &found->second : nullptr;
}

void FramebufferOperations::setupOperations(RenderWorker* worker, const std::vector<FramebufferOperation>& operations,
                                            float2 resolutionScale, RenderTargetManager& targets,
                                            std::set<RenderTarget*>* resizedTargets) {
  // List order matters: a reinterpretation needs the texture and size that an earlier operation
  // gave its source. WriteChanges has nothing to prepare and falls to the default case.
  for (const FramebufferOperation& operation : operations) {
    switch (operation.type) {
      case FramebufferOperation::Type::CreateTileCopy:
        createTileCopySetup(worker, operation, resolutionScale, targets, resizedTargets);
        break;
      case FramebufferOperation::Type::ReinterpretTile:
        reinterpretTileSetup(worker, operation, targets.usesHDR);
        break;
      default:
        break;
    }
  }
}

// Keeps the texture while it is large enough in both directions, so an id whose tile size varies a
// little does not cause a new allocation each time. A request for 100x40 creates 128x64; 120x60
// then reuses it, and 130x40 replaces it with 160x64. Because of this the texture is usually
// larger than the tile, and usedWidth and usedHeight tell which part is valid.
void FramebufferOperations::ensureTexture(RenderWorker* worker, TileCopy& copy, uint32_t width, uint32_t height,
                                          bool usesHDR) {
  if (copy.texture != nullptr && (copy.textureWidth < width || copy.textureHeight < height)) {
    // The framebuffer was created on this texture, so it goes first, and createTileCopySetup makes
    // a new one when it finds it null.
    copy.framebuffer.reset();
    copy.texture.reset();
  }
  if (copy.texture != nullptr) return;
  copy.textureWidth = roundUp32(width);
  copy.textureHeight = roundUp32(height);
  facet::RenderTextureDesc desc;
  desc.dimension = facet::RenderTextureDimension::TEXTURE_2D;
  desc.width = copy.textureWidth;
  desc.height = copy.textureHeight;
  desc.depth = 1;
  desc.mipLevels = 1;
  desc.arraySize = 1;
  desc.format = RenderTarget::colorBufferFormat(usesHDR);
  desc.flags = TileCopyTextureFlags;
  copy.texture = worker->device->createTexture(desc);
  copy.texture->setName("Framebuffer Tile Copy");
  // Tells the recording that the texture has no defined contents yet and needs a discard before
  // its first use.
  copy.textureCreated = true;
}

void FramebufferOperations::createTileCopySetup(RenderWorker* worker, const FramebufferOperation& operation,
                                                float2 scale, RenderTargetManager& targets,
                                                std::set<RenderTarget*>* resizedTargets) {
  TileCopy& copy = tileCopies_[operation.id];
  copy.id = operation.id;
  const Framebuffer* fb = framebuffers_.find(operation.address);
  if (fb == nullptr) {
    copy.ignored = true;
    return;
  }
  const FramebufferTile& tile = operation.tile;
  // Tile coordinates are in unscaled pixels. With a scale of 2.5, a tile from 10 to 42 gets a
  // width of 80 and a left edge of 25. Size and position are rounded separately.
  copy.usedWidth = clampDimension(std::lroundf(float(tile.right - tile.left) * scale.x), 1);
  copy.usedHeight = clampDimension(std::lroundf(float(tile.bottom - tile.top) * scale.y), 1);
  copy.left = clampDimension(std::lroundf(float(tile.left) * scale.x), 0);
  copy.top = clampDimension(std::lroundf(float(tile.top) * scale.y), 0);
  copy.ditherOffset[0] = copy.left;
  copy.ditherOffset[1] = copy.top;
  // Back to neutral values, with no shift and all mask bits set, since the same id may have been
  // the destination of a reinterpretation before.
  copy.ulScaleS = true;
  copy.texelShift = {0, 0};
  copy.texelMask = {0xFFFFFFFFu, 0xFFFFFFFFu};
  copy.ditherPattern = tile.ditherPattern;
  copy.address = operation.address;
  copy.ignored = false;
  copy.colorTargetResized = false;
  copy.depthTargetResized = false;

  ensureTexture(worker, copy, copy.usedWidth, copy.usedHeight, targets.usesHDR);
  // Null for a new texture, and also for an entry so far used only by a reinterpretation, which
  // creates no framebuffer.
  if (copy.framebuffer == nullptr) {
    // The description stores the address of this local pointer, so it has to live until
    // createFramebuffer returns.
    const facet::RenderTexture* attachment = copy.texture.get();
    facet::RenderFramebufferDesc desc;
    desc.colorAttachments = &attachment;
    desc.colorAttachmentsCount = 1;
    copy.framebuffer = worker->device->createFramebuffer(desc);
  }

  uint32_t scaledWidth = 0, scaledHeight = 0, misalignment = 0;
  // The targets are sized for the whole framebuffer, not just the tile being copied.
  RenderTarget::computeScaledSize(fb->width, fb->height, scale, scaledWidth, scaledHeight, misalignment);
  // A resize that reports a change sets the flag that makes createTileCopyRecord refill the
  // target, and adds the target to the caller's set if one was given.
  auto grow = [&](Framebuffer::Type type, bool& resized) {
    RenderTarget* target = targets.get(keyOf(*fb, type));
    if (target->resize(worker, scaledWidth, scaledHeight)) {
      target->resolutionScale = scale;
      if (resizedTargets != nullptr) resizedTargets->insert(target);
      resized = true;
    }
  };
  grow(Framebuffer::Type::Color, copy.colorTargetResized);
  if (fb->usedAsDepth) grow(Framebuffer::Type::Depth, copy.depthTargetResized);
}

void FramebufferOperations::reinterpretTileSetup(RenderWorker* worker, const FramebufferOperation& operation,
                                                 bool usesHDR) {
  // Indexing creates an empty entry for an unknown id. It has no texture, so the next test marks
  // it ignored and the recording skips the operation.
  TileCopy& src = tileCopies_[operation.srcId];
  src.id = operation.srcId;
  if (src.texture == nullptr) {
    src.ignored = true;
    return;
  }
  long width = src.usedWidth;
  const long height = src.usedHeight;
  float scale = 1.0f;
  // Each step in pixel size halves or doubles the number of pixels in a row, so the row covers the
  // same data. From a width of 64, going from size 1 to 2 gives a width of 32 and a scale of 2,
  // while going from 2 to 0 gives 256 and 0.25. The height does not change.
  if (operation.dstSiz > operation.srcSiz) {
    const int shift = operation.dstSiz - operation.srcSiz;
    width >>= shift;
    scale = float(1u << shift);
  } else if (operation.dstSiz < operation.srcSiz) {
    const int shift = operation.srcSiz - operation.dstSiz;
    width <<= shift;
    scale = 1.0f / float(1u << shift);
  }
  // Taken out before the destination is looked up, which may insert into tileCopies_. Nothing is
  // read through src after that point.
  const uint32_t ditherOffset[2] = {src.ditherOffset[0], src.ditherOffset[1]};
  const uint32_t ditherPattern = src.ditherPattern;
  src.ignored = false;

  TileCopy& dst = tileCopies_[operation.dstId];
  dst.id = operation.dstId;
  dst.ulScaleS = operation.ulScaleS;
  dst.texelShift = operation.texelShift;
  dst.texelMask = operation.texelMask;
  // A source one pixel wide shifts down to 0, which the lower limit turns back into 1.
  dst.usedWidth = clampDimension(width, 1);
  dst.usedHeight = clampDimension(height, 1);
  dst.ditherOffset[0] = ditherOffset[0];
  dst.ditherOffset[1] = ditherOffset[1];
  dst.ditherPattern = ditherPattern;
  dst.reinterpretScale = scale;
  dst.ignored = false;
  // Only the texture is needed, since a compute shader writes the destination and no draw does.
  ensureTexture(worker, dst, dst.usedWidth, dst.usedHeight, usesHDR);
}

void FramebufferOperations::writeChanges(RenderWorker* worker, FramebufferChangePool& changes,
                                         const FramebufferOperation& operation, RenderTargetManager& targets,
                                         const ShaderLibrary* shaderLibrary) {
  const Framebuffer* fb = framebuffers_.find(operation.address);
  // Without a last write there is no telling whether the color or the depth target should receive
  // the pixels.
  if (fb == nullptr || fb->lastWriteType == Framebuffer::Type::None) return;
  RenderTarget* target = targets.get(keyOf(*fb, fb->lastWriteType));
  if (target->isEmpty()) return;
  const FramebufferChange* change = changes.get(operation.changeId);
  if (change == nullptr) return;  // the pool was reset since the operation was made
  // Every row the change was read for: the framebuffer's tracked height is
  // only what the frames since drew, and the CPU's pixels below it would be lost.
  const uint32_t rows = operation.rows != 0 ? std::min(operation.rows, change->height) : fb->height;
  target->copyFromChanges(worker, change, fb->width, rows, 0, shaderLibrary);
}

void FramebufferOperations::createTileCopyRecord(RenderWorker* worker, Scratch& scratch,
                                                 FramebufferChangePool& changes, const FramebufferStorage* storage,
                                                 const ShaderLibrary* shaderLibrary,
                                                 const FramebufferOperation& operation, RenderTargetManager& targets,
                                                 uint32_t storageTimestamp) {
  auto found = tileCopies_.find(operation.id);
  if (found == tileCopies_.end() || found->second.ignored || found->second.texture == nullptr) return;
  TileCopy& copy = found->second;
  Framebuffer* fb = framebuffers_.find(operation.address);
  if (fb == nullptr) return;
  RenderTarget* colorTarget = targets.get(keyOf(*fb, Framebuffer::Type::Color));
  if (colorTarget->isEmpty()) return;

  // A grown target lost its contents: start again from what RAM held.
  auto refill = [&](RenderTarget* target, FramebufferChange::Type type, uint8_t fmt) {
    if (type == FramebufferChange::Type::Color) {
      target->clearColorTarget(worker);
    } else {
      target->clearDepthTarget(worker);
    }
    if (storage == nullptr) return;
    FramebufferChange* change = scratchCopies_.readChangeFromStorage(worker, *fb, *storage, changes, type, fmt,
                                                                     storageTimestamp, 0, fb->height, shaderLibrary);
    if (change != nullptr) target->copyFromChanges(worker, change, fb->width, fb->height, 0, shaderLibrary);
  };
  if (copy.colorTargetResized) refill(colorTarget, FramebufferChange::Type::Color, fb->lastWriteFmt);

  // Tile copies are cut from the color target only. When depth was written last, the newest pixels
  // are in the depth target and have to be brought over first.
  if (fb->lastWriteType == Framebuffer::Type::Depth) {
    RenderTarget* depthTarget = targets.get(keyOf(*fb, Framebuffer::Type::Depth));
    if (!depthTarget->isEmpty()) {
      if (copy.depthTargetResized) refill(depthTarget, FramebufferChange::Type::Depth, fb->lastWriteFmt);
      const FixedRect& rect = fb->lastWriteRect;
      // Negative edges are raised to 0 before the cast, where -3 would become 4294967293.
      colorTarget->copyFromTarget(worker, depthTarget, uint32_t(std::max(rect.left(false), 0)),
                                  uint32_t(std::max(rect.top(false), 0)),
                                  uint32_t(std::max(rect.width(false, true), 0)),
                                  uint32_t(std::max(rect.height(false, true), 0)), shaderLibrary);
      fb->discardLastWrite();
    }
  }

  // The copy samples the resolved texture, so the resolve has to be recorded after all changes to
  // the color target above and before the queued draw.
  colorTarget->resolveTarget(worker, shaderLibrary);
  if (std::find(scratch.copySources.begin(), scratch.copySources.end(), colorTarget) == scratch.copySources.end()) {
    scratch.copySources.push_back(colorTarget);
  }
  // Queued before the size check below, so a new texture gets its discard even if the tile turns
  // out to lie outside the target. Clearing the flag limits this to once per texture.
  if (copy.textureCreated) {
    appendOnce(scratch.discards, copy.texture.get());
    copy.textureCreated = false;
  }
  // One set per target serves every tile cut from it, which lets the draw loop skip repeated
  // binds.
  if (colorTarget->tileCopySet == nullptr) {
    colorTarget->tileCopySet = std::make_unique<TargetDescriptorSet>(
        worker->device, std::initializer_list<std::pair<uint32_t, RT>>{{1, RT::TEXTURE}});
    colorTarget->tileCopySet->descriptorSet->setTexture(0, colorTarget->getResolvedTexture(), L::SHADER_READ,
                                                        colorTarget->getResolvedTextureView());
  }
  // The copy never reads past the target: a tile that runs over the image's
  // edge keeps only the part inside it.
  const int64_t width = int64_t(std::min<uint64_t>(colorTarget->width, uint64_t(copy.usedWidth) + copy.left)) -
                        int64_t(copy.left);
  const int64_t height = int64_t(std::min<uint64_t>(colorTarget->height, uint64_t(copy.usedHeight) + copy.top)) -
                         int64_t(copy.top);
  if (width <= 0 || height <= 0) return;  // the tile lies wholly outside the target
  CopyRegion region;
  region.source = colorTarget->getResolvedTexture();
  region.destination = copy.texture.get();
  region.framebuffer = copy.framebuffer.get();
  region.descriptorSet = colorTarget->tileCopySet->descriptorSet.get();
  // The origin and size are in pixels of the scaled target. The draw loop also takes its viewport
  // and scissor from uvScale.
  region.constants.uvScroll = {float(copy.left), float(copy.top)};
  region.constants.uvScale = {float(width), float(height)};
  scratch.copies.push_back(region);
}

// Made on first use. Its pixels are never filled in here; it only keeps the palette slot bound
// when an operation has no palette.
facet::RenderTexture* FramebufferOperations::dummyTLUT(RenderWorker* worker) {
  if (dummyTLUTTexture_ == nullptr) {
    facet::RenderTextureDesc desc;
    desc.dimension = facet::RenderTextureDimension::TEXTURE_1D;
    desc.width = 4;
    desc.height = 1;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = facet::RenderFormat::R8_UINT;
    dummyTLUTTexture_ = worker->device->createTexture(desc);
    dummyTLUTTexture_->setName("Framebuffer Dummy TLUT");
    // Recorded once at creation, as nothing here moves the texture to another layout afterwards.
    const facet::RenderTextureBarrier barrier = {dummyTLUTTexture_.get(), L::SHADER_READ};
    worker->commandList->barriers(Stage::COMPUTE, nullptr, 0, &barrier, 1);
  }
  return dummyTLUTTexture_.get();
}

void FramebufferOperations::reinterpretTileRecord(RenderWorker* worker, Scratch& scratch,
                                                  const ShaderLibrary* shaderLibrary, TextureCache* textureCache,
                                                  const FramebufferOperation& operation, uint64_t submissionFrame) {
  auto srcFound = tileCopies_.find(operation.srcId);
  if (srcFound == tileCopies_.end() || srcFound->second.ignored || srcFound->second.texture == nullptr) return;
  auto dstFound = tileCopies_.find(operation.dstId);
  if (dstFound == tileCopies_.end() || dstFound->second.texture == nullptr) return;
  TileCopy& src = srcFound->second;
  TileCopy& dst = dstFound->second;

  ReinterpretDispatch dispatch;
  dispatch.source = src.texture.get();
  dispatch.destination = dst.texture.get();
  FbReinterpretCB& c = dispatch.constants;
  c.resolution = {dst.usedWidth, dst.usedHeight};
  c.sampleScale = dst.reinterpretScale;
  c.srcSiz = operation.srcSiz;
  c.srcFmt = operation.srcFmt;
  c.dstSiz = operation.dstSiz;
  c.dstFmt = operation.dstFmt;
  // 0 stands for no palette, so real formats are passed one higher: format 0 arrives as 1.
  c.tlutFormat = operation.tlutHash != 0 ? operation.tlutFormat + 1 : 0;
  c.ditherPattern = dst.ditherPattern;
  // Mixing in the write timestamp changes the seed as the timestamp advances, and the id gives
  // destinations different seeds at the same timestamp.
  c.ditherRandomSeed = uint32_t(operation.dstId) + uint32_t(framebuffers_.getWriteTimestamp());
  c.ditherOffset = {dst.ditherOffset[0], dst.ditherOffset[1]};
  c.usesHDR = shaderLibrary->usesHDR ? 1 : 0;
  if (dst.textureCreated) {
    appendOnce(scratch.discards, dst.texture.get());
    dst.textureCreated = false;
  }

  // Sets are handed out one after another, and a new one is added when all are taken. Each
  // dispatch needs its own, because the dispatches are recorded later and rewriting a shared set
  // would change what the earlier ones read.
  if (reinterpretDescriptorSetIndex_ == reinterpretDescriptorSets_.size()) {
    reinterpretDescriptorSets_.push_back(std::make_unique<ReinterpretDescriptorSet>(worker->device));
    // A new set never leaves the palette unbound.
    reinterpretDescriptorSets_.back()->set.descriptorSet->setTexture(1, dummyTLUT(worker), L::SHADER_READ, nullptr);
  }
  facet::RenderDescriptorSet* set = reinterpretDescriptorSets_[reinterpretDescriptorSetIndex_++]->set.descriptorSet.get();
  // A reused set still refers to the textures of its previous use, so source and destination are
  // written every time.
  set->setTexture(0, src.texture.get(), L::SHADER_READ, nullptr);
  set->setTexture(2, dst.texture.get(), L::GENERAL, nullptr);
  if (operation.tlutHash == 0) {
    // Replaces a palette that an earlier use may have left in this set.
    set->setTexture(1, dummyTLUT(worker), L::SHADER_READ, nullptr);
  } else if (textureCache != nullptr) {
    uint32_t slot = 0;
    if (textureCache->useTexture(operation.tlutHash, submissionFrame, slot)) {
      const Texture* palette = textureCache->getTexture(slot);
      if (palette != nullptr && palette->tmem != nullptr) {
        set->setTexture(1, palette->tmem.get(), L::SHADER_READ, nullptr);
      }
    }
  }
  dispatch.descriptorSet = set;
  scratch.reinterpretations.push_back(dispatch);
}

void FramebufferOperations::recordOperations(RenderWorker* worker, FramebufferChangePool& changes,
                                             const FramebufferStorage* storage, const ShaderLibrary* shaderLibrary,
                                             TextureCache* textureCache,
                                             const std::vector<FramebufferOperation>& operations,
                                             RenderTargetManager& targets, float2 resolutionScale,
                                             uint32_t storageTimestamp, uint64_t submissionFrame,
                                             FramebufferChangePool* ramWriteChanges) {
  (void)resolutionScale;  // the set-up already sized everything
  thread_local Scratch scratch;
  scratch.clear();
  // Target updates, such as written changes, refills and resolves, are issued during this loop,
  // while tile draws and dispatches are only queued. They follow after the loop, whatever their
  // place in the list.
  for (const FramebufferOperation& operation : operations) {
    switch (operation.type) {
      case FramebufferOperation::Type::WriteChanges:
        // The separate pool, when given, serves only these writes. The refills in
        // createTileCopyRecord still use `changes`.
        writeChanges(worker, ramWriteChanges != nullptr ? *ramWriteChanges : changes, operation, targets,
                     shaderLibrary);
        break;
      case FramebufferOperation::Type::CreateTileCopy:
        createTileCopyRecord(worker, scratch, changes, storage, shaderLibrary, operation, targets, storageTimestamp);
        break;
      case FramebufferOperation::Type::ReinterpretTile:
        reinterpretTileRecord(worker, scratch, shaderLibrary, textureCache, operation, submissionFrame);
        break;
      default:
        break;
    }
  }

  facet::RenderCommandList* list = worker->commandList.get();
  std::vector<facet::RenderTextureBarrier> barriers;
  if (!scratch.discards.empty()) {
    // New textures are first moved to the color-write layout and then discarded, before any draw
    // or dispatch touches them.
    for (facet::RenderTexture* texture : scratch.discards) barriers.push_back({texture, L::COLOR_WRITE});
    list->barriers(Stage::GRAPHICS, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
    for (facet::RenderTexture* texture : scratch.discards) list->discardTexture(texture);
  }

  if (!scratch.copies.empty()) {
    requireBuilt(shaderLibrary->textureCopy, "texture copy");
    std::vector<facet::RenderTexture*> destinations;
    // Several tiles may go to the same texture, so the barriers are built from a list without
    // repeats.
    for (const CopyRegion& region : scratch.copies) appendOnce(destinations, region.destination);
    barriers.clear();
    for (facet::RenderTexture* texture : destinations) barriers.push_back({texture, L::COLOR_WRITE});
    for (RenderTarget* target : scratch.copySources) barriers.push_back({target->getResolvedTexture(), L::SHADER_READ});
    list->barriers(Stage::GRAPHICS, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
    list->setPipeline(shaderLibrary->textureCopy.pipeline.get());
    list->setGraphicsPipelineLayout(shaderLibrary->textureCopy.pipelineLayout.get());
    facet::RenderDescriptorSet* boundSet = nullptr;
    for (const CopyRegion& region : scratch.copies) {
      const float width = region.constants.uvScale.x, height = region.constants.uvScale.y;
      list->setFramebuffer(region.framebuffer);
      // The region is drawn at the origin of the copy. A 64-pixel tile with only 20 columns inside
      // the target fills the left 20 and leaves the others untouched.
      const facet::RenderViewport viewport = {0.0f, 0.0f, width, height, 0.0f, 1.0f};
      list->setViewports(&viewport, 1);
      const facet::RenderRect scissor = {0, 0, int32_t(std::lroundf(width)), int32_t(std::lroundf(height))};
      list->setScissors(&scissor, 1);
      // Tiles from the same target usually follow each other and share its set, so binding is
      // needed only on a change.
      if (region.descriptorSet != boundSet) {
        list->setGraphicsDescriptorSet(region.descriptorSet, 0);
        boundSet = region.descriptorSet;
      }
      list->setGraphicsPushConstants(0, &region.constants, 0, sizeof(region.constants));
      // Three vertices without a vertex buffer, so their positions have to come from the vertex
      // shader.
      list->drawInstanced(3, 1, 0, 0);
    }
    barriers.clear();
    for (facet::RenderTexture* texture : destinations) barriers.push_back({texture, L::SHADER_READ});
    // Compute is included in the stages because the reinterpretations below read these copies in a
    // compute shader.
    list->barriers(Stage::GRAPHICS | Stage::COMPUTE, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
  }

  if (!scratch.reinterpretations.empty()) {
    requireBuilt(shaderLibrary->fbReinterpret, "framebuffer reinterpretation");
    std::vector<facet::RenderTexture*> destinations;
    for (const ReinterpretDispatch& dispatch : scratch.reinterpretations) appendOnce(destinations, dispatch.destination);
    barriers.clear();
    // The compute shader writes the destinations as storage textures, which needs the general
    // layout that the descriptor sets also name.
    for (facet::RenderTexture* texture : destinations) barriers.push_back({texture, L::GENERAL});
    list->barriers(Stage::COMPUTE, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
    list->setPipeline(shaderLibrary->fbReinterpret.pipeline.get());
    list->setComputePipelineLayout(shaderLibrary->fbReinterpret.pipelineLayout.get());
    for (const ReinterpretDispatch& dispatch : scratch.reinterpretations) {
      list->setComputeDescriptorSet(dispatch.descriptorSet, 0);
      list->setComputePushConstants(0, &dispatch.constants, 0, sizeof(dispatch.constants));
      // A group covers 8 by 8 pixels and partial groups are rounded up: a width of 80 takes 10
      // groups, 81 takes 11.
      list->dispatch((dispatch.constants.resolution.x + 7) / 8, (dispatch.constants.resolution.y + 7) / 8, 1);
    }
    barriers.clear();
    // Leaves the results readable for later draws and compute work, in the same layout as the
    // plain copies.
    for (facet::RenderTexture* texture : destinations) barriers.push_back({texture, L::SHADER_READ});
    list->barriers(Stage::GRAPHICS | Stage::COMPUTE, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
  }
}

void FramebufferOperations::performOperations(RenderWorker* worker, FramebufferChangePool& changes,
                                              const FramebufferStorage* storage, const ShaderLibrary* shaderLibrary,
                                              TextureCache* textureCache,
                                              const std::vector<FramebufferOperation>& operations,
                                              RenderTargetManager& targets, float2 resolutionScale,
                                              uint32_t storageTimestamp, uint64_t submissionFrame,
                                              std::set<RenderTarget*>* resizedTargets) {
  // Comes before anything else so that this run does not continue from the state of the previous
  // one.
  resetOperations();
  setupOperations(worker, operations, resolutionScale, targets, resizedTargets);
  // Uses the same operation list and targets as the set-up, since the recording depends on the
  // entries and flags prepared for exactly these operations.
  recordOperations(worker, changes, storage, shaderLibrary, textureCache, operations, targets, resolutionScale,
                   storageTimestamp, submissionFrame);
}

}  // namespace Tessel
