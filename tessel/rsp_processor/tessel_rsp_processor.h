// The screen-space vertex work of a workload on the GPU: transform, lighting,
// fog, texture-coordinate generation and projection of the vertices added
// since the last pass (program RSPProcessCS), then the display list's direct
// edits of screen positions (program RSPModifyCS). `process` prepares the
// passes from a workload on the CPU; `recordCommandList` records them.
#pragma once

#include <cstdint>
#include <memory>

#include "facet.h"
#include "facet_builders.h"
#include "tessel_render_worker.h"
#include "tessel_shader_layouts.h"
#include "tessel_shader_library.h"
#include "tessel_workload.h"

namespace Tessel {

// Set 0 of RSPProcessCS: 1-12 the per-vertex inputs, 13-18 the viewport,
// fog, light, look-at and transform arrays, 19-21 the screen outputs.
struct RSPProcessDescriptorSet : facet::RenderDescriptorSetBase {
  uint32_t srcPos = 0, srcVel = 0, srcTc = 0, srcTcVel = 0, srcCol = 0, srcNorm = 0;
  uint32_t srcViewProjIndices = 0, srcWorldIndices = 0, srcFogIndices = 0, srcLightIndices = 0;
  uint32_t srcLightCounts = 0, srcLookAtIndices = 0;
  uint32_t rspViewportVector = 0, rspFogVector = 0, rspLightVector = 0, rspLookAtVector = 0;
  uint32_t viewProjTransforms = 0, worldTransforms = 0;
  uint32_t dstPos = 0, dstTc = 0, dstCol = 0;
  explicit RSPProcessDescriptorSet(facet::RenderDevice* device);
};

// Set 0 of RSPModifyCS: 1 the modify records, 2 the screen positions.
struct RSPModifyDescriptorSet : facet::RenderDescriptorSetBase {
  uint32_t srcModifyPos = 0, screenPos = 0;
  explicit RSPModifyDescriptorSet(facet::RenderDevice* device);
};

// Binds a buffer pair's device buffer through its view `viewIndex` (none
// when the pair has fewer views), or a structured buffer of `stride`.
void bindFormattedBuffer(facet::RenderDescriptorSet* set, uint32_t index, const BufferPair& pair,
                         size_t viewIndex = 0);
void bindStructuredBuffer(facet::RenderDescriptorSet* set, uint32_t index, const facet::RenderBuffer* buffer,
                          uint32_t stride);

// Thread groups of a vertex pass over `count` items: 64 items per group.
constexpr uint32_t vertexGroupCount(uint32_t count) { return (count + 63) / 64; }

class RSPProcessor {
 public:
  struct ProcessParams {
    RenderWorker* worker = nullptr;
    const DrawData* drawData = nullptr;
    const DrawBuffers* drawBuffers = nullptr;
    OutputBuffers* outputBuffers = nullptr;
    float prevFrameWeight = 0.0f;
    float curFrameWeight = 1.0f;
  };

  explicit RSPProcessor(facet::RenderDevice* device);
  ~RSPProcessor();
  RSPProcessor(const RSPProcessor&) = delete;
  RSPProcessor& operator=(const RSPProcessor&) = delete;

  // Takes the vertices past what the screen outputs already hold, advances
  // their written byte counts and writes both descriptor sets.
  void process(const ProcessParams& params);
  // Records the screen pass (when there are new vertices) and the modify
  // pass (when the draw data has modify records), each between barriers.
  void recordCommandList(RenderWorker* worker, const ShaderLibrary* shaderLibrary, const OutputBuffers* outputBuffers);

  RSPProcessCB processConstants = {};
  RSPModifyCB modifyConstants = {};
  std::unique_ptr<RSPProcessDescriptorSet> processSet;
  std::unique_ptr<RSPModifyDescriptorSet> modifySet;
};

}  // namespace Tessel
