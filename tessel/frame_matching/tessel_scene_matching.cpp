// Matching inside one pair of scenes: the same draw is recognised in both
// frames by a hash of its render state and transform identifiers, and the
// transforms, tiles and look-ats of equal draws are paired, the transforms
// greedily from the closest.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#include <xxhash.h>

#include "tessel_game_frame.h"

namespace Tessel {

namespace {

constexpr uint64_t kAutoOrCallMatched = 1ull << 30;
constexpr uint64_t kTileInterpolated = 1ull << 31;
constexpr uint64_t kTileSameTexture = 1ull << 32;
// Both bits must be set before a draw's look-at counts, which is why matchScene compares the
// masked value with the whole mask.
constexpr uint32_t kLightingAndTexgen = 0x20000 | 0x40000;

uint32_t callPosition(GameCallMap c) { return uint32_t(c & 0x3FF); }
uint32_t callIndex(GameCallMap c) { return uint32_t((c >> 10) & 0xFFFFF); }

// The range is inclusive, so matrices 4 to 6 give 3; a maximum below the minimum marks a draw
// without matrices.
uint32_t rangeLength(const DrawCall& c) {
  return c.maxWorldMatrix < c.minWorldMatrix ? 0 : uint32_t(c.maxWorldMatrix - c.minWorldMatrix) + 1;
}

// The first vertex and vertex count of a world transform's range.
bool vertexRange(const Workload& w, uint32_t transform, uint32_t& first, uint32_t& count) {
  // Ranges are stored by their starts alone, each ending where the next begins and the last at the
  // vertex count. Starts {0, 8, 20} with 32 vertices give transform 1 first 8 and count 12. An
  // empty range still returns true, with count 0.
  const std::vector<uint32_t>& starts = w.drawData.worldVertexStarts;
  const uint32_t vertices = w.vertexCount();
  if (transform >= starts.size() || starts[transform] > vertices) return false;
  first = starts[transform];
  const uint32_t end = transform + 1 < starts.size() ? std::min(starts[transform + 1], vertices) : vertices;
  count = end > first ? end - first : 0;
  return true;
}

// Elements [first * per, (first + count) * per) lie inside v.
bool spanInside(const std::vector<float>& v, uint32_t first, uint32_t count, uint32_t per) {
  // The sum is made in 64 bits so that a large start and count cannot wrap round and pass the
  // check.
  return (uint64_t(first) + count) * per <= v.size();
}

// Reads without a bounds check, so callers test the range with spanInside first. It compares bits,
// so 0.0 and -0.0 hash differently.
uint64_t hashFloats(const std::vector<float>& v, uint32_t first, uint32_t count, uint32_t per) {
  return XXH3_64bits(v.data() + size_t(first) * per, size_t(count) * per * sizeof(float));
}

// The look-at record a draw uses: that of the vertex its first face names.
bool lookAtOf(const Workload& w, const GameCall& call, uint32_t& index) {
  const DrawData& d = w.drawData;
  if (call.rspFaceStart >= d.faceIndices.size()) return false;
  const uint32_t vertex = d.faceIndices[call.rspFaceStart];
  if (vertex >= d.lookAtIndices.size()) return false;
  // The record number sits above the two lowest bits, so a stored 13 means record 3.
  index = d.lookAtIndices[vertex] >> 2;
  return true;
}

// The coordinates are not compared: they are what changes when a tile scrolls, and that motion is
// to be carried on.
bool sameTileLayout(const interop::RDPTile& a, const interop::RDPTile& b) {
  return a.fmt == b.fmt && a.siz == b.siz && a.line == b.line && a.masks == b.masks && a.maskt == b.maskt &&
         a.shifts == b.shifts && a.shiftt == b.shiftt && a.cms == b.cms && a.cmt == b.cmt;
}

// The remainder of a negative number is negative in C++: -3 modulo 8 gives -3, then 5, then 5.
int64_t positiveModulo(int64_t v, int64_t m) { return ((v % m) + m) % m; }

// Carries one tile coordinate's motion forward. A wrapping axis may jump
// back by a whole wrap while scrolling on: when the prediction from the
// last delta lands on the same texel modulo the wrap, the motion goes on.
float tileDelta(float next, float prev, float old, uint32_t mask, uint32_t clampMirror) {
  const float d = next - prev;
  bool same = false;
  if (clampMirror == 0) {
    const int64_t a = lroundf(next), b = lroundf(prev + old);
    // With mask 32 the wrap is 128. From 126 with an old delta of 4 the prediction is 130, so a
    // new value of 2 matches and the delta stays 4 instead of becoming -124.
    same = mask != 0 ? positiveModulo(a, 4 * int64_t(mask)) == positiveModulo(b, 4 * int64_t(mask)) : a == b;
  }
  if (same) return old;
  // Other moves count only below twice the mask: with mask 32 a step of 40 becomes the new delta,
  // while a jump of 100 keeps the old one.
  return std::fabs(d) < 2.0f * float(mask) ? d : old;
}

float4 projectPoint(const float4& p, const float4x4& viewProj) {
  float4 s = mul(p, viewProj);
  // A point with w close to zero is left undivided, which keeps infinities out of the distance.
  if (std::fabs(s.w) >= 0.000001f) s = s / s.w;
  return s;
}

}  // namespace

TransformMatchResult computeTransformMatch(const float4x4& newWorld, const float4x4& newViewProj,
                                           const float4x4& prevWorld, const float4x4& prevViewProj,
                                           const RigidBody* prevRigidBody) {
  TransformMatchResult r{FLT_MAX, FLT_MAX, FLT_MAX, false};
  // Mirroring an axis flips the determinant's sign, so a negative product means that just one of
  // the two is mirrored. Two mirrored transforms give a positive product and are compared
  // normally.
  if (determinant(extract3x3(newWorld)) * determinant(extract3x3(prevWorld)) < 0.0f) return r;
  float3 predicted = prevWorld[3].xyz();
  // Measures against where the last motion would have led: from x = 10 with velocity 4, a new x of
  // 15 is 1 away, not 5. The velocity is zero unless the transform's linear mode was automatic.
  if (prevRigidBody) predicted = predicted + prevRigidBody->linearVelocity.xyz();
  r.worldDistance = length(newWorld[3].xyz() - predicted);
  r.rotationDifference = 0.0f;
  // Each axis adds one minus the cosine of its turn, with scale normalised away. Equal rotations
  // give 0 and a half-turn about one axis gives 0 + 2 + 2 = 4.
  for (int row = 0; row < 3; ++row)
    r.rotationDifference += 1.0f - dot(normalize(newWorld[row].xyz()), normalize(prevWorld[row].xyz()));
  r.valid = true;
  // Each position goes through its own frame's camera and no velocity is added, so this is the
  // movement seen on screen.
  r.projectedDistance =
      length(projectPoint(newWorld[3], newViewProj).xyz() - projectPoint(prevWorld[3], prevViewProj).xyz());
  return r;
}

uint64_t GameFrame::hashFromCall(const GameCall& call, uint32_t extra) {
  const DrawCall& c = call.callDesc;
  // The 8 combiner bytes and five 4-byte words fill the 28 bytes exactly, written low byte first
  // so the hash does not depend on struct padding or byte order. Matrix and tile indices stay out
  // because they may shift between frames while the draw remains the same.
  uint8_t bytes[28];
  const uint64_t combine = uint64_t(c.combineL) | uint64_t(c.combineH) << 32;
  const uint32_t words[5] = {c.otherModeL, c.otherModeH, c.geometryMode, c.triangleCount, extra};
  for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(combine >> (8 * i));
  for (int w = 0; w < 5; ++w)
    for (int i = 0; i < 4; ++i) bytes[8 + 4 * w + i] = uint8_t(words[w] >> (8 * i));
  return XXH3_64bits_withSeed(bytes, sizeof bytes, 0);
}

void GameFrame::buildCallHashMap(uint32_t position, const Workload& workload, const Projection& projection,
                                 std::multimap<uint64_t, GameCallMap>& map) {
  const uint32_t calls = std::min<uint32_t>(projection.gameCallCount, uint32_t(projection.gameCalls.size()));
  for (uint32_t i = 0; i < calls; ++i) {
    const GameCall& call = projection.gameCalls[i];
    uint64_t bits = 0;
    uint32_t h = 0;
    const DrawCall& c = call.callDesc;
    // An empty range skips the loop, leaving h at 0 and no flags set. One transform is enough to
    // set a flag for the whole draw, so matchScene checks the transforms again one by one.
    for (uint32_t t = c.minWorldMatrix; c.maxWorldMatrix >= c.minWorldMatrix && t <= c.maxWorldMatrix; ++t) {
      const TransformGroup& g = worldGroup(workload, t);
      if (!isExplicitTransformId(g.matrixId)) {
        if (g.matrixId == kTransformIdAutomatic) bits |= kAutoOrCallMatched;
      } else if (groupSetting(g, GroupSetting::CallMatching) == 1) {
        bits |= kAutoOrCallMatched;
      }
      const uint8_t tile = groupSetting(g, GroupSetting::Tile);
      if (tile != 0) bits |= kTileInterpolated;
      if (tile == 2) bits |= kTileSameTexture;
      // The fold depends on order: identifiers 1, 2 give 35, while 2, 1 give 67.
      h = h * 33 ^ g.matrixId;
    }
    // The masks keep the position and index from spilling into each other or the flags. Position 3
    // and call 5 give 3 + 5 * 1024 = 5123, which callPosition and callIndex take apart again.
    const GameCallMap value = (position & 0x3FF) | uint64_t(i & 0xFFFFF) << 10 | bits;
    // A multimap keeps equal keys in insertion order.
    map.emplace(hashFromCall(call, h), value);
  }
}

void GameFrame::buildTransformIdMap(Workload& workload, std::multimap<uint32_t, uint32_t>& idMap,
                                    std::vector<uint32_t>& zeroList) {
  idMap.clear();
  zeroList.clear();
  const uint32_t count = uint32_t(workload.drawData.worldTransforms.size());
  for (uint32_t t = 0; t < count; ++t) {
    const TransformGroup& g = worldGroup(workload, t);
    if (g.matrixId == kTransformIdAutomatic) continue;
    if (g.matrixId == kTransformIdNone)
      zeroList.push_back(t);
    else if (groupSetting(g, GroupSetting::CallMatching) == 0)
      idMap.emplace(g.matrixId, t);
  }
}

void GameFrame::matchTransform(Workload& newWorkload, const Workload& prevWorkload, GameFrameMap::WorkloadMap& M,
                               const GameFrameMap::WorkloadMap* Q, uint32_t a, uint32_t b,
                               ModifiedBuffers& modified) {
  // Replaces whatever match a already had; the caller has to check first that neither a nor b is
  // taken, as matchScene does.
  DrawData& d = newWorkload.drawData;
  const DrawData& pd = prevWorkload.drawData;
  if (a >= M.transformMaps.size() || a >= d.worldTransforms.size() || b >= pd.worldTransforms.size() ||
      b >= M.prevTransformsUsed.size())
    return;
  GameFrameMap::TransformMap& T = M.transformMaps[a];
  // The inherited body brings the last velocity and decomposition along. Without it the motion
  // starts afresh, with a single decomposition, and lerp blends matrix components.
  if (Q && b < Q->transformMaps.size()) T.rigidBody = Q->transformMaps[b].rigidBody;
  const TransformGroup& g = worldGroup(newWorkload, a);
  const float4x4& prev = pd.worldTransforms[b];
  const float4x4& cur = d.worldTransforms[a];
  T.rigidBody.updateLinear(prev, cur, groupSetting(g, GroupSetting::Position));
  T.rigidBody.updateAngular(prev, cur, groupSetting(g, GroupSetting::Rotation), groupSetting(g, GroupSetting::Scale),
                            groupSetting(g, GroupSetting::Skew));
  T.rigidBody.updatePerspective(prev, cur, groupSetting(g, GroupSetting::Perspective));
  T.rigidBody.updateDecomposition(cur, g.decompose);
  // The match is recorded before the vertex checks below, so a mesh whose vertices cannot be
  // compared still moves with its transform.
  T.matched = true;
  T.prevIndex = b;
  M.prevTransformsUsed[b] = true;

  uint32_t first = 0, n = 0, prevFirst = 0, prevN = 0;
  if (!vertexRange(newWorkload, a, first, n) || !vertexRange(prevWorkload, b, prevFirst, prevN)) return;
  const uint8_t vertexMode = groupSetting(g, GroupSetting::Vertex);
  const uint8_t texcoordMode = groupSetting(g, GroupSetting::Texcoord);
  uint64_t hp = 0, hq = 0;
  if (vertexMode != 0 || texcoordMode == 2) {
    // Vertices are paired by their place in the range, which means nothing once the counts differ.
    if (n != prevN) return;
    if (!spanInside(d.positions, first, n, 3) || !spanInside(pd.positions, prevFirst, n, 3)) return;
    hp = hashFloats(d.positions, first, n, 3);
    hq = hashFloats(pd.positions, prevFirst, n, 3);
    // Ranges with equal hashes are left out: their deltas would be zero, and no upload is
    // requested for them.
    if (vertexMode != 0 && hp != hq) {
      adjustVector(d.velocities, (uint64_t(first) + n) * 3);
      for (uint32_t i = 0; i < n * 3; ++i)
        d.velocities[size_t(first) * 3 + i] = d.positions[size_t(first) * 3 + i] - pd.positions[size_t(prevFirst) * 3 + i];
      modified.positions = true;
    }
  }
  if (texcoordMode != 0 && n == prevN) {
    if (!spanInside(d.texcoords, first, n, 2) || !spanInside(pd.texcoords, prevFirst, n, 2)) return;
    const uint64_t ht = hashFloats(d.texcoords, first, n, 2);
    const uint64_t hu = hashFloats(pd.texcoords, prevFirst, n, 2);
    // Mode 2 lets texture coordinates move only while the positions are unchanged, which is why
    // the position hashes are taken above even if vertex interpolation is off.
    if ((hp == hq || texcoordMode != 2) && ht != hu) {
      adjustVector(d.texcoordVelocities, (uint64_t(first) + n) * 2);
      const float wrap[2] = {newWorkload.texcoordWrapPoint.x, newWorkload.texcoordWrapPoint.y};
      for (uint32_t i = 0; i < n * 2; ++i) {
        float delta = d.texcoords[size_t(first) * 2 + i] - pd.texcoords[size_t(prevFirst) * 2 + i];
        // Coordinates that wrapped round are interpolated across the wrap,
        // not back through the whole texture. A wrap point of 0 has no wrap.
        const float w = wrap[i & 1];
        // With a wrap of 1024, going from 1000 to 8 gives -992; that rounds to -1 wrap, and the
        // delta becomes 32.
        if (w != 0.0f && std::fabs(delta) > 0.5f * w) delta -= float(lroundf(delta / w)) * w;
        d.texcoordVelocities[size_t(first) * 2 + i] = delta;
      }
    }
    modified.texcoords = true;
  }
}

// Pairs cameras and collects the draws by hash, gathers candidate pairs from equal draws, then
// lets transforms, tiles and look-ats claim their partners. Claims are kept in the workload's map,
// so an entry taken in an earlier call, for another pair of scenes, is not given away again.
void GameFrame::matchScene(std::span<Workload> queue, const GameFrame& prevFrame, const GameScene& newScene,
                           const GameScene& prevScene, std::map<uint32_t, ModifiedBuffers>& modifiedBuffers,
                           bool& tilesModified, bool& lookAtsModified) {
  if (newScene.projections.empty() || prevScene.projections.empty()) return;
  thread_local std::multimap<uint64_t, GameCallMap> newCalls, prevCalls;
  // Sets of (new, previous) pairs, kept as vectors and made unique and
  // sorted once they are complete: far cheaper than a tree per insert.
  thread_local std::vector<std::pair<uint32_t, uint32_t>> transformPairs, tilePairs, lookAtPairs;
  thread_local std::vector<MatchCandidate> candidates;
  // The containers outlive the call to reuse their storage, so draws of the last pair of scenes
  // have to be dropped here.
  newCalls.clear();
  prevCalls.clear();

  const GameIndices::Projection& newFirst = newScene.projections.front();
  const GameIndices::Projection& prevFirst = prevScene.projections.front();
  if (newFirst.workloadIndex >= workloadMaps.size()) return;
  Workload& newWorkload = queue[newFirst.workloadIndex];
  const Workload& prevWorkload = queue[prevFirst.workloadIndex];
  GameFrameMap::WorkloadMap& M = workloadMaps[newFirst.workloadIndex];
  const GameFrameMap::WorkloadMap* Q = nullptr;
  // History is taken over only from a frame that was itself matched; otherwise Q stays null and
  // the motion starts without velocity.
  if (prevFrame.matched && prevFirst.workloadIndex < prevFrame.workloadMaps.size() &&
      prevFrame.workloadMaps[prevFirst.workloadIndex].mapped)
    Q = &prevFrame.workloadMaps[prevFirst.workloadIndex];
  auto projection = [&](const GameIndices::Projection& p) -> const Projection& {
    return queue[p.workloadIndex].fbPairs[p.fbPairIndex].projections[p.projectionIndex];
  };

  // The camera: the first projection that continues its counterpart at
  // the same position decides for all later ones.
  bool found = false;
  uint32_t foundAt = 0;
  for (uint32_t i = 0; i < newScene.projections.size(); ++i) {
    const GameIndices::Projection& ni = newScene.projections[i];
    const Projection& np = projection(ni);
    // Runs before any of the continues below, because the draws of every projection are needed
    // even if its camera finds no match.
    buildCallHashMap(i, queue[ni.workloadIndex], np, newCalls);
    const uint32_t e = np.transformsIndex;
    if (found) {
      if (e < M.viewProjectionMaps.size()) M.viewProjectionMaps[e] = M.viewProjectionMaps[foundAt];
      continue;
    }
    if (i >= prevScene.projections.size() || e >= M.viewProjectionMaps.size()) continue;
    GameFrameMap::ViewProjectionMap& V = M.viewProjectionMaps[e];
    // A camera matched before this call keeps its map, which then also serves the later
    // projections.
    if (V.matched) {
      found = true;
      foundAt = e;
      continue;
    }
    const TransformGroup& g = viewProjGroup(queue[ni.workloadIndex], e);
    const GameIndices::Projection& ri = prevScene.projections[i];
    const Projection& R = projection(ri);
    const Workload& rw = queue[ri.workloadIndex];
    bool decompose = false, isMatched = false;
    // An automatic camera keeps these values: everything on, no test for teleports, and a blend by
    // matrix components since decompose stays false.
    uint8_t position = 1, rotation = 1, scale = 1, skew = 1;
    if (isExplicitTransformId(g.matrixId)) {
      decompose = g.decompose;
      position = groupSetting(g, GroupSetting::Position);
      rotation = groupSetting(g, GroupSetting::Rotation);
      scale = groupSetting(g, GroupSetting::Scale);
      skew = groupSetting(g, GroupSetting::Skew);
      isMatched = viewProjGroup(rw, R.transformsIndex).matrixId == g.matrixId;
    } else if (g.matrixId == kTransformIdAutomatic) {
      // Automatic cameras pair by position in the scene alone, whereas explicit ones also need the
      // same identifier.
      isMatched = true;
    }
    if (!isMatched) {
      // Drops any motion still held in this entry, so that an unmatched camera carries none.
      V.rigidBody = RigidBody();
      continue;
    }
    if (Q && R.transformsIndex < Q->viewProjectionMaps.size())
      V.rigidBody = Q->viewProjectionMaps[R.transformsIndex].rigidBody;
    const float4x4& prevView = matrixAt(rw.drawData.viewTransforms, R.transformsIndex);
    const float4x4& curView = matrixAt(queue[ni.workloadIndex].drawData.viewTransforms, e);
    V.rigidBody.updateLinear(prevView, curView, position);
    V.rigidBody.updateAngular(prevView, curView, rotation, scale, skew);
    V.rigidBody.updateDecomposition(curView, decompose);
    V.prevIndex = R.transformsIndex;
    V.matched = true;
    found = true;
    foundAt = e;
  }
  for (uint32_t i = 0; i < prevScene.projections.size(); ++i) {
    const GameIndices::Projection& pi = prevScene.projections[i];
    buildCallHashMap(i, queue[pi.workloadIndex], projection(pi), prevCalls);
  }

  // Candidate pairs from every pair of draws with equal hashes.
  transformPairs.clear();
  tilePairs.clear();
  lookAtPairs.clear();
  // Turns a packed map value back into its draw. Positions refer to the scene the value was built
  // from, so new values go with newScene and previous ones with prevScene; w is set only on
  // success.
  auto callOf = [&](const GameScene& scene, GameCallMap c, const Workload** w) -> const GameCall* {
    const uint32_t pos = callPosition(c);
    if (pos >= scene.projections.size()) return nullptr;
    const Projection& p = projection(scene.projections[pos]);
    const uint32_t index = callIndex(c);
    if (index >= p.gameCalls.size()) return nullptr;
    *w = &queue[scene.projections[pos].workloadIndex];
    return &p.gameCalls[index];
  };
  for (auto it = newCalls.begin(); it != newCalls.end(); ++it) {
    const GameCallMap c = it->second;
    const Workload* cw = nullptr;
    const GameCall* C = callOf(newScene, c, &cw);
    if (!C) continue;
    // Each new draw meets every previous draw with the same hash: two identical draws now and
    // three before give six combinations, sorted out later by distance.
    auto range = prevCalls.equal_range(it->first);
    for (auto jt = range.first; jt != range.second; ++jt) {
      const GameCallMap q = jt->second;
      const Workload* pw = nullptr;
      const GameCall* P = callOf(prevScene, q, &pw);
      if (!P) continue;
      const DrawCall& cd = C->callDesc;
      const DrawCall& pdc = P->callDesc;
      const uint32_t length = rangeLength(cd);
      if (length == rangeLength(pdc) && (c & kAutoOrCallMatched) && (q & kAutoOrCallMatched)) {
        // Matrices pair by their offset in the range: 10 to 12 against 7 to 9 gives 10-7, 11-8 and
        // 12-9.
        for (uint32_t k = 0; k < length; ++k) {
          const uint32_t a = cd.minWorldMatrix + k, b = pdc.minWorldMatrix + k;
          const TransformGroup& ga = worldGroup(*cw, a);
          const TransformGroup& gb = worldGroup(*pw, b);
          // Different identifier lists can fold to the same hash, and the draw's flag may come
          // from another of its transforms, so each pair is checked by itself.
          if (ga.matrixId != gb.matrixId) continue;
          if (ga.matrixId == kTransformIdAutomatic ||
              (isExplicitTransformId(ga.matrixId) && groupSetting(ga, GroupSetting::CallMatching) == 1))
            transformPairs.emplace_back(a, b);
        }
      }
      if (cd.tileCount == pdc.tileCount && (c & kTileInterpolated) && (q & kTileInterpolated)) {
        for (uint32_t k = 0; k < cd.tileCount; ++k) {
          const uint32_t r = cd.tileIndex + k, s = pdc.tileIndex + k;
          // The texture is compared only if both draws ask for it; a mismatch drops this one tile
          // and the others go on.
          if ((c & kTileSameTexture) && (q & kTileSameTexture)) {
            const auto& nt = cw->drawData.drawCallTiles;
            const auto& pt = pw->drawData.drawCallTiles;
            if (r >= nt.size() || s >= pt.size() || nt[r].tmemHashOrID != pt[s].tmemHashOrID) continue;
          }
          tilePairs.emplace_back(r, s);
        }
      }
      uint32_t la = 0, lb = 0;
      if ((cd.geometryMode & kLightingAndTexgen) == kLightingAndTexgen &&
          (pdc.geometryMode & kLightingAndTexgen) == kLightingAndTexgen && lookAtOf(*cw, *C, la) &&
          lookAtOf(*pw, *P, lb))
        lookAtPairs.emplace_back(la, lb);
    }
  }

  for (auto* pairs : {&transformPairs, &tilePairs, &lookAtPairs}) {
    // Draws that share a transform or tile propose the same pair repeatedly. Sorting makes the
    // repeats adjacent, as unique needs, and fixes the order in which tiles and look-ats claim
    // their partners.
    std::sort(pairs->begin(), pairs->end());
    pairs->erase(std::unique(pairs->begin(), pairs->end()), pairs->end());
  }

  // Transforms, greedily from the closest pair.
  const float4x4& newViewProj =
      matrixAt(newWorkload.drawData.viewProjTransforms, projection(newFirst).transformsIndex);
  const float4x4& prevViewProj =
      matrixAt(prevWorkload.drawData.viewProjTransforms, projection(prevFirst).transformsIndex);
  candidates.clear();
  for (const auto& [a, b] : transformPairs) {
    if (a >= newWorkload.drawData.worldTransforms.size() || b >= prevWorkload.drawData.worldTransforms.size())
      continue;
    // The body from the previous match supplies the velocity for the predicted position; without
    // one the plain previous position is used.
    const RigidBody* body = Q && b < Q->transformMaps.size() ? &Q->transformMaps[b].rigidBody : nullptr;
    const TransformMatchResult r = computeTransformMatch(newWorkload.drawData.worldTransforms[a], newViewProj,
                                                         prevWorkload.drawData.worldTransforms[b], prevViewProj, body);
    if (!r.valid) continue;
    float score = 0.0f;
    // The three measures are added unweighted, so distances of 3 and 1 with a rotation difference
    // of 0.5 score 4.5.
    for (float distance : {r.worldDistance, r.rotationDifference, r.projectedDistance})
      if (distance < FLT_MAX) score += distance;
    candidates.push_back({a, b, score});
  }
  // Stable, so that equal scores keep the index order from above and the same input gives the same
  // matches.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const MatchCandidate& x, const MatchCandidate& y) { return x.score < y.score; });
  ModifiedBuffers local;
  for (const MatchCandidate& c : candidates) {
    if (c.newIndex >= M.transformMaps.size() || c.prevIndex >= M.prevTransformsUsed.size()) continue;
    // With scores 0-0: 1, 1-0: 1.5, 0-1: 2 and 1-1: 9, the first pair is taken, the next two are
    // blocked by it, and 1-1 still matches.
    if (M.transformMaps[c.newIndex].matched || M.prevTransformsUsed[c.prevIndex]) continue;
    matchTransform(newWorkload, prevWorkload, M, Q, c.newIndex, c.prevIndex, local);
  }
  // Indexing the map creates an entry, so a workload without written deltas is kept out of it.
  // Flags from earlier scenes are kept by the or.
  if (local.positions || local.texcoords) {
    ModifiedBuffers& m = modifiedBuffers[newFirst.workloadIndex];
    m.positions = m.positions || local.positions;
    m.texcoords = m.texcoords || local.texcoords;
  }

  // Tiles.
  const auto& newTiles = newWorkload.drawData.rdpTiles;
  const auto& prevTiles = prevWorkload.drawData.rdpTiles;
  for (const auto& [r, s] : tilePairs) {
    if (r >= M.tileMaps.size() || r >= newTiles.size() || s >= M.prevTilesUsed.size() || s >= prevTiles.size())
      continue;
    GameFrameMap::TileMap& T = M.tileMaps[r];
    // Tiles are not ranked by distance: the first free pair in index order with the same layout
    // wins.
    if (T.matched || M.prevTilesUsed[s]) continue;
    const interop::RDPTile& nt = newTiles[r];
    const interop::RDPTile& pt = prevTiles[s];
    if (!sameTileLayout(nt, pt)) continue;
    if (Q && s < Q->tileMaps.size()) T = Q->tileMaps[s];
    const float next[4] = {nt.uls, nt.ult, nt.lrs, nt.lrt};
    const float prev[4] = {pt.uls, pt.ult, pt.lrs, pt.lrt};
    const uint32_t masks[4] = {nt.masks, nt.maskt, nt.masks, nt.maskt};
    const uint32_t clamps[4] = {nt.cms, nt.cmt, nt.cms, nt.cmt};
    float old[4];
    bool moved = false;
    for (int k = 0; k < 4; ++k) {
      // The inherited delta has to be read before the second loop replaces it. With a new
      // coordinate of 20 and an inherited delta of 4, the start is 16.
      old[k] = T.delta[k];
      T.start[k] = next[k] - old[k];
      moved = moved || next[k] - prev[k] != 0.0f;
    }
    for (int k = 0; k < 4; ++k) T.delta[k] = tileDelta(next[k], prev[k], old[k], masks[k], clamps[k]);
    T.matched = true;
    M.prevTilesUsed[s] = true;
    if (moved) tilesModified = true;
  }

  // Look-ats.
  const auto& newLookAts = newWorkload.drawData.lookAts;
  const auto& prevLookAts = prevWorkload.drawData.lookAts;
  for (const auto& [a, b] : lookAtPairs) {
    if (a >= M.lookAtMaps.size() || a >= newLookAts.size() || b >= M.prevLookAtsUsed.size() ||
        b >= prevLookAts.size())
      continue;
    GameFrameMap::LookAtMap& L = M.lookAtMaps[a];
    if (L.matched || M.prevLookAtsUsed[b]) continue;
    L.matched = true;
    // Holds the whole step between the frames, so taking it off the new vector in full gives back
    // the previous one.
    L.deltaX = float4(newLookAts[a].x - prevLookAts[b].x, 0.0f);
    L.deltaY = float4(newLookAts[a].y - prevLookAts[b].y, 0.0f);
    M.prevLookAtsUsed[b] = true;
    lookAtsModified = true;
  }
}

}  // namespace Tessel
