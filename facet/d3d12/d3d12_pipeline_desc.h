// Shaders and the native description of a graphics pipeline. A shader holds
// the DXIL bytecode it was given; nothing checks it, so what the driver
// accepts decides whether the pipeline exists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d3d12_native.h"
#include "facet.h"

namespace facet {

struct D3D12Device;

struct D3D12Shader : RenderShader {
  std::vector<uint8_t> bytecode;
  std::string entryPointName;
  D3D12Device* device = nullptr;
  RenderShaderFormat format = RenderShaderFormat::UNKNOWN;

  D3D12Shader(D3D12Device* device, const void* data, uint64_t size, const char* entryPointName,
              RenderShaderFormat format);
  ~D3D12Shader() override = default;
  void setName(const std::string& name) override;

  D3D12_SHADER_BYTECODE nativeBytecode() const { return {bytecode.data(), bytecode.size()}; }
};

// The topology a draw sets for a pipeline's topology: 0 (none) for fans.
D3D12_PRIMITIVE_TOPOLOGY drawTopology(RenderPrimitiveTopology topology);
D3D12_BLEND toD3D12(RenderBlend blend);

// A graphics pipeline's native description and the input elements it points at.
struct D3D12GraphicsPipelineDescription {
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = {};
  std::vector<D3D12_INPUT_ELEMENT_DESC> inputElements;
  // False when the cull mode has no native value: no pipeline is made.
  bool valid = true;

  D3D12GraphicsPipelineDescription(const RenderGraphicsPipelineDesc& renderDesc, ID3D12RootSignature* rootSignature);
  D3D12GraphicsPipelineDescription(const D3D12GraphicsPipelineDescription&) = delete;
  D3D12GraphicsPipelineDescription& operator=(const D3D12GraphicsPipelineDescription&) = delete;
};

}  // namespace facet
