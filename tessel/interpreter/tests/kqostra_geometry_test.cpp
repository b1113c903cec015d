#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/interp_fixture.h"
#include "tessel_gbi_kqostra.h"
#include "tessel_picture_widening.h"

using namespace Tessel;
using namespace interp_test;
using dlist::OstraChain;
namespace ostra = dlist::ostra;

namespace {

constexpr uint32_t slot(uint32_t i) { return 0x600 + 40 * i; }

class OstraGeometry : public InterpFixture {
 protected:
  OstraGeometry() {
    select(GBIUCode::KQOSTRA)->handlers[0x10] = record;
    uint32_t vp = rdram.alloc(16);
    dlist::writeViewport(rdram, vp, dlist::screenViewport(320, 240));
    uint32_t m = rdram.alloc(64);
    dlist::writeFixedMatrix(rdram, m, dlist::identityMatrix());
    // Four positions in DMEM (host halves) and white colours.
    const int16_t positions[4][4] = {{-1, -1, 0, 0}, {1, -1, 0, 0}, {1, 1, 0, 0}, {-1, 1, 0, 0}};
    std::memcpy(ostraContext().dmem + 0x170, positions, sizeof positions);
    setup = {ostra::viewport(vp), ostra::baseMatrix(m), dlist::rdp::setColorImage(0, 2, 320, 0x200000),
             dlist::rdp::setScissor(0, 0, 0, 320 * 4, 240 * 4), ostra::moveMem(1, 0x170, 1, 0, 4)};
  }
  // Walks the set-up, then the commands (kept in one chunk), then the end.
  void run(const dlist::Commands& commands) {
    OstraChain chain(rdram);
    for (const dlist::Command& c : setup) chain.add(c);
    chain.addGroup(commands).end();
    walkTask(chain.head());
  }
  DrawData& data() { return sink.workload.drawData; }
  size_t faces() { return data().faceIndices.size(); }

  dlist::Commands setup;
};

dlist::Commands tri(uint32_t a0, uint32_t a1, uint32_t a2, const uint32_t* st = nullptr) {
  return ostra::tri1(a0, a1, a2, 0, 4, 8, st);
}

dlist::Commands quad(const uint32_t* st = nullptr) {
  dlist::Commands c{{0xB4000000u | (st ? 1u << 9 : 0u), slot(0) << 16 | slot(1)},
                    {0x0C000408u, slot(2) << 16 | slot(3)}};
  if (st) {
    c.push_back({st[0], st[1]});
    c.push_back({st[2], st[3]});
  }
  return c;
}

}  // namespace

TEST_F(OstraGeometry, TrianglesDrawLoadedVerticesAndSkipBadOnes) {
  struct Case {
    const char* name;
    uint32_t a2;
    bool drawn;
  } cases[] = {
      {"loaded", slot(2), true},
      {"below the buffer", 0x5FF, false},
      {"past the buffer", 0x600 + 1280, false},
      {"not loaded in this task", slot(9), false},
  };
  for (const Case& c : cases) {
    seen().clear();
    size_t before = faces();
    dlist::Commands list = tri(slot(0), slot(1), c.a2);
    list.push_back(mark(1));
    run(list);
    EXPECT_EQ(faces() - before, c.drawn ? 3u : 0u) << c.name;
    EXPECT_EQ(seenW1(), (std::vector<uint32_t>{1})) << c.name;  // the walk went on after the slots
  }
  // The emitted vertices carry their transform and colour.
  ASSERT_GE(data().colors.size(), 4u);
  EXPECT_EQ(data().colors[data().colors.size() - 12], 255);
}

TEST_F(OstraGeometry, CopyCycleDrawsNothing) {
  interp.currentGBI->handlers[0x11] = [](State* s, const DisplayList**) { s->rdp().setOtherMode(0x200000, 0); };
  setup.push_back({0x11000000, 0});
  run(tri(slot(0), slot(1), slot(2)));
  EXPECT_EQ(faces(), 0u);
}

TEST_F(OstraGeometry, TextureWordsScaleByTheCorrectionBit) {
  const uint32_t st[3] = {32u << 16 | 64, 0, 0};
  run(tri(slot(0), slot(1), slot(2), st));
  ASSERT_EQ(data().texcoords.size(), 6u);
  EXPECT_EQ(data().texcoords[0], 2.0f);
  EXPECT_EQ(data().texcoords[1], 4.0f);
}

TEST_F(OstraGeometry, QuadsDrawTwoTrianglesWithOneFogIndex) {
  interp.currentGBI->handlers[0x11] = [](State* s, const DisplayList**) { s->rsp().setGeometryMode(0x10000); };
  setup.push_back({0x11000000, 0});
  run(quad());
  ASSERT_EQ(faces(), 6u);
  ASSERT_EQ(data().fogIndices.size(), 4u);
  for (uint16_t f : data().fogIndices) EXPECT_EQ(f, 1u);
  EXPECT_EQ(data().fogs.size(), 1u);
}

TEST_F(OstraGeometry, PendingCallRunsBeforeTheNextTriangle) {
  OstraChain sub(rdram);
  sub.add(mark(5)).end();
  setup.push_back(ostra::moveWord(0x58C, sub.head()));
  dlist::Commands list = tri(slot(0), slot(1), slot(2));
  list.push_back(mark(6));
  run(list);
  EXPECT_EQ(seenW1(), (std::vector<uint32_t>{5, 6}));
  EXPECT_EQ(faces(), 3u);
  EXPECT_EQ(ostraContext().pendingCall, 0u);
}

TEST_F(OstraGeometry, PendingCallRefusedForDepthStepsOverTheWholeCommand) {
  // 63 nested calls; the innermost list sets a pending call and meets a
  // textured triangle whose texture words look like commands.
  std::vector<OstraChain> levels;  // levels[k] runs at depth k + 1
  for (int i = 0; i < 63; i++) levels.emplace_back(rdram);
  OstraChain target(rdram);
  target.add(mark(99)).end();
  const uint32_t st[3] = {0x10000000, 0x77, 0x10000000};
  levels[62].add(ostra::moveWord(0x58C, target.head())).addGroup(tri(slot(0), slot(1), slot(2), st));
  levels[62].add(mark(1)).end();
  for (int k = 61; k >= 0; k--) levels[k].call(levels[k + 1]).end();
  OstraChain main(rdram);
  for (const dlist::Command& c : setup) main.add(c);
  main.call(levels[0]).end();
  testing::internal::CaptureStderr();
  walkTask(main.head());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[ostra-gbi] KQDL stack overflow at depth 63\n");
  // Neither the called list nor the texture words ran; the walk went on.
  EXPECT_EQ(seenW1(), (std::vector<uint32_t>{1}));
  EXPECT_EQ(faces(), 0u);
}

TEST_F(OstraGeometry, GeneratedVerticesLeaveTheRSPAsItWas) {
  uint32_t gen = rdram.alloc(64);
  dlist::writeFixedMatrix(rdram, gen, dlist::scaleMatrix(2, 2, 2));
  setup.push_back(ostra::vertexGenMatrix(gen));
  // Empty mask: nothing.
  run({{0x05000000, 24}});
  EXPECT_FALSE(ostraContext().ostraVerts[5].valid);

  const RSP& rsp = state.rsp();
  const float4x4 mvp = rsp.modelViewProjMatrix;
  const uint16_t world = rsp.curWorldIndex;
  const int16_t position[4] = {1, 0, 0, 0};
  std::memcpy(ostraContext().dmem + 0x170 + 8 * 5, position, 8);
  uint32_t command = dlist::placeCommands(rdram, {{0x05000000 | 1u << 5, 24}});
  const DisplayList* cursor = at(command);
  GBI_KQOSTRA::geometryGen(&state, &cursor);
  const OstraVertex& v = ostraContext().ostraVerts[5];
  EXPECT_TRUE(v.valid);
  EXPECT_FLOAT_EQ(v.clip.x, 2.0f);
  EXPECT_EQ(rsp.curWorldIndex, world);
  EXPECT_EQ(rsp.modelViewProjMatrix[3][3], mvp[3][3]);
  EXPECT_EQ(rsp.modelViewProjMatrix[0][0], mvp[0][0]);
}

TEST_F(OstraGeometry, LoggedKindsAreSteppedOverBySlotCount) {
  ostraContext().dmem[0x37D] = 0;
  testing::internal::CaptureStderr();
  run({{0x05000000, 9}, mark(1), mark(1), mark(2)});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(seenW1(), (std::vector<uint32_t>{2}));
  EXPECT_NE(err.find("[ostra-gbi] deferred 05G9 #1"), std::string::npos) << err;
}

TEST_F(OstraGeometry, SpritesDrawAtTheirVertexUnlessEmptyOrInvalid) {
  auto spriteCommand = [](uint32_t vertexByte, uint32_t width, uint32_t colour) {
    return dlist::Commands{{0x05000000 | vertexByte << 8, 21}, {0, 0x00010001}, {0x04000400, width >> 16 << 16 | 1},
                           {(width & 0xFFFF) << 16 | 0, colour}};
  };
  struct Case {
    const char* name;
    uint32_t vertexByte, width;
    bool drawn;
  } cases[] = {
      {"vertex 0", 0, 0x10000, true},
      {"zero width", 0, 0, false},
      {"vertex byte past 160", 200, 0x10000, false},
      {"vertex not loaded", 5 * 20, 0x10000, false},
  };
  uint32_t colour = 0x11000011;
  for (const Case& c : cases) {
    seen().clear();
    const float before = state.rdp().primColorStack[state.rdp().primColorDepth - 1].r;
    dlist::Commands list = spriteCommand(c.vertexByte, c.width, colour);
    list.push_back(mark(1));
    run(list);
    const float after = state.rdp().primColorStack[state.rdp().primColorDepth - 1].r;
    EXPECT_EQ(after != before, c.drawn) << c.name;
    EXPECT_EQ(seenW1(), (std::vector<uint32_t>{1})) << c.name;  // four slots stepped over
    colour += 0x11000000;
  }
}

TEST_F(OstraGeometry, ParticleStepsMoveAgeAndWriteBackUnlessTold) {
  uint32_t mask = rdram.alloc(8), particles = rdram.alloc(256), ages = rdram.alloc(256);
  auto step = [&](uint32_t flags, uint32_t alive, uint16_t ageStep) {
    rdram.write32(mask, 0);
    rdram.write32(mask + 4, alive);
    const int16_t particle[4] = {100, 200, 300, 0};
    std::memcpy(rdram.data() + particles, particle, 8);
    // Age records live in DMEM: particle 0 at 4000, stepping by ageStep.
    const uint16_t record[4] = {4000, ageStep, 0, 0};
    std::memcpy(ostraContext().dmem + 0xB00, record, 8);
    for (uint32_t i = 0; i < 256; i += 4) rdram.write32(ages + i, 0xAAAAAAAA);
    // Slot 1: dt in the low half of w0, the kind and the age-record address
    // in w1; slot 2: particles and mask; slot 3: velocity and flags.
    uint32_t at3 = dlist::placeCommands(rdram, {{0x05000000 | 256, ages << 8 | 39}, {particles, mask},
                                                 {16u << 16, flags}});
    const DisplayList* cursor = at(at3);
    GBI_KQOSTRA::geometryGen(&state, &cursor);
    EXPECT_EQ(cursor, at(at3) + 2);
  };
  // dt = 256 and a velocity of 16 move x by one unit.
  step(4, 1, 0);
  int16_t moved[3];
  std::memcpy(moved, rdram.data() + particles, 6);
  EXPECT_EQ(moved[0], 101);
  EXPECT_EQ(moved[1], 200);
  EXPECT_EQ(rdram.read32(mask + 4), 1u);           // flag 4: the mask is not written back
  EXPECT_EQ(rdram.read32(ages), 0xAAAAAAAAu);      // nor the age records
  // Without flag 4 an expired particle (age 4000 + (256 * 2048 >> 12)
  // passes 4096) dies and its bit leaves the mask.
  step(0, 1, 2048);
  EXPECT_EQ(rdram.read32(mask + 4), 0u);
  std::memcpy(moved, rdram.data() + particles, 6);
  EXPECT_EQ(moved[0], 100);  // a dead particle is not moved
}

TEST_F(OstraGeometry, PointSpritesDrawVisiblePointsOutsideTheCullingBoxes) {
  uint32_t points = rdram.alloc(256);
  rdram.write16(points + 8 * 0, 0);  // point 0 at the origin, size 0, colour 0
  const uint16_t size[2] = {0x100, 0x100};
  std::memcpy(ostraContext().dmem + 0x480, size, 4);
  const uint8_t colour[4] = {255, 255, 255, 255};
  std::memcpy(ostraContext().dmem + 0x380, colour, 4);
  auto command = [&](uint32_t boxes, uint32_t rgba) {
    return dlist::Commands{{0x05000000 | 1u << 16 | 0x4000, 36 | 0x40000000u},
                           {points, rgba},
                           {0x7FFF7FFF, 0x7FFF7FFF},
                           {0x04000400, 0x7FFF7FFF},
                           {1, boxes}};
  };
  run(command(0, 0x80808080));
  EXPECT_EQ(state.rdp().primColorStack[state.rdp().primColorDepth - 1].r, float(255 * 0x80 >> 8) / 255.0f);

  // A box around the origin hides the point.
  const int16_t box[8] = {-10, -10, -10, 0, 10, 10, 10, 0};
  std::memcpy(ostraContext().dmem + 0xC28, box, 16);
  run(command(1, 0x40404040));
  EXPECT_NE(state.rdp().primColorStack[state.rdp().primColorDepth - 1].r, float(255 * 0x40 >> 8) / 255.0f);
}

TEST_F(OstraGeometry, SpritesOnAWidenedPictureKeepTheirLeftEdgeAndStretch) {
  // A sprite centred on the screen's left edge: half of it lies left of x 0.
  const dlist::Commands sprite = {{0x05000000, 21}, {0, 0x00010001}, {0x04000400, 0x00400000 | 1}, {0, 0x11223344}};
  struct Case {
    const char* name;
    PictureWidenedFunction widened;
    bool leftOfScreen;
  } cases[] = {
      {"console picture", nullptr, false},
      {"widened picture", [](const State*) { return true; }, true},
  };
  for (const Case& c : cases) {
    setPictureWidenedFunction(c.widened);
    state.rdp().setScissorAspect(2);
    run(sprite);
    // The rectangle as drawn, before the scissor clips it.
    const DrawCall& call = state.drawCall;
    EXPECT_EQ(call.rect.ulx < 0, c.leftOfScreen) << c.name << ": " << call.rect.ulx;
    EXPECT_EQ(call.scissorAspect, c.leftOfScreen ? 1u : 2u) << c.name;
    EXPECT_EQ(state.rdp().scissorAspect, 2u) << "the scissor aspect is restored after the draw";
  }
  setPictureWidenedFunction(nullptr);
}

TEST_F(OstraGeometry, GeneratedVerticesInTheCameraFormReuseTheirWorldIndex) {
  // A split base matrix starts the camera; the vertex-generation matrix is a
  // split of the same camera.
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float baseModel[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  const float genModel[16] = {3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1};
  const uint32_t seq = GBI_KQOSTRA::setCameraSegment(5, identity, identity);
  const uint32_t base = rdram.alloc(64), gen = rdram.alloc(64);
  dlist::writeFixedMatrix(rdram, base, dlist::identityMatrix());
  dlist::writeFixedMatrix(rdram, gen, dlist::identityMatrix());
  GBI_KQOSTRA::setMatrixSplit(base, 42, seq, baseModel, false);
  GBI_KQOSTRA::setMatrixSplit(gen, 77, seq, genModel, false);
  setup.push_back(ostra::baseMatrix(base));
  setup.push_back(ostra::vertexGenMatrix(gen));
  // Two generations in one task: slots 5, then 6.
  run({{0x05000000 | 1u << 5, 24}, {0x05000000 | 1u << 6, 24}});
  const OstraVertex& first = ostraContext().ostraVerts[5];
  const OstraVertex& second = ostraContext().ostraVerts[6];
  ASSERT_TRUE(first.valid && second.valid);
  EXPECT_EQ(second.worldIndex, first.worldIndex) << "the second generation publishes no transform of its own";
  ASSERT_LT(first.worldIndex, data().worldTransforms.size());
  EXPECT_EQ(data().worldTransforms[first.worldIndex][0][0], 3.0f);
  EXPECT_EQ(first.worldIndex + 1u, data().worldTransforms.size());
  EXPECT_NE(state.rsp().curWorldIndex, first.worldIndex) << "the RSP's own index is put back";
}

TEST_F(OstraGeometry, PointSpritesOnTheLeftEdgeFollowTheWideScreenRule) {
  // One point on the screen's left edge (x -1 with an identity matrix), 20
  // pixels each side, so that its left half lies left of x 0.
  uint32_t points = rdram.alloc(256);
  rdram.write16(points, uint16_t(-1));
  const uint16_t size[2] = {0x100, 0x100};
  std::memcpy(ostraContext().dmem + 0x480, size, 4);
  const uint8_t colour[4] = {255, 255, 255, 255};
  std::memcpy(ostraContext().dmem + 0x380, colour, 4);
  const dlist::Commands pointSprite = {{0x05000000 | 1u << 16 | 0x4000, 36 | 0x40000000u},
                                       {points, 0xFFFFFFFF},
                                       {0x7FFF7FFF, 0x7FFF7FFF},
                                       {0x04000400, 0x7FFF7FFF},
                                       {1, 0}};
  struct Case {
    const char* name;
    PictureWidenedFunction widened;
    bool leftOfScreen;  // the left edge kept, the draw stretched
  } cases[] = {
      {"console picture", nullptr, false},
      {"widened picture", [](const State*) { return true; }, true},
  };
  for (const Case& c : cases) {
    setPictureWidenedFunction(c.widened);
    state.rdp().setScissorAspect(2);
    const size_t before = data().triTexcoords.size();
    run(pointSprite);
    ASSERT_EQ(data().triTexcoords.size(), before + 12) << c.name;
    const DrawCall& call = state.drawCall;
    EXPECT_EQ(call.rect.ulx < 0, c.leftOfScreen) << c.name << ": " << call.rect.ulx;
    EXPECT_EQ(call.scissorAspect, c.leftOfScreen ? 1u : 2u) << c.name;
    EXPECT_EQ(state.rdp().scissorAspect, 2u) << c.name << ": the scissor aspect is restored after the draw";
    // The texture starts at its first texel (-0.5 in 10.5 less the half
    // texel) unless the left part was cut away, when it starts past it.
    const float s0 = data().triTexcoords[before];
    if (c.leftOfScreen) {
      EXPECT_EQ(s0, -0.5f) << c.name;
    } else {
      EXPECT_GT(s0, 1.0f) << c.name;
    }
  }
  setPictureWidenedFunction(nullptr);
}
