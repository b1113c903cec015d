/*
 * Chooses raster pipelines, owns the descriptor sets of the draw and vertex passes, and records
 * the uploads and barriers that precede drawing. Texture state starts as a private copy of the
 * cache's slot lists; render targets and tile copies then borrow free indices or extend that copy.
 * GPU tiles store those indices, and the descriptor update writes the matching textures into one
 * array. Taking the copy resets the index count, so it must come before any index is handed out,
 * and all indices must be handed out before the descriptor sets are written.
 */
#include "tessel_framebuffer_renderer.h"

#include <cmath>
#include <mutex>

#include "tessel_raster_shader_cache.h"
#include "tessel_raster_shader_uber.h"
#include "tessel_render_target.h"

namespace Tessel {

using RT = facet::RenderDescriptorRangeType;
namespace RenderBufferAccess = facet::RenderBufferAccess;
namespace Stage = facet::RenderBarrierStage;

// Decal mode drops only the depth test; the depth write still follows its own bit. Copy mode
// clears both but leaves coverage add alone, so it ends at index 0 or 4.
const facet::RenderPipeline* RasterPipelines::uberFor(uint32_t L, uint32_t H) const {
  const bool decal = ((L >> 10) & 3) == 3;
  bool zCmp = (L & 0x10) && !decal;
  bool zUpd = (L & 0x20) != 0;
  const bool cvgAdd = (L & 0x100) != 0;
  if (((H >> 20) & 3) == 2) zCmp = zUpd = false;  // copy mode
  // The weights must match those used to fill the table in rasterPipelinesOf. For example, L =
  // 0x130 sets test, write and coverage add and gives 1 + 2 + 4 = 7, while L = 0xC30 is decal with
  // both depth bits set and gives 2.
  return uber[size_t(zCmp) + 2 * size_t(zUpd) + 4 * size_t(cvgAdd)];
}

// The result holds raw pointers into the ubershader object, which keeps ownership and must outlive
// every copy of the result.
RasterPipelines rasterPipelinesOf(const RasterShaderUber& uber) {
  RasterPipelines p;
  p.layout = uber.pipelineLayout.get();
  for (bool cvgAdd : {false, true})
    for (bool zUpd : {false, true})
      for (bool zCmp : {false, true})
        p.uber[size_t(zCmp) + 2 * size_t(zUpd) + 4 * size_t(cvgAdd)] = uber.getPipeline(zCmp, zUpd, cvgAdd);
  p.postBlendAdd = uber.postBlendAddPipeline.get();
  p.postBlendSub = uber.postBlendSubPipeline.get();
  p.postBlendSubNegative = uber.postBlendSubNegativePipeline.get();
  return p;
}

RasterPipelines rasterPipelinesOf(RasterShaderCache& cache) {
  RasterPipelines p;
  // This assigns the whole struct, so the specialised look-up has to be set afterwards or it would
  // be overwritten with an empty one. Without an ubershader, the layout and the pipeline pointers
  // stay null.
  if (const RasterShaderUber* uber = cache.getGPUShaderUber()) p = rasterPipelinesOf(*uber);
  // The look-up captures the cache by reference and asks it again on each call, so a shader that
  // becomes ready later is picked up without rebuilding this struct.
  p.specialized = [&cache](const ShaderDescription& description) -> const facet::RenderPipeline* {
    RasterShader* shader = cache.getGPUShader(description);
    return shader ? shader->pipeline.get() : nullptr;
  };
  return p;
}

float4 viewPositionFrom(const float4x4& m) { return m[3]; }

// All four components are divided by the length of the first three, so w is scaled too: a row (0,
// 0, 2, 0) becomes (0, 0, 1, 0). The first three components must not all be zero.
float4 viewDirectionFrom(const float4x4& m) {
  const float4 r = m[2];
  const float len = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
  return r / len;
}

facet::RenderColor toRenderColor(const float4& c) { return {c.x, c.y, c.z, c.w}; }

// The bindings here start at 1, and the numbers must agree with the shader's declarations. The
// values returned by addRange are kept because updateRSPVertexTestZSet uses them to address each
// buffer.
RSPVertexTestZDescriptorSet::RSPVertexTestZDescriptorSet(facet::RenderDevice* device) {
  builder.begin();
  screenPos = builder.addRange(RT::STRUCTURED_BUFFER, 1);
  srcFaceIndices = builder.addRange(RT::STRUCTURED_BUFFER, 2);
  dstFaceIndices = builder.addRange(RT::READ_WRITE_STRUCTURED_BUFFER, 3);
  builder.end();
  descriptorSet = builder.create(device);
}

RSPSmoothNormalDescriptorSet::RSPSmoothNormalDescriptorSet(facet::RenderDevice* device) {
  builder.begin();
  srcWorldPos = builder.addRange(RT::STRUCTURED_BUFFER, 1);
  srcCol = builder.addRange(RT::STRUCTURED_BUFFER, 2);
  srcFaceIndices = builder.addRange(RT::STRUCTURED_BUFFER, 3);
  // The normals are the only range the pass writes, hence the read-write type; the other three are
  // inputs.
  dstWorldNorm = builder.addRange(RT::READ_WRITE_STRUCTURED_BUFFER, 4);
  builder.end();
  descriptorSet = builder.create(device);
}

// Three separate ranges let the parameters, colour and depth be bound independently through the
// stored indices.
FramebufferDescriptorSet::FramebufferDescriptorSet(facet::RenderDevice* device) {
  builder.begin();
  fbParams = builder.addRange(RT::CONSTANT_BUFFER, 0);
  colorImage = builder.addRange(RT::TEXTURE, 1);
  backgroundDepth = builder.addRange(RT::TEXTURE, 2);
  builder.end();
  descriptorSet = builder.create(device);
}

// Members are initialised in declaration order, so commonSet is built before the shaderLibrary
// member is set. This works because the name shaderLibrary in the initialiser list means the
// constructor's parameter, not the member; renaming the parameter would make commonSet read an
// uninitialised pointer.
FramebufferRenderer::FramebufferRenderer(RenderWorker* worker, const ShaderLibrary* shaderLibrary)
    : bufferUploader(std::make_unique<BufferUploader>(worker->device)),
      commonSet(std::make_unique<FramebufferRendererDescriptorCommonSet>(
          shaderLibrary->samplerLibrary, worker->device->getCapabilities().raytracing, worker->device)),
      shaderLibrary(shaderLibrary),
      device_(worker->device) {}

FramebufferRenderer::~FramebufferRenderer() {
  // Views go before the textures they refer to, and the descriptor sets and buffers before the
  // uploader.
  colorDummyView.reset();
  depthDummyView.reset();
  colorDummyTexture.reset();
  depthDummyTexture.reset();
  framebuffers.clear();
  smoothNormalSet.reset();
  testZSet.reset();
  textureSet.reset();
  commonSet.reset();
  frameParamsBuffer = BufferPair();
  renderIndicesBuffer = BufferPair();
  bufferUploader.reset();
}

static std::unique_ptr<facet::RenderTextureView> wholeView(facet::RenderTexture* texture, facet::RenderFormat format) {
  facet::RenderTextureViewDesc desc;
  desc.format = format;
  desc.dimension = facet::RenderTextureViewDimension::TEXTURE_2D;
  desc.mipLevels = 1;
  desc.arraySize = 1;
  return texture->createTextureView(desc);
}

// Clears per-batch lists but not the dynamic texture views and barriers, which belong to the
// workload and are emptied by updateTextureCache. The framebuffers vector also keeps its elements;
// only the count returns to zero. The frame count is left alone too, as advanceFrame owns it.
void FramebufferRenderer::resetFramebuffers(RenderWorker* worker, bool viewUbershaders, float ditherNoiseStrength,
                                            const facet::RenderMultisampling& multisampling) {
  instances.clear();
  renderIndices.clear();
  smoothNormalDispatches.clear();
  framebufferCount = 0;
  frameParams.viewUbershaders = viewUbershaders ? 1 : 0;
  frameParams.ditherNoiseStrength = ditherNoiseStrength;
  auto dummy = [&](facet::RenderFormat format, uint32_t usage, const char* name) {
    facet::RenderTextureDesc desc;
    desc.dimension = facet::RenderTextureDimension::TEXTURE_2D;
    desc.width = desc.height = 4;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.multisampling = multisampling;
    desc.format = format;
    desc.flags = usage;
    std::unique_ptr<facet::RenderTexture> texture = worker->device->createTexture(desc);
    texture->setName(name);
    return texture;
  };
  // The multisampling argument matters only when a dummy is created. An existing dummy keeps its
  // old sample count until updateMultisampling drops it. Clearing the ready flag makes recordSetup
  // transition the new texture once.
  if (!colorDummyTexture) {
    const facet::RenderFormat format = RenderTarget::colorBufferFormat(shaderLibrary->usesHDR);
    colorDummyTexture = dummy(format, facet::RenderTextureFlag::RENDER_TARGET, "Framebuffer Renderer Color Dummy");
    colorDummyView = wholeView(colorDummyTexture.get(), format);
    colorDummyReady = false;
  }
  if (!depthDummyTexture) {
    depthDummyTexture = dummy(facet::RenderFormat::D32_FLOAT, facet::RenderTextureFlag::DEPTH_TARGET,
                              "Framebuffer Renderer Depth Dummy");
    depthDummyView = wholeView(depthDummyTexture.get(), facet::RenderFormat::D32_FLOAT);
    depthDummyReady = false;
  }
}

void FramebufferRenderer::updateTextureCache(TextureCache* cache) {
  {
    // The lists, count and version are copied under one lock so that they describe the same state
    // of the map. The texture entries are plain pointers, so the copy does not own the textures.
    std::lock_guard<std::mutex> lock(cache->textureMapMutex);
    const TextureMap& map = cache->textureMap;
    textureVersions = map.slotVersions;
    textures = map.slotTextures;
    replacementTextures = map.slotReplacements;
    freeTextureIndices = map.freeSlots;
    textureCount = uint32_t(textures.size());
    textureMapVersion = map.mapVersion;
    replacementsEnabled = map.replacementsEnabled.load();
  }
  // The count and free list have just been reset, so indices handed out earlier are void and the
  // views and barriers tied to them must go as well.
  dynamicTextureViews.clear();
  dynamicTextureBarriers.clear();
}

void FramebufferRenderer::updateMultisampling() {
  colorDummyView.reset();
  depthDummyView.reset();
  colorDummyTexture.reset();
  depthDummyTexture.reset();
}

// Works on the private copy, so the cache's own free list is untouched. Freed slots are used from
// the back before the array grows: with 10 textures and free slots 3 and 7, successive calls
// return 7, 3, 10 and 11.
uint32_t FramebufferRenderer::getDestinationIndex() {
  if (!freeTextureIndices.empty()) {
    uint32_t index = freeTextureIndices.back();
    freeTextureIndices.pop_back();
    return index;
  }
  return textureCount++;
}

// Each call takes a new index, even for a target already registered. No barrier is queued here,
// unlike in the tile-copy overload, so the target's layout has to be handled elsewhere.
uint32_t FramebufferRenderer::getTextureIndex(RenderTarget* target) {
  uint32_t index = getDestinationIndex();
  dynamicTextureViews.push_back({target->getResolvedTexture(), index, target->getResolvedTextureView()});
  return index;
}

uint32_t FramebufferRenderer::getTextureIndex(const FramebufferTileCopy& tileCopy) {
  uint32_t index = getDestinationIndex();
  // A null view is passed on to setTexture, as it is for cached textures. The queued barrier is
  // recorded by recordSetup.
  dynamicTextureViews.push_back({tileCopy.texture, index, nullptr});
  dynamicTextureBarriers.push_back({tileCopy.texture, facet::RenderTextureLayout::SHADER_READ});
  return index;
}

// The two tile arrays run in parallel, and entries for invalid tiles are left untouched. Tile
// copies consume texture indices here, so this has to run after updateTextureCache and before
// endFramebuffers, which sizes and writes the texture array.
void FramebufferRenderer::createGPUTiles(const DrawCallTile* drawTiles, uint32_t count, ShaderElement::GPUTile* gpuTiles,
                                         const TileCopyMap& tileCopies, TextureCache* textureCache, uint64_t frame) {
  for (uint32_t i = 0; i < count; i++) {
    const DrawCallTile& tile = drawTiles[i];
    if (!tile.valid) continue;
    ShaderElement::GPUTile& gpu = gpuTiles[i];
    if (!tile.tileCopyUsed) {
      TextureMap::Lookup lookup;
      bool rawTMEM = false;
      if (textureCache && textureCache->useTexture(tile.tmemHashOrID, frame, lookup)) {
        // A texture kept as raw TMEM bytes (not decoded) is decoded by the raster program.
        const Texture* cached = textureCache->getTexture(lookup.slot);
        rawTMEM = cached && !cached->texture;
      }
      // These writes also happen when there is no cache or the look-up fails; the tile then gets
      // whatever the lookup structure holds at that point.
      gpu.tcScale = lookup.scale;
      gpu.ulScale = lookup.scale;
      gpu.texelShift = {0, 0};
      gpu.texelMask = {0xFFFFFFFFu, 0xFFFFFFFFu};
      gpu.textureIndex = lookup.slot;
      gpu.textureDimensions = lookup.dimensions;
      // Bits 6 and 7 survive from the existing tile and the rest are rebuilt. A replacement takes
      // precedence over raw TMEM, so bits 1 and 3 are never both set here. A raw tile with
      // mipmaps, for instance, gets 8 + 0x10 = 0x18 on top of the kept bits.
      uint32_t flags = gpu.flags & 0xC0;
      if (lookup.replaced) flags |= 2;
      else if (rawTMEM) flags |= 8;
      if (lookup.hasMipmaps) flags |= 0x10;
      if (lookup.shiftedByHalf) flags |= 0x20;
      gpu.flags = flags;
      continue;
    }
    auto found = tileCopies.find(tile.tmemHashOrID);
    if (found == tileCopies.end()) continue;  // the copy is gone: the GPU tile keeps what it held
    const FramebufferTileCopy& copy = found->second;
    const float w = float(tile.sampleWidth), h = float(tile.sampleHeight);
    // The scale maps sampled texels to the copy's used size: a copy using 640 texels for a sample
    // width of 320 gives 2.0. The upper-left scale follows it only on axes whose flag is set and
    // is otherwise 1.
    const float sx = float(copy.usedWidth) / w, sy = float(copy.usedHeight) / h;
    gpu.tcScale = {sx, sy};
    gpu.ulScale = {copy.ulScaleS ? sx : 1.0f, copy.ulScaleT ? sy : 1.0f};
    gpu.texelShift = copy.texelShift;
    gpu.texelMask = copy.texelMask;
    gpu.textureIndex = getTextureIndex(copy);
    gpu.textureDimensions = {float(copy.allocatedWidth), float(copy.allocatedHeight), 1.0f};
    // Bits 5 to 7 are kept. Bits 1 and 2 are always set, and bit 0 is set only when the tile is
    // not reinterpreted, so the low five bits are 7 for a plain copy and 6 for a reinterpreted
    // one.
    gpu.flags = (gpu.flags & 0xE0) | (((uint32_t(tile.reinterpretTile) ^ 1) | 6) & 0x1F);
  }
}

void FramebufferRenderer::endFramebuffers(RenderWorker* worker, const DrawBuffers* drawBuffers,
                                          const OutputBuffers* outputBuffers) {
  BufferUploader::Upload indices;
  indices.data = renderIndices.data();
  indices.begin = 0;
  // The range counts elements, not bytes; the stride gives the element size.
  indices.end = renderIndices.size();
  indices.stride = sizeof(ShaderElement::RenderIndices);
  indices.bufferFlags = facet::RenderBufferFlag::STORAGE;
  indices.bufferPair = &renderIndicesBuffer;
  BufferUploader::Upload params;
  params.data = &frameParams;
  params.begin = 0;
  params.end = 1;
  params.stride = sizeof(FrameParams);
  params.bufferFlags = facet::RenderBufferFlag::CONSTANT;
  params.bufferPair = &frameParamsBuffer;
  // Submitted before the descriptor updates, because those read the default buffers of both pairs.
  bufferUploader->submit(worker, {indices, params});
  updateShaderDescriptorSet(worker, drawBuffers, outputBuffers);
  updateRSPVertexTestZSet(worker, drawBuffers, outputBuffers);
}

// Rewrites the same sets as endFramebuffers but uploads nothing.
void FramebufferRenderer::updateShaderViews(RenderWorker* worker, const DrawBuffers* drawBuffers,
                                            const OutputBuffers* outputBuffers) {
  updateShaderDescriptorSet(worker, drawBuffers, outputBuffers);
  updateRSPVertexTestZSet(worker, drawBuffers, outputBuffers);
}

void FramebufferRenderer::updateShaderDescriptorSet(RenderWorker* worker, const DrawBuffers* drawBuffers,
                                                    const OutputBuffers*) {
  textureDescriptorWrites = 0;
  bool rebuild = false;
  // The array holds at most RasterTextureArrayCapacity textures; a larger
  // texture list keeps the largest set instead of rebuilding it every frame.
  const uint32_t needed = std::min<uint32_t>(textureCount + 1, RasterTextureArrayCapacity);
  if (!textureSet || textureSetSize < needed) {
    // Growing by half leaves headroom, so a few new textures do not force a new set. With 99
    // textures the set gets 3 * 100 / 2 = 150 entries and lasts until the count reaches 150, if
    // the capacity allows that many.
    textureSetSize = std::min<uint32_t>((3 * (textureCount + 1)) / 2, RasterTextureArrayCapacity);
    textureSet = std::make_unique<FramebufferRendererDescriptorTextureSet>(worker->device, textureSetSize);
    rebuild = true;
  } else if (replacementsEnabled != appliedReplacementsEnabled) {
    // Toggling replacements changes which texture a slot shows without changing its version, so
    // the applied versions must be forgotten to force the rewrite.
    rebuild = true;
  }
  if (rebuild) {
    appliedTextureVersions.clear();
    appliedTextureMapVersion = 0;
    appliedReplacementsEnabled = replacementsEnabled;
  }

  facet::RenderDescriptorSet* common = commonSet->descriptorSet.get();
  auto structured = [&](uint32_t index, const facet::RenderBuffer* buffer, uint32_t stride) {
    bindStructuredBuffer(common, index, buffer, stride);
  };
  // The buffer may not exist yet if the views are updated before the first upload.
  if (frameParamsBuffer.defaultBuffer)
    common->setBuffer(commonSet->FrParams, frameParamsBuffer.defaultBuffer.get(), sizeof(FrameParams), nullptr, nullptr);
  structured(commonSet->instanceRDPParams, drawBuffers->rdpParamsBuffer.defaultBuffer.get(), 128);
  structured(commonSet->RDPTiles, drawBuffers->rdpTileBuffer.defaultBuffer.get(), 64);
  structured(commonSet->GPUTiles, drawBuffers->gpuTileBuffer.defaultBuffer.get(), 52);
  structured(commonSet->instanceRenderIndices, renderIndicesBuffer.defaultBuffer.get(), 20);
  structured(commonSet->DynamicRenderParams, drawBuffers->renderParamsBuffer.defaultBuffer.get(), 20);

  // Indices past the set's capacity are never written (the array bound).
  const uint32_t writable = textureSetSize;
  // New entries start at 0, which stands for nothing applied. Existing entries keep their
  // versions, so unchanged slots are skipped below.
  appliedTextureVersions.resize(textureCount, 0);
  facet::RenderDescriptorSet* texSet = textureSet->descriptorSet.get();
  if (textureMapVersion != appliedTextureMapVersion) {
    for (size_t i = 0; i < textureVersions.size() && i < appliedTextureVersions.size(); i++) {
      if (textureVersions[i] == appliedTextureVersions[i]) continue;
      // Recorded before the checks that follow, so an empty slot is not examined again until its
      // version changes or a rebuild clears the list.
      appliedTextureVersions[i] = textureVersions[i];
      const Texture* t = i < textures.size() ? textures[i] : nullptr;
      if (!t || i >= writable) continue;
      const Texture* replacement = i < replacementTextures.size() ? replacementTextures[i] : nullptr;
      // An enabled replacement wins, then the decoded texture, then the raw TMEM texture that the
      // raster program decodes itself.
      const facet::RenderTexture* source = (replacementsEnabled && replacement) ? replacement->texture.get()
                                           : t->texture                        ? t->texture.get()
                                                                               : t->tmem.get();
      if (!source) continue;
      texSet->setTexture(textureSet->gTextures + uint32_t(i), source, facet::RenderTextureLayout::SHADER_READ, nullptr);
      textureDescriptorWrites++;
    }
    appliedTextureMapVersion = textureMapVersion;
  }
  // Dynamic views are written on every call, after the cached textures, so they win where both use
  // an index.
  for (const DynamicTextureView& d : dynamicTextureViews) {
    if (d.index >= writable || !d.texture) continue;
    texSet->setTexture(textureSet->gTextures + d.index, d.texture, facet::RenderTextureLayout::SHADER_READ, d.view);
    // The descriptor no longer shows the cached texture, so its version is reset; the slot is then
    // rewritten when the map version next changes.
    if (d.index < appliedTextureVersions.size()) appliedTextureVersions[d.index] = 0;
    textureDescriptorWrites++;
  }
}

void FramebufferRenderer::updateRSPVertexTestZSet(RenderWorker* worker, const DrawBuffers* drawBuffers,
                                                  const OutputBuffers* out) {
  // The set is created once and reused, but its buffers are bound again on each call because they
  // may have been replaced since.
  if (!testZSet) testZSet = std::make_unique<RSPVertexTestZDescriptorSet>(worker->device);
  facet::RenderDescriptorSet* set = testZSet->descriptorSet.get();
  bindStructuredBuffer(set, testZSet->screenPos, out->screenPosBuffer.buffer.get(), 16);
  bindStructuredBuffer(set, testZSet->srcFaceIndices, drawBuffers->faceIndexBuffer.defaultBuffer.get(), 4);
  bindStructuredBuffer(set, testZSet->dstFaceIndices, out->testZIndexBuffer.buffer.get(), 4);
}

// Neither endFramebuffers nor updateShaderViews calls this, so the smooth-normal bindings need
// their own refresh whenever the buffers change.
void FramebufferRenderer::updateRSPSmoothNormalSet(RenderWorker* worker, const DrawBuffers* drawBuffers,
                                                   const OutputBuffers* out) {
  if (!smoothNormalSet) smoothNormalSet = std::make_unique<RSPSmoothNormalDescriptorSet>(worker->device);
  facet::RenderDescriptorSet* set = smoothNormalSet->descriptorSet.get();
  bindStructuredBuffer(set, smoothNormalSet->srcWorldPos, out->worldPosBuffer.buffer.get(), 16);
  bindStructuredBuffer(set, smoothNormalSet->srcCol, drawBuffers->colorBuffer.defaultBuffer.get(), 4);
  bindStructuredBuffer(set, smoothNormalSet->srcFaceIndices, drawBuffers->faceIndexBuffer.defaultBuffer.get(), 4);
  bindStructuredBuffer(set, smoothNormalSet->dstWorldNorm, out->worldNormBuffer.buffer.get(), 16);
}

void FramebufferRenderer::recordSetup(RenderWorker* worker, const std::vector<BufferUploader*>& uploaders,
                                      RSPProcessor* rspProcessor, VertexProcessor* vertexProcessor,
                                      const OutputBuffers* outputBuffers) {
  facet::RenderCommandList* list = worker->commandList.get();
  // The flag is set when the barrier is recorded, not when it runs, so this command list must
  // actually be executed.
  if (!colorDummyReady && colorDummyTexture) {
    facet::RenderTextureBarrier b = {colorDummyTexture.get(), facet::RenderTextureLayout::SHADER_READ};
    list->barriers(Stage::GRAPHICS | Stage::COMPUTE, nullptr, 0, &b, 1);
    colorDummyReady = true;
  }
  if (!depthDummyReady && depthDummyTexture) {
    facet::RenderTextureBarrier b = {depthDummyTexture.get(), facet::RenderTextureLayout::DEPTH_READ};
    list->barriers(Stage::GRAPHICS | Stage::COMPUTE, nullptr, 0, &b, 1);
    depthDummyReady = true;
  }
  // Each upload phase runs over all uploaders before the next begins, which keeps the barriers
  // grouped around the copies instead of alternating with them.
  for (BufferUploader* u : uploaders) u->commandListBeforeBarriers(worker);
  bufferUploader->commandListBeforeBarriers(worker);
  for (BufferUploader* u : uploaders) u->commandListCopyResources(worker);
  bufferUploader->commandListCopyResources(worker);
  for (BufferUploader* u : uploaders) u->commandListAfterBarriers(worker);
  if (rspProcessor) rspProcessor->recordCommandList(worker, shaderLibrary, outputBuffers);
  if (vertexProcessor) vertexProcessor->recordCommandList(worker, shaderLibrary, outputBuffers);
  // The renderer's own after-copy barriers follow the two passes above, so those passes must not
  // count on the render indices or frame parameters being ready to read.
  bufferUploader->commandListAfterBarriers(worker);
  // Only pointers are kept, so the uploaders must stay alive until waitForUploaders has run.
  recordedUploaders = uploaders;
  // The list is not cleared here, so later batches of the same workload record these barriers
  // again until updateTextureCache empties it.
  if (!dynamicTextureBarriers.empty()) {
    list->barriers(Stage::GRAPHICS | Stage::COMPUTE, nullptr, 0, dynamicTextureBarriers.data(),
                   uint32_t(dynamicTextureBarriers.size()));
  }
}

// Waits for the renderer's own uploader and for those given to the latest recordSetup, so it has
// to follow that call to cover the current batch.
void FramebufferRenderer::waitForUploaders() {
  bufferUploader->wait();
  for (BufferUploader* u : recordedUploaders) u->wait();
}

}  // namespace Tessel
