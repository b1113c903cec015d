// Workload records filled by hand, for the matching tests: one framebuffer
// pair, cameras, world transforms with their vertices, and draws.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "tessel_game_frame.h"
#include "tessel_math_utils.h"

namespace Tessel::test {

struct GroupSpec {
  uint32_t id = kTransformIdAutomatic;
  uint8_t position = 1, rotation = 1, scale = 1, skew = 1, perspective = 0, vertex = 0, texcoord = 0, tile = 0;
  uint8_t callMatching = 1, aspect = 0;
  bool decompose = true;
};

class WorkloadBuilder {
 public:
  explicit WorkloadBuilder(Workload& w) : w_(w) {
    w_.begin(1);
    w_.texcoordWrapPoint = {8092.0f, 8092.0f};
    w_.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
  }

  uint32_t group(const GroupSpec& s) {
    TransformGroup g;
    g.matrixId = s.id;
    g.decompose = s.decompose;
    const uint8_t values[12] = {s.position, s.rotation, s.scale,       s.skew,   s.perspective, s.vertex,
                                s.texcoord, s.tile,     2,             s.callMatching, s.aspect, 0};
    for (int i = 0; i < 12; ++i) g.settings[i] = values[i];
    w_.drawData.transformGroups.push_back(g);
    return uint32_t(w_.drawData.transformGroups.size() - 1);
  }

  // A camera (view, projection) in its group; returns its transforms index.
  uint32_t camera(const float4x4& view, const float4x4& proj, uint32_t groupIndex) {
    DrawData& d = w_.drawData;
    d.viewTransforms.push_back(view);
    d.projTransforms.push_back(proj);
    d.viewProjTransforms.push_back(mul(view, proj));
    d.projTransformGroupIndices.push_back(groupIndex);
    d.viewports.push_back({float3(160, -120, 1), float3(160, 120, 0)});
    d.clipRatios.insert(d.clipRatios.end(), {1, 1, -1, -1});
    d.viewportOrigins.push_back(2048);
    return uint32_t(d.viewTransforms.size() - 1);
  }

  // A world transform with vertices at the given local positions.
  uint32_t world(const float4x4& m, uint32_t groupIndex, std::initializer_list<float3> vertices = {}) {
    DrawData& d = w_.drawData;
    d.worldTransforms.push_back(m);
    d.worldTransformGroupIndices.push_back(groupIndex);
    d.worldVertexStarts.push_back(w_.vertexCount());
    const uint16_t index = uint16_t(d.worldTransforms.size() - 1);
    for (const float3& v : vertices) {
      d.positions.insert(d.positions.end(), {v.x, v.y, v.z});
      d.velocities.insert(d.velocities.end(), {0, 0, 0});
      d.texcoords.insert(d.texcoords.end(), {0, 0});
      d.texcoordVelocities.insert(d.texcoordVelocities.end(), {0, 0});
      d.worldIndices.push_back(index);
      d.lookAtIndices.push_back(0);
    }
    return index;
  }

  // Opens a projection of the pair for the camera; returns its index.
  uint32_t projection(Projection::Type type, uint32_t transformsIndex) {
    FramebufferPair& pair = w_.fbPairs[0];
    const uint32_t index = pair.projectionCount++;
    adjustVector(pair.projections, pair.projectionCount);
    Projection& p = pair.projections[index];
    p.reset();
    p.type = type;
    p.transformsIndex = transformsIndex;
    return index;
  }

  // A draw of world transforms [first, last] in the projection.
  GameCall& draw(uint32_t projectionIndex, uint16_t first, uint16_t last, uint32_t combine = 0x11) {
    FramebufferPair& pair = w_.fbPairs[0];
    GameCall call;
    call.callDesc.minWorldMatrix = first;
    call.callDesc.maxWorldMatrix = last;
    call.callDesc.combineL = combine;
    call.callDesc.triangleCount = 1;
    call.callDesc.scissorRect = FixedRect(0, 0, 1280, 960);
    pair.scissorRect.merge(call.callDesc.scissorRect);
    Projection& p = pair.projections[projectionIndex];
    p.addGameCall(call);
    return p.gameCalls[p.gameCallCount - 1];
  }

  // A tile used by the last draw of the projection.
  void tile(uint32_t projectionIndex, const interop::RDPTile& t, uint64_t hash = 1) {
    DrawData& d = w_.drawData;
    Projection& p = w_.fbPairs[0].projections[projectionIndex];
    DrawCall& c = p.gameCalls[p.gameCallCount - 1].callDesc;
    if (c.tileCount == 0) c.tileIndex = uint32_t(d.rdpTiles.size());
    c.tileCount++;
    d.rdpTiles.push_back(t);
    DrawCallTile dt;
    dt.tmemHashOrID = hash;
    dt.valid = true;
    d.drawCallTiles.push_back(dt);
  }

  Workload& workload() { return w_; }

 private:
  Workload& w_;
};

inline float4x4 translation(float x, float y, float z) { return matrixTranslation({x, y, z}); }

// A small perspective projection (row vectors, w = -z).
inline float4x4 perspective() {
  return {1.5f, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1.01f, -1, 0, 0, -2.01f, 0};
}

inline interop::RDPTile wrappingTile(uint32_t masks, float uls) {
  interop::RDPTile t{};
  t.siz = 2;
  t.line = 8;
  t.masks = masks;
  t.maskt = masks;
  t.uls = uls;
  t.lrs = uls + 124;
  t.lrt = 124;
  return t;
}

// Two game frames over a queue of four workloads: slot 0 the previous
// frame, slot 1 the new one, each built by a callback.
struct TwoFrames {
  std::array<Workload, 4> queue;
  GameFrame previous, current;
  bool deltasUploaded = false, tilesModified = false, lookAtsModified = false;

  template <typename Build>
  void run(Build build) {
    WorkloadBuilder prev(queue[0]), next(queue[1]);
    build(prev, false);
    build(next, true);
    const uint32_t p = 0, n = 1;
    previous.set(queue, &p, 1);
    current.set(queue, &n, 1);
    current.match(nullptr, queue, previous, nullptr, deltasUploaded, tilesModified, lookAtsModified);
  }
  GameFrameMap::WorkloadMap& map() { return current.workloadMaps[1]; }
};

// Game frames in turn through the queue's four slots and two alternating
// game frames, as the workload thread keeps them.
struct FrameSequence {
  std::array<Workload, 4> queue;
  GameFrame frames[2];
  uint32_t count = 0;
  bool deltasUploaded = false, tilesModified = false, lookAtsModified = false;

  template <typename Build>
  void add(Build build) {
    const uint32_t slot = count % 4;
    WorkloadBuilder b(queue[slot]);
    build(b, count);
    current().set(queue, &slot, 1);
    if (count > 0) current().match(nullptr, queue, previous(), nullptr, deltasUploaded, tilesModified, lookAtsModified);
    ++count;
  }
  GameFrame& current() { return frames[count % 2]; }
  GameFrame& previous() { return frames[(count + 1) % 2]; }
  // After add: the frame just added and its workload.
  GameFrame& last() { return frames[(count - 1) % 2]; }
  GameFrame& beforeLast() { return frames[count % 2]; }
  Workload& lastWorkload() { return queue[(count - 1) % 4]; }
};

}  // namespace Tessel::test
