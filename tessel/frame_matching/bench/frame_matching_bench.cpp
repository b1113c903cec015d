// Cost of interpolation per game frame on the CPU: matching a frame of 500
// moving objects (20 materials, 25 objects each, so same-looking draws
// compete for their partners) against the frame before, then computing two
// presented frames (60 shown at 120) of cameras and world transforms. The
// reference is the bare arithmetic of those two presented frames: one matrix
// blend and one inverse per transform and weight, with no matching.
#include <benchmark/benchmark.h>

#include "support/frame_fixture.h"
#include "tessel_frame_processor.h"

namespace {

using namespace Tessel;
using namespace Tessel::test;

constexpr uint32_t kMaterials = 20, kObjectsPerMaterial = 25;

void buildFrame(WorkloadBuilder& b, uint32_t frame) {
  const uint32_t p =
      b.projection(Projection::Type::Perspective, b.camera(float4x4::identity(), perspective(), b.group({})));
  GroupSpec automatic;
  automatic.position = 2;
  const uint32_t g = b.group(automatic);
  for (uint32_t m = 0; m < kMaterials; ++m)
    for (uint32_t o = 0; o < kObjectsPerMaterial; ++o) {
      const float x = float(o) * 3.0f + 0.1f * float(frame), y = float(m) * 3.0f;
      const uint32_t t = b.world(translation(x, y, -50), g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
      b.draw(p, uint16_t(t), uint16_t(t), 0x100 + m);
    }
}

void BM_MatchAndPresentTwice(benchmark::State& st) {
  FrameSequence s;
  s.add(buildFrame);
  s.add(buildFrame);
  ProjectionProcessor projections;
  TransformProcessor transforms;
  for (auto _ : st) {
    const uint32_t slot = s.last().workloadList[0];
    s.last().set(s.queue, &slot, 1);
    s.last().match(nullptr, s.queue, s.beforeLast(), nullptr, s.deltasUploaded, s.tilesModified, s.lookAtsModified);
    for (float weight : {0.5f, 1.0f}) {
      FrameProcessParams p;
      p.workloads = s.queue;
      p.currentFrame = &s.last();
      p.previousFrame = &s.beforeLast();
      p.weight = weight;
      p.previousWeight = weight - 0.5f;
      projections.process(p);
      transforms.process(p);
    }
    benchmark::DoNotOptimize(s.lastWorkload().drawData.drawnWorldTransforms.data());
  }
  uint32_t matched = 0;
  for (const auto& t : s.last().workloadMaps[1].transformMaps) matched += t.matched;
  if (matched != kMaterials * kObjectsPerMaterial) st.SkipWithError("not every object was matched");
}
BENCHMARK(BM_MatchAndPresentTwice)->Unit(benchmark::kMicrosecond);

void BM_ReferenceBlendAndInvert(benchmark::State& st) {
  const uint32_t n = kMaterials * kObjectsPerMaterial + 1;
  std::vector<float4x4> prev(n, translation(0, 0, -50)), cur(n, translation(0.1f, 0, -50)), out(n), inv(n);
  for (auto _ : st) {
    for (float weight : {0.5f, 1.0f})
      for (uint32_t i = 0; i < n; ++i) {
        out[i] = lerpMatrix(prev[i], cur[i], weight);
        inv[i] = inverse(out[i]);
      }
    benchmark::DoNotOptimize(inv.data());
  }
}
BENCHMARK(BM_ReferenceBlendAndInvert)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
