// One game frame as the interpolation sees it: the workloads it consists of,
// its projections grouped into scenes that share a camera and, once matched
// against the previous game frame, per-workload maps that say what every
// world transform, camera, tile and look-at of the new frame continues from
// the previous one and how it moved. Frames live as long as the workload
// queue and are rebuilt in place: every array keeps its storage.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "tessel_buffer_uploader.h"
#include "tessel_preset_scene.h"
#include "tessel_rigid_body.h"
#include "tessel_workload.h"

namespace Tessel {

// The settings of a transform group, by position in its settings array.
enum class GroupSetting : uint32_t {
  Position = 0, Rotation, Scale, Skew, Perspective, Vertex, Texcoord, Tile, LookAt,
  // 1: an explicitly identified transform is matched through its draws.
  CallMatching,
  // Of a camera's group: 0 automatic, 1 never, 2 always.
  Aspect,
  Edit,
};

inline uint8_t groupSetting(const TransformGroup& g, GroupSetting s) { return g.settings[uint32_t(s)]; }

// Transform identifiers with a meaning of their own.
constexpr uint32_t kTransformIdNone = 0;           // never interpolated
constexpr uint32_t kTransformIdAutomatic = 0xFFFFFFFF;  // matched by the draws it belongs to
inline bool isExplicitTransformId(uint32_t id) { return id != kTransformIdNone && id != kTransformIdAutomatic; }

namespace GameIndices {
struct Projection {
  uint32_t workloadIndex = 0, fbPairIndex = 0, projectionIndex = 0;
};
struct FramebufferPair {
  uint32_t workloadIndex = 0, fbPairIndex = 0;
};
}  // namespace GameIndices

// Projections that share a compatible framebuffer pair, camera group and
// camera; the first is the scene's representative.
struct GameScene {
  std::vector<GameIndices::Projection> projections;
};

namespace GameFrameMap {

// Shared by world transforms and cameras.
struct TransformMap {
  RigidBody rigidBody;
  uint32_t prevIndex = 0;  // the continued entry of the previous workload
  bool matched = false;
};
using ViewProjectionMap = TransformMap;

struct TileMap {
  float delta[4] = {};  // per-frame change of uls, ult, lrs, lrt
  float start[4] = {};  // the coordinates at weight 0
  bool matched = false;
};

struct LookAtMap {
  float4 deltaX, deltaY;
  bool matched = false;
};

struct WorkloadMap {
  std::vector<ViewProjectionMap> viewProjectionMaps;
  std::vector<TransformMap> transformMaps;
  std::vector<TileMap> tileMaps;
  std::vector<LookAtMap> lookAtMaps;
  // One bit per entry of the previous workload already continued.
  std::vector<bool> prevTransformsUsed, prevTilesUsed, prevLookAtsUsed;
  uint32_t prevWorkloadIndex = 0;
  bool mapped = false;
};

}  // namespace GameFrameMap

// Which delta arrays of a workload were written and must be uploaded.
struct ModifiedBuffers {
  bool positions = false;
  bool texcoords = false;
};

// A proposed pairing of a new and a previous entry, ranked by score.
struct MatchCandidate {
  uint32_t newIndex = 0, prevIndex = 0;
  float score = 0.0f;
};

// The value stored per draw in a call-hash map: bits 0-9 the projection's
// position in its scene, 10-29 the draw's index among the projection's game
// calls, 30 a transform of the draw is matched through its draws, 31 a
// transform asks for tile interpolation, 32 only with the same texture.
using GameCallMap = uint64_t;

struct TransformMatchResult {
  float worldDistance, rotationDifference, projectedDistance;
  bool valid = false;
};

// How far a transform of the new frame lies from one of the previous frame:
// world and screen distance and rotation difference. Mirrored pairs are
// never valid.
TransformMatchResult computeTransformMatch(const float4x4& newWorld, const float4x4& newViewProj,
                                           const float4x4& prevWorld, const float4x4& prevViewProj,
                                           const RigidBody* prevRigidBody);

class GameFrame {
 public:
  PresetScene scenePreset;
  std::vector<GameFrameMap::WorkloadMap> workloadMaps;
  std::vector<GameScene> perspectiveScenes;
  std::vector<GameScene> orthographicScenes;
  std::vector<uint32_t> workloadList;
  bool matched = false;

  // Builds the frame from the listed workloads of the queue.
  void set(std::span<Workload> queue, const uint32_t* workloadList, uint32_t count);
  // Matches this frame against prevFrame: fills the maps, writes the vertex
  // delta arrays of the workloads and hands them to the uploader. Reports
  // whether deltas were uploaded and whether tiles or look-ats moved.
  void match(RenderWorker* worker, std::span<Workload> queue, const GameFrame& prevFrame, BufferUploader* uploader,
             bool& deltasUploaded, bool& tilesModified, bool& lookAtsModified);
  // True when a workload of the frame has the debugger's free camera on.
  bool isDebuggerCameraEnabled(std::span<Workload> queue) const;
  bool areFramebufferPairsCompatible(std::span<Workload> queue, const GameIndices::FramebufferPair& a,
                                     const GameIndices::FramebufferPair& b) const;
  bool isSceneCompatible(std::span<Workload> queue, const GameScene& scene,
                         const GameIndices::Projection& projection) const;

  // Matching inside one pair of scenes.
  void matchScene(std::span<Workload> queue, const GameFrame& prevFrame, const GameScene& newScene,
                  const GameScene& prevScene, std::map<uint32_t, ModifiedBuffers>& modifiedBuffers,
                  bool& tilesModified, bool& lookAtsModified);
  // Continues previous transform prevIndex with new transform newIndex:
  // updates its rigid body and writes the vertex deltas of its range.
  static void matchTransform(Workload& newWorkload, const Workload& prevWorkload, GameFrameMap::WorkloadMap& M,
                             const GameFrameMap::WorkloadMap* Q, uint32_t newIndex, uint32_t prevIndex,
                             ModifiedBuffers& modified);
  // Adds one entry per live game call of the projection to the multimap.
  static void buildCallHashMap(uint32_t position, const Workload& workload, const Projection& projection,
                               std::multimap<uint64_t, GameCallMap>& map);
  // The hash of a draw's render state with `extra` standing for the hash of
  // its transform identifiers.
  static uint64_t hashFromCall(const GameCall& call, uint32_t extra);
  // Rebuilds the workload's map from explicit identifier to world transform
  // and its list of never-interpolated transforms.
  static void buildTransformIdMap(Workload& workload, std::multimap<uint32_t, uint32_t>& idMap,
                                  std::vector<uint32_t>& zeroList);

 private:
  void pairScenes(std::span<Workload> queue, const GameFrame& prevFrame, const std::vector<GameScene>& newScenes,
                  const std::vector<GameScene>& prevScenes, std::map<uint32_t, ModifiedBuffers>& modifiedBuffers,
                  bool& tilesModified, bool& lookAtsModified);
};

// Bounded views of a workload's draw data, so that indices written by the
// state never reach past an array: a missing group is the default group, a
// missing matrix the identity.
const TransformGroup& worldGroup(const Workload& w, uint32_t worldIndex);
const TransformGroup& viewProjGroup(const Workload& w, uint32_t transformsIndex);
const float4x4& matrixAt(const std::vector<float4x4>& matrices, uint32_t index);

}  // namespace Tessel
