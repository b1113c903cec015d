/*
 * Draws a frame's texture onto the output, scaled to fit with its aspect ratio kept and centred.
 * render records the pass and then lets the draw hook add to it. recordPass picks the pipeline and
 * sampler for the filtering mode, gets its rectangles from getViewportAndScissor and draws one
 * triangle. The descriptor set is kept between calls and rebuilt when the sampler changes, so one
 * renderer carries state from frame to frame.
 */
#include "tessel_vi_renderer.h"

#include <cmath>

#include "facet_builders.h"
#include "tessel_render_hooks.h"
#include "tessel_shader_layouts.h"

namespace Tessel {

VIRenderer::~VIRenderer() = default;

uint2 VIRenderer::pictureSize(const VI& vi, bool useVIDimensions) {
  if (!useVIDimensions) return {320, 240};
  // Both registers hold the start in bits 16-25 and the end in bits 0-9. A start of 100 and an end
  // of 740 give a width of 640.
  const uint32_t hStart = (vi.hStart >> 16) & 0x3FF, hEnd = vi.hStart & 0x3FF;
  const uint32_t vStart = (vi.vStart >> 16) & 0x3FF, vEnd = vi.vStart & 0x3FF;
  if (hStart < hEnd && vStart < vEnd) return {hEnd - hStart, vEnd - vStart};
  // An empty or reversed range on either axis falls back to the framebuffer's size for both.
  return vi.fbSize();
}

void VIRenderer::getViewportAndScissor(uint32_t sw, uint32_t sh, const VI& vi, float2 s, uint32_t d,
                                       bool useVIDimensions, facet::RenderViewport& viewport,
                                       facet::RenderRect& scissor) {
  const uint2 size = pictureSize(vi, useVIDimensions);
  const float divisor = float(d == 0 ? 1 : d);
  const float t = s.x * float(size.x) / divisor, r = s.y * float(size.y) / divisor;
  const float w = float(sw), h = float(sh);
  // The smaller of the two scales, so the whole picture fits. For 320x240 on 1920x1080 the output
  // is wider (1.78 against 1.33), so k = 1080 / 240 = 4.5. The picture and output sizes must not
  // be zero, as both are divisors.
  const float k = (w / h > t / r) ? h / r : w / t;
  const float4 v = vi.viewRectangle(), c = vi.cropRectangle();
  // Maps 0..1 across the picture to output pixels around the centre. In the same example px(0) =
  // -160 * 4.5 + 960 = 240 and px(1) = 1680, which leaves bars of 240 on both sides.
  auto px = [&](float u) { return (u * t - t / 2) * k + w / 2; };
  auto py = [&](float u) { return (u * r - r / 2) * k + h / 2; };
  viewport.x = px(v.x);
  viewport.y = py(v.y);
  // z and w are a width and a height, so the far edge is mapped first and the near one subtracted.
  viewport.width = px(v.x + v.z) - viewport.x;
  viewport.height = py(v.y + v.w) - viewport.y;
  viewport.minDepth = 0.0f;
  viewport.maxDepth = 1.0f;
  // The scissor needs whole pixels, so its edges are rounded, while the viewport keeps its
  // fractions.
  scissor.left = int32_t(std::lroundf(px(c.x)));
  scissor.top = int32_t(std::lroundf(py(c.y)));
  scissor.right = int32_t(std::lroundf(px(c.x + c.z)));
  scissor.bottom = int32_t(std::lroundf(py(c.y + c.w)));
}

void VIRenderer::getViewportAndScissor(facet::RenderSwapChain* swapChain, const VI& vi, float2 resolutionScale,
                                       uint32_t downsampleMultiplier, bool useVIDimensions,
                                       facet::RenderViewport& viewport, facet::RenderRect& scissor) {
  getViewportAndScissor(swapChain->getWidth(), swapChain->getHeight(), vi, resolutionScale, downsampleMultiplier,
                        useVIDimensions, viewport, scissor);
}

void VIRenderer::render(const RenderParams& p) {
  recordPass(p);
  if (p.framebuffer != nullptr) {
    // Runs after the picture, so the hook draws on top of it, and also when recordPass returned
    // early without drawing.
    if (RenderHookDraw hook = GetRenderHookDraw()) hook(p.commandList, p.framebuffer);
  }
}

void VIRenderer::recordPass(const RenderParams& p) {
  const ShaderLibrary& library = *p.shaderLibrary;
  // Nearest is the starting choice. Linear and AntiAliasedPixelScaling share one sampler, so
  // switching between them changes the pipeline but keeps the descriptor set.
  const PipelineRecord* record = &library.videoInterfaceNearest;
  const facet::RenderSampler* sampler = library.samplerLibrary.nearest.borderBorder.get();
  switch (p.filtering) {
    case UserConfiguration::Filtering::Nearest: break;
    case UserConfiguration::Filtering::Linear:
      record = &library.videoInterfaceLinear;
      sampler = library.samplerLibrary.linear.borderBorder.get();
      break;
    case UserConfiguration::Filtering::AntiAliasedPixelScaling:
      record = &library.videoInterfacePixel;
      sampler = library.samplerLibrary.linear.borderBorder.get();
      break;
  }
  // The sampler is immutable within the set, so another sampler needs a new set. The texture can
  // be replaced in the existing one, as happens below on each draw.
  if (!descriptorSet || descriptorSampler != sampler) {
    facet::RenderDescriptorSetBuilder builder;
    builder.begin();
    builder.addRange(facet::RenderDescriptorRangeType::TEXTURE, 1);
    builder.addImmutableSampler(2, &sampler, 1);
    builder.end();
    descriptorSet = builder.create(p.device);
    descriptorSampler = sampler;
  }

  const uint2 picture = pictureSize(*p.vi, p.useVIDimensions);
  const uint32_t sw = p.swapChain ? p.swapChain->getWidth() : p.outputWidth;
  const uint32_t sh = p.swapChain ? p.swapChain->getHeight() : p.outputHeight;
  // Returns before any command is recorded, and keeps zero sizes out of the divisions in
  // getViewportAndScissor.
  if (picture.x == 0 || picture.y == 0 || sw == 0 || sh == 0) return;  // nothing to show: the clear stays

  // No barrier is recorded here, so the caller must already have the texture in the SHADER_READ
  // layout.
  descriptorSet->setTexture(0, p.texture, facet::RenderTextureLayout::SHADER_READ, nullptr);
  facet::RenderViewport viewport;
  facet::RenderRect scissor;
  getViewportAndScissor(sw, sh, *p.vi, p.resolutionScale, p.downsampleMultiplier, p.useVIDimensions, viewport,
                        scissor);
  const float d = float(p.downsampleMultiplier == 0 ? 1 : p.downsampleMultiplier);
  const uint2 fb = p.vi->fbSize();
  VideoInterfaceCB constants;
  // Based on the framebuffer's size and not on the picture's: 320x240 at scale 4 with a downsample
  // of 2 gives 640x480. The texture's own size is passed separately, as the two can differ.
  constants.videoResolution = {float(fb.x) * p.resolutionScale.x / d, float(fb.y) * p.resolutionScale.y / d};
  constants.textureResolution = {float(p.textureWidth), float(p.textureHeight)};
  constants.gamma = p.vi->gamma();

  facet::RenderCommandList* list = p.commandList;
  list->setViewports(&viewport, 1);
  list->setScissors(&scissor, 1);
  list->setPipeline(record->pipeline.get());
  list->setGraphicsPipelineLayout(record->pipelineLayout.get());
  list->setGraphicsDescriptorSet(descriptorSet.get(), 0);
  list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
  // No vertex data is bound; the vertex shader has to produce the three corners by itself.
  list->setVertexBuffers(0, nullptr, 0, nullptr);
  list->drawInstanced(3, 1, 0, 0);
}

}  // namespace Tessel
