// A sampler of the Direct3D 12 back end: only a native sampler description,
// written into descriptor sets or turned into a root signature's static
// sampler. It owns nothing native.
#pragma once

#include <cstdint>

#include "d3d12_native.h"
#include "facet.h"

namespace facet {

struct D3D12Device;

// The native sampler description of a render-interface sampler.
D3D12_SAMPLER_DESC toD3D12SamplerDesc(const RenderSamplerDesc& desc);

// A static sampler of register `shaderRegister` in `registerSpace`; the
// border colour and the visibility come from the sampler's own description.
D3D12_STATIC_SAMPLER_DESC toD3D12StaticSampler(const D3D12_SAMPLER_DESC& samplerDesc, RenderBorderColor borderColor,
                                               uint32_t shaderVisibility, uint32_t shaderRegister,
                                               uint32_t registerSpace);

struct D3D12Sampler : RenderSampler {
  D3D12_SAMPLER_DESC samplerDesc = {};
  D3D12Device* device = nullptr;
  RenderBorderColor borderColor = RenderBorderColor::UNKNOWN;
  uint32_t shaderVisibility = RenderShaderStageFlag::NONE;

  D3D12Sampler(D3D12Device* device, const RenderSamplerDesc& desc);
  ~D3D12Sampler() override = default;
};

}  // namespace facet
