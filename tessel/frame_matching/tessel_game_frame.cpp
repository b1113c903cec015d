/*
 * Groups the projections of a game frame into scenes that share a camera, then links the frame to
 * the one before it. set must run first: it lists the workloads, builds the scenes and empties the
 * maps that match fills. match pairs workloads by position and their transforms by identifier,
 * then pairs whole scenes by identifier and camera distance. Buffers changed on the way are noted
 * per workload and submitted together at the end. The matched flag lets the following frame use
 * these maps as history.
 */
#include "tessel_game_frame.h"

#include <algorithm>
#include <unordered_map>

#include "tessel_math_utils.h"

namespace Tessel {

namespace {

// Applied to the view and the projection difference separately, not to their sum.
constexpr float kSameCamera = 0.000001f;
// The maps are indexed by queue index, not by position in workloadList, so match passes over a
// workload whose index is 4 or more in its per-workload step.
constexpr uint32_t kQueueMaps = 4;

const Projection& projectionOf(std::span<Workload> queue, const GameIndices::Projection& p) {
  return queue[p.workloadIndex].fbPairs[p.fbPairIndex].projections[p.projectionIndex];
}

// The scores of a scene pair: how far the representatives' cameras lie apart.
float cameraDifference(std::span<Workload> queue, const GameScene& a, const GameScene& b) {
  // The front projection always exists, because set creates a scene and adds its first projection
  // in the same step.
  const GameIndices::Projection& ia = a.projections.front();
  const GameIndices::Projection& ib = b.projections.front();
  const DrawData& da = queue[ia.workloadIndex].drawData;
  const DrawData& db = queue[ib.workloadIndex].drawData;
  const uint32_t ta = projectionOf(queue, ia).transformsIndex, tb = projectionOf(queue, ib).transformsIndex;
  return matrixDifference(matrixAt(da.viewTransforms, ta), matrixAt(db.viewTransforms, tb)) +
         matrixDifference(matrixAt(da.projTransforms, ta), matrixAt(db.projTransforms, tb));
}

// One projection can speak for the scene, since isSceneCompatible admits only projections whose
// group has the same matrixId as the front one.
uint32_t sceneIdentifier(std::span<Workload> queue, const GameScene& scene) {
  const GameIndices::Projection& r = scene.projections.front();
  return viewProjGroup(queue[r.workloadIndex], projectionOf(queue, r).transformsIndex).matrixId;
}

}  // namespace

// An index outside either table yields a default group instead of failing. The reference otherwise
// points into the workload's draw data, so it must not be kept while transformGroups changes.
const TransformGroup& worldGroup(const Workload& w, uint32_t worldIndex) {
  static const TransformGroup kDefault;
  const DrawData& d = w.drawData;
  if (worldIndex >= d.worldTransformGroupIndices.size()) return kDefault;
  const uint32_t g = d.worldTransformGroupIndices[worldIndex];
  return g < d.transformGroups.size() ? d.transformGroups[g] : kDefault;
}

// View and projection matrices share one index, and their group is looked up through the
// projection table alone.
const TransformGroup& viewProjGroup(const Workload& w, uint32_t transformsIndex) {
  static const TransformGroup kDefault;
  const DrawData& d = w.drawData;
  if (transformsIndex >= d.projTransformGroupIndices.size()) return kDefault;
  const uint32_t g = d.projTransformGroupIndices[transformsIndex];
  return g < d.transformGroups.size() ? d.transformGroups[g] : kDefault;
}

const float4x4& matrixAt(const std::vector<float4x4>& matrices, uint32_t index) {
  static const float4x4 kIdentity = float4x4::identity();
  return index < matrices.size() ? matrices[index] : kIdentity;
}

bool GameFrame::areFramebufferPairsCompatible(std::span<Workload> queue, const GameIndices::FramebufferPair& a,
                                              const GameIndices::FramebufferPair& b) const {
  if (a.workloadIndex == b.workloadIndex && a.fbPairIndex == b.fbPairIndex) return true;
  const FramebufferPair& pa = queue[a.workloadIndex].fbPairs[a.fbPairIndex];
  const FramebufferPair& pb = queue[b.workloadIndex].fbPairs[b.fbPairIndex];
  // Depth addresses are compared only when both pairs use depth. A pair drawn without depth is
  // therefore still compatible with a depth-tested one on the same colour image.
  const bool depthA = pa.depthRead || pa.depthWrite, depthB = pb.depthRead || pb.depthWrite;
  if (depthA && depthB && pa.depthImage.address != pb.depthImage.address) return false;
  return pa.colorImage.address == pb.colorImage.address && pa.colorImage.fmt == pb.colorImage.fmt &&
         pa.colorImage.siz == pb.colorImage.siz && pa.colorImage.width == pb.colorImage.width;
}

bool GameFrame::isSceneCompatible(std::span<Workload> queue, const GameScene& scene,
                                  const GameIndices::Projection& p) const {
  // Comparing with the front projection alone stops drift: cameras that each differ slightly from
  // the last cannot chain into one scene, as each has to lie within the tolerance of the first.
  const GameIndices::Projection& r = scene.projections.front();
  const bool samePair = p.workloadIndex == r.workloadIndex && p.fbPairIndex == r.fbPairIndex;
  if (!samePair && !areFramebufferPairsCompatible(queue, {p.workloadIndex, p.fbPairIndex},
                                                  {r.workloadIndex, r.fbPairIndex}))
    return false;
  const Workload& wp = queue[p.workloadIndex];
  const Workload& wr = queue[r.workloadIndex];
  const uint32_t tp = projectionOf(queue, p).transformsIndex, tr = projectionOf(queue, r).transformsIndex;
  // Equal cameras with different identifiers stay in separate scenes, which pairScenes relies on
  // when it reads one identifier per scene.
  if (viewProjGroup(wp, tp).matrixId != viewProjGroup(wr, tr).matrixId) return false;
  return matrixDifference(matrixAt(wp.drawData.viewTransforms, tp), matrixAt(wr.drawData.viewTransforms, tr)) <=
             kSameCamera &&
         matrixDifference(matrixAt(wp.drawData.projTransforms, tp), matrixAt(wr.drawData.projTransforms, tr)) <=
             kSameCamera;
}

bool GameFrame::isDebuggerCameraEnabled(std::span<Workload> queue) const {
  for (uint32_t w : workloadList) {
    if (w < queue.size() && queue[w].debuggerCamera.enabled) return true;
  }
  return false;
}

void GameFrame::set(std::span<Workload> queue, const uint32_t* list, uint32_t count) {
  // The old maps stop counting as history until match has run again for the new list.
  matched = false;
  perspectiveScenes.clear();
  orthographicScenes.clear();
  workloadList.assign(list, list + count);
  for (uint32_t w : workloadList) {
    if (w >= queue.size()) continue;
    const Workload& workload = queue[w];
    // The vector's size and the count in use can differ, so the smaller one bounds the loop.
    const uint32_t pairs = std::min<uint32_t>(workload.fbPairCount, uint32_t(workload.fbPairs.size()));
    for (uint32_t f = 0; f < pairs; ++f) {
      const FramebufferPair& pair = workload.fbPairs[f];
      const uint32_t projections = std::min<uint32_t>(pair.projectionCount, uint32_t(pair.projections.size()));
      for (uint32_t j = 0; j < projections; ++j) {
        // Stays null for any other projection type, which then joins no scene.
        std::vector<GameScene>* scenes = nullptr;
        if (pair.projections[j].type == Projection::Type::Perspective) scenes = &perspectiveScenes;
        if (pair.projections[j].type == Projection::Type::Orthographic) scenes = &orthographicScenes;
        if (!scenes) continue;
        const GameIndices::Projection p{w, f, j};
        // The first compatible scene wins, in order of creation. Projections with cameras A, B, A
        // give two scenes: the first holds projections 0 and 2, the second holds 1.
        auto it = std::find_if(scenes->begin(), scenes->end(),
                               [&](const GameScene& s) { return isSceneCompatible(queue, s, p); });
        if (it == scenes->end()) {
          scenes->emplace_back();
          it = scenes->end() - 1;
        }
        it->projections.push_back(p);
      }
    }
  }
  scenePreset = PresetScene();
  // Perspective projections each receive the point lights of their own workload; orthographic ones
  // get none here.
  for (const GameScene& scene : perspectiveScenes)
    for (const GameIndices::Projection& p : scene.projections) {
      Workload& w = queue[p.workloadIndex];
      Projection& projection = w.fbPairs[p.fbPairIndex].projections[p.projectionIndex];
      for (const interop::PointLight& light : w.pointLights) projection.addPointLight(light);
    }
  // Clearing first matters: resize alone would keep the old entries, with their mapped flags and
  // previous indices.
  workloadMaps.clear();
  workloadMaps.resize(kQueueMaps);
}

void GameFrame::match(RenderWorker* worker, std::span<Workload> queue, const GameFrame& prevFrame,
                      BufferUploader* uploader, bool& deltasUploaded, bool& tilesModified, bool& lookAtsModified) {
  // Kept between calls to reuse their memory, so each must be cleared before use.
  thread_local std::map<uint32_t, ModifiedBuffers> modifiedBuffers;
  thread_local std::vector<BufferUploader::Upload> uploads;
  tilesModified = false;
  lookAtsModified = false;
  deltasUploaded = false;
  matched = true;
  modifiedBuffers.clear();

  // Workloads pair by their place in the two lists: {2, 3} against {0, 1} links 2 to 0 and 3 to 1.
  // Surplus workloads of the longer list get no partner.
  const size_t positions = std::min(workloadList.size(), prevFrame.workloadList.size());
  for (size_t e = 0; e < positions; ++e) {
    const uint32_t w = workloadList[e], p = prevFrame.workloadList[e];
    if (w >= queue.size() || p >= queue.size() || w >= workloadMaps.size()) continue;
    Workload& workload = queue[w];
    Workload& prevWorkload = queue[p];
    const DrawData& d = workload.drawData;
    const DrawData& pd = prevWorkload.drawData;
    GameFrameMap::WorkloadMap& M = workloadMaps[w];
    M.prevWorkloadIndex = p;
    M.mapped = true;
    // The maps are sized by the new workload's arrays and the used flags below by the previous
    // workload's, so the two kinds take different indices.
    M.viewProjectionMaps.assign(d.viewProjTransforms.size(), {});
    M.transformMaps.assign(d.worldTransforms.size(), {});
    M.tileMaps.assign(d.rdpTiles.size(), {});
    M.lookAtMaps.assign(d.lookAts.size(), {});
    M.prevTransformsUsed.assign(pd.worldTransforms.size(), false);
    M.prevTilesUsed.assign(pd.rdpTiles.size(), false);
    M.prevLookAtsUsed.assign(pd.lookAts.size(), false);

    // The previous workload's maps are rebuilt as well: they depend only on
    // its own draw data, and a previous frame that was never matched itself
    // would otherwise offer no identifiers at all.
    buildTransformIdMap(workload, workload.transformIdMap, workload.transformIds);
    buildTransformIdMap(prevWorkload, prevWorkload.transformIdMap, prevWorkload.transformIds);

    // The previous workload's own maps reach one frame further back. Null when that frame was not
    // matched or had no partner for this workload.
    const GameFrameMap::WorkloadMap* Q = nullptr;
    if (prevFrame.matched && p < prevFrame.workloadMaps.size() && prevFrame.workloadMaps[p].mapped)
      Q = &prevFrame.workloadMaps[p];

    ModifiedBuffers modified;
    auto a = workload.transformIdMap.begin(), b = prevWorkload.transformIdMap.begin();
    // Walks both identifier maps in ascending order, stepping past the smaller key. With {3, 7, 9}
    // against {7, 8, 9}, 3 and 8 are passed over while 7 and 9 are matched.
    while (a != workload.transformIdMap.end() && b != prevWorkload.transformIdMap.end()) {
      if (a->first < b->first) {
        ++a;
      } else if (b->first < a->first) {
        ++b;
      } else {
        matchTransform(workload, prevWorkload, M, Q, a->second, b->second, modified);
        ++a;
        ++b;
      }
    }
    // The test comes before the lookup because operator[] would create an entry, and any entry
    // makes the upload step below run.
    if (modified.positions || modified.texcoords) {
      ModifiedBuffers& m = modifiedBuffers[w];
      m.positions = m.positions || modified.positions;
      m.texcoords = m.texcoords || modified.texcoords;
    }
    for (uint32_t t : workload.transformIds)
      if (t < M.transformMaps.size()) M.transformMaps[t] = GameFrameMap::TransformMap();
  }

  // The two kinds are paired in separate calls, so a perspective scene can never be linked to an
  // orthographic one.
  pairScenes(queue, prevFrame, perspectiveScenes, prevFrame.perspectiveScenes, modifiedBuffers, tilesModified,
             lookAtsModified);
  pairScenes(queue, prevFrame, orthographicScenes, prevFrame.orthographicScenes, modifiedBuffers, tilesModified,
             lookAtsModified);

  // Leaves deltasUploaded false, as no velocities changed.
  if (modifiedBuffers.empty()) return;
  uploads.clear();
  for (const auto& [w, m] : modifiedBuffers) {
    Workload& workload = queue[w];
    // The request holds a raw pointer into the velocities, so they must not be resized before
    // submit. Sizes count 4-byte floats: 300 entries are 1200 bytes.
    if (m.positions)
      uploads.push_back({workload.drawData.velocities.data(), 0, workload.drawData.velocities.size(), 4, 16,
                         {facet::RenderFormat::R32_FLOAT}, &workload.drawBuffers.velocityBuffer});
    if (m.texcoords)
      uploads.push_back({workload.drawData.texcoordVelocities.data(), 0, workload.drawData.texcoordVelocities.size(),
                         4, 16, {facet::RenderFormat::R32_FLOAT}, &workload.drawBuffers.texcoordVelocityBuffer});
  }
  // The uploader may be null; the velocities are then only updated on the CPU.
  if (uploader) uploader->submit(worker, uploads);
  deltasUploaded = true;
}

// Pairs scenes in two passes, explicit identifiers first and automatic ones second. The taken
// flags last through both passes, so each scene is matched at most once.
void GameFrame::pairScenes(std::span<Workload> queue, const GameFrame& prevFrame,
                           const std::vector<GameScene>& newScenes, const std::vector<GameScene>& prevScenes,
                           std::map<uint32_t, ModifiedBuffers>& modifiedBuffers, bool& tilesModified,
                           bool& lookAtsModified) {
  thread_local std::vector<bool> newTaken, prevTaken;
  thread_local std::unordered_map<uint32_t, std::vector<uint32_t>> prevById;
  thread_local std::vector<MatchCandidate> candidates;
  newTaken.assign(newScenes.size(), false);
  prevTaken.assign(prevScenes.size(), false);
  prevById.clear();

  auto takeInScoreOrder = [&]() {
    // The closest cameras pair first. With scores 0-0: 0.1, 1-0: 0.2, 0-1: 0.3 and 1-1: 0.9
    // (new-previous), 0-0 is taken, the next two are skipped because one side is gone, and 1-1 is
    // taken last. The stable sort settles equal scores by the lower new index, then the lower
    // previous one.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const MatchCandidate& x, const MatchCandidate& y) { return x.score < y.score; });
    for (const MatchCandidate& c : candidates) {
      if (newTaken[c.newIndex] || prevTaken[c.prevIndex]) continue;
      matchScene(queue, prevFrame, newScenes[c.newIndex], prevScenes[c.prevIndex], modifiedBuffers, tilesModified,
                 lookAtsModified);
      newTaken[c.newIndex] = true;
      prevTaken[c.prevIndex] = true;
    }
  };

  for (uint32_t s = 0; s < prevScenes.size(); ++s) {
    const uint32_t id = sceneIdentifier(queue, prevScenes[s]);
    // Several scenes can carry one identifier, for example with different cameras, so a list is
    // kept and the score decides among them.
    if (isExplicitTransformId(id)) prevById[id].push_back(s);
  }
  candidates.clear();
  for (uint32_t n = 0; n < newScenes.size(); ++n) {
    const uint32_t id = sceneIdentifier(queue, newScenes[n]);
    if (!isExplicitTransformId(id)) continue;
    auto it = prevById.find(id);
    if (it == prevById.end()) continue;
    for (uint32_t s : it->second)
      candidates.push_back({n, s, cameraDifference(queue, newScenes[n], prevScenes[s])});
  }
  takeInScoreOrder();

  candidates.clear();
  for (uint32_t n = 0; n < newScenes.size(); ++n) {
    // Both sides must be automatic. A scene with any other identifier that found no partner above
    // stays unpaired rather than borrow an unrelated camera.
    if (newTaken[n] || sceneIdentifier(queue, newScenes[n]) != kTransformIdAutomatic) continue;
    for (uint32_t s = 0; s < prevScenes.size(); ++s) {
      if (prevTaken[s] || sceneIdentifier(queue, prevScenes[s]) != kTransformIdAutomatic) continue;
      candidates.push_back({n, s, cameraDifference(queue, newScenes[n], prevScenes[s])});
    }
  }
  takeInScoreOrder();
}

}  // namespace Tessel
