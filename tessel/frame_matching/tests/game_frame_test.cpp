// Game frames matched against the frame before: transforms by identifier and
// through their draws, scenes by camera, tiles, look-ats and vertex deltas.
#include <gtest/gtest.h>

#include "support/frame_fixture.h"

using namespace Tessel;
using namespace Tessel::test;

namespace {

using Type = Projection::Type;

// One camera that never interpolates, so that only identifiers match.
uint32_t plainCamera(WorkloadBuilder& b) {
  GroupSpec none;
  none.id = kTransformIdNone;
  return b.projection(Type::Perspective, b.camera(float4x4::identity(), perspective(), b.group(none)));
}

// Two transforms share identifier 7, so the identifier alone can't tell them apart and their order
// has to: first with first, second with second. Both frames add their transforms in the same
// order, which is why an index taken from one frame also fits the other in the checks.
TEST(GameFrame, TransformsWithExplicitIdentifiersPairInOrder) {
  TwoFrames f;
  uint32_t first7 = 0, second7 = 0, zero = 0, lonely = 0;
  f.run([&](WorkloadBuilder& b, bool next) {
    GroupSpec seven, none, other;
    seven.id = 7, seven.callMatching = 0;
    none.id = kTransformIdNone;
    // The identifier changes from 5 to 9, so this transform has no partner although it stays at x
    // = 30.
    other.id = next ? 9 : 5, other.callMatching = 0;
    plainCamera(b);
    const float dx = next ? 1.0f : 0.0f;
    first7 = b.world(translation(0 + dx, 0, 0), b.group(seven));
    second7 = b.world(translation(10 + dx, 0, 0), b.group(seven));
    // This one doesn't move at all, which shows that an equal position is no substitute for an
    // identifier.
    zero = b.world(translation(20, 0, 0), b.group(none));
    lonely = b.world(translation(30, 0, 0), b.group(other));
  });
  auto& maps = f.map().transformMaps;
  ASSERT_TRUE(f.map().mapped);
  EXPECT_TRUE(maps[first7].matched);
  EXPECT_EQ(maps[first7].prevIndex, first7);
  EXPECT_TRUE(maps[second7].matched);
  EXPECT_EQ(maps[second7].prevIndex, second7);
  EXPECT_FALSE(maps[zero].matched);
  EXPECT_FALSE(maps[lonely].matched);
  // prevTransformsUsed is indexed by the previous frame's transforms, unlike transformMaps. The
  // equal build order makes the same variables usable here.
  EXPECT_TRUE(f.map().prevTransformsUsed[first7]);
  EXPECT_FALSE(f.map().prevTransformsUsed[lonely]);
  // The rigid body saw the move of 1 along x.
  EXPECT_TRUE(maps[first7].rigidBody.interpolateLinear);
  // The builder adds no draws in this test, and no vertex or texcoord deltas are expected.
  EXPECT_FALSE(f.deltasUploaded);
}

// Pairing here has to come from the draws and their distance, since list order would give the
// wrong answer: the draw near x = 0 comes first in the previous frame and second in the new one.
TEST(GameFrame, AutomaticTransformsPairWithTheClosestDrawAndNeverMirrored) {
  TwoFrames f;
  uint32_t near = 0, far = 0, mirrored = 0;
  f.run([&](WorkloadBuilder& b, bool next) {
    GroupSpec camera, automatic;
    camera.id = kTransformIdAutomatic;
    const uint32_t p = b.projection(Type::Perspective, b.camera(float4x4::identity(), perspective(), b.group(camera)));
    const uint32_t g = b.group(automatic);
    // The new frame lists the two same-looking draws the other way round.
    const float step = next ? 1.0f : 0.0f;
    uint32_t a, c;
    if (next) {
      c = b.world(translation(100 + step, 0, -50), g);
      a = b.world(translation(0 + step, 0, -50), g);
    } else {
      a = b.world(translation(0, 0, -50), g);
      c = b.world(translation(100, 0, -50), g);
    }
    b.draw(p, uint16_t(a), uint16_t(a));
    b.draw(p, uint16_t(c), uint16_t(c));
    float4x4 m = translation(50, 0, -50);
    // Flipping one axis turns the determinant from 1 to -1. The translation stays at 50 in both
    // frames, so distance can't be what keeps this pair apart.
    if (next) m[0][0] = -1.0f;  // mirrored in the new frame
    mirrored = b.world(m, g);
    b.draw(p, uint16_t(mirrored), uint16_t(mirrored), 0x22);
    // Keeps the new frame's indices. c was added first there, so far is 1 and near is 2, the
    // reverse of the previous indices expected below.
    if (next) near = a, far = c;
  });
  auto& maps = f.map().transformMaps;
  // Previous indices: a = 1, c = 2.
  EXPECT_TRUE(maps[near].matched);
  EXPECT_EQ(maps[near].prevIndex, 1u);
  EXPECT_TRUE(maps[far].matched);
  EXPECT_EQ(maps[far].prevIndex, 2u);
  EXPECT_FALSE(maps[mirrored].matched);
  EXPECT_TRUE(f.map().viewProjectionMaps[1].matched);
}

// Calls buildCallHashMap directly, without matching any frames. The first argument, 0 or 1, is the
// position that must come back out of the packed values.
TEST(GameFrame, DrawHashesCoverStateAndTransformIdentifiersInOrder) {
  std::array<Workload, 4> queue;
  WorkloadBuilder b(queue[0]);
  GroupSpec three, five;
  three.id = 3, five.id = 5;
  const uint32_t g3 = b.group(three), g5 = b.group(five);
  const uint32_t first = b.projection(Type::Perspective, b.camera(float4x4::identity(), perspective(), 0));
  const uint32_t second = b.projection(Type::Perspective, b.camera(translation(1, 0, 0), perspective(), 0));
  const uint32_t a = b.world(float4x4::identity(), g3), c = b.world(float4x4::identity(), g5);
  const uint32_t d = b.world(float4x4::identity(), g5), e = b.world(float4x4::identity(), g3);
  b.draw(first, uint16_t(a), uint16_t(c));   // identifiers 3, 5
  b.draw(first, uint16_t(d), uint16_t(e));   // 5, 3
  b.draw(second, uint16_t(a), uint16_t(c));  // 3, 5 under another camera
  std::multimap<uint64_t, GameCallMap> calls;
  const FramebufferPair& pair = queue[0].fbPairs[0];
  GameFrame::buildCallHashMap(0, queue[0], pair.projections[first], calls);
  GameFrame::buildCallHashMap(1, queue[0], pair.projections[second], calls);
  ASSERT_EQ(calls.size(), 3u);
  std::map<uint64_t, std::vector<GameCallMap>> byKey;
  for (const auto& [key, value] : calls) byKey[key].push_back(value);
  // The two draws with identifiers 3, 5 share a key although their cameras differ, while 5, 3 gets
  // a key of its own because order counts.
  ASSERT_EQ(byKey.size(), 2u);
  for (const auto& [key, values] : byKey) {
    // Skips the key held by a single draw and leaves the shared one. A multimap keeps equal keys
    // in insertion order, so values[0] comes from the first buildCallHashMap call and values[1]
    // from the second.
    if (values.size() != 2) continue;
    // Position and index are packed with the explicit-call-matching bit.
    EXPECT_EQ(values[0] & 0x3FFFFFFF, 0u);
    // The mask keeps the low 30 bits, where the position is stored; the flag tested next is the
    // bit just above them.
    EXPECT_EQ(values[1] & 0x3FFFFFFF, 1u);
    EXPECT_NE(values[0] & (1ull << 30), 0u);
  }
}

TEST(GameFrame, EqualScoresGoToTheFirstPair) {
  TwoFrames f;
  uint32_t moved = 0;
  f.run([&](WorkloadBuilder& b, bool next) {
    const uint32_t p = b.projection(Type::Perspective, b.camera(float4x4::identity(), perspective(), b.group({})));
    const uint32_t g = b.group({});
    // Two identical previous draws; the new one lies as close to both.
    for (int i = 0; i < (next ? 1 : 2); ++i) {
      const uint32_t t = b.world(translation(0, 0, -5), g);
      b.draw(p, uint16_t(t), uint16_t(t));
      // Overwritten on each pass. The new frame is built last, so its index is the one that
      // remains.
      moved = t;
    }
  });
  ASSERT_TRUE(f.map().transformMaps[moved].matched);
  // Previous transforms 1 and 2 lie at the same place, so their scores tie and the earlier one
  // must win.
  EXPECT_EQ(f.map().transformMaps[moved].prevIndex, 1u);
}

TEST(GameFrame, ScenesPairByCameraIdentifierAndDistance) {
  struct Case {
    const char* name;
    uint32_t id;
    std::vector<float> previousCameras;  // x of each previous scene's view
    float newCamera;
    int expectedScene;                   // -1: not matched
  };
  // Distances along x decide: 4.5 lies 4.5 from camera 0 and 0.5 from camera 5, so scene 1 wins; 1
  // lies 1 from both 0 and 2, so scene 0 does; 8 lies 8 from 0 and 1 from 9. The first case has
  // distance 0 and still must not match.
  const Case cases[] = {
      {"identifier 0 never matches", kTransformIdNone, {0.0f}, 0.0f, -1},
      {"the closer of two", 3, {0.0f, 5.0f}, 4.5f, 1},
      {"a tie goes to the first", 3, {0.0f, 2.0f}, 1.0f, 0},
      {"automatic cameras", kTransformIdAutomatic, {0.0f, 9.0f}, 8.0f, 1},
  };
  for (const Case& c : cases) {
    TwoFrames f;
    std::vector<uint32_t> prevIndices;
    uint32_t newIndex = 0;
    f.run([&](WorkloadBuilder& b, bool next) {
      GroupSpec g;
      g.id = c.id;
      const uint32_t group = b.group(g);
      // Each x makes a camera and a scene of its own. The conditional yields a temporary vector,
      // which the range loop keeps alive to its end.
      for (float x : next ? std::vector<float>{c.newCamera} : c.previousCameras) {
        const uint32_t t = b.camera(translation(x, 0, 0), perspective(), group);
        b.projection(Type::Perspective, t);
        (next ? newIndex : prevIndices.emplace_back()) = t;
      }
    });
    // expectedScene is a position in this list, so each previous camera must have made its own
    // scene before the pairing can be checked.
    ASSERT_EQ(f.previous.perspectiveScenes.size(), c.previousCameras.size()) << c.name;
    const auto& v = f.map().viewProjectionMaps[newIndex];
    EXPECT_EQ(v.matched, c.expectedScene >= 0) << c.name;
    if (c.expectedScene >= 0) {
      // prevIndex names a view-projection transform, not a scene, hence the lookup through
      // prevIndices.
      EXPECT_EQ(v.prevIndex, prevIndices[size_t(c.expectedScene)]) << c.name;
    }
  }
}

TEST(GameFrame, ProjectionsWithTheSameCameraShareOneScene) {
  TwoFrames f;
  f.run([&](WorkloadBuilder& b, bool) {
    GroupSpec g;
    const uint32_t group = b.group(g);
    const uint32_t t = b.camera(translation(1, 2, 3), perspective(), group);
    b.projection(Type::Perspective, t);
    b.projection(Type::Orthographic, b.camera(float4x4::identity(), float4x4::identity(), group));
    b.projection(Type::Perspective, t);
    b.projection(Type::Perspective, b.camera(translation(1, 2, 4), perspective(), group));
    b.projection(Type::Rectangle, 0);
  });
  // The camera t serves two perspective projections with an orthographic one in between, and they
  // still join in one scene. The camera at z = 4 makes the second. The rectangle projection adds
  // to neither of the lists counted here.
  ASSERT_EQ(f.current.perspectiveScenes.size(), 2u);
  EXPECT_EQ(f.current.perspectiveScenes[0].projections.size(), 2u);
  EXPECT_EQ(f.current.orthographicScenes.size(), 1u);
}

// Three game frames through queue slots 0, 1, 2, so that the last match
// carries the tile motion of the one before.
struct ThreeFrames {
  std::array<Workload, 4> queue;
  GameFrame frames[3];
  bool uploaded = false, tiles = false, lookAts = false;
  template <typename Build>
  void run(Build build) {
    for (uint32_t i = 0; i < 3; ++i) {
      WorkloadBuilder b(queue[i]);
      build(b, i);
      // Each frame holds the single workload i, so its map is later found under workloadMaps[i].
      frames[i].set(queue, &i, 1);
      // Frames are matched in ascending order because frame 2 needs the motion that the match of
      // frame 1 against frame 0 has stored. Frame 0 has nothing before it.
      if (i > 0) frames[i].match(nullptr, queue, frames[i - 1], nullptr, uploaded, tiles, lookAts);
    }
  }
};

TEST(GameFrame, TileDeltasFollowWrapsAndClamps) {
  struct Case {
    const char* name;
    uint32_t mask, clamp;
    float uls[3];
    float delta, start;
  };
  // Coordinates are in quarter texels, so a 32-texel wrap spans 128. 112 + 16 reaches 128, which
  // is 0 again, so the jump of -112 keeps the earlier delta of 16. Small moves count directly: 120
  // - 112 = 8 and 100 - 112 = -12. The starts are the new uls less the 16 of the step before: -16,
  // 104 and 84.
  const Case cases[] = {
      // Scrolling 4 texels a frame through a 32-texel wrap: 96, 112, then 0.
      {"wrap continues the scroll", 32, 0, {96, 112, 0}, 16, -16},
      {"a small move is taken as it is", 32, 0, {96, 112, 120}, 8, 104},
      {"a clamped axis keeps its delta on a jump", 32, 2, {96, 112, 0}, 16, -16},
      {"a clamped axis takes a small move", 32, 2, {96, 112, 100}, -12, 84},
  };
  for (const Case& c : cases) {
    ThreeFrames f;
    f.run([&](WorkloadBuilder& b, uint32_t i) {
      GroupSpec camera, drawn;
      drawn.tile = 1;
      const uint32_t p = b.projection(Type::Perspective, b.camera(float4x4::identity(), perspective(), b.group(camera)));
      const uint32_t t = b.world(translation(0, 0, -5), b.group(drawn));
      b.draw(p, uint16_t(t), uint16_t(t));
      interop::RDPTile tile = wrappingTile(c.mask, c.uls[i]);
      tile.cms = c.clamp;
      b.tile(p, tile);
    });
    // The third frame sits in queue slot 2. Element 0 of delta and start belongs to uls, in the
    // order uls, ult, lrs, lrt that TileProcessor uses.
    const auto& T = f.frames[2].workloadMaps[2].tileMaps[0];
    ASSERT_TRUE(T.matched) << c.name;
    EXPECT_EQ(T.delta[0], c.delta) << c.name;
    EXPECT_EQ(T.start[0], c.start) << c.name;
    EXPECT_TRUE(f.tiles) << c.name;
  }
}

TEST(GameFrame, TilesOfOtherTexturesStayApartInSameTextureMode) {
  // Both passes scroll the tile from 0 to 8 and differ in the texture hash alone: 1 equals the
  // previous frame's and matches, 2 doesn't.
  for (uint64_t newHash : {uint64_t(1), uint64_t(2)}) {
    TwoFrames f;
    f.run([&](WorkloadBuilder& b, bool next) {
      GroupSpec camera, drawn;
      drawn.tile = 2;
      const uint32_t p = b.projection(Type::Perspective, b.camera(float4x4::identity(), perspective(), b.group(camera)));
      const uint32_t t = b.world(translation(0, 0, -5), b.group(drawn));
      b.draw(p, uint16_t(t), uint16_t(t));
      b.tile(p, wrappingTile(32, next ? 8.0f : 0.0f), next ? newHash : 1);
    });
    EXPECT_EQ(f.map().tileMaps[0].matched, newHash == 1);
  }
}

TEST(GameFrame, VertexAndTexcoordDeltas) {
  struct Case {
    const char* name;
    uint8_t vertexMode, texcoordMode;
    bool extraVertex;  // the new frame draws one vertex more
    float newU;
    bool positions, texcoords;
    float du;
  };
  // The transform moves its vertices from y = 0 to 1 in each case, so the modes and the vertex
  // count decide whether that gives a velocity. U runs from 31 to 1 across a wrap at 32: 1 - 31 =
  // -30, and adding 32 gives the short way, 2.
  const Case cases[] = {
      {"moved vertices", 1, 0, false, 0.0f, true, false, 0.0f},
      {"vertex count changed", 1, 1, true, 0.0f, false, false, 0.0f},
      {"texcoords across the wrap", 0, 1, false, 1.0f, false, true, 2.0f},
      {"deltas off", 0, 0, false, 1.0f, false, false, 0.0f},
  };
  for (const Case& c : cases) {
    TwoFrames f;
    uint32_t t = 0;
    f.run([&](WorkloadBuilder& b, bool next) {
      b.workload().texcoordWrapPoint = {32.0f, 32.0f};
      GroupSpec camera, drawn;
      drawn.vertex = c.vertexMode;
      drawn.texcoord = c.texcoordMode;
      const uint32_t p = b.projection(Type::Perspective, b.camera(float4x4::identity(), perspective(), b.group(camera)));
      const float y = next ? 1.0f : 0.0f;
      // Three vertices against two leave no one-to-one pairing, so both kinds of delta must stay
      // zero even though both modes are on.
      if (next && c.extraVertex)
        t = b.world(translation(0, 0, -5), b.group(drawn), {{0, y, 0}, {1, y, 0}, {2, y, 0}});
      else
        t = b.world(translation(0, 0, -5), b.group(drawn), {{0, y, 0}, {1, y, 0}});
      b.workload().drawData.texcoords[0] = next ? c.newU : 31.0f;
      b.draw(p, uint16_t(t), uint16_t(t));
    });
    const DrawData& d = f.queue[1].drawData;
    // The transform matches in every case, so a missing delta comes from the vertices or the modes
    // and not from a failed match.
    EXPECT_TRUE(f.map().transformMaps[t].matched) << c.name;
    // Velocities are stored as flat floats; element 1 is the y of the first vertex.
    EXPECT_EQ(d.velocities[1], c.positions ? 1.0f : 0.0f) << c.name;
    EXPECT_EQ(d.texcoordVelocities[0], c.du) << c.name;
    // One kind of delta is enough to ask for the upload.
    EXPECT_EQ(f.deltasUploaded, c.positions || c.texcoords) << c.name;
  }
}

TEST(GameFrame, LookAtsOfLitTexgenDrawsMatch) {
  TwoFrames f;
  f.run([&](WorkloadBuilder& b, bool next) {
    GroupSpec camera, drawn;
    const uint32_t p = b.projection(Type::Perspective, b.camera(float4x4::identity(), perspective(), b.group(camera)));
    const uint32_t t = b.world(translation(0, 0, -5), b.group(drawn), {{0, 0, 0}});
    DrawData& d = b.workload().drawData;
    d.lookAts.push_back({float3(1, 0, 0), float3(0, 1, 0)});
    // Entry 1 turns its first axis from x to y between the frames, while entry 0 stays the same
    // and isn't used by the draw.
    d.lookAts.push_back({float3(next ? 0.0f : 1.0f, next ? 1.0f : 0.0f, 0), float3(0, 0, 1)});
    // Shift binds tighter than or, so this is 5: look-at index 1 above the two low bits, with bit
    // 0 set.
    d.lookAtIndices[0] = 1 << 2 | 1;
    // One triangle with vertex 0 at all three corners leads the draw to the lookAtIndices entry
    // set above.
    d.faceIndices = {0, 0, 0};
    // draw returns a reference to the stored call, so the fields set below reach the matching,
    // which runs after the build.
    GameCall& call = b.draw(p, uint16_t(t), uint16_t(t));
    call.callDesc.geometryMode = 0x60000;
    call.rspFaceStart = 0;
  });
  EXPECT_TRUE(f.lookAtsModified);
  const auto& L = f.map().lookAtMaps[1];
  ASSERT_TRUE(L.matched);
  // New axis less old: (0, 1, 0) - (1, 0, 0) = (-1, 1, 0), padded with 0 in w.
  EXPECT_EQ(L.deltaX, float4(-1, 1, 0, 0));
  EXPECT_FALSE(f.map().lookAtMaps[0].matched);
}

// Workloads pair by their position in the frame's list, not by queue slot: slot 1 is first in the
// new list and meets slot 0, while slot 2 is second and has no partner.
TEST(GameFrame, OnlyPositionsPresentInBothFramesAreMapped) {
  std::array<Workload, 4> queue;
  for (uint32_t i = 0; i < 3; ++i) {
    WorkloadBuilder b(queue[i]);
    plainCamera(b);
  }
  GameFrame previous, current;
  const uint32_t prevList[] = {0}, newList[] = {1, 2};
  previous.set(queue, prevList, 1);
  current.set(queue, newList, 2);
  // The flags start as true so that the last check proves match cleared them.
  bool uploaded = true, tiles = true, lookAts = true;
  current.match(nullptr, queue, previous, nullptr, uploaded, tiles, lookAts);
  // One mapped workload is enough for the frame to count as matched.
  EXPECT_TRUE(current.matched);
  // workloadMaps is indexed by queue slot, so 1 and 2 here are the entries of newList and not
  // positions in it.
  EXPECT_TRUE(current.workloadMaps[1].mapped);
  EXPECT_EQ(current.workloadMaps[1].prevWorkloadIndex, 0u);
  EXPECT_FALSE(current.workloadMaps[2].mapped);
  EXPECT_FALSE(uploaded || tiles || lookAts);
}

}  // namespace

// The camera state is read from the queue passed to each call, so the frame is set once and then
// asked again after every change.
TEST(GameFrame, TheDebuggerCameraIsOnWhenAWorkloadOfTheFrameHasIt) {
  std::vector<Workload> queue(4);
  for (Workload& w : queue) w.reset();
  const uint32_t list[] = {1, 2};
  GameFrame frame;
  frame.set(queue, list, 2);
  const struct {
    int enabledIn;  // -1: none
    bool on;
  } cases[] = {{-1, false}, {1, true}, {2, true}, {3, false}};
  // The frame lists slots 1 and 2. A camera switched on in slot 3 must not count, because that
  // workload belongs to the queue but not to the frame.
  for (const auto& c : cases) {
    // Writes every slot, which also clears the camera of the case before; -1 equals no index and
    // turns all of them off.
    for (uint32_t i = 0; i < queue.size(); i++) queue[i].debuggerCamera.enabled = int(i) == c.enabledIn;
    EXPECT_EQ(frame.isDebuggerCameraEnabled(queue), c.on) << "camera on in workload " << c.enabledIn;
  }
}
