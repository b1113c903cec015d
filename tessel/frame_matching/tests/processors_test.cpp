// The processors of a presented frame: world transforms, cameras, tiles and
// look-ats at a weight between two matched game frames.
#include <gtest/gtest.h>

#include "support/frame_fixture.h"
#include "tessel_frame_processor.h"

using namespace Tessel;
using namespace Tessel::test;

namespace {

using Type = Projection::Type;

FrameProcessParams paramsFor(TwoFrames& f, float weight, float previousWeight, bool withPrevious = true) {
  FrameProcessParams p;
  p.workloads = f.queue;
  p.currentFrame = &f.current;
  p.previousFrame = withPrevious ? &f.previous : nullptr;
  p.weight = weight;
  p.previousWeight = previousWeight;
  return p;
}

// An object drawn with one automatic transform that moves along x, under a
// camera in the given group.
void movingObject(WorkloadBuilder& b, bool next, const GroupSpec& object, float from, float to,
                  const GroupSpec& camera = {}) {
  const uint32_t p = b.projection(Type::Perspective, b.camera(float4x4::identity(), perspective(), b.group(camera)));
  const uint32_t t = b.world(translation(next ? to : from, 0, -5), b.group(object));
  b.draw(p, uint16_t(t), uint16_t(t));
}

TEST(TransformProcessor, InterpolationModesDecideWhatMoves) {
  struct Case {
    const char* name;
    uint8_t position;
    float to;        // the object moves from x = 0 to x = to
    float expected;  // x at weight 0.5
  };
  const Case cases[] = {
      {"off", 0, 10.0f, 10.0f},
      {"on", 1, 10.0f, 5.0f},
      // Automatic on a body at rest: a jump is not interpolated, a tiny
      // move is.
      {"automatic jump", 2, 10.0f, 10.0f},
      {"automatic creep", 2, 0.000004f, 0.000002f},
  };
  for (const Case& c : cases) {
    TwoFrames f;
    GroupSpec object;
    object.position = c.position;
    f.run([&](WorkloadBuilder& b, bool next) { movingObject(b, next, object, 0.0f, c.to); });
    TransformProcessor processor;
    processor.process(paramsFor(f, 0.5f, 0.0f));
    const DrawData& d = f.queue[1].drawData;
    ASSERT_EQ(d.drawnWorldTransforms.size(), d.worldTransforms.size()) << c.name;
    EXPECT_NEAR(d.drawnWorldTransforms[1][3][0], c.expected, 1e-6f) << c.name;
    // The previous presented frame sits at the previous weight.
    EXPECT_NEAR(d.prevWorldTransforms[1][3][0], c.position == 0 ? c.to : (c.expected == c.to ? c.to : 0.0f), 1e-6f)
        << c.name;
  }
}

TEST(TransformProcessor, DecompositionKeepsARotationRigid) {
  for (bool decompose : {true, false}) {
    // Two still frames give the body its first decomposition; the third
    // turns a quarter turn about z.
    FrameSequence s;
    for (int i = 0; i < 3; ++i)
      s.add([&](WorkloadBuilder& b, uint32_t n) {
        GroupSpec object;
        object.decompose = decompose;
        const uint32_t p = b.projection(Type::Perspective, b.camera(float4x4::identity(), perspective(), b.group({})));
        float4x4 m = translation(0, 0, -5);
        if (n == 2) {
          m[0] = float4(0, 1, 0, 0);
          m[1] = float4(-1, 0, 0, 0);
        }
        const uint32_t t = b.world(m, b.group(object));
        b.draw(p, uint16_t(t), uint16_t(t));
      });
    TransformProcessor processor;
    FrameProcessParams params;
    params.workloads = s.queue;
    params.currentFrame = &s.last();
    params.previousFrame = &s.beforeLast();
    params.weight = 0.5f;
    params.previousWeight = 0.0f;
    processor.process(params);
    const float4x4& mid = s.lastWorkload().drawData.drawnWorldTransforms[1];
    // Through the decomposition the halfway matrix is still a rotation;
    // blending components shrinks it to a determinant of one half.
    EXPECT_NEAR(determinant(extract3x3(mid)), decompose ? 1.0f : 0.5f, 1e-4f) << decompose;
    EXPECT_NEAR(mid[3][2], -5.0f, 1e-5f);
  }
}

TEST(TransformProcessor, UnmappedWorkloadsKeepTheirOwnTransforms) {
  TwoFrames f;
  GroupSpec object;
  f.run([&](WorkloadBuilder& b, bool next) { movingObject(b, next, object, 0.0f, 10.0f); });
  TransformProcessor processor;
  processor.process(paramsFor(f, 0.5f, 0.0f, false));
  const DrawData& d = f.queue[1].drawData;
  EXPECT_EQ(d.drawnWorldTransforms[1], d.worldTransforms[1]);
  EXPECT_EQ(d.prevWorldTransforms[1], d.worldTransforms[1]);
  const float4x4 product = mul(d.drawnWorldTransforms[1], d.invTWorldTransforms[1]);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(product[r][c], r == c ? 1.0f : 0.0f, 1e-5f);
}

TEST(ProjectionProcessor, CameraInterpolationAndAspectCorrection) {
  struct Case {
    const char* name;
    uint8_t aspect;
    bool nullScissor;
    float viewportScale;   // of the 160 half-width: 0.5 covers the middle only
    float expectedX;       // view translation at weight 0.5
    float expectedScale;   // projection [0][0] over the game's
  };
  const Case cases[] = {
      {"automatic, full-width viewport", 0, false, 1.0f, 2.0f, 0.75f},
      {"automatic, narrow viewport", 0, false, 0.5f, 2.0f, 1.0f},
      {"never", 1, false, 1.0f, 2.0f, 1.0f},
      {"always", 2, false, 1.0f, 2.0f, 0.75f},
      {"always, narrow viewport", 2, false, 0.5f, 2.0f, 0.75f},
      {"no scissor keeps the game's camera", 2, true, 1.0f, 4.0f, 1.0f},
  };
  for (const Case& c : cases) {
    TwoFrames f;
    f.run([&](WorkloadBuilder& b, bool next) {
      GroupSpec camera;
      camera.aspect = c.aspect;
      const uint32_t p =
          b.projection(Type::Perspective, b.camera(translation(next ? 4.0f : 0.0f, 0, 0), perspective(), b.group(camera)));
      b.workload().drawData.viewports.back().scale.x *= c.viewportScale;
      if (!c.nullScissor) b.draw(p, 0, 0);
    });
    ProjectionProcessor processor;
    FrameProcessParams params = paramsFor(f, 0.5f, 0.0f);
    params.aspectScale = 4.0f / 3.0f;
    processor.process(params);
    const DrawData& d = f.queue[1].drawData;
    EXPECT_NEAR(d.drawnViewTransforms[1][3][0], c.expectedX, 1e-5f) << c.name;
    EXPECT_NEAR(d.drawnProjTransforms[1][0][0] / d.projTransforms[1][0][0], c.expectedScale, 1e-5f) << c.name;
    EXPECT_EQ(d.drawnViewProjTransforms[1], mul(d.drawnViewTransforms[1], d.drawnProjTransforms[1])) << c.name;
  }
}

TEST(TileAndLookAtProcessors, InterpolateFromTheStart) {
  // Three game frames: a tile scrolling 16 quarter texels a frame and a
  // look-at vector turning by 1 in x; the last frame is presented.
  std::array<Workload, 4> queue;
  GameFrame frames[3];
  bool uploaded = false, tilesMoved = false, lookAtsMoved = false;
  for (uint32_t i = 0; i < 3; ++i) {
    WorkloadBuilder b(queue[i]);
    GroupSpec object;
    object.tile = 1;
    const uint32_t p = b.projection(Type::Perspective, b.camera(float4x4::identity(), perspective(), b.group({})));
    const uint32_t t = b.world(translation(0, 0, -5), b.group(object), {{0, 0, 0}});
    DrawData& d = b.workload().drawData;
    d.lookAts.push_back({float3(float(i), 0, 0), float3(0, 0, 1)});
    d.faceIndices = {0, 0, 0};
    GameCall& call = b.draw(p, uint16_t(t), uint16_t(t));
    call.callDesc.geometryMode = 0x60000;
    b.tile(p, wrappingTile(32, 16.0f * float(i)));
    frames[i].set(queue, &i, 1);
    if (i > 0) frames[i].match(nullptr, queue, frames[i - 1], nullptr, uploaded, tilesMoved, lookAtsMoved);
  }
  ASSERT_TRUE(tilesMoved && lookAtsMoved);
  TileProcessor tiles;
  LookAtProcessor lookAts;
  struct Step {
    float weight, uls, lookAtX;
  };
  for (const Step& s : {Step{0.0f, 16.0f, 1.0f}, Step{0.5f, 24.0f, 1.5f}, Step{1.0f, 32.0f, 2.0f}}) {
    FrameProcessParams params;
    params.workloads = queue;
    params.currentFrame = &frames[2];
    params.previousFrame = &frames[1];
    params.weight = s.weight;
    params.previousWeight = 0.0f;
    tiles.process(params);
    lookAts.process(params);
    const DrawData& d = queue[2].drawData;
    EXPECT_EQ(d.drawnRdpTiles[0].uls, s.uls) << s.weight;
    EXPECT_EQ(d.drawnRdpTiles[0].lrs, s.uls + 124) << s.weight;
    EXPECT_EQ(d.drawnLookAts[0].x.x, s.lookAtX) << s.weight;
  }
}

TEST(TileProcessor, AFirstMatchStartsWhereTheTileIs) {
  // Without a delta carried from before, the start is the tile itself.
  TwoFrames f;
  f.run([&](WorkloadBuilder& b, bool next) {
    GroupSpec object;
    object.tile = 1;
    const uint32_t p = b.projection(Type::Perspective, b.camera(float4x4::identity(), perspective(), b.group({})));
    const uint32_t t = b.world(translation(0, 0, -5), b.group(object));
    b.draw(p, uint16_t(t), uint16_t(t));
    b.tile(p, wrappingTile(32, next ? 16.0f : 0.0f));
  });
  TileProcessor tiles;
  for (float weight : {0.0f, 0.5f}) {
    tiles.process(paramsFor(f, weight, 0.0f));
    EXPECT_EQ(f.queue[1].drawData.drawnRdpTiles[0].uls, 16.0f);
  }
}

// Exposes what each processor would hand to its uploader.
template <typename Processor>
struct UploadProbe : Processor {
  size_t count(const FrameProcessParams& p) {
    std::vector<BufferUploader::Upload> uploads;
    this->collectUploads(p, uploads);
    for (const BufferUploader::Upload& u : uploads) EXPECT_EQ(u.bufferFlags, 4u);
    return uploads.size();
  }
};

TEST(FrameProcessors, TilesAndLookAtsUploadOnlyForMatchedWorkloads) {
  TwoFrames f;
  f.run([&](WorkloadBuilder& b, bool next) { movingObject(b, next, GroupSpec{}, 0.0f, 1.0f); });
  struct Case {
    bool previous;
    size_t projection, transform, tile, lookAt;
  };
  for (const Case& c : {Case{true, 1, 3, 1, 1}, Case{false, 1, 3, 0, 0}}) {
    const FrameProcessParams p = paramsFor(f, 0.5f, 0.0f, c.previous);
    EXPECT_EQ(UploadProbe<ProjectionProcessor>().count(p), c.projection) << c.previous;
    EXPECT_EQ(UploadProbe<TransformProcessor>().count(p), c.transform) << c.previous;
    EXPECT_EQ(UploadProbe<TileProcessor>().count(p), c.tile) << c.previous;
    EXPECT_EQ(UploadProbe<LookAtProcessor>().count(p), c.lookAt) << c.previous;
  }
}

// 60 game frames shown at 120: each game frame is presented twice, halfway
// and then whole, and an object moving at constant speed lands in between.
TEST(FrameInterpolation, TwoPresentedFramesPerGameFrame) {
  FrameSequence s;
  std::vector<float> shown;
  TransformProcessor processor;
  for (uint32_t n = 0; n < 4; ++n) {
    // The frame shown before a new game frame's first is, in its terms,
    // the previous game frame: weight 0.
    float previousWeight = 0.0f;
    s.add([&](WorkloadBuilder& b, uint32_t i) {
      GroupSpec automatic;
      automatic.position = 2;  // the game gives no hint: motion decides
      movingObject(b, true, automatic, 0.0f, float(i));
    });
    for (float weight : {0.5f, 1.0f}) {
      FrameProcessParams p;
      p.workloads = s.queue;
      p.currentFrame = &s.last();
      p.previousFrame = n > 0 ? &s.beforeLast() : nullptr;
      p.weight = weight;
      p.previousWeight = previousWeight;
      processor.process(p);
      const DrawData& d = s.lastWorkload().drawData;
      shown.push_back(d.drawnWorldTransforms[1][3][0]);
      if (n == 3) {
        EXPECT_NEAR(d.prevWorldTransforms[1][3][0], weight == 0.5f ? 2.0f : 2.5f, 1e-5f);
      }
      previousWeight = weight;
    }
  }
  // The first game frame has nothing to come from, and the first move from
  // rest is a jump until the velocity is known; from then on every in-between
  // frame lies halfway.
  const std::vector<float> expected = {0, 0, 1, 1, 1.5f, 2, 2.5f, 3};
  ASSERT_EQ(shown.size(), expected.size());
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_NEAR(shown[i], expected[i], 1e-5f) << "presented frame " << i;
}

}  // namespace
