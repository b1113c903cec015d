// The world-space vertex work of a workload on the GPU (program RSPWorldCS):
// world positions, normals and velocities of the vertices added since the
// last pass, for the passes that need the scene in world space.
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

// Set 0 of RSPWorldCS: 1-4 the per-vertex inputs, 5-7 the world transforms,
// 8-10 the world outputs.
struct RSPWorldDescriptorSet : facet::RenderDescriptorSetBase {
  uint32_t srcPos = 0, srcVel = 0, srcNorm = 0, srcIndices = 0;
  uint32_t worldMats = 0, invTWorldMats = 0, prevWorldMats = 0;
  uint32_t dstPos = 0, dstNorm = 0, dstVel = 0;
  explicit RSPWorldDescriptorSet(facet::RenderDevice* device);
};

class VertexProcessor {
 public:
  struct ProcessParams {
    RenderWorker* worker = nullptr;
    const DrawData* drawData = nullptr;
    const DrawBuffers* drawBuffers = nullptr;
    OutputBuffers* outputBuffers = nullptr;
    float curFrameWeight = 1.0f;
    float prevFrameWeight = 0.0f;
  };

  explicit VertexProcessor(facet::RenderDevice* device);
  ~VertexProcessor();
  VertexProcessor(const VertexProcessor&) = delete;
  VertexProcessor& operator=(const VertexProcessor&) = delete;

  // Takes the vertices past what the world outputs already hold, advances
  // their written byte counts and writes the descriptor set.
  void process(const ProcessParams& params);
  // Records the world pass between barriers when there are new vertices.
  void recordCommandList(RenderWorker* worker, const ShaderLibrary* shaderLibrary, const OutputBuffers* outputBuffers);

  RSPWorldCB worldConstants = {};
  std::unique_ptr<RSPWorldDescriptorSet> worldSet;
};

}  // namespace Tessel
