// The immutable samplers of the renderer: one set per filter, one sampler per
// pair of address modes.
#pragma once

#include <memory>

#include "facet.h"

namespace Tessel {

// Ten samplers of one filter, named by their U then V address mode.
struct SamplerSet {
  std::unique_ptr<facet::RenderSampler> wrapWrap;
  std::unique_ptr<facet::RenderSampler> wrapMirror;
  std::unique_ptr<facet::RenderSampler> wrapClamp;
  std::unique_ptr<facet::RenderSampler> mirrorWrap;
  std::unique_ptr<facet::RenderSampler> mirrorMirror;
  std::unique_ptr<facet::RenderSampler> mirrorClamp;
  std::unique_ptr<facet::RenderSampler> clampWrap;
  std::unique_ptr<facet::RenderSampler> clampMirror;
  std::unique_ptr<facet::RenderSampler> clampClamp;
  std::unique_ptr<facet::RenderSampler> borderBorder;

  // Creates the ten samplers in member order.
  void create(facet::RenderDevice* device, facet::RenderFilter filter, bool anisotropy);

  // The description of every sampler of the renderer: the filter for
  // minification and magnification, linear mip filtering, a LOD bias of -0.25,
  // W clamped, anisotropy 16 when on, no comparison, an opaque black border
  // and the LOD range 0 to the largest float, visible to every stage.
  static facet::RenderSamplerDesc describe(facet::RenderFilter filter, bool anisotropy,
                                           facet::RenderTextureAddressMode u, facet::RenderTextureAddressMode v);
};

struct SamplerLibrary {
  SamplerSet linear;
  SamplerSet nearest;
};

}  // namespace Tessel
