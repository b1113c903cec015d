// Specialisation of the raster shaders, run by hand:
//   MESA_SHADER_CACHE_DISABLE=true build/tessel/raster_cache/bench/tessel_raster_specialisation_bench
// (with the software driver's disk cache on, repeated runs time cache hits)
// - optimiser runs per second on the raster pixel module, against
//   SPIRV-Tools' own passes doing the same specialisation;
// - the time to a ready specialised pipeline on the machine's Vulkan device
//   (optimiser, shader modules, pipeline), against the creation of one
//   ubershader pipeline from the same raster layout.
#include <benchmark/benchmark.h>

#include <spirv-tools/optimizer.hpp>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "facet.h"
#include "re-spirv.h"
#include "shader_blobs.h"
#include "tessel_optimizer_cache_spirv.h"
#include "tessel_pipeline_builder.h"
#include "tessel_raster_pipeline_layout.h"
#include "tessel_raster_shader.h"
#include "tessel_shader_blob.h"
#include "tessel_shader_compiler.h"
#include "tessel_shader_library.h"
#include "tessel_raster_shader.h"

namespace {

// The fixed seed gives every run, and both optimiser benchmarks, the same 64 descriptions. ANDing
// two random words leaves each bit set about one time in four, so the words are sparse. The mask
// on the fourth value clears its bits 20 and 21. Braced initialisers evaluate left to right, so
// the draws land in the same fields each time.
std::vector<Tessel::ShaderDescription> descriptions() {
  std::mt19937 random(11);
  std::vector<Tessel::ShaderDescription> list;
  for (int i = 0; i < 64; ++i) {
    list.push_back({uint32_t(random() & random()), uint32_t(random() & random()), uint32_t(random() & random()),
                    uint32_t(random() & random() & ~(3u << 20)), uint32_t(random() & random())});
  }
  return list;
}

std::vector<uint32_t> pixelModule() {
  // The blob's size is in bytes, hence the division by 4. Copying into a vector gives the
  // optimisers aligned 32-bit words.
  std::vector<uint32_t> words(RasterPSSpecConstantBlobSPIRV_size / 4);
  std::memcpy(words.data(), RasterPSSpecConstantBlobSPIRV, words.size() * 4);
  return words;
}

// Pairs specialisation constant ids 0 to 4 with the five words of a description.
// OptimiserOnRasterPixelModule passes the count 5 by hand, so adding a constant here needs a
// change there too.
std::vector<respv::SpecConstant> constantsOf(const Tessel::ShaderDescription& d) {
  return {{0, {d.omL}}, {1, {d.omH}}, {2, {d.ccL}}, {3, {d.ccH}}, {4, {d.flags}}};
}

void OptimiserOnRasterPixelModule(benchmark::State& state) {
  const std::vector<uint32_t> module = pixelModule();
  // Constructed once before the loop, so the time measured is that of the specialisation and not
  // of reading the module.
  respv::Shader shader(module.data(), module.size() * 4);
  const auto list = descriptions();
  std::vector<uint8_t> output;
  size_t i = 0;
  for (auto _ : state) {
    // The index wraps round the list: iteration 64 uses description 0 again.
    const auto constants = constantsOf(list[i++ % list.size()]);
    if (!respv::Optimizer::run(shader, constants.data(), 5, output)) {
      // SkipWithError does not leave the loop by itself, so a return has to follow it.
      state.SkipWithError("the optimiser refused the module");
      return;
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void SpirvToolsOnRasterPixelModule(benchmark::State& state) {
  const std::vector<uint32_t> module = pixelModule();
  const auto list = descriptions();
  std::vector<uint32_t> output;
  size_t i = 0;
  for (auto _ : state) {
    // The pass takes its values as text keyed by constant id, so a word of 5 becomes "5". The map,
    // the optimizer and its passes are rebuilt in each iteration because the values are part of a
    // pass, and that cost is in the measured time.
    std::unordered_map<uint32_t, std::string> values;
    for (const auto& c : constantsOf(list[i++ % list.size()])) values[c.specId] = std::to_string(c.values[0]);
    spvtools::Optimizer optimizer(SPV_ENV_VULKAN_1_0);
    // Passes run in the order of registration. The values must be set before the freeze turns
    // specialisation constants into ordinary ones; folding then yields the constant conditions
    // that let dead branches go, and the dead code pass removes what those branches alone used.
    optimizer.RegisterPass(spvtools::CreateSetSpecConstantDefaultValuePass(values))
        .RegisterPass(spvtools::CreateFreezeSpecConstantValuePass())
        .RegisterPass(spvtools::CreateFoldSpecConstantOpAndCompositePass())
        .RegisterPass(spvtools::CreateDeadBranchElimPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass())
        .RegisterPass(spvtools::CreateStripDebugInfoPass());
    if (!optimizer.Run(module.data(), module.size(), &output)) {
      state.SkipWithError("SPIRV-Tools refused the module");
      return;
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// One device for the pipeline benchmarks.
struct Device {
  // Members are initialised in declaration order and destroyed in reverse, so the layout and the
  // library go before the device, and the device before its interface. Without an interface the
  // device stays null.
  std::unique_ptr<facet::RenderInterface> renderInterface = facet::CreateVulkanInterface();
  std::unique_ptr<facet::RenderDevice> device = renderInterface ? renderInterface->createDevice("") : nullptr;
  std::unique_ptr<Tessel::ShaderLibrary> library;
  std::unique_ptr<facet::RenderPipelineLayout> layout;

  Device() {
    // Leaves library and layout null, so users of this struct must test device before touching
    // either.
    if (device == nullptr) return;
    library = std::make_unique<Tessel::ShaderLibrary>(false, false);
    library->setupCommonShaders(renderInterface.get(), device.get());
    layout = Tessel::createRasterPipelineLayout(device.get(), library->samplerLibrary);
  }
  static Device& get() {
    // Created by the first benchmark that asks and kept until the program exits. Both callers ask
    // before their timed loop, so device creation is not measured.
    static Device instance;
    return instance;
  }
};

void ReadySpecialisedPipeline(benchmark::State& state) {
  Device& d = Device::get();
  if (d.device == nullptr) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  Tessel::OptimizerCacheSPIRV modules;
  // The modules are prepared once here, outside the timing, as a running renderer would find them
  // ready.
  modules.initialize();
  Tessel::ShaderCompiler compiler;
  const auto list = descriptions();
  size_t i = 0;
  for (auto _ : state) {
    // Each shader is destroyed at the end of its iteration, so its destruction is timed as well.
    auto shader = Tessel::RasterShader::build(d.device.get(), list[i++ % list.size()], d.layout.get(),
                                              facet::RenderShaderFormat::SPIRV,
                                              facet::RenderMultisampling(), compiler, modules);
    if (shader == nullptr) {
      state.SkipWithError("the shader was not built");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void UbershaderPipeline(benchmark::State& state) {
  Device& d = Device::get();
  if (d.device == nullptr) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  const Tessel::PipelineBuilder builder(d.device.get(), facet::RenderShaderFormat::SPIRV);
  auto vertexShader =
      builder.createShader(TESSEL_SHADER_BLOB(RasterVSDynamic, facet::RenderShaderFormat::SPIRV), "VSMain");
  auto pixelShader =
      builder.createShader(TESSEL_SHADER_BLOB(RasterPSDynamic, facet::RenderShaderFormat::SPIRV), "PSMain");
  Tessel::PipelineCreation creation;
  creation.device = d.device.get();
  creation.pipelineLayout = d.layout.get();
  // The creation record holds plain pointers, so vertexShader and pixelShader must outlive the
  // loop below. Both modules are made before it, which leaves pipeline creation and destruction as
  // the timed work.
  creation.vertexShader = vertexShader.get();
  creation.pixelShader = pixelShader.get();
  creation.alphaBlend = true;
  creation.noDepthClip = true;
  for (auto _ : state) {
    auto pipeline = Tessel::RasterShader::createPipeline(creation);
    benchmark::DoNotOptimize(pipeline.get());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(OptimiserOnRasterPixelModule);
BENCHMARK(SpirvToolsOnRasterPixelModule)->Iterations(3);
// The description index starts at 0 in each run, so 16 iterations cover descriptions 0 to 15 of
// the 64. The three iterations of the SPIRV-Tools benchmark cover 0 to 2.
BENCHMARK(ReadySpecialisedPipeline)->Unit(benchmark::kMillisecond)->Iterations(16);
BENCHMARK(UbershaderPipeline)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
