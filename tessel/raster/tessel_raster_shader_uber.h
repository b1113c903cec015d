// The ubershader: raster pipelines whose shaders read each draw's render
// parameters from a buffer, so any draw can be drawn before its specialised
// shader exists. It owns the raster pipeline layout every raster pipeline
// shares, eight pipelines for the combinations of depth test, depth write and
// coverage accumulation, and the three post-blend dither-noise pipelines.
//
// The eight pipelines are built by short-lived threads: pipeline 0 first and
// alone, the other seven in parallel once it exists. The constructor returns
// while they build; waitForPipelineCreation (or the destructor) joins them.
// The destructor builds no pipeline that has not started yet, so ending the
// renderer while they build waits only for the ones under way.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "facet.h"
#include "tessel_raster_shader.h"
#include "tessel_shader_library.h"

namespace Tessel {

class RasterShaderUber {
 public:
  static constexpr uint32_t PipelineCount = 8;
  static constexpr uint32_t MaxPipelineThreads = 8;

  std::unique_ptr<facet::RenderPipeline> pipelines[PipelineCount];
  std::unique_ptr<facet::RenderPipeline> postBlendAddPipeline;
  std::unique_ptr<facet::RenderPipeline> postBlendSubPipeline;
  std::unique_ptr<facet::RenderPipeline> postBlendSubNegativePipeline;
  std::mutex pipelinesMutex;
  std::condition_variable pipelinesCondition;
  bool pipelinesCreated = false;
  std::unique_ptr<facet::RenderPipelineLayout> pipelineLayout;
  std::vector<std::vector<PipelineCreation>> pipelineThreadCreations;
  std::vector<std::unique_ptr<std::thread>> pipelineThreads;
  std::unique_ptr<facet::RenderShader> vertexShader;
  std::unique_ptr<facet::RenderShader> pixelShader;

  // Builds the shaders, the layout and the post-blend pipelines and starts
  // min(pipelineThreadCount, 8) pipeline threads (at least one). Formats
  // other than DXIL and SPIR-V leave the ubershader empty.
  RasterShaderUber(facet::RenderDevice* device, facet::RenderShaderFormat shaderFormat,
                   const facet::RenderMultisampling& multisampling, const ShaderLibrary& shaderLibrary,
                   uint32_t pipelineThreadCount);
  RasterShaderUber(const RasterShaderUber&) = delete;
  RasterShaderUber& operator=(const RasterShaderUber&) = delete;
  // Joins the pipeline threads as waitForPipelineCreation does, after telling
  // them to start no further pipeline.
  ~RasterShaderUber();

  // zCmp + 2 zUpd + 4 cvgAdd.
  uint32_t pipelineStateIndex(bool zCmp, bool zUpd, bool cvgAdd) const;

  // The pipeline of that state; null while it is not built. Draw with it only
  // after waitForPipelineCreation has returned.
  facet::RenderPipeline* getPipeline(bool zCmp, bool zUpd, bool cvgAdd) const;

  // Returns once all eight pipelines exist; joins the threads and releases
  // the shaders the first time. Called from one thread only.
  void waitForPipelineCreation();

 private:
  void threadCreatePipelines(uint32_t threadIndex);

  // Set under pipelinesMutex once pipeline 0 has been attempted, so that the
  // waiting threads go on even when the device could not make it.
  bool firstPipelineAttempted = false;
  // Set by the destructor: the threads skip the pipelines not yet begun.
  std::atomic<bool> stopRequested{false};
};

}  // namespace Tessel
