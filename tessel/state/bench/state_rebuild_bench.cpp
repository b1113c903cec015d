// State rebuild speed: one synthetic frame of state calls (2,000 triangles
// from vertex loads, with texture loads and mode changes between them) driven
// straight through the RSP and RDP models into the workload, with no GPU.
// The reference is a plain transform of the same vertices by one matrix, so
// the ratio says what the state adds on top of the arithmetic it must do.
#include <benchmark/benchmark.h>

#include "dlist_records.h"
#include "tessel_rdp.h"
#include "tessel_rsp.h"
#include "tessel_state.h"

namespace {

constexpr uint32_t kBatches = 200, kVerticesPerBatch = 30, kTrianglesPerBatch = 10;

struct Frame {
  dlist::Rdram rdram{0x800000, 0x100000};
  Tessel::SingleWorkloadSink sink;
  Tessel::GBI gbi = Tessel::GBI::f3dex2();
  Tessel::State state{Tessel::RDRAMView(rdram.data(), rdram.size()), nullptr, nullptr};
  uint32_t viewport = 0, projection = 0, model = 0, vertices = 0, texture = 0;

  Frame() {
    state.setWorkloadSink(&sink);
    state.setGBI(&gbi);
    viewport = rdram.alloc(16);
    dlist::writeViewport(rdram, viewport, dlist::screenViewport(320, 240));
    projection = rdram.alloc(64);
    dlist::writeFixedMatrix(rdram, projection, dlist::perspectiveMatrix(60, 4.0f / 3, 10, 1000));
    model = rdram.alloc(64);
    dlist::writeFixedMatrix(rdram, model, dlist::translationMatrix(0, 0, -100));
    vertices = rdram.alloc(kBatches * kVerticesPerBatch * 16);
    std::vector<dlist::Vertex> v;
    for (uint32_t i = 0; i < kBatches * kVerticesPerBatch; i++)
      v.push_back({int16_t(int(i % 40) - 20), int16_t(int(i % 30) - 15), int16_t(i % 7), 0, int16_t(i * 32),
                   int16_t(i * 16), uint8_t(i), 128, 255, 255});
    dlist::writeVertices(rdram, vertices, v);
    texture = rdram.alloc(32 * 32 * 2);
  }

  // One frame; returns the number of state calls made.
  uint64_t run() {
    using namespace Tessel;
    uint64_t calls = 0;
    sink.workload.begin(0);
    RSP& rsp = state.rsp();
    RDP& rdp = state.rdp();
    rdp.setColorImage(0, 2, 320, 0x400000);
    rdp.setDepthImage(0x500000);
    rdp.setScissor(0, 0, 0, 1280, 960);
    rsp.setViewport(viewport);
    rsp.matrix(projection, uint8_t(rsp.projectionMask | rsp.loadMask));
    rsp.setGeometryMode(0x200000 | 0x400);
    rsp.setTexture(0, 0, 1, 0xFFFF, 0xFFFF);
    calls += 7;
    for (uint32_t b = 0; b < kBatches; b++) {
      // A texture load and mode changes between the batches.
      rdp.setTextureImage(0, 2, 1, texture);
      rdp.setTile(7, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
      rdp.loadBlock(7, 0, 0, 1023, 256);
      rdp.setTile(0, 0, 2, 8, 0, 0, 0, 5, 0, 0, 5, 0);
      rdp.setTileSize(0, 0, 0, 31 << 2, 31 << 2);
      rdp.setPrimColor(0, 0, 0xFF000000u | b);
      rdp.setOtherMode(0x000000 | ((b & 1) << 20), 0x30 | (b & 2));
      rdp.setCombine(uint64_t(0xFFFFFFFF) << 32 | (1u << 5) | 0x1F);
      rsp.matrix(model, uint8_t(rsp.loadMask));
      rsp.setVertex(vertices + b * kVerticesPerBatch * 16, kVerticesPerBatch, 0);
      calls += 10;
      for (uint32_t t = 0; t < kTrianglesPerBatch; t++) rsp.drawIndexedTri(3 * t, 3 * t + 1, 3 * t + 2);
      calls += kTrianglesPerBatch;
    }
    state.flush();
    state.submitFramebufferPair(FramebufferPair::FlushReason::ProcessDisplayListsEnd);
    return calls + 2;
  }
};

void BM_StateRebuildFrame(benchmark::State& st) {
  Frame frame;
  uint64_t calls = 0;
  for (auto _ : st) {
    calls += frame.run();
    benchmark::DoNotOptimize(frame.sink.workload.drawData.faceIndices.data());
  }
  if (frame.sink.workload.drawData.faceIndices.size() != 3 * kBatches * kTrianglesPerBatch)
    st.SkipWithError("the frame did not draw every triangle");
  st.counters["calls/s"] = benchmark::Counter(double(calls), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StateRebuildFrame)->Unit(benchmark::kMicrosecond);

void BM_ReferenceVertexTransform(benchmark::State& st) {
  std::vector<float> in(kBatches * kVerticesPerBatch * 3, 1.0f);
  std::vector<Tessel::float4> out(kBatches * kVerticesPerBatch);
  Tessel::float4x4 m = Tessel::float4x4::identity();
  for (auto _ : st) {
    for (size_t i = 0; i < out.size(); i++)
      out[i] = Tessel::mul(Tessel::float4(in[3 * i], in[3 * i + 1], in[3 * i + 2], 1.0f), m);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ReferenceVertexTransform)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
