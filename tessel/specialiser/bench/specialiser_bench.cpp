// Specialisation throughput: the renderer's optimiser against SPIRV-Tools'
// own passes doing the same work (constants set and frozen, branches on them
// removed, dead code removed), on the same module and descriptions. Run by
// hand: build/tessel/specialiser/bench/tessel_specialiser_bench [module.spv]
// (the raster-like test module by default).
#include <benchmark/benchmark.h>

#include <spirv-tools/optimizer.hpp>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "re-spirv.h"

namespace {

// Filled once by main before the benchmarks run and then just read. The parsed Shader in Optimiser
// points into this storage, so it must not be resized during a run.
std::vector<uint32_t> module;

// The fixed seed gives both benchmarks the same 64 sets of five constants. ANDing two draws leaves
// each bit set with a chance of one in four, so the words are sparse.
std::vector<std::vector<respv::SpecConstant>> descriptions() {
  std::mt19937 random(7);
  std::vector<std::vector<respv::SpecConstant>> list;
  for (int i = 0; i < 64; ++i) {
    std::vector<respv::SpecConstant> constants;
    for (uint32_t id = 0; id < 5; ++id) constants.push_back({id, {uint32_t(random() & random())}});
    list.push_back(constants);
  }
  return list;
}

void Optimiser(benchmark::State& state) {
  // Parsed once outside the timed loop: the measurement covers run() alone. The output vector is
  // reused too, so its capacity carries over between iterations.
  respv::Shader shader(module.data(), module.size() * 4);
  const auto list = descriptions();
  std::vector<uint8_t> output;
  size_t i = 0;
  for (auto _ : state) {
    const auto& constants = list[i++ % list.size()];
    if (!respv::Optimizer::run(shader, constants.data(), uint32_t(constants.size()), output)) {
      state.SkipWithError("the optimiser refused the module");
      return;
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void SpirvToolsPasses(benchmark::State& state) {
  const auto list = descriptions();
  std::vector<uint32_t> output;
  size_t i = 0;
  for (auto _ : state) {
    const auto& constants = list[i++ % list.size()];
    std::unordered_map<uint32_t, std::string> values;
    for (const auto& c : constants) values[c.specId] = std::to_string(c.values[0]);
    // The constant values are part of the first pass, so the optimiser is built anew for each
    // description and its construction counts in the time.
    spvtools::Optimizer optimizer(SPV_ENV_VULKAN_1_0);
    // The order matters: values are set, then frozen into plain constants, then folded, and the
    // branch pass needs those constant conditions before dead code can go.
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

BENCHMARK(Optimiser);
BENCHMARK(SpirvToolsPasses);

}  // namespace

int main(int argc, char** argv) {
  std::string path = SPECIALISER_FIXTURE_DIR "/combiner_like_ps.spv";
  // A last argument without a leading dash is the module path. It is taken off argc so that the
  // benchmark library does not see it as an option.
  if (argc > 1 && argv[argc - 1][0] != '-') path = argv[--argc];
  std::ifstream file(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Rounds down to whole words. A file that cannot be opened yields no bytes and is reported by
  // the empty check below.
  module.resize(bytes.size() / 4);
  std::memcpy(module.data(), bytes.data(), module.size() * 4);
  if (module.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
