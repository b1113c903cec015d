// Raster pipelines: the parameters of one pipeline, its creation with the
// fixed-function state the draw's modes select, the raster vertex input
// layout and the multisampling description every raster pipeline and render
// target is made with. The ubershader and every specialised shader build
// their pipelines here.
//
// A specialised raster shader is a graphics pipeline made for one shader
// description, in which the five render-parameter words are constants so
// that everything the description rules out is gone from its programs. On
// Vulkan the precompiled raster modules are specialised by the renderer's
// SPIR-V optimiser; on Direct3D 12 generated HLSL text is compiled and linked
// with the precompiled raster libraries. The pipeline's fixed-function state
// comes from the same description.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "facet.h"
#include "tessel_shader_common.h"

namespace Tessel {

class ShaderCompiler;
struct OptimizerCacheSPIRV;

struct PipelineCreation {
  facet::RenderDevice* device = nullptr;                       // borrowed
  const facet::RenderPipelineLayout* pipelineLayout = nullptr;  // borrowed: the ubershader's raster layout
  const facet::RenderShader* vertexShader = nullptr;            // borrowed
  const facet::RenderShader* pixelShader = nullptr;             // borrowed
  bool alphaBlend = false;   // the blender reads the framebuffer: dual-source colour blending
  bool culling = false;      // cull front faces
  bool noDepthClip = false;  // no depth clipping
  bool zCmp = false;         // depth test
  bool zUpd = false;         // depth write
  bool cvgAdd = false;       // coverage accumulates in the alpha channel
  bool usesHDR = false;      // the high-dynamic-range colour format
  std::vector<facet::RenderSpecConstant> specializationConstants;
  facet::RenderMultisampling multisampling;
};

// Vertex input: slot 0 positions (16 bytes), slot 1 texture coordinates (8),
// slot 2 colours (16), each advancing per vertex.
constexpr uint32_t RasterInputSlotCount = 3;
constexpr uint32_t RasterInputElementCount = 3;
extern const facet::RenderInputSlot RasterInputSlots[RasterInputSlotCount];
extern const facet::RenderInputElement RasterInputElements[RasterInputElementCount];

// The fixed-function state of a raster pipeline that a description selects.
struct RasterPipelineState {
  bool alphaBlend = false;   // the blender reads the framebuffer
  bool culling = false;
  bool zCmp = false;         // depth test
  bool zUpd = false;         // depth write
  bool cvgAdd = false;       // coverage accumulates
  bool noDepthClip = false;
  bool usesHDR = false;

  bool operator==(const RasterPipelineState&) const = default;
};

class RasterShader {
 public:
  // A new pipeline for `creation`, made with the device's createGraphicsPipeline.
  static std::unique_ptr<facet::RenderPipeline> createPipeline(const PipelineCreation& creation);

  // The graphics pipeline description createPipeline hands to the device.
  static facet::RenderGraphicsPipelineDesc describePipeline(const PipelineCreation& creation);

  // The multisampling of `sampleCount` samples. Devices without programmable
  // sample positions get single sampling whatever is asked; 2, 4 and 8
  // samples have fixed custom positions, other counts zero positions.
  static facet::RenderMultisampling generateMultisamplingPattern(uint32_t sampleCount, bool sampleLocationsSupported);

  ShaderDescription description;
  facet::RenderDevice* device = nullptr;               // borrowed
  std::unique_ptr<facet::RenderPipeline> pipeline;     // the only thing the renderer draws with

  RasterShader(const ShaderDescription& description, facet::RenderDevice* device,
               std::unique_ptr<facet::RenderPipeline> pipeline);

  // Builds the shader of `description` for pipelines of `pipelineLayout` (the
  // ubershader's) in `shaderFormat`: SPIR-V specialised from the cache's
  // modules by the optimiser, DXIL compiled from the generated texts and
  // linked with the raster libraries. Null, with a line on standard error,
  // when it cannot be built; the description's draws then keep the
  // ubershader.
  static std::unique_ptr<RasterShader> build(facet::RenderDevice* device,
                                             const ShaderDescription& description,
                                             const facet::RenderPipelineLayout* pipelineLayout,
                                             facet::RenderShaderFormat shaderFormat,
                                             const facet::RenderMultisampling& multisampling,
                                             const ShaderCompiler& shaderCompiler,
                                             const OptimizerCacheSPIRV& optimizerCache);

  // The fixed-function state of `description`'s pipeline: blending when the
  // blender of a used cycle reads memory, and no depth, culling or blending
  // in copy mode.
  static RasterPipelineState pipelineState(const ShaderDescription& description);

  // The generated HLSL of the Direct3D 12 path: the vertex text, then the
  // pixel text. The multisampled flag does not change them.
  static std::pair<std::string, std::string> generateShaderText(const ShaderDescription& description,
                                                                bool multisampled);
};

}  // namespace Tessel
