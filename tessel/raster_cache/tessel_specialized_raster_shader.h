// A specialised raster shader: a graphics pipeline made for one shader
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

#include "facet.h"
#include "tessel_shader_common.h"

namespace Tessel {

class ShaderCompiler;
struct OptimizerCacheSPIRV;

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

class SpecializedRasterShader {
 public:
  ShaderDescription description;
  facet::RenderDevice* device = nullptr;               // borrowed
  std::unique_ptr<facet::RenderPipeline> pipeline;     // the only thing the renderer draws with

  SpecializedRasterShader(const ShaderDescription& description, facet::RenderDevice* device,
                          std::unique_ptr<facet::RenderPipeline> pipeline);

  // Builds the shader of `description` for pipelines of `pipelineLayout` (the
  // ubershader's) in `shaderFormat`: SPIR-V specialised from the cache's
  // modules by the optimiser, DXIL compiled from the generated texts and
  // linked with the raster libraries. Null, with a line on standard error,
  // when it cannot be built; the description's draws then keep the
  // ubershader.
  static std::unique_ptr<SpecializedRasterShader> build(facet::RenderDevice* device,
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
