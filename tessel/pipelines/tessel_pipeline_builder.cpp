/*
 * Turns short layout and shader descriptions into device pipelines and stores each pipeline with
 * its layout in a PipelineRecord. buildCompute goes from blob to finished record in a single call.
 * A graphics pass takes more steps: the caller makes the shaders with createShader, passes them to
 * fullScreenDesc for the fixed state, and hands the result to buildGraphics, which adds the
 * layout. An empty blob travels through as a null shader and leaves the record as it was.
 */
#include "tessel_pipeline_builder.h"

#include <cstdio>

#include "facet_builders.h"

namespace Tessel {

PipelineBuilder::PipelineBuilder(facet::RenderDevice* device, facet::RenderShaderFormat format)
    : device(device), shaderFormat(format) {}

std::unique_ptr<facet::RenderPipelineLayout> PipelineBuilder::createLayout(const LayoutDesc& desc,
                                                                           uint32_t stage) const {
  // The set builders must outlive the layout builder's end(), which copies their ranges.
  std::vector<std::unique_ptr<facet::RenderDescriptorSetBuilder>> sets;
  facet::RenderPipelineLayoutBuilder layout;
  layout.begin();
  if (desc.pushSize > 0) layout.addPushConstant(0, 0, desc.pushSize, stage);
  for (const std::vector<RangeDesc>& ranges : desc.sets) {
    // Held by pointer, so a builder keeps its address when the vector grows.
    sets.push_back(std::make_unique<facet::RenderDescriptorSetBuilder>());
    facet::RenderDescriptorSetBuilder& set = *sets.back();
    set.begin();
    for (const RangeDesc& range : ranges) {
      // A sampler takes precedence: the range's type is then ignored.
      if (range.sampler != nullptr) {
        set.addImmutableSampler(range.binding, &range.sampler, 1);
      } else {
        set.addRange(range.type, range.binding);
      }
    }
    set.end();
    layout.addDescriptorSet(set.descriptorSetDesc);
  }
  layout.end();
  return layout.create(device);
}

std::unique_ptr<facet::RenderShader> PipelineBuilder::createShader(const ShaderBlob& blob,
                                                                   const char* entryPoint) const {
  if (blob.empty()) return nullptr;
  return device->createShader(blob.data, blob.size, entryPoint, shaderFormat);
}

void PipelineBuilder::buildCompute(PipelineRecord& record, const ShaderBlob& blob, const LayoutDesc& layout) const {
  std::unique_ptr<facet::RenderShader> shader = createShader(blob, "CSMain");
  if (shader == nullptr) return;
  std::unique_ptr<facet::RenderPipelineLayout> pipelineLayout =
      createLayout(layout, facet::RenderShaderStageFlag::COMPUTE);
  facet::RenderComputePipelineDesc desc;
  desc.pipelineLayout = pipelineLayout.get();
  desc.computeShader = shader.get();
  record.pipeline = device->createComputePipeline(desc);
  // Moving the pointer does not move the layout object, so the address given to the pipeline stays
  // good. The shader is dropped on return, being needed only during creation.
  record.pipelineLayout = std::move(pipelineLayout);
}

// The description holds plain pointers, so the caller must keep both shaders alive until
// buildGraphics has run. The pipeline layout is left for buildGraphics to fill in.
facet::RenderGraphicsPipelineDesc PipelineBuilder::fullScreenDesc(const facet::RenderShader* vertexShader,
                                                                  const facet::RenderShader* pixelShader,
                                                                  facet::RenderFormat format) const {
  facet::RenderGraphicsPipelineDesc desc;
  desc.vertexShader = vertexShader;
  desc.pixelShader = pixelShader;
  desc.primitiveTopology = facet::RenderPrimitiveTopology::TRIANGLE_LIST;
  desc.cullMode = facet::RenderCullMode::NONE;
  desc.depthClipEnabled = false;
  desc.depthEnabled = false;
  desc.depthWriteEnabled = false;
  desc.stencilEnabled = false;
  desc.multisampling = facet::RenderMultisampling();
  desc.alphaToCoverageEnabled = false;
  desc.logicOpEnabled = false;
  desc.renderTargetCount = 1;
  desc.renderTargetFormat[0] = format;
  desc.renderTargetBlend[0] = facet::RenderBlendDesc();
  return desc;
}

void PipelineBuilder::buildGraphics(PipelineRecord& record, const facet::RenderGraphicsPipelineDesc& pipelineDesc,
                                    const LayoutDesc& layout) const {
  if (pipelineDesc.vertexShader == nullptr || pipelineDesc.pixelShader == nullptr) return;
  // Push constants are visible to the pixel stage alone, so a vertex shader built this way cannot
  // read them.
  std::unique_ptr<facet::RenderPipelineLayout> pipelineLayout =
      createLayout(layout, facet::RenderShaderStageFlag::PIXEL);
  // Works on a copy, so the caller's description can be reused for another pass.
  facet::RenderGraphicsPipelineDesc desc = pipelineDesc;
  desc.pipelineLayout = pipelineLayout.get();
  record.pipeline = device->createGraphicsPipeline(desc);
  record.pipelineLayout = std::move(pipelineLayout);
}

}  // namespace Tessel
