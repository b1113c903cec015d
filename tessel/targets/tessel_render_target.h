// The GPU image that stands for one N64 colour or depth image in guest RAM,
// rendered at a multiple of the console's resolution. A target owns its
// textures, the framebuffers over them and the descriptor sets other passes
// read it through; every operation records on the command list of the worker
// it is given and submits nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "facet.h"
#include "facet_builders.h"
#include "tessel_framebuffer_manager.h"
#include "tessel_math.h"
#include "tessel_render_worker.h"
#include "tessel_shader_library.h"

namespace Tessel {

class FramebufferChange;

// A descriptor set made from (binding, range type) pairs, one descriptor each.
struct TargetDescriptorSet : facet::RenderDescriptorSetBase {
  TargetDescriptorSet(facet::RenderDevice* device,
                      std::initializer_list<std::pair<uint32_t, facet::RenderDescriptorRangeType>> ranges);
};

class RenderTarget {
 public:
  // The largest scaled width or height.
  static constexpr uint32_t MaxDimension = 16384;

  std::unique_ptr<facet::RenderTexture> texture;
  std::unique_ptr<facet::RenderTexture> resolvedTexture;
  std::unique_ptr<facet::RenderTextureView> textureView;
  std::unique_ptr<facet::RenderTextureView> resolvedTextureView;
  std::unique_ptr<facet::RenderTexture> downsampledTexture;
  uint32_t downsampledTextureMultiplier = 0;
  std::unique_ptr<facet::RenderTexture> dummyTexture;
  std::unique_ptr<facet::RenderFramebuffer> textureFramebuffer;
  std::unique_ptr<facet::RenderFramebuffer> resolveFramebuffer;
  facet::RenderMultisampling multisampling;
  facet::RenderFormat format = facet::RenderFormat::UNKNOWN;
  std::unique_ptr<TargetDescriptorSet> targetCopySet;
  std::unique_ptr<TargetDescriptorSet> tileCopySet;
  std::unique_ptr<TargetDescriptorSet> resolveSet;
  std::unique_ptr<TargetDescriptorSet> downsampleSet;
  std::unique_ptr<TargetDescriptorSet> nativeWriteSet;
  uint32_t addressForName = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t textureRevision = 0;
  Framebuffer::Type type = Framebuffer::Type::None;
  float2 resolutionScale = {1.0f, 1.0f};
  uint32_t downsampleMultiplier = 1;
  uint32_t misalignmentX = 0;
  uint32_t invMisalignmentX = 0;
  bool resolvedTextureDirty = false;
  bool usesHDR = false;

  // An empty target: no textures, size 0 x 0.
  RenderTarget(uint32_t addressForName, Framebuffer::Type type, const facet::RenderMultisampling& multisampling,
               bool usesHDR);
  ~RenderTarget();
  RenderTarget(const RenderTarget&) = delete;
  RenderTarget& operator=(const RenderTarget&) = delete;

  // Drops every texture and derived object, then creates the main texture
  // (and, above one sample, the resolved texture) at the new size, each axis
  // clamped to 1 and to the device's limit.
  void setupColor(RenderWorker* worker, uint32_t width, uint32_t height);
  void setupDepth(RenderWorker* worker, uint32_t width, uint32_t height);
  // Grows the target to cover the requested size; it never shrinks. True
  // when the textures were recreated (everything derived from them is gone).
  bool resize(RenderWorker* worker, uint32_t width, uint32_t height);
  // The colour attachment a depth texture is bound with; made once.
  void setupDummy(RenderWorker* worker);
  void setupColorFramebuffer(RenderWorker* worker);
  void setupResolveFramebuffer(RenderWorker* worker);
  // Needs setupDummy first.
  void setupDepthFramebuffer(RenderWorker* worker);
  // Clears the colour to opaque black.
  void clearColorTarget(RenderWorker* worker);
  // Clears the depth (not the stencil) to 1.
  void clearDepthTarget(RenderWorker* worker);
  // The main texture changed and must be resolved before it is read.
  void markForResolve() { resolvedTextureDirty = true; }
  // Brings the resolved texture up to date with the multisampled one.
  void resolveTarget(RenderWorker* worker, const ShaderLibrary* shaderLibrary);
  // Draws the raster resolve of `descriptorSet` over the rectangle.
  void recordRasterResolve(RenderWorker* worker, facet::RenderDescriptorSet* descriptorSet, uint32_t x, uint32_t y,
                           uint32_t width, uint32_t height, const ShaderLibrary* shaderLibrary);
  // Box-filters the resolved image by the downsample multiplier into the
  // downsampled texture.
  void downsampleTarget(RenderWorker* worker, const ShaderLibrary* shaderLibrary);
  // Resolves a multisampled `source` into this single-sample target and
  // takes over its scale and misalignment.
  void resolveFromTarget(RenderWorker* worker, RenderTarget* source, const ShaderLibrary* shaderLibrary);
  // Draws the changed pixels of `change` (fbWidth x fbHeight N64 pixels from
  // row rowStart) into the target at its resolution scale.
  void copyFromChanges(RenderWorker* worker, const FramebufferChange* change, uint32_t fbWidth, uint32_t fbHeight,
                       uint32_t rowStart, const ShaderLibrary* shaderLibrary);
  // Colour from a depth source or depth from a colour source, over the
  // rectangle.
  void copyFromTarget(RenderWorker* worker, RenderTarget* source, uint32_t x, uint32_t y, uint32_t width,
                      uint32_t height, const ShaderLibrary* shaderLibrary);
  // Destroys every texture, view, framebuffer and set; size and format stay.
  void releaseTextures();

  bool usesResolve() const { return resolvedTexture != nullptr; }
  facet::RenderTexture* getResolvedTexture() const;
  facet::RenderTextureView* getResolvedTextureView() const;
  bool isEmpty() const { return texture == nullptr; }

  static facet::RenderFormat colorBufferFormat(bool usesHDR);
  static facet::RenderFormat depthBufferFormat() { return facet::RenderFormat::D32_FLOAT; }
  // The target size of a w x h image at `resolutionScale`, clamped to 1 to
  // MaxDimension, and the horizontal misalignment of that width against the
  // integer vertical scale.
  static void computeScaledSize(uint32_t width, uint32_t height, float2 resolutionScale, uint32_t& scaledWidth,
                                uint32_t& scaledHeight, uint32_t& misalignmentX);
  // The scale that gives an even scaled width for a `width`-pixel image.
  static float2 computeFixedResolutionScale(uint32_t width, float2 resolutionScale);

 private:
  void createMainTextures(RenderWorker* worker, uint32_t width, uint32_t height, facet::RenderFormat format);
};

// Whether the resize trace switch is on; read once per process.
bool framebufferResizeTrace();
// The calling thread as a number for traces.
long traceThreadId();

}  // namespace Tessel
