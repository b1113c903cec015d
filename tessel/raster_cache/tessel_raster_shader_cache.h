// Where draw calls meet their shaders. Every submitted description is
// specialised once, in the background, on the "Tessel Shader" threads (idle
// priority); until its shader is stored, a draw is drawn with the
// ubershader, so nothing ever waits for compilation.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "facet.h"
#include "tessel_optimizer_cache_spirv.h"
#include "tessel_raster_shader_uber.h"
#include "tessel_shader_common.h"
#include "tessel_shader_compiler.h"
#include "tessel_shader_library.h"
#include "tessel_raster_shader.h"

namespace Tessel {

class RasterShaderCache {
 public:
  // Builds the shader of one description on a compilation thread; null when
  // it cannot be built (the draw then keeps the ubershader).
  using ShaderBuilder = std::function<std::unique_ptr<RasterShader>(const ShaderDescription&)>;

  // Creates the shader compiler and starts `threadCount` compilation threads
  // (at least one). `pipelineThreadCount` goes to every ubershader this
  // cache makes.
  RasterShaderCache(uint32_t threadCount, uint32_t pipelineThreadCount);
  // As above, with the threads building through `builder` instead of
  // specialising on the device given to setup.
  RasterShaderCache(uint32_t threadCount, uint32_t pipelineThreadCount, ShaderBuilder builder);
  // Drops what is queued, stops every thread (each finishes at most the
  // shader it is building) and joins them, then destroys the shaders.
  ~RasterShaderCache();
  RasterShaderCache(const RasterShaderCache&) = delete;
  RasterShaderCache& operator=(const RasterShaderCache&) = delete;

  // Keeps the device, its shader format and the multisampling of every
  // raster pipeline; makes a new ubershader (its pipeline threads start at
  // once) in place of the previous one; parses the SPIR-V modules when the
  // format is SPIR-V. Call again only once waitForAll and destroyAll have
  // emptied the cache.
  void setup(facet::RenderDevice* device, facet::RenderShaderFormat shaderFormat, const ShaderLibrary& shaderLibrary,
             const facet::RenderMultisampling& multisampling);

  // Queues `description` unless its hash was submitted since the last
  // destroyAll.
  void submit(const ShaderDescription& description);
  // The stored shader of `description`, or null; valid until destroyAll or
  // the cache's end.
  RasterShader* getGPUShader(const ShaderDescription& description);
  RasterShaderUber* getGPUShaderUber() const { return shaderUber.get(); }
  uint32_t shaderCount();
  // Drops every queued description (they stay submitted), then returns once
  // no compilation thread is building.
  void waitForAll();
  // Destroys every stored shader and forgets every submitted hash.
  void destroyAll();

  // The thread counts the application gives a cache on a host with
  // `hardwareThreads` threads: half of them (1 below 2) for compilation, and
  // all but 2 (1 below 3) for the ubershader's pipelines.
  static uint32_t compilationThreadCountFor(uint32_t hardwareThreads);
  static uint32_t pipelineThreadCountFor(uint32_t hardwareThreads);

 private:
  struct CompilationThread {
    RasterShaderCache* cache = nullptr;
    std::thread thread;
    std::atomic<bool> threadRunning{false};
  };

  void compilationLoop(CompilationThread* self);
  std::unique_ptr<RasterShader> specialize(const ShaderDescription& description);
  void stopThreads();

  ShaderBuilder builder;
  facet::RenderDevice* device = nullptr;
  facet::RenderShaderFormat shaderFormat = facet::RenderShaderFormat::UNKNOWN;
  facet::RenderMultisampling multisampling;  // one sample, no custom positions until setup
  std::unique_ptr<RasterShaderUber> shaderUber;
  OptimizerCacheSPIRV optimizerCacheSPIRV;
  uint32_t threadCount = 0;
  uint32_t pipelineThreadCount = 0;
  std::unique_ptr<ShaderCompiler> shaderCompiler;

  std::mutex submittedMutex;
  std::unordered_set<uint64_t> submittedHashes;

  std::mutex descriptionQueueMutex;
  std::condition_variable descriptionQueueCondition;
  std::condition_variable idleCondition;  // a thread went back to waiting
  std::deque<ShaderDescription> descriptionQueue;
  int32_t busyThreadCount = 0;  // threads not waiting for work

  std::mutex shaderMutex;
  std::unordered_map<uint64_t, std::unique_ptr<RasterShader>> shaderMap;

  std::vector<std::unique_ptr<CompilationThread>> compilationThreads;
};

}  // namespace Tessel
