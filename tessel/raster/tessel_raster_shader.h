// Raster pipelines: the parameters of one pipeline, its creation with the
// fixed-function state the draw's modes select, the raster vertex input
// layout and the multisampling description every raster pipeline and render
// target is made with. The ubershader and every specialised shader build
// their pipelines here.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "facet.h"

namespace Tessel {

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
};

}  // namespace Tessel
