/*
 * Owns the textures behind a colour or depth target and records the GPU work that clears,
 * resolves, downsamples and fills them. Creating them at a new size discards the old pixels along
 * with the framebuffers and descriptor sets built on them, which are made again when a method
 * first needs them. The drawing methods record into the worker's open command list, each moving
 * its textures into the needed layouts first. A dirty flag links writing and reading: clears and
 * draws set it, and the resolve, which runs ahead of downsampling, does its work only when the
 * flag is set and a separate resolved texture exists.
 */
#include "tessel_render_target.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tessel_framebuffer_changes.h"
#include "tessel_shader_layouts.h"

namespace Tessel {

namespace {

using L = facet::RenderTextureLayout;
using RT = facet::RenderDescriptorRangeType;
namespace Stage = facet::RenderBarrierStage;

// Describes a texture with one mip level and one layer. Callers adjust the result where they need
// more, such as a clear value or a different commitment.
facet::RenderTextureDesc texture2D(uint32_t width, uint32_t height, facet::RenderFormat format,
                                   const facet::RenderMultisampling& multisampling, uint32_t flags) {
  facet::RenderTextureDesc desc;
  desc.dimension = facet::RenderTextureDimension::TEXTURE_2D;
  desc.width = width;
  desc.height = height;
  desc.depth = 1;
  desc.mipLevels = 1;
  desc.arraySize = 1;
  desc.multisampling = multisampling;
  desc.format = format;
  desc.flags = flags;
  desc.committed = true;
  return desc;
}

std::unique_ptr<facet::RenderTextureView> view2D(facet::RenderTexture* texture, facet::RenderFormat format) {
  facet::RenderTextureViewDesc desc;
  desc.format = format;
  desc.dimension = facet::RenderTextureViewDimension::TEXTURE_2D;
  desc.mipLevels = 1;
  desc.arraySize = 1;
  return texture->createTextureView(desc);
}

std::unique_ptr<facet::RenderFramebuffer> framebufferOf(facet::RenderDevice* device, const facet::RenderTexture* color,
                                                        const facet::RenderTexture* depth) {
  // The description points at the `color` parameter itself, so it must be used before this
  // function returns. A null colour texture gives a framebuffer without colour attachments.
  facet::RenderFramebufferDesc desc;
  desc.colorAttachments = &color;
  desc.colorAttachmentsCount = color != nullptr ? 1 : 0;
  desc.depthAttachment = depth;
  return device->createFramebuffer(desc);
}

// One sampled texture at binding 1 holding `texture` through `view`.
std::unique_ptr<TargetDescriptorSet> sampledSet(facet::RenderDevice* device, uint32_t binding,
                                                facet::RenderTexture* texture, facet::RenderTextureView* view) {
  auto set = std::make_unique<TargetDescriptorSet>(
      device, std::initializer_list<std::pair<uint32_t, RT>>{{binding, RT::TEXTURE}});
  // Index 0 is the position in the set's range list, which has a single entry whatever the binding
  // number is.
  set->descriptorSet->setTexture(0, texture, L::SHADER_READ, view);
  return set;
}

// The viewport may have fractional edges, while the scissor is in whole pixels, so callers work
// out the scissor on their own.
void setViewportAndScissor(facet::RenderCommandList* list, float x, float y, float width, float height,
                           const facet::RenderRect& scissor) {
  const facet::RenderViewport viewport = {x, y, width, height, 0.0f, 1.0f};
  list->setViewports(&viewport, 1);
  list->setScissors(&scissor, 1);
}

// Rounds to the nearest whole pixel and never gives 0, so an empty size or a tiny scale still
// leads to a texture that can be created.
uint32_t clampScaled(double value) {
  return uint32_t(std::clamp(std::round(value), 1.0, double(RenderTarget::MaxDimension)));
}

// A texture of size 0 or past the device's limit cannot be made; such a
// request gets the nearest size that can.
uint32_t clampToDevice(RenderWorker* worker, uint32_t size) {
  // A reported limit of 0 is treated as unknown and replaced by MaxDimension, which also caps
  // larger limits.
  uint64_t limit = worker->device->getCapabilities().maxTextureSize;
  if (limit == 0 || limit > RenderTarget::MaxDimension) limit = RenderTarget::MaxDimension;
  return uint32_t(std::clamp<uint64_t>(size, 1, limit));
}

// Reused between calls so the copies allocate nothing per call.
thread_local std::vector<facet::RenderTextureBarrier> barrierList;

}  // namespace

// The order of `ranges` matters beyond the layout: callers write descriptors by position in this
// list. With bindings 1 and 2 listed, the texture at binding 2 is written as index 1.
TargetDescriptorSet::TargetDescriptorSet(facet::RenderDevice* device,
                                         std::initializer_list<std::pair<uint32_t, RT>> ranges) {
  builder.begin();
  for (const auto& [binding, type] : ranges) builder.addRange(type, binding);
  builder.end();
  descriptorSet = builder.create(device);
}

// The environment is read once, at the first call; setting the variable later has no effect on a
// running program.
bool framebufferResizeTrace() {
  static const bool enabled = std::getenv("QAVO_FBRESIZE_TRACE") != nullptr;
  return enabled;
}

// This is a hash of the thread's id and not the system's thread number, so it serves only to match
// trace lines with each other.
long traceThreadId() { return long(std::hash<std::thread::id>()(std::this_thread::get_id())); }

RenderTarget::RenderTarget(uint32_t addressForName, Framebuffer::Type type,
                           const facet::RenderMultisampling& multisampling, bool usesHDR)
    : multisampling(multisampling), addressForName(addressForName), type(type), usesHDR(usesHDR) {}

RenderTarget::~RenderTarget() { releaseTextures(); }

facet::RenderFormat RenderTarget::colorBufferFormat(bool usesHDR) { return Tessel::colorBufferFormat(usesHDR); }

// Replaces the textures and leaves their content undefined until something clears or draws them.
// The old ones are released first, which also drops the framebuffers and sets that refer to them.
// The stored width and height are the clamped ones and can be smaller than requested.
void RenderTarget::createMainTextures(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight,
                                      facet::RenderFormat newFormat) {
  releaseTextures();
  width = clampToDevice(worker, newWidth);
  height = clampToDevice(worker, newHeight);
  format = newFormat;
  downsampledTextureMultiplier = 0;
  facet::RenderDevice* device = worker->device;
  const bool depth = newFormat == depthBufferFormat();
  // These values match what clearColorTarget and clearDepthTarget clear to, as a fast clear relies
  // on the two agreeing. Change them together.
  facet::RenderClearValue clearValue;
  clearValue.format = newFormat;
  if (depth) {
    clearValue.depth = 1.0f;
    clearValue.stencil = 0;
  } else {
    clearValue.color = {0.0f, 0.0f, 0.0f, 1.0f};
  }
  facet::RenderTextureDesc desc =
      texture2D(width, height, newFormat, multisampling,
                depth ? facet::RenderTextureFlag::DEPTH_TARGET : facet::RenderTextureFlag::RENDER_TARGET);
  desc.optimizedClearValue = &clearValue;
  texture = device->createTexture(desc);
  texture->setName((depth ? "Render Target Depth #" : "Render Target Color #") + std::to_string(addressForName));
  textureView = view2D(texture.get(), newFormat);
  // Only multisampled colour gets a second, single-sampled texture. Depth never does, so its
  // readers choose a program by sample count instead. The same description is reused with the
  // sample count set back to one.
  if (!depth && multisampling.sampleCount > 1) {
    desc.multisampling = facet::RenderMultisampling();
    resolvedTexture = device->createTexture(desc);
    resolvedTexture->setName("Render Target Color Resolved #" + std::to_string(addressForName));
    resolvedTextureView = view2D(resolvedTexture.get(), newFormat);
  }
  // Goes up with each replacement, so a remembered value that differs means pointers taken from
  // this target back then are out of date.
  ++textureRevision;
}

void RenderTarget::setupColor(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight) {
  createMainTextures(worker, newWidth, newHeight, colorBufferFormat(usesHDR));
}

void RenderTarget::setupDepth(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight) {
  createMainTextures(worker, newWidth, newHeight, depthBufferFormat());
}

// Targets only grow, and each dimension keeps the larger of the old and the requested size: a
// 640x480 target asked for 320x720 becomes 640x720. Returns true when the textures were replaced,
// in which case the pixels are gone and the caller has to fill them again. A request of 0 leaves
// that dimension as it is.
bool RenderTarget::resize(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight) {
  // A request past the device's limit asks for the limit.
  if (newWidth > 0) newWidth = clampToDevice(worker, newWidth);
  if (newHeight > 0) newHeight = clampToDevice(worker, newHeight);
  // The comparison uses clamped sizes. Otherwise a target already at the device's limit would be
  // recreated on each request beyond it.
  const bool grows = newWidth > width || newHeight > height;
  if (framebufferResizeTrace()) {
    std::fprintf(stderr, "[fbz-resize] tid=%ld target=%p addrForName=0x%x type=%d old=%ux%u req=%ux%u tex=%p -> %s\n",
                 traceThreadId(), static_cast<void*>(this), addressForName, int(type), width, height, newWidth,
                 newHeight, static_cast<void*>(texture.get()), grows ? "RESIZE" : "noop");
    std::fflush(stderr);
  }
  if (!grows) return false;
  newWidth = std::max(newWidth, width);
  newHeight = std::max(newHeight, height);
  if (type == Framebuffer::Type::Depth) {
    setupDepth(worker, newWidth, newHeight);
  } else {
    setupColor(worker, newWidth, newHeight);
  }
  return true;
}

// A depth target is drawn with a colour attachment beside it. The dummy takes the target's size
// and sample count because attachments of one framebuffer have to agree in both.
void RenderTarget::setupDummy(RenderWorker* worker) {
  if (dummyTexture != nullptr) return;
  dummyTexture = worker->device->createTexture(
      texture2D(width, height, colorBufferFormat(usesHDR), multisampling, facet::RenderTextureFlag::RENDER_TARGET));
  dummyTexture->setName("Render Target Dummy");
}

// Colour and depth targets keep their framebuffer in the same member, which holds until
// releaseTextures drops it. A target is one kind or the other, so the two setups do not meet on
// one texture.
void RenderTarget::setupColorFramebuffer(RenderWorker* worker) {
  if (textureFramebuffer == nullptr) textureFramebuffer = framebufferOf(worker->device, texture.get(), nullptr);
}

void RenderTarget::setupResolveFramebuffer(RenderWorker* worker) {
  if (resolveFramebuffer == nullptr) resolveFramebuffer = framebufferOf(worker->device, resolvedTexture.get(), nullptr);
}

// setupDummy must run before this. The framebuffer is built once and kept, so a dummy missing at
// that moment would be missing from it until the textures are released.
void RenderTarget::setupDepthFramebuffer(RenderWorker* worker) {
  if (textureFramebuffer == nullptr) {
    textureFramebuffer = framebufferOf(worker->device, dummyTexture.get(), texture.get());
  }
}

// Leaves this target's framebuffer bound on the list. The texture must be in the colour write
// layout before the clear, hence the barrier first.
void RenderTarget::clearColorTarget(RenderWorker* worker) {
  setupColorFramebuffer(worker);
  facet::RenderCommandList* list = worker->commandList.get();
  const facet::RenderTextureBarrier barrier = {texture.get(), L::COLOR_WRITE};
  list->barriers(Stage::GRAPHICS, nullptr, 0, &barrier, 1);
  list->setFramebuffer(textureFramebuffer.get());
  list->clearColor(0, facet::RenderColor(0.0f, 0.0f, 0.0f, 1.0f), nullptr, 0);
  resolvedTextureDirty = true;
}

void RenderTarget::clearDepthTarget(RenderWorker* worker) {
  setupDummy(worker);
  setupDepthFramebuffer(worker);
  facet::RenderCommandList* list = worker->commandList.get();
  const facet::RenderTextureBarrier barriers[] = {{texture.get(), L::DEPTH_WRITE}, {dummyTexture.get(), L::COLOR_WRITE}};
  list->barriers(Stage::GRAPHICS, nullptr, 0, barriers, 2);
  list->setFramebuffer(textureFramebuffer.get());
  // Clears depth only and leaves stencil alone. The dummy is moved to a writable layout because it
  // is attached, but its pixels are not cleared.
  list->clearDepthStencil(true, false, 1.0f, 0, nullptr, 0);
  resolvedTextureDirty = true;
}

// Does nothing for depth or single-sampled targets, whose own texture is what readers use. The
// flag is cleared when the work is recorded, not when it runs, so it is right only for readers
// recorded later in the same order. Code that draws into the texture must set it again, or readers
// get the older resolved pixels.
void RenderTarget::resolveTarget(RenderWorker* worker, const ShaderLibrary* shaderLibrary) {
  if (!resolvedTextureDirty || resolvedTexture == nullptr) return;
  facet::RenderCommandList* list = worker->commandList.get();
  if (shaderLibrary->usesHardwareResolve) {
    const facet::RenderTextureBarrier barriers[] = {{texture.get(), L::RESOLVE_SOURCE},
                                                    {resolvedTexture.get(), L::RESOLVE_DEST}};
    list->barriers(Stage::COPY, nullptr, 0, barriers, 2);
    list->resolveTexture(resolvedTexture.get(), texture.get());
  } else {
    const facet::RenderTextureBarrier barriers[] = {{texture.get(), L::SHADER_READ},
                                                    {resolvedTexture.get(), L::COLOR_WRITE}};
    list->barriers(Stage::GRAPHICS, nullptr, 0, barriers, 2);
    // Made once and kept, since it refers to this target's own texture; resolveFromTarget uses the
    // same set when this target is the source.
    if (resolveSet == nullptr) resolveSet = sampledSet(worker->device, 1, texture.get(), textureView.get());
    recordRasterResolve(worker, resolveSet->descriptorSet.get(), 0, 0, width, height, shaderLibrary);
  }
  resolvedTextureDirty = false;
}

// Draws the texture in `descriptorSet` into the resolved texture, or into the main texture of a
// target without one. It records no barriers: the caller must already have put the source into the
// shader read layout and the destination into the colour write layout.
void RenderTarget::recordRasterResolve(RenderWorker* worker, facet::RenderDescriptorSet* descriptorSet, uint32_t x,
                                       uint32_t y, uint32_t rectWidth, uint32_t rectHeight,
                                       const ShaderLibrary* shaderLibrary) {
  facet::RenderCommandList* list = worker->commandList.get();
  if (resolvedTexture != nullptr) {
    setupResolveFramebuffer(worker);
    list->setFramebuffer(resolveFramebuffer.get());
  } else {
    setupColorFramebuffer(worker);
    list->setFramebuffer(textureFramebuffer.get());
  }
  // The library holds the resolve for the sample count the targets use.
  const PipelineRecord& record = shaderLibrary->textureResolve;
  // Reaching this point without the pipeline would record an invalid draw, so it stops with the
  // sample count in the message.
  if (!record.built()) {
    std::fprintf(stderr, "RenderTarget: no resolve pipeline for %u samples\n", multisampling.sampleCount);
    std::abort();
  }
  list->setPipeline(record.pipeline.get());
  list->setGraphicsPipelineLayout(record.pipelineLayout.get());
  const facet::RenderRect scissor = {int32_t(x), int32_t(y), int32_t(x + rectWidth), int32_t(y + rectHeight)};
  setViewportAndScissor(list, float(x), float(y), float(rectWidth), float(rectHeight), scissor);
  list->setGraphicsDescriptorSet(descriptorSet, 0);
  // The rectangle is passed in pixels, the same numbers as the viewport.
  TextureCopyCB push = {};
  push.uvScroll = {float(x), float(y)};
  push.uvScale = {float(rectWidth), float(rectHeight)};
  list->setGraphicsPushConstants(0, &push, 0, sizeof(push));
  // Three vertices form one triangle, and the viewport and scissor set above decide which pixels
  // it reaches.
  list->drawInstanced(3, 1, 0, 0);
}

// Shrinks the resolved image by downsampleMultiplier in both directions. The multiplier must be at
// least 1, because it divides the size.
void RenderTarget::downsampleTarget(RenderWorker* worker, const ShaderLibrary* shaderLibrary) {
  resolveTarget(worker, shaderLibrary);
  const uint32_t m = downsampleMultiplier;
  // A changed multiplier means a different output size. A changed target size needs no test here,
  // because releaseTextures has dropped the texture by then.
  if (downsampledTexture != nullptr && downsampledTextureMultiplier != m) {
    downsampledTexture.reset();
    downsampledTextureMultiplier = 0;
  }
  // Division rounds down, but never to 0: 1280x960 with a multiplier of 4 gives 320x240, and a
  // width of 3 gives 1.
  const uint32_t dw = width < m ? 1 : width / m;
  const uint32_t dh = height < m ? 1 : height / m;
  facet::RenderDevice* device = worker->device;
  if (downsampledTexture == nullptr) {
    facet::RenderTextureDesc desc =
        texture2D(dw, dh, colorBufferFormat(usesHDR), facet::RenderMultisampling(),
                  facet::RenderTextureFlag::STORAGE | facet::RenderTextureFlag::UNORDERED_ACCESS);
    desc.committed = false;
    downsampledTexture = device->createTexture(desc);
    downsampledTexture->setName("Render Target Downsampled");
    downsampledTextureMultiplier = m;
  }
  if (downsampleSet == nullptr) {
    downsampleSet = std::make_unique<TargetDescriptorSet>(
        device, std::initializer_list<std::pair<uint32_t, RT>>{{1, RT::TEXTURE}, {2, RT::READ_WRITE_TEXTURE}});
  }
  facet::RenderTexture* source = getResolvedTexture();
  // The set outlives a change of multiplier, which replaces the output texture, so both
  // descriptors are written on each call.
  downsampleSet->descriptorSet->setTexture(0, source, L::SHADER_READ, nullptr);
  downsampleSet->descriptorSet->setTexture(1, downsampledTexture.get(), L::GENERAL, nullptr);
  BoxFilterCB push = {};
  push.Resolution = {int32_t(width), int32_t(height)};
  push.ResolutionScale = {int32_t(m), int32_t(m)};
  // Only the horizontal direction carries a misalignment; the vertical one is always 0.
  push.Misalignment = {int32_t(invMisalignmentX), 0};
  facet::RenderCommandList* list = worker->commandList.get();
  const facet::RenderTextureBarrier barriers[] = {{source, L::SHADER_READ}, {downsampledTexture.get(), L::GENERAL}};
  list->barriers(Stage::COMPUTE, nullptr, 0, barriers, 2);
  list->setPipeline(shaderLibrary->boxFilter.pipeline.get());
  list->setComputePipelineLayout(shaderLibrary->boxFilter.pipelineLayout.get());
  list->setComputePushConstants(0, &push, 0, sizeof(push));
  list->setComputeDescriptorSet(downsampleSet->descriptorSet.get(), 0);
  // Groups are counted over the output and not the source: 320x240 output pixels take 40 by 30
  // groups.
  list->dispatch((dw + 7) / 8, (dh + 7) / 8, 1);
}

// Resolves the samples of `source` into this target, over the top left area both have in common.
// Pixels outside that area stay as they were.
void RenderTarget::resolveFromTarget(RenderWorker* worker, RenderTarget* source, const ShaderLibrary* shaderLibrary) {
  const uint32_t regionWidth = std::min(width, source->width);
  const uint32_t regionHeight = std::min(height, source->height);
  facet::RenderCommandList* list = worker->commandList.get();
  // Resolving just a region with a chosen mode needs the extra device capability, which the full
  // resolve in resolveTarget does not ask for. Without it the draw is used.
  if (shaderLibrary->usesHardwareResolve && worker->device->getCapabilities().resolveModes) {
    const facet::RenderTextureBarrier barriers[] = {{source->texture.get(), L::RESOLVE_SOURCE},
                                                    {texture.get(), L::RESOLVE_DEST}};
    list->barriers(Stage::COPY, nullptr, 0, barriers, 2);
    const facet::RenderRect region = {0, 0, int32_t(regionWidth), int32_t(regionHeight)};
    list->resolveTextureRegion(texture.get(), 0, 0, source->texture.get(), &region, facet::RenderResolveMode::AVERAGE);
  } else {
    const facet::RenderTextureBarrier barriers[] = {{source->texture.get(), L::SHADER_READ},
                                                    {texture.get(), L::COLOR_WRITE}};
    list->barriers(Stage::GRAPHICS, nullptr, 0, barriers, 2);
    if (source->resolveSet == nullptr) {
      source->resolveSet = sampledSet(worker->device, 1, source->texture.get(), source->textureView.get());
    }
    recordRasterResolve(worker, source->resolveSet->descriptorSet.get(), 0, 0, regionWidth, regionHeight,
                        shaderLibrary);
  }
  // The pixels now have the layout of the source, so its scale and alignment come along.
  // downsampleTarget and copyFromChanges read them from this target afterwards.
  resolutionScale = source->resolutionScale;
  downsampleMultiplier = source->downsampleMultiplier;
  misalignmentX = source->misalignmentX;
  invMisalignmentX = source->invMisalignmentX;
}

// Draws a framebuffer change into the target, scaled from framebuffer pixels to target pixels.
// fbWidth and fbHeight are the unscaled size of the change, and rowStart is the unscaled row at
// which it begins.
void RenderTarget::copyFromChanges(RenderWorker* worker, const FramebufferChange* change, uint32_t fbWidth,
                                   uint32_t fbHeight, uint32_t rowStart, const ShaderLibrary* shaderLibrary) {
  if (framebufferResizeTrace() && (fbWidth == 448 || width == 448)) {
    std::fprintf(stderr,
                 "[fbz-copyfromchanges] tid=%ld target=%p addr=0x%x WxH=%ux%u tex=%p fbW=%u fbH=%u rowStart=%u "
                 "changeId=%llu changeWxH=%ux%u pixelTex=%p boolTex=%p\n",
                 traceThreadId(), static_cast<void*>(this), addressForName, width, height,
                 static_cast<void*>(texture.get()), fbWidth, fbHeight, rowStart, (unsigned long long)change->id,
                 change->width, change->height, static_cast<void*>(change->pixelTexture.get()),
                 static_cast<void*>(change->booleanTexture.get()));
    std::fflush(stderr);
  }
  // The format decides the kind of target here, and the depth path needs the dummy before its
  // framebuffer can be built.
  const bool depth = format == depthBufferFormat();
  const PipelineRecord* record = nullptr;
  L layout;
  if (depth) {
    setupDummy(worker);
    setupDepthFramebuffer(worker);
    record = &shaderLibrary->fbChangesDrawDepth;
    layout = L::DEPTH_WRITE;
  } else {
    setupColorFramebuffer(worker);
    record = &shaderLibrary->fbChangesDrawColor;
    layout = L::COLOR_WRITE;
  }
  barrierList.clear();
  barrierList.push_back({texture.get(), layout});
  if (change->pixelTexture != nullptr) barrierList.push_back({change->pixelTexture.get(), L::SHADER_READ});
  if (change->booleanTexture != nullptr) barrierList.push_back({change->booleanTexture.get(), L::SHADER_READ});
  if (depth) barrierList.push_back({dummyTexture.get(), L::COLOR_WRITE});
  facet::RenderCommandList* list = worker->commandList.get();
  list->barriers(Stage::GRAPHICS, nullptr, 0, barrierList.data(), uint32_t(barrierList.size()));
  // The image is scaled evenly by the smaller of the two factors and centred along the other axis.
  // With factors 4 and 3 and a width of 320, w is 3 * 320 = 960 and x is (4 - 3) * 320 / 2 = 160,
  // which leaves 160 pixels on either side of the 1280. The start row is scaled by the vertical
  // factor in both cases.
  const float sx = resolutionScale.x, sy = resolutionScale.y;
  float x, y, w, h;
  if (sx > sy) {
    x = (sx - sy) * float(fbWidth) / 2.0f;
    y = float(rowStart) * sy;
    w = sy * float(fbWidth);
    h = sy * float(fbHeight);
  } else {
    x = 0.0f;
    y = float(rowStart) * sy + (sy - sx) * float(fbHeight) / 2.0f;
    w = sx * float(fbWidth);
    h = sx * float(fbHeight);
  }
  // Rounded outwards, so that pixels only partly covered by a fractional edge are not cut off.
  const facet::RenderRect scissor = {sx > sy ? int32_t(std::floor(x)) : 0, int32_t(std::floor(y)),
                                     int32_t(std::ceil(x + w)), int32_t(std::ceil(y + h))};
  list->setFramebuffer(textureFramebuffer.get());
  list->setPipeline(record->pipeline.get());
  list->setGraphicsPipelineLayout(record->pipelineLayout.get());
  setViewportAndScissor(list, x, y, w, h, scissor);
  FbChangesDrawCommonCB push = {};
  push.Resolution = {fbWidth, fbHeight};
  list->setGraphicsPushConstants(0, &push, 0, sizeof(push));
  list->setGraphicsDescriptorSet(change->drawSet->descriptorSet.get(), 0);
  list->drawInstanced(3, 1, 0, 0);
  // The draw went to the main texture, so an existing resolved copy is now out of date.
  resolvedTextureDirty = true;
}

// Converts between the two kinds of target: the program is chosen by this target's format, so the
// source has to be of the other kind. It samples the source's main texture directly, which is why
// the source needs no resolve first and why its sample count picks between two programs.
void RenderTarget::copyFromTarget(RenderWorker* worker, RenderTarget* source, uint32_t x, uint32_t y,
                                  uint32_t rectWidth, uint32_t rectHeight, const ShaderLibrary* shaderLibrary) {
  const bool toDepth = format == depthBufferFormat();
  const bool multisampledSource = source->multisampling.sampleCount > 1;
  const PipelineRecord* record;
  L layout;
  if (toDepth) {
    setupDummy(worker);
    setupDepthFramebuffer(worker);
    record = multisampledSource ? &shaderLibrary->rtCopyColorToDepthMS : &shaderLibrary->rtCopyColorToDepth;
    layout = L::DEPTH_WRITE;
  } else {
    setupColorFramebuffer(worker);
    record = multisampledSource ? &shaderLibrary->rtCopyDepthToColorMS : &shaderLibrary->rtCopyDepthToColor;
    layout = L::COLOR_WRITE;
  }
  // Kept on the source, as it describes the source's texture. Further copies from it into other
  // targets reuse the set until the source releases its textures.
  if (source->targetCopySet == nullptr) {
    source->targetCopySet = sampledSet(worker->device, 1, source->texture.get(), source->textureView.get());
  }
  barrierList.clear();
  barrierList.push_back({texture.get(), layout});
  barrierList.push_back({source->texture.get(), L::SHADER_READ});
  if (toDepth) barrierList.push_back({dummyTexture.get(), L::COLOR_WRITE});
  facet::RenderCommandList* list = worker->commandList.get();
  list->barriers(Stage::GRAPHICS, nullptr, 0, barrierList.data(), uint32_t(barrierList.size()));
  list->setFramebuffer(textureFramebuffer.get());
  list->setPipeline(record->pipeline.get());
  list->setGraphicsPipelineLayout(record->pipelineLayout.get());
  const facet::RenderRect scissor = {int32_t(x), int32_t(y), int32_t(x + rectWidth), int32_t(y + rectHeight)};
  setViewportAndScissor(list, float(x), float(y), float(rectWidth), float(rectHeight), scissor);
  list->setGraphicsDescriptorSet(source->targetCopySet->descriptorSet.get(), 0);
  RenderTargetCopyCB push = {};
  push.usesHDR = usesHDR ? 1 : 0;
  list->setGraphicsPushConstants(0, &push, 0, sizeof(push));
  list->drawInstanced(3, 1, 0, 0);
  resolvedTextureDirty = true;
}

// Views are dropped before their textures, and everything cached that refers to a texture goes as
// well. A new cached set or framebuffer must be added here, or it would go on pointing at a
// destroyed texture after a resize. Width, height and format keep their values.
void RenderTarget::releaseTextures() {
  textureView.reset();
  resolvedTextureView.reset();
  texture.reset();
  resolvedTexture.reset();
  downsampledTexture.reset();
  dummyTexture.reset();
  textureFramebuffer.reset();
  resolveFramebuffer.reset();
  targetCopySet.reset();
  tileCopySet.reset();
  resolveSet.reset();
  downsampleSet.reset();
  nativeWriteSet.reset();
}

// The content is current only after resolveTarget. For multisampled depth this is the multisampled
// texture itself, so the reader must be ready for several samples.
facet::RenderTexture* RenderTarget::getResolvedTexture() const {
  return resolvedTexture != nullptr ? resolvedTexture.get() : texture.get();
}

// Must test the same condition as getResolvedTexture, because callers bind the two results
// together as one descriptor.
facet::RenderTextureView* RenderTarget::getResolvedTextureView() const {
  return resolvedTexture != nullptr ? resolvedTextureView.get() : textureView.get();
}

// Gives the scaled size and the number of pixels that brings half the width difference up to a
// multiple of the vertical scale. For a width of 320 with factors 4 and 3 the widths are 1280 and
// 960, and half the difference is 160. As 160 % 3 is 1, the misalignment is 2, and 162 divides by
// 3.
void RenderTarget::computeScaledSize(uint32_t w, uint32_t h, float2 scale, uint32_t& scaledWidth,
                                     uint32_t& scaledHeight, uint32_t& misalignment) {
  scaledWidth = clampScaled(double(w) * double(scale.x));
  scaledHeight = clampScaled(double(h) * double(scale.y));
  const uint32_t widthAtVerticalScale = clampScaled(double(w) * double(scale.y));
  // At least 1, since it is used as a divisor; a vertical scale below one half would round to 0.
  const uint32_t s = std::max<uint32_t>(1, uint32_t(std::round(double(scale.y))));
  // The larger value comes first because the numbers are unsigned and a negative difference would
  // wrap around.
  const uint32_t difference = scaledWidth > widthAtVerticalScale ? scaledWidth - widthAtVerticalScale
                                                                  : widthAtVerticalScale - scaledWidth;
  // The outer remainder turns a full step of s into 0 when the half difference is already a
  // multiple.
  misalignment = (s - ((difference / 2) % s)) % s;
}

// Adjusts the horizontal factor so that the scaled width is even, rounding an odd width up by one
// pixel. A width of 321 at factor 1 becomes 322, and the factor returned is 322 / 321. The
// vertical factor passes through unchanged. `w` must not be 0, because it is the divisor.
float2 RenderTarget::computeFixedResolutionScale(uint32_t w, float2 scale) {
  uint32_t fixedWidth = clampScaled(double(w) * double(scale.x));
  fixedWidth += fixedWidth & 1;
  return float2(float(fixedWidth) / float(w), scale.y);
}

}  // namespace Tessel
