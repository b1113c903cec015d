/*
 * Creates samplers that share a filter and differ in their address modes. create walks a table of
 * member pointers and mode pairs, gets a description for each from describe, and stores the
 * device's sampler in the member. describe reads no object state, so it can be called without a
 * SamplerSet.
 */
#include "tessel_sampler_library.h"

#include <limits>

namespace Tessel {

using facet::RenderTextureAddressMode;

facet::RenderSamplerDesc SamplerSet::describe(facet::RenderFilter filter, bool anisotropy, RenderTextureAddressMode u,
                                              RenderTextureAddressMode v) {
  facet::RenderSamplerDesc desc;
  desc.minFilter = filter;
  desc.magFilter = filter;
  desc.mipmapMode = facet::RenderMipmapMode::LINEAR;
  desc.addressU = u;
  desc.addressV = v;
  desc.addressW = RenderTextureAddressMode::CLAMP;
  desc.mipLODBias = -0.25f;
  desc.maxAnisotropy = 16;
  // This alone switches anisotropy; the maximum of 16 is set either way.
  desc.anisotropyEnabled = anisotropy;
  desc.comparisonFunc = facet::RenderComparisonFunction::NEVER;
  desc.comparisonEnabled = false;
  // Matters for borderBorder alone, as the other samplers never use the border mode.
  desc.borderColor = facet::RenderBorderColor::OPAQUE_BLACK;
  desc.minLOD = 0.0f;
  desc.maxLOD = std::numeric_limits<float>::max();
  desc.shaderVisibility = facet::RenderShaderStageFlag::VERTEX | facet::RenderShaderStageFlag::GEOMETRY |
                          facet::RenderShaderStageFlag::PIXEL | facet::RenderShaderStageFlag::COMPUTE;
  return desc;
}

// A second call replaces the samplers and destroys the old ones, so plain pointers taken from the
// set earlier become invalid.
void SamplerSet::create(facet::RenderDevice* device, facet::RenderFilter filter, bool anisotropy) {
  constexpr RenderTextureAddressMode Wrap = RenderTextureAddressMode::WRAP;
  constexpr RenderTextureAddressMode Mirror = RenderTextureAddressMode::MIRROR;
  constexpr RenderTextureAddressMode Clamp = RenderTextureAddressMode::CLAMP;
  constexpr RenderTextureAddressMode Border = RenderTextureAddressMode::BORDER;
  const struct {
    std::unique_ptr<facet::RenderSampler>* sampler;
    RenderTextureAddressMode u, v;
  } members[] = {
      {&wrapWrap, Wrap, Wrap},        {&wrapMirror, Wrap, Mirror},     {&wrapClamp, Wrap, Clamp},
      {&mirrorWrap, Mirror, Wrap},    {&mirrorMirror, Mirror, Mirror}, {&mirrorClamp, Mirror, Clamp},
      {&clampWrap, Clamp, Wrap},      {&clampMirror, Clamp, Mirror},   {&clampClamp, Clamp, Clamp},
      {&borderBorder, Border, Border},
  };
  for (const auto& member : members) *member.sampler = device->createSampler(describe(filter, anisotropy, member.u, member.v));
}

}  // namespace Tessel
