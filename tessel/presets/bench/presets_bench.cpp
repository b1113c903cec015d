// Cost of the presets on every draw of a frame: building each draw's key and
// looking its materials up, for a frame of 2000 draws with 50 different
// looks, with empty libraries (as every run of the game has them) and with
// 32 draw-call presets. The reference is the least such a lookup can cost:
// one XXH3-64 over each draw's 88 key bytes.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include "tessel_preset_draw_call.h"
#include "tessel_workload.h"

namespace {

using namespace Tessel;

constexpr uint32_t kDraws = 2000, kLooks = 50;

struct Frame {
  DrawData data;
  std::vector<DrawCall> calls;
  Frame() {
    data.drawCallTiles.resize(kLooks * 2);
    for (uint32_t i = 0; i < kLooks * 2; i++) data.drawCallTiles[i].tmemHashOrID = 0x9E3779B97F4A7C15ull * (i + 1);
    for (uint32_t i = 0; i < kDraws; i++) {
      DrawCall c;
      const uint32_t look = i % kLooks;
      c.combineL = 0xFC000000u | look, c.combineH = 0x1234u;
      c.otherModeL = 0x00552048, c.otherModeH = 0xEF002CF0;
      c.geometryMode = 0x00220405;
      c.tileIndex = look * 2, c.tileCount = 2;
      calls.push_back(c);
    }
  }
};

void addPresets(PresetDrawCallLibrary& drawCalls, PresetMaterialLibrary& materials, const Frame& f) {
  for (uint32_t i = 0; i < 32; i++) {
    PresetDrawCall p;
    p.key.fromDrawCall(f.calls[i * 3 % kDraws], f.data, nullptr);
    p.mask.defaultAll();
    p.materialPresetName = "material" + std::to_string(i % 8);
    drawCalls.presetMap["preset" + std::to_string(i)] = p;
  }
  for (uint32_t i = 0; i < 8; i++) materials.presetMap["material" + std::to_string(i)] = PresetMaterial();
}

void BM_ReferenceHashOnly(benchmark::State& st) {
  Frame f;
  std::vector<DrawCallKey> keys(kDraws);
  for (uint32_t i = 0; i < kDraws; i++) keys[i].fromDrawCall(f.calls[i], f.data, nullptr);
  for (auto _ : st) {
    uint64_t sum = 0;
    for (const DrawCallKey& k : keys) sum += XXH3_64bits(&k, sizeof k);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ReferenceHashOnly);

void lookUpFrame(benchmark::State& st, bool withPresets) {
  Frame f;
  PresetDrawCallLibrary drawCalls;
  PresetMaterialLibrary materials;
  if (withPresets) addPresets(drawCalls, materials, f);
  DrawCallKey key;
  for (auto _ : st) {
    uint64_t found = 0;
    for (const DrawCall& c : f.calls) {
      key.fromDrawCall(c, f.data, nullptr);
      for (uint32_t index : drawCalls.findMaterialsInCache(key, materials)) found += index + 1;
    }
    benchmark::DoNotOptimize(found);
  }
}

void BM_KeyAndLookupEmptyLibraries(benchmark::State& st) { lookUpFrame(st, false); }
BENCHMARK(BM_KeyAndLookupEmptyLibraries);

void BM_KeyAndLookup32Presets(benchmark::State& st) { lookUpFrame(st, true); }
BENCHMARK(BM_KeyAndLookup32Presets);

}  // namespace

BENCHMARK_MAIN();
