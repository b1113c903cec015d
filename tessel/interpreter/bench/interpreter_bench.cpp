// Interpretation speed: one synthetic frame of 2,000 triangles walked
// command by command into the RSP and RDP state, with no GPU, in the game's
// ostra dialect (chunk chains, DMEM loads, the decoder's own transform) and
// in F3DEX2 (matrices, vertex loads, two-triangle commands). The reference
// is a plain transform of the same 6,000 vertices by one matrix; the ratio
// says what interpretation and state add on top of that arithmetic.
#include <benchmark/benchmark.h>

#include <cstring>

#include "dlist_commands.h"
#include "dlist_ostra_chain.h"
#include "dlist_records.h"
#include "tessel_interpreter.h"
#include "tessel_kqostra_context.h"
#include "tessel_math.h"
#include "tessel_rsp.h"
#include "tessel_state.h"

namespace {

// 200 batches of 30 vertices make 6,000 vertices, and 200 of 10 triangles make 2,000. Each
// triangle has three vertices of its own (3 * 10 = 30), so none are shared.
constexpr uint32_t kBatches = 200, kVerticesPerBatch = 30, kTrianglesPerBatch = 10;

// One benchmark's memory, state and interpreter. The state is constructed over a view of rdram, so
// rdram must stay declared before it. A build function fills head and commands once, and frame
// then walks the same list in every iteration.
struct Rig {
  dlist::Rdram rdram{0x800000, 0x100000};
  Tessel::SingleWorkloadSink sink;
  Tessel::State state{Tessel::RDRAMView(rdram.data(), rdram.size()), nullptr, nullptr};
  Tessel::Interpreter interpreter;
  uint32_t viewport = 0, projection = 0, model = 0, head = 0;
  uint64_t commands = 0;

  explicit Rig(Tessel::GBIUCode ucode) {
    state.setWorkloadSink(&sink);
    interpreter.setup(&state);
    Tessel::GBI* gbi = interpreter.manager.setupGBI(ucode);
    // The interpreter, the state and the RSP each keep their own GBI setting, so all three must be
    // given the same one before a walk.
    interpreter.currentGBI = gbi;
    state.setGBI(gbi);
    state.rsp().setGBI(gbi);
    viewport = rdram.alloc(16);
    dlist::writeViewport(rdram, viewport, dlist::screenViewport(320, 240));
    projection = rdram.alloc(64);
    dlist::writeFixedMatrix(rdram, projection, dlist::perspectiveMatrix(60, 4.0f / 3, 10, 1000));
    model = rdram.alloc(64);
    dlist::writeFixedMatrix(rdram, model, dlist::translationMatrix(0, 0, -100));
  }

  const Tessel::DisplayList* at(uint32_t a) { return reinterpret_cast<const Tessel::DisplayList*>(rdram.data() + a); }

  // The workload and draw call resets run inside the timed loop, so their cost is part of the
  // measured frame.
  void frame(const Tessel::DisplayList* end) {
    sink.workload.begin(0);
    state.resetDrawCall();
    interpreter.processDisplayLists(head, at(head), end);
  }
};

void buildOstra(Rig& r) {
  namespace o = dlist::ostra;
  // Positions of every batch as DMEM reads them (host halves), 8 bytes each.
  uint32_t positions = r.rdram.alloc(kBatches * kVerticesPerBatch * 8);
  // For i = 45 the position is (-15, 0, 3). The F3DEX2 list and the reference use the same
  // formula, so all three benchmarks work on the same points.
  for (uint32_t i = 0; i < kBatches * kVerticesPerBatch; i++) {
    const int16_t p[4] = {int16_t(int(i % 40) - 20), int16_t(int(i % 30) - 15), int16_t(i % 7), 0};
    std::memcpy(r.rdram.data() + positions + 8 * i, p, 8);
  }
  dlist::OstraChain chain(r.rdram);
  auto add = [&](const dlist::Command& c) {
    chain.add(c);
    r.commands++;
  };
  add(o::viewport(r.viewport));
  add(o::baseMatrix(r.projection));
  add(dlist::rdp::setColorImage(0, 2, 320, 0x400000));
  add(dlist::rdp::setScissor(0, 0, 0, 1280, 960));
  for (uint32_t b = 0; b < kBatches; b++) {
    add(o::moveMem(0, 0x170, kVerticesPerBatch * 8, positions + b * kVerticesPerBatch * 8));
    add(o::moveMem(1, 0x170, 1, 0, kVerticesPerBatch));
    add(o::texture(0x8000, 0x8000, 0, 0, 1));
    for (uint32_t t = 0; t < kTrianglesPerBatch; t++) {
      const uint32_t v = 3 * t;
      // Triangle t takes vertices 3t to 3t + 2, so t = 9 ends at 29, the last of the batch.
      // addGroup goes round the add lambda, hence the separate count.
      chain.addGroup(o::tri1(o::vertexAddress(v), o::vertexAddress(v + 1), o::vertexAddress(v + 2), 0, 4, 8));
      r.commands++;
    }
  }
  add(o::endDl());
  r.head = chain.head();
}

void buildF3DEX2(Rig& r) {
  namespace f = dlist::f3dex2;
  uint32_t vertices = r.rdram.alloc(kBatches * kVerticesPerBatch * 16);
  std::vector<dlist::Vertex> v;
  // The texture coordinates wrap in 16 bits (i = 1024 gives 32768, stored as -32768) and the first
  // colour byte wraps every 256 vertices.
  for (uint32_t i = 0; i < kBatches * kVerticesPerBatch; i++)
    v.push_back({int16_t(int(i % 40) - 20), int16_t(int(i % 30) - 15), int16_t(i % 7), 0, int16_t(i * 32),
                 int16_t(i * 16), uint8_t(i), 128, 255, 255});
  dlist::writeVertices(r.rdram, vertices, v);
  dlist::Commands list = {dlist::rdp::setColorImage(0, 2, 320, 0x400000), dlist::rdp::setScissor(0, 0, 0, 1280, 960),
                          f::viewport(r.viewport), f::matrix(r.projection, true, true, false),
                          f::geometryMode(0, f::kShadeSmooth | f::kCullBack)};
  for (uint32_t b = 0; b < kBatches; b++) {
    list.push_back(f::matrix(r.model, false, true, false));
    list.push_back(f::texture(0x8000, 0x8000, 0, 0, true));
    list.push_back(f::vertex(vertices + b * kVerticesPerBatch * 16, kVerticesPerBatch, 0));
    // Each command draws two triangles, so t = 8 uses vertices 24 to 29. The triangle count per
    // batch must stay even, or the last command would name vertices beyond the batch.
    for (uint32_t t = 0; t < kTrianglesPerBatch; t += 2) {
      const uint32_t k = 3 * t;
      list.push_back(f::tri2(k, k + 1, k + 2, k + 3, k + 4, k + 5));
    }
  }
  list.push_back(f::endDl());
  // This comes to 5 + 200 * 8 + 1 = 1,606 commands, against 4 + 200 * 13 + 1 = 2,605 for ostra.
  // Compare the dialects by time per frame, because their item rates count different commands.
  r.commands = list.size();
  r.head = dlist::placeCommands(r.rdram, list);
}

void BM_OstraFrame(benchmark::State& bs) {
  Rig r(Tessel::GBIUCode::KQOSTRA);
  buildOstra(r);
  for (auto _ : bs) r.frame(nullptr);
  bs.SetItemsProcessed(int64_t(bs.iterations() * r.commands));
  bs.counters["triangles"] = double(r.sink.workload.drawData.faceIndices.size() / 3);
}

void BM_F3DEX2Frame(benchmark::State& bs) {
  Rig r(Tessel::GBIUCode::F3DEX2);
  buildF3DEX2(r);
  for (auto _ : bs) r.frame(nullptr);
  bs.SetItemsProcessed(int64_t(bs.iterations() * r.commands));
  bs.counters["triangles"] = double(r.sink.workload.drawData.faceIndices.size() / 3);
}

void BM_ReferenceTransform(benchmark::State& bs) {
  std::vector<Tessel::float4> in(kBatches * kVerticesPerBatch), out(in.size());
  for (size_t i = 0; i < in.size(); i++) in[i] = {float(i % 40) - 20, float(i % 30) - 15, float(i % 7), 1};
  Tessel::float4x4 m = Tessel::float4x4::identity();
  // The same shift as the rig's model matrix, placed in row 3 because mul takes the vector on the
  // left.
  m[3][2] = -100;
  for (auto _ : bs) {
    for (size_t i = 0; i < in.size(); i++) out[i] = Tessel::mul(in[i], m);
    // Without this the compiler could drop the transforms, as nothing else reads out.
    benchmark::DoNotOptimize(out.data());
  }
  bs.SetItemsProcessed(int64_t(bs.iterations() * in.size()));
}

}  // namespace

BENCHMARK(BM_OstraFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_F3DEX2Frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceTransform)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
