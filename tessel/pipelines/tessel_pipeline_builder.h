// Builds the library's pipeline records from short descriptions: the push
// block size and the descriptor sets of a layout, and the fixed state of the
// compute and full-screen pipelines.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "facet.h"
#include "tessel_shader_blob.h"
#include "tessel_shader_library.h"

namespace Tessel {

// One descriptor range of count 1; `sampler` makes it an immutable sampler.
struct RangeDesc {
  uint32_t binding = 0;
  facet::RenderDescriptorRangeType type = facet::RenderDescriptorRangeType::UNKNOWN;
  const facet::RenderSampler* sampler = nullptr;
};

struct LayoutDesc {
  uint32_t pushSize = 0;  // 0: no push block
  std::vector<std::vector<RangeDesc>> sets;
};

class PipelineBuilder {
 public:
  PipelineBuilder(facet::RenderDevice* device, facet::RenderShaderFormat format);

  // A new layout object for `desc`; push blocks are visible to `stage` only.
  std::unique_ptr<facet::RenderPipelineLayout> createLayout(const LayoutDesc& desc, uint32_t stage) const;

  // The program `blob` with its entry point; null when the blob is empty.
  std::unique_ptr<facet::RenderShader> createShader(const ShaderBlob& blob, const char* entryPoint) const;

  // A compute record: its own layout, the program, no specialisation.
  void buildCompute(PipelineRecord& record, const ShaderBlob& blob, const LayoutDesc& layout) const;

  // A full-screen pass: `vertexShader` makes one triangle from the vertex
  // index; no vertex input, no culling, no depth clipping, no depth or
  // stencil, one target of `format` written in all channels, one sample.
  facet::RenderGraphicsPipelineDesc fullScreenDesc(const facet::RenderShader* vertexShader,
                                                   const facet::RenderShader* pixelShader,
                                                   facet::RenderFormat format) const;
  void buildGraphics(PipelineRecord& record, const facet::RenderGraphicsPipelineDesc& pipelineDesc,
                     const LayoutDesc& layout) const;

  facet::RenderShaderFormat format() const { return shaderFormat; }

 private:
  facet::RenderDevice* device;
  facet::RenderShaderFormat shaderFormat;
};

}  // namespace Tessel
