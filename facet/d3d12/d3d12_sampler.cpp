// Sampler descriptions: filter bits, address modes, comparison and border.
#include "d3d12_sampler.h"

namespace facet {

namespace {

// Converts sampler descriptions to D3D12 in two forms: the ordinary one for descriptor heaps and
// the static one embedded in a root signature. A D3D12Sampler is built by converting its
// description once, and the static form is later derived from that result, so filter, addressing
// and LOD settings agree in both. Border colour and shader visibility are kept beside it because
// the native description cannot supply them in the form static samplers need. Values outside the
// recognised ranges fall back to a fixed default.
D3D12_TEXTURE_ADDRESS_MODE toD3D12(RenderTextureAddressMode mode) {
  const uint32_t value = uint32_t(mode);
  return (value >= 2 && value <= 5) ? D3D12_TEXTURE_ADDRESS_MODE(value) : D3D12_TEXTURE_ADDRESS_MODE_WRAP;
}

D3D12_FILTER toD3D12Filter(const RenderSamplerDesc& desc) {
  // Anisotropic filtering replaces the separate min, mag and mip choices, which are ignored here.
  if (desc.anisotropyEnabled) {
    return desc.comparisonEnabled ? D3D12_FILTER_COMPARISON_ANISOTROPIC : D3D12_FILTER_ANISOTROPIC;
  }
  // These are D3D12's own filter bits: linear min, mag and mip give 0x10 + 0x4 + 0x1 = 0x15, and
  // comparison makes it 0x95. Point filtering is the absence of a bit.
  uint32_t filter = 0;
  if (desc.mipmapMode == RenderMipmapMode::LINEAR) filter |= 0x1;
  if (desc.magFilter == RenderFilter::LINEAR) filter |= 0x4;
  if (desc.minFilter == RenderFilter::LINEAR) filter |= 0x10;
  if (desc.comparisonEnabled) filter |= 0x80;
  return D3D12_FILTER(filter);
}

}  // namespace

D3D12_SAMPLER_DESC toD3D12SamplerDesc(const RenderSamplerDesc& desc) {
  D3D12_SAMPLER_DESC native = {};
  native.Filter = toD3D12Filter(desc);
  native.AddressU = toD3D12(desc.addressU);
  native.AddressV = toD3D12(desc.addressV);
  native.AddressW = toD3D12(desc.addressW);
  native.MipLODBias = desc.mipLODBias;
  // The configured maximum counts only when anisotropy is on; otherwise a neutral 1 is stored.
  native.MaxAnisotropy = desc.anisotropyEnabled ? desc.maxAnisotropy : 1;
  const uint32_t comparison = uint32_t(desc.comparisonFunc);
  // The native functions from LESS to ALWAYS are 2 to 8 and are cast directly. NEVER covers
  // everything else, including comparison being off, when the filter does not use it.
  native.ComparisonFunc = (desc.comparisonEnabled && comparison >= 2 && comparison <= 8)
                              ? D3D12_COMPARISON_FUNC(comparison)
                              : D3D12_COMPARISON_FUNC_NEVER;
  // Colour and alpha are decided apart: opaque black is 0, 0, 0, 1 and white is all ones. Any
  // other choice ends as transparent black, matching the default of the static form.
  const float white = desc.borderColor == RenderBorderColor::OPAQUE_WHITE ? 1.0f : 0.0f;
  const bool opaque =
      desc.borderColor == RenderBorderColor::OPAQUE_BLACK || desc.borderColor == RenderBorderColor::OPAQUE_WHITE;
  native.BorderColor[0] = white;
  native.BorderColor[1] = white;
  native.BorderColor[2] = white;
  native.BorderColor[3] = opaque ? 1.0f : 0.0f;
  native.MinLOD = desc.minLOD;
  native.MaxLOD = desc.maxLOD;
  return native;
}

// Copies the shared fields from the converted description; only border, register and visibility
// come from the other arguments.
D3D12_STATIC_SAMPLER_DESC toD3D12StaticSampler(const D3D12_SAMPLER_DESC& samplerDesc, RenderBorderColor borderColor,
                                               uint32_t shaderVisibility, uint32_t shaderRegister,
                                               uint32_t registerSpace) {
  D3D12_STATIC_SAMPLER_DESC sampler = {};
  sampler.Filter = samplerDesc.Filter;
  sampler.AddressU = samplerDesc.AddressU;
  sampler.AddressV = samplerDesc.AddressV;
  sampler.AddressW = samplerDesc.AddressW;
  sampler.MipLODBias = samplerDesc.MipLODBias;
  sampler.MaxAnisotropy = samplerDesc.MaxAnisotropy;
  sampler.ComparisonFunc = samplerDesc.ComparisonFunc;
  switch (borderColor) {
    case RenderBorderColor::OPAQUE_BLACK:
      sampler.BorderColor = D3D12_STATIC_BORDER_COLOR_OPAQUE_BLACK;
      break;
    case RenderBorderColor::OPAQUE_WHITE:
      sampler.BorderColor = D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE;
      break;
    default:
      sampler.BorderColor = D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK;
      break;
  }
  sampler.MinLOD = samplerDesc.MinLOD;
  sampler.MaxLOD = samplerDesc.MaxLOD;
  sampler.ShaderRegister = shaderRegister;
  sampler.RegisterSpace = registerSpace;
  // The numbers cannot be cast, because the native enum orders stages differently: PIXEL is 5
  // there but arrives as 4. Anything unlisted is visible to all stages.
  switch (shaderVisibility) {
    case 2:
      sampler.ShaderVisibility = D3D12_SHADER_VISIBILITY_VERTEX;
      break;
    case 3:
      sampler.ShaderVisibility = D3D12_SHADER_VISIBILITY_GEOMETRY;
      break;
    case 4:
      sampler.ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
      break;
    default:
      sampler.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
      break;
  }
  return sampler;
}

D3D12Sampler::D3D12Sampler(D3D12Device* device, const RenderSamplerDesc& desc)
    : samplerDesc(toD3D12SamplerDesc(desc)),
      device(device),
      borderColor(desc.borderColor),
      shaderVisibility(desc.shaderVisibility) {}

}  // namespace facet
