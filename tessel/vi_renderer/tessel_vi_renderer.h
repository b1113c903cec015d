// The last pass of a presented frame: the picture the emulated video
// interface shows, taken from the colour target it points at, fitted into the
// output image with its aspect ratio kept, filtered and gamma-corrected by the
// VideoInterface pixel programs. The caller has bound the output framebuffer,
// cleared it and moved the source texture to SHADER_READ.
#pragma once

#include <cstdint>
#include <memory>

#include "facet.h"
#include "tessel_math.h"
#include "tessel_shader_library.h"
#include "tessel_user_configuration.h"
#include "tessel_vi.h"

namespace Tessel {

class VIRenderer {
 public:
  struct RenderParams {
    facet::RenderDevice* device = nullptr;
    facet::RenderCommandList* commandList = nullptr;
    facet::RenderTexture* texture = nullptr;
    // Gives the output size; without one (an offline image) outputWidth and
    // outputHeight do.
    facet::RenderSwapChain* swapChain = nullptr;
    uint32_t outputWidth = 0, outputHeight = 0;
    const ShaderLibrary* shaderLibrary = nullptr;
    float2 resolutionScale = {1.0f, 1.0f};
    uint32_t downsampleMultiplier = 1;
    uint32_t textureWidth = 0, textureHeight = 0;
    UserConfiguration::Filtering filtering = UserConfiguration::Filtering::Nearest;
    const VI* vi = nullptr;
    bool useVIDimensions = true;
    // The bound output framebuffer (the swap-chain image's): given, the host's
    // draw hook runs on it right after the pass.
    facet::RenderFramebuffer* framebuffer = nullptr;
  };

  VIRenderer() = default;
  ~VIRenderer();
  VIRenderer(const VIRenderer&) = delete;
  VIRenderer& operator=(const VIRenderer&) = delete;

  // The picture's size in the VI's own units: its horizontal and vertical
  // ranges when both are positive, else the displayed framebuffer size;
  // 320 x 240 when the VI's dimensions are not used.
  static uint2 pictureSize(const VI& vi, bool useVIDimensions);
  // Where the picture goes in an output of sw x sh pixels: centred, as large
  // as fits, aspect kept. The scissor is the crop rectangle rounded to pixels.
  static void getViewportAndScissor(uint32_t sw, uint32_t sh, const VI& vi, float2 resolutionScale,
                                    uint32_t downsampleMultiplier, bool useVIDimensions,
                                    facet::RenderViewport& viewport, facet::RenderRect& scissor);
  static void getViewportAndScissor(facet::RenderSwapChain* swapChain, const VI& vi, float2 resolutionScale,
                                    uint32_t downsampleMultiplier, bool useVIDimensions,
                                    facet::RenderViewport& viewport, facet::RenderRect& scissor);
  // Records the pass, then the host's draw hook when one is set and the
  // output framebuffer is given. A picture of no size draws nothing, leaving
  // the caller's clear.
  void render(const RenderParams& params);

  std::unique_ptr<facet::RenderDescriptorSet> descriptorSet;
  const facet::RenderSampler* descriptorSampler = nullptr;

 private:
  void recordPass(const RenderParams& params);
};

}  // namespace Tessel
