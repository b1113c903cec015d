// The RSP-side vertex programs against CPU references of the same formulas:
// vertex modifications, the world-space pass and the screen-space pass with
// fog, texture generation and lights.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "facet_builders.h"
#include "support/gpu_program_test.h"
#include "tessel_math.h"
#include "tessel_shader_layouts.h"

using facet::RenderFormat;
using Tessel::float2;
using Tessel::float3;
using Tessel::float4;
using Tessel::float4x4;
namespace RenderBarrierStage = facet::RenderBarrierStage;
namespace RenderBufferFlag = facet::RenderBufferFlag;
using RT = facet::RenderDescriptorRangeType;
namespace SE = Tessel::ShaderElement;

namespace {

// A buffer the programs read or write, with the view its binding needs.
struct Bound {
  // The view reads the buffer, so it is declared after it and is destroyed first.
  std::unique_ptr<facet::RenderBuffer> buffer;
  std::unique_ptr<facet::RenderBufferFormattedView> view;
  facet::RenderBufferStructuredView structured;
  uint64_t size = 0;
  RT type = RT::UNKNOWN;
};

// Runs one compute program over small buffers. formatted() and structured() upload inputs,
// output() makes a zeroed result buffer, dispatch() binds them all and runs the program, and
// read() copies a result back. The buffers must outlive dispatch(), which takes bare pointers.
class VertexPrograms : public tessel_test::GpuProgramTest {
 protected:
  template <typename T>
  Bound formatted(const std::vector<T>& data, RenderFormat format) {
    Bound b;
    b.size = data.size() * sizeof(T);
    b.buffer = createBuffer(b.size, facet::RenderHeapType::UPLOAD, RenderBufferFlag::FORMATTED);
    writeBuffer(b.buffer.get(), data.data(), b.size);
    b.view = b.buffer->createBufferFormattedView(format);
    b.type = RT::FORMATTED_BUFFER;
    return b;
  }
  template <typename T>
  Bound structured(const std::vector<T>& data) {
    Bound b;
    b.size = data.size() * sizeof(T);
    b.buffer = createBuffer(b.size, facet::RenderHeapType::UPLOAD, RenderBufferFlag::STORAGE);
    writeBuffer(b.buffer.get(), data.data(), b.size);
    b.structured = {uint32_t(sizeof(T)), 0};
    b.type = RT::STRUCTURED_BUFFER;
    return b;
  }
  Bound output(uint64_t size, uint32_t stride) {
    Bound b;
    b.size = size;
    b.buffer = createBuffer(size, facet::RenderHeapType::READBACK,
                            RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
    // Elements a program leaves unwritten then read back as 0, not as stale memory.
    std::vector<uint8_t> zero(size, 0);
    writeBuffer(b.buffer.get(), zero.data(), size);
    b.structured = {stride, 0};
    b.type = RT::READ_WRITE_STRUCTURED_BUFFER;
    return b;
  }
  // b.size must be a multiple of sizeof(T): the division sizes the vector, yet b.size bytes are
  // copied into it. A 32-byte buffer gives two float4.
  template <typename T>
  std::vector<T> read(Bound& b) {
    std::vector<T> values(b.size / sizeof(T));
    std::memcpy(values.data(), readBuffer(b.buffer.get(), b.size).data(), b.size);
    return values;
  }

  // Binds `bindings` at 1, 2, ... of set 0 and dispatches `groups` groups.
  void dispatch(const Tessel::PipelineRecord& record, const void* push, uint32_t pushSize,
                std::vector<Bound*> bindings, std::vector<Bound*> outputs, uint32_t groups) {
    facet::RenderDescriptorSetBuilder builder;
    builder.begin();
    // Ranges are declared at binding i + 1, while setBuffer below takes the position i in the set:
    // the first buffer is index 0 but binding 1. The list's order alone decides the binding
    // numbers.
    for (uint32_t i = 0; i < bindings.size(); ++i) builder.addRange(bindings[i]->type, i + 1);
    builder.end();
    std::unique_ptr<facet::RenderDescriptorSet> set = builder.create(device.get());
    for (uint32_t i = 0; i < bindings.size(); ++i) {
      Bound* b = bindings[i];
      const bool isFormatted = b->type == RT::FORMATTED_BUFFER;
      set->setBuffer(i, b->buffer.get(), b->size, isFormatted ? nullptr : &b->structured,
                     isFormatted ? b->view.get() : nullptr);
    }
    run([&](facet::RenderCommandList* list) {
      // Outputs stand in bindings too; this second list only picks the buffers that need barriers.
      // They are opened for writing before the dispatch and turned to reads for the copy stage
      // after it, so the readback sees the program's writes.
      std::vector<facet::RenderBufferBarrier> toWrite, toHost;
      for (Bound* o : outputs) {
        toWrite.push_back({o->buffer.get(), facet::RenderBufferAccess::WRITE});
        toHost.push_back({o->buffer.get(), facet::RenderBufferAccess::READ});
      }
      list->barriers(RenderBarrierStage::COMPUTE, toWrite.data(), uint32_t(toWrite.size()), nullptr, 0);
      list->setPipeline(record.pipeline.get());
      list->setComputePipelineLayout(record.pipelineLayout.get());
      list->setComputePushConstants(0, push, 0, pushSize);
      list->setComputeDescriptorSet(set.get(), 0);
      list->dispatch(groups, 1, 1);
      list->barriers(RenderBarrierStage::COPY, toHost.data(), uint32_t(toHost.size()), nullptr, 0);
    });
  }
};

float3 xyz(const float4& v) { return {v.x, v.y, v.z}; }
// Dots each row of m with d, the transpose of the row-vector product used for positions. As dot(n,
// M d) equals dot(n M, d), this brings a world-space direction to the untransformed normal. With
// World, (1, 0, 0) becomes (0, -1, 0).
float3 columnTransform(const float4x4& m, const float3& d) {
  return {m[0].x * d.x + m[0].y * d.y + m[0].z * d.z, m[1].x * d.x + m[1].y * d.y + m[1].z * d.z,
          m[2].x * d.x + m[2].y * d.y + m[2].z * d.z};
}
float dot3(const float3& a, const float3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero vector comes back unchanged, since dividing by its length would give NaN.
float3 normalizeIfLong(const float3& v) {
  const float len = std::sqrt(dot3(v, v));
  return len > 0 ? float3(v.x / len, v.y / len, v.z / len) : v;
}

void expectNear(const float4& got, const float4& want, const char* what, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    // The tolerance is absolute up to a magnitude of 1 and relative beyond it: 1e-4 for 0.5, but
    // 0.032 for 320.
    EXPECT_NEAR(got[i], want[i], 1e-4f * std::max(1.0f, std::fabs(want[i]))) << what << " vertex " << v << " [" << i << "]";
  }
}

// A quarter turn about z, z doubled and a shift by (3, -1, 0.5) in the last row, as row vectors
// need: (1, 2, 3) goes to (1, 0, 6.5). It is not symmetric, so mixing up rows and columns changes
// the results.
const float4x4 World = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 2, 0, 3, -1, 0.5f, 1};
const float4x4 ViewProj = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 0.25f, 0, 0, 1, 4};

}  // namespace

// Each record is two words: the vertex index shifted left by one, with bit 0 set for depth and
// clear for position, then the value. A position packs signed x in the high half and y in the low
// half, both in quarter units.
TEST_F(VertexPrograms, ModifyRecordsSetDepthOrPosition) {
  std::vector<float4> positions = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
  // Vertex 1 gets depth 0x18000 / 65536; vertex 2 gets x = -8 / 4 and y = 12 / 4.
  const std::vector<uint32_t> records = {1u << 1 | 1, 0x18000, 2u << 1, uint32_t(uint16_t(-8)) << 16 | 12};
  Bound modify = formatted(records, RenderFormat::R32_UINT);
  Bound screen = output(positions.size() * 16, 16);
  // The program edits positions in place, so the input replaces the zeros from output() before it
  // runs.
  writeBuffer(screen.buffer.get(), positions.data(), screen.size);
  const Tessel::RSPModifyCB push = {2};
  dispatch(library->rspModify, &push, sizeof(push), {&modify, &screen}, {&screen}, 1);
  const std::vector<float4> got = read<float4>(screen);
  expectNear(got[0], {1, 2, 3, 4}, "untouched", 0);
  expectNear(got[1], {5, 6, 1.5f, 8}, "depth", 1);
  expectNear(got[2], {-2, 3, 11, 12}, "position", 2);
}

TEST_F(VertexPrograms, WorldPassTransformsBetweenFrames) {
  const std::vector<float> pos = {1, 2, 3, -1, 0.5f, 2};
  const std::vector<float> vel = {0.5f, 0, -1, 0, 0, 0};
  const std::vector<int8_t> norm = {0, 127, 0, 0, 0, 0, 0, 0};
  const std::vector<uint32_t> indices = {0, 1};
  const float4x4 prev = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1};
  // Vertex 1 has vertex 0's current and previous matrices swapped, so a wrong index or a mixed-up
  // list gives a different result.
  const std::vector<float4x4> worlds = {World, prev}, invT = {World, prev}, prevs = {prev, World};
  Bound bPos = formatted(pos, RenderFormat::R32_FLOAT), bVel = formatted(vel, RenderFormat::R32_FLOAT);
  Bound bNorm = formatted(norm, RenderFormat::R8_SINT), bIdx = formatted(indices, RenderFormat::R32_UINT);
  Bound bW = structured(worlds), bInvT = structured(invT), bPrev = structured(prevs);
  Bound dPos = output(32, 16), dNorm = output(32, 16), dVel = output(32, 16);
  const Tessel::RSPWorldCB push = {0, 2, 0.25f, 0.75f};
  dispatch(library->rspWorld, &push, sizeof(push), {&bPos, &bVel, &bNorm, &bIdx, &bW, &bInvT, &bPrev, &dPos, &dNorm, &dVel},
           {&dPos, &dNorm, &dVel}, 1);
  const std::vector<float4> gotPos = read<float4>(dPos), gotNorm = read<float4>(dNorm), gotVel = read<float4>(dVel);
  for (uint32_t v = 0; v < 2; ++v) {
    const float3 x = {pos[3 * v], pos[3 * v + 1], pos[3 * v + 2]}, e = {vel[3 * v], vel[3 * v + 1], vel[3 * v + 2]};
    // The current position backs off by 0.25 of the velocity and the earlier one by 0.75, each
    // through its own matrix. Vertex 0 is (0.875, 2, 3.25) and lands at (1, -0.125, 7); earlier it
    // is (0.625, 2, 3.75) and lands at (1.625, 3, 4.75), so its velocity is (-0.625, -3.125,
    // 2.25).
    const float4 cur = Tessel::mul(float4(x.x - e.x * 0.25f, x.y - e.y * 0.25f, x.z - e.z * 0.25f, 1), worlds[v]);
    const float4 before = Tessel::mul(float4(x.x - e.x * 0.75f, x.y - e.y * 0.75f, x.z - e.z * 0.75f, 1), prevs[v]);
    expectNear(gotPos[v], cur, "position", v);
    expectNear(gotVel[v], {cur.x - before.x, cur.y - before.y, cur.z - before.z, 0}, "velocity", v);
  }
  // Vertex 0's normal (0, 1, 0) through the world rows: (-1, 0, 0); vertex 1 has none.
  expectNear(gotNorm[0], {-1, 0, 0, 1}, "normal", 0);
  // A zero normal has to come through as zeros, not as NaN from a division by its length.
  expectNear(gotNorm[1], {0, 0, 0, 1}, "no normal", 1);
}

// Vertex 0: vertex colour; 1: fog; 2: texture generation (spherical) with a
// directional light and ambient; 3: linear generation with a point light; 4:
// clip w of 0.
TEST_F(VertexPrograms, ScreenPassMatchesTheReference) {
  constexpr uint32_t N = 5;
  const std::vector<float> pos = {1, 2, 3, 0.5f, -1, 2, 0, 1, 0, 2, 2, 2, 0, 0, 0};
  const std::vector<float> vel = {0.25f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<float> tc = {32, 64, 8, 8, 65536, 32768, 4096, 8192, 1, 1};
  const std::vector<float> tcVel = {4, -4, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> col = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 1, 2, 3, 4};
  const std::vector<int8_t> norm = {0, 0, 127, 0, 0, 127, 0, 0, 90, 90, 0, 0, 0, -127, 0, 0, 0, 0, 127, 0};
  const std::vector<uint32_t> viewProjIdx(N, 0), worldIdx = {0, 0, 1, 1, 2};
  // Fog indices start at 1: 0 means no fog and 1 picks fogs[0].
  const std::vector<uint32_t> fogIdx = {0, 1, 0, 0, 0};
  // A vertex's lights are a run in the shared list, and its count includes the ambient entry at
  // the end. Vertex 3 starts at 2 with a count of 3: entries 2 and 3 shine and 4 is ambient. A
  // count of 0 keeps the vertex colour.
  const std::vector<uint32_t> lightIdx = {0, 0, 0, 2, 0}, lightCounts = {0, 0, 2, 3, 0};
  // Bit 0 turns generation on, bit 1 chooses linear over spherical, and the bits above index
  // lookAts: 1 is spherical and 3 linear, both with entry 0.
  const std::vector<uint32_t> lookAtIdx = {0, 0, 1, 3, 0};
  const std::vector<SE::RSPViewport> viewports = {{{160, 120, 511}, {160, 120, 512}}};
  const std::vector<SE::RSPFog> fogs = {{128.0f, -64.0f}};
  const std::vector<SE::RSPLight> lights = {
      {{0, 0, 1}, {0.5f, 0.25f, 0.125f}, {}, 0, 0, 0},  // directional
      {{}, {0.1f, 0.2f, 0.3f}, {}, 0, 0, 0},            // ambient of vertex 2
      {{4, 1, 2}, {1, 0.5f, 0.25f}, {}, 8, 100, 2000},  // point light
      {{0, 1, 0}, {0.25f, 0.25f, 0.25f}, {}, 0, 0, 0},  // directional
      {{}, {0.05f, 0.05f, 0.05f}, {}, 0, 0, 0},         // ambient of vertex 3
  };
  const std::vector<SE::RSPLookAt> lookAts = {{{1, 0, 0}, {0, 1, 0}}};
  const float4x4 zeroW = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  const std::vector<float4x4> viewProj = {ViewProj}, worlds = {float4x4::identity(), World, zeroW};

  Bound b1 = formatted(pos, RenderFormat::R32_FLOAT), b2 = formatted(vel, RenderFormat::R32_FLOAT);
  Bound b3 = formatted(tc, RenderFormat::R32_FLOAT), b4 = formatted(tcVel, RenderFormat::R32_FLOAT);
  Bound b5 = formatted(col, RenderFormat::R8_UINT), b6 = formatted(norm, RenderFormat::R8_SINT);
  Bound b7 = formatted(viewProjIdx, RenderFormat::R32_UINT), b8 = formatted(worldIdx, RenderFormat::R32_UINT);
  Bound b9 = formatted(fogIdx, RenderFormat::R32_UINT), b10 = formatted(lightIdx, RenderFormat::R32_UINT);
  Bound b11 = formatted(lightCounts, RenderFormat::R32_UINT), b12 = formatted(lookAtIdx, RenderFormat::R32_UINT);
  Bound b13 = structured(viewports), b14 = structured(fogs), b15 = structured(lights), b16 = structured(lookAts);
  Bound b17 = structured(viewProj), b18 = structured(worlds);
  Bound dPos = output(N * 16, 16), dTc = output(N * 8, 8), dCol = output(N * 16, 16);
  const Tessel::RSPProcessCB push = {0, N, 0.0f, 0.5f};
  dispatch(library->rspProcess, &push, sizeof(push),
           {&b1, &b2, &b3, &b4, &b5, &b6, &b7, &b8, &b9, &b10, &b11, &b12, &b13, &b14, &b15, &b16, &b17, &b18, &dPos,
            &dTc, &dCol},
           {&dPos, &dTc, &dCol}, 1);
  const std::vector<float4> gotPos = read<float4>(dPos), gotCol = read<float4>(dCol);
  const std::vector<float2> gotTc = read<float2>(dTc);

  for (uint32_t v = 0; v < N; ++v) {
    // A weight of 1 leaves the vertex in place; a smaller one moves it back along its velocity by
    // 1 - cw.
    const float cw = push.curFrameWeight;
    const float4x4& W = worlds[worldIdx[v]];
    const float3 n = {norm[4 * v] / 127.0f, norm[4 * v + 1] / 127.0f, norm[4 * v + 2] / 127.0f};
    const float3 source = {pos[3 * v], pos[3 * v + 1], pos[3 * v + 2]};
    const float3 x = {source.x - vel[3 * v] * (1 - cw), source.y - vel[3 * v + 1] * (1 - cw),
                      source.z - vel[3 * v + 2] * (1 - cw)};
    float4 c = Tessel::mul(Tessel::mul(float4(x, 1), W), viewProj[0]);
    float alpha = col[4 * v + 3] / 255.0f;
    if (fogIdx[v] > 0) {
      const SE::RSPFog& F = fogs[fogIdx[v] - 1];
      // Fog replaces alpha alone, and a negative clip z counts as 0. The divide comes before the
      // zero guard on w further down, so a fogged vertex here needs a w other than 0.
      alpha = std::clamp((std::max(c.z, 0.0f) / c.w * F.mul + F.offset) / 255.0f, 0.0f, 1.0f);
    }
    float2 t = {tc[2 * v] - tcVel[2 * v] * (1 - cw), tc[2 * v + 1] - tcVel[2 * v + 1] * (1 - cw)};
    if (lookAtIdx[v] & 1) {
      const SE::RSPLookAt& A = lookAts[lookAtIdx[v] >> 2];
      const float3 X = normalizeIfLong(columnTransform(W, A.x)), Y = normalizeIfLong(columnTransform(W, A.y));
      // The normal is not renormalised, and (90, 90, 0) / 127 has a length of about 1.002. The
      // clamp keeps acos within its domain, outside which it returns NaN.
      float g[2] = {std::clamp(dot3(n, X), -1.0f, 1.0f), std::clamp(dot3(n, Y), -1.0f, 1.0f)};
      for (int i = 0; i < 2; ++i) {
        // Both modes map g from -1..1 to 0..1024; linear does it by angle, as 325.94931 is 1024 /
        // pi. Under World the direction (1, 0, 0) becomes (0, -1, 0), which is vertex 3's normal:
        // g is 1, acos(-1) is pi and the result is 1024.
        const float scaled = (lookAtIdx[v] & 2) ? std::acos(-g[i]) * 325.94931f : (g[i] + 1) * 512.0f;
        // The stored coordinate serves as a scale in 65536ths, without its velocity: 4096 turns
        // 1024 into 64.
        t[i] = tc[2 * v + i] * (1.0f / 65536.0f) * scaled;
      }
    }
    float3 color = {col[4 * v] / 255.0f, col[4 * v + 1] / 255.0f, col[4 * v + 2] / 255.0f};
    if (lightCounts[v] > 0) {
      const uint32_t s = lightIdx[v], k = lightCounts[v];
      float3 sum = lights[s + k - 1].col;
      for (uint32_t j = s; j + 1 < s + k; ++j) {
        const SE::RSPLight& L = lights[j];
        // A kc of 0 marks a directional light, with posDir as its direction; otherwise posDir is a
        // world-space position.
        if (L.kc == 0) {
          const float3 d = normalizeIfLong(columnTransform(W, L.posDir));
          const float f = std::max(dot3(n, d), 0.0f);
          sum = {sum.x + L.col.x * f, sum.y + L.col.y * f, sum.z + L.col.z * f};
        } else {
          // The point light measures from the unmoved source position, not from x. Vertex 3 lands
          // at (1, 1, 4.5), so r is (3, 0, -2.5).
          const float3 q = xyz(Tessel::mul(float4(source, 1), W));
          float3 r = {L.posDir.x - q.x, L.posDir.y - q.y, L.posDir.z - q.z};
          // z counts twice: 9 + 0 + 2 * 6.25 gives a delta of about 4.64, so r ends up shorter
          // than a unit vector. Vertex 3's dot product below is then 3 / 4.64 = 0.65, and four
          // times that is clamped to 1.
          const float delta = std::sqrt(r.x * r.x + r.y * r.y + 2 * r.z * r.z);
          if (delta > 0) r = {r.x / delta, r.y / delta, r.z / delta};
          const float e = std::clamp(4 * dot3(n, columnTransform(W, r)), 0.0f, 1.0f);
          const float a = L.kc / 16.0f + 0.5f + (L.kl / 32768.0f) * delta + (L.kq / 524288.0f) * delta * delta;
          // The modulus lies just above 1 so that a quotient of exactly 1 is kept; a larger one
          // wraps, as 1.6 does to about 0.6.
          const float f = std::fmod(1.0f / a, 1.0000009536743164f);
          sum = {sum.x + L.col.x * e * f, sum.y + L.col.y * e * f, sum.z + L.col.z * e * f};
        }
      }
      color = {std::min(sum.x, 1.0f), std::min(sum.y, 1.0f), std::min(sum.z, 1.0f)};
    }
    // Vertex 4's clip position is all zeros, and 0 / 0 would be NaN. With this small w it lands on
    // the viewport's translate, and the output w is expected to be 1e-6 too.
    if (c.w == 0) c.w = 1e-6f;
    const SE::RSPViewport& V = viewports[0];
    // Dividing y by -w flips it, as screen y runs downwards. Vertex 1 has clip (0.5, -1, 2, 4.5),
    // giving x = 177.8 and y = 146.7.
    const float4 s = {c.x / c.w * V.scale.x + V.translate.x, c.y / -c.w * V.scale.y + V.translate.y,
                      c.z / c.w * V.scale.z + V.translate.z, c.w};
    expectNear(gotPos[v], s, "screen position", v);
    expectNear(gotCol[v], float4(color, alpha), "colour", v);
    expectNear({gotTc[v].x, gotTc[v].y, 0, 0}, {t.x, t.y, 0, 0}, "texture coordinate", v);
  }
}

// Two triangles sharing a corner position and colour give that corner the
// normalised sum of both face normals; a corner of another colour keeps only
// its own face.
TEST_F(VertexPrograms, SmoothNormalsSumMatchingCorners) {
  // Triangle 0 in the z = 0 plane (normal +z), triangle 1 in the x = 0 plane
  // (normal +x); vertices 0 and 3 share a position, 2 and 5 too but differ in colour.
  // Corners within a distance of 1 count as one place, so the triangles are larger.
  const std::vector<float4> positions = {{0, 0, 0, 1}, {10, 0, 0, 1}, {0, 10, 0, 1},
                                         {0, 0, 0, 1}, {0, 10, 0, 1}, {0, 0, 10, 1}};
  // Vertex 4 alone holds 8: it shares its place with vertex 2, so only the colour keeps the two
  // apart.
  const std::vector<uint32_t> colors = {7, 7, 7, 7, 8, 7};
  const std::vector<uint32_t> faces = {0, 1, 2, 3, 4, 5};
  Bound bPos = structured(positions), bCol = structured(colors), bFaces = structured(faces);
  Bound normals = output(positions.size() * 16, 16);
  const Tessel::RSPSmoothNormalCB push = {0, 6};
  dispatch(library->rspSmoothNormal, &push, sizeof(push), {&bPos, &bCol, &bFaces, &normals}, {&normals}, 1);
  const std::vector<float4> got = read<float4>(normals);
  // The face normals (0, 0, 1) and (1, 0, 0) add up to (1, 0, 1), whose length is sqrt(2). Both
  // triangles have the same area, so weighting by area would not change the result.
  const float h = 1.0f / std::sqrt(2.0f);
  // Vertex 0 matches vertex 3 (same place, same colour): both faces, once each.
  expectNear(got[0], {h, 0, h, 1}, "shared corner", 0);
  expectNear(got[3], {h, 0, h, 1}, "shared corner", 3);
  // Vertex 2 is at vertex 4's place but vertex 4 has another colour: own face only.
  expectNear(got[2], {0, 0, 1, 1}, "own face", 2);
  expectNear(got[4], {1, 0, 0, 1}, "own face", 4);
  expectNear(got[1], {0, 0, 1, 1}, "lone corner", 1);
  expectNear(got[5], {1, 0, 0, 1}, "lone corner", 5);
}
