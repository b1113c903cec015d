// Every fixed GPU program of the renderer as a ready pipeline: the immutable
// samplers, and one pipeline with its layout per fixed compute or full-screen
// pass. Consumers bind a record's pipeline and layout on their own command
// lists and make descriptor sets that match the layout; the library records
// no commands. Built once on the set-up thread, then only read.
#pragma once

#include <memory>

#include "facet.h"
#include "tessel_sampler_library.h"

namespace Tessel {

struct PipelineRecord {
  std::unique_ptr<facet::RenderPipeline> pipeline;
  std::unique_ptr<facet::RenderPipelineLayout> pipelineLayout;

  bool built() const { return pipeline != nullptr && pipelineLayout != nullptr; }
};

// The colour format of render targets: 16 bits per channel with HDR.
facet::RenderFormat colorBufferFormat(bool usesHDR);

class ShaderLibrary {
 public:
  // First, so a library can be passed where a sampler library is expected.
  SamplerLibrary samplerLibrary;
  bool usesHDR = false;
  // Multisampled targets are resolved by the interface's resolve command
  // instead of the textureResolve pipeline.
  bool usesHardwareResolve = false;

  // Alphabetical by program. A record whose program is not part of this build
  // yet stays empty; PipelineRecord::built says which exist.
  PipelineRecord bicubicScaling;
  PipelineRecord boxFilter;
  PipelineRecord compose;
  PipelineRecord debug;
  PipelineRecord fbChangesClear;
  PipelineRecord fbChangesDrawColor;
  PipelineRecord fbChangesDrawDepth;
  PipelineRecord fbReadAnyChanges;
  PipelineRecord fbReadAnyFull;
  PipelineRecord fbReinterpret;
  PipelineRecord fbWriteColor;
  PipelineRecord fbWriteDepth;
  PipelineRecord fbWriteDepthMS;
  PipelineRecord gaussianFilterRGB3x3;
  PipelineRecord histogramAverage;
  PipelineRecord histogramClear;
  PipelineRecord histogramSet;
  PipelineRecord idle;
  PipelineRecord luminanceHistogram;
  PipelineRecord postProcess;
  PipelineRecord rspModify;
  PipelineRecord rspProcess;
  PipelineRecord rspSmoothNormal;
  PipelineRecord rspVertexTestZ;
  PipelineRecord rspVertexTestZMS;
  PipelineRecord rspWorld;
  PipelineRecord rtCopyColorToDepth;
  PipelineRecord rtCopyDepthToColor;
  PipelineRecord rtCopyColorToDepthMS;
  PipelineRecord rtCopyDepthToColorMS;
  PipelineRecord textureDecode;
  PipelineRecord textureCopy;
  PipelineRecord textureResolve;
  PipelineRecord videoInterfaceLinear;
  PipelineRecord videoInterfaceNearest;
  PipelineRecord videoInterfacePixel;

  ShaderLibrary(bool usesHDR, bool usesHardwareResolve);
  ShaderLibrary(const ShaderLibrary&) = delete;
  ShaderLibrary& operator=(const ShaderLibrary&) = delete;
  // Destroys the records in reverse order, each layout before its pipeline,
  // then the samplers.
  ~ShaderLibrary();

  // Builds both sampler sets and every record that does not depend on the
  // sample count, from the programs in the interface's shader format. Called
  // once.
  void setupCommonShaders(facet::RenderInterface* renderInterface, facet::RenderDevice* device);

  // Builds or rebuilds the records that must match the render targets'
  // sample count: the change drawing, the colour-depth copies (single-sample
  // and, for 2, 4 or 8 samples, multisampled), the per-vertex depth test and
  // the raster resolve. With one sample the multisample-only records keep what
  // they held. Called after setupCommonShaders, and again while the renderer's
  // threads are idle whenever the multisampling changes.
  void setupMultisamplingShaders(facet::RenderInterface* renderInterface, facet::RenderDevice* device,
                                 const facet::RenderMultisampling& multisampling);
};

}  // namespace Tessel
