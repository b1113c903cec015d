/*
 * Drives the RSP half of the state with small hand-made records and checks the values it keeps and
 * publishes for drawing. The tests write matrices, lights and viewports into emulated RDRAM, pass
 * their addresses to rsp() calls, and then read the matrix stacks, the light bytes or the
 * workload's draw data. Vertex loads are where matrices, lights, fog and texture settings get
 * published, so a test sets those first and calls loadTriangle afterwards. Many cases push a
 * stack, slot or field past its range and expect it to stop at the limit or leave the state alone.
 */
#include <gtest/gtest.h>

#include "support/state_fixture.h"
#include "tessel_math_utils.h"

using namespace Tessel;
using tessel_test::StateFixture;

using RSPSegments = StateFixture;

// An address carries its segment in the top byte and an offset below: 0x06000010 is segment 6 plus
// 0x10, so 0x123004 + 0x10 = 0x123014. The masked form also clears the low three bits, giving
// 0x123010. With extended RDRAM on, an address with bit 31 set skips the segment table, and
// masking then drops that bit.
TEST_F(RSPSegments, ResolutionRulesWithAndWithoutExtendedRDRAM) {
  rsp().setSegment(6, 0x00123004);
  rsp().setSegment(99, 0xDEAD);  // ignored, no write outside the table
  struct Case {
    bool extended;
    uint32_t address, plain, masked;
  } cases[] = {
      {false, 0x06000010, 0x123014, 0x123010},
      {false, 0x86000010, 0x123014, 0x123010},  // bit 31 ignored without extended RDRAM
      {true, 0x80400000, 0x80400000, 0x400000},
      {true, 0x06000010, 0x123014, 0x123010},
  };
  for (const Case& c : cases) {
    // The mode is switched between cases without setting segment 6 again, so the table has to
    // survive the switch.
    state.setExtendedRDRAM(c.extended);
    EXPECT_EQ(rsp().fromSegmented(c.address), c.plain) << std::hex << c.address;
    EXPECT_EQ(rsp().fromSegmentedMasked(c.address), c.masked) << std::hex << c.address;
  }
}

using RSPMatrices = StateFixture;

// Vectors are rows, so translation sits in row 3, and a new matrix multiplies the top of the stack
// from the left. That is why the translation stays 1 after the scale; the opposite order would
// double it to 2.
TEST_F(RSPMatrices, ModelStackPushesPopsAndMultiplies) {
  uint32_t t = rdram.alloc(64), s = rdram.alloc(64);
  dlist::writeFixedMatrix(rdram, t, dlist::translationMatrix(1, 2, 3));
  dlist::writeFixedMatrix(rdram, s, dlist::scaleMatrix(2, 2, 2));
  uint8_t load = uint8_t(rsp().loadMask), push = uint8_t(rsp().pushMask);
  rsp().matrix(t, load);
  rsp().matrix(s, push);  // push, then s x top: scale then translate
  EXPECT_EQ(rsp().modelMatrixStackSize, 2);
  EXPECT_EQ(rsp().modelMatrixStack[1][3][0], 1.0f);
  EXPECT_EQ(rsp().modelMatrixStack[1][0][0], 2.0f);
  EXPECT_EQ(rsp().modelMatrixPhysicalAddressStack[1], s);
  // Push and load together: once the stack is full, the load still replaces the top level, but the
  // size must not grow past the table.
  for (int i = 0; i < 40; i++) rsp().matrix(s, uint8_t(push | load));
  EXPECT_EQ(rsp().modelMatrixStackSize, 32);  // the 33rd push works on level 32
  rsp().popMatrix(0);
  EXPECT_EQ(rsp().modelMatrixStackSize, 32);
  rsp().popMatrix(100);
  EXPECT_EQ(rsp().modelMatrixStackSize, 1);  // never below one level
  // The pushes wrote to level 1 and above, so level 0 still holds the first translation, with z =
  // 3.
  EXPECT_EQ(rsp().modelMatrixStack[0][3][2], 3.0f);
}

// A game may load view x projection as one matrix, and the state has to take it apart again. The
// first two cases are pure projections and must leave an identity view; the third has a
// translation by -50 in front, which must end up in the view.
TEST_F(RSPMatrices, ProjectionLoadsSplitViewAndProjection) {
  uint32_t a = rdram.alloc(64);
  uint8_t proj = uint8_t(rsp().projectionMask | rsp().loadMask);
  struct Case {
    const char* name;
    dlist::Matrix m;
    bool identityView;
    Projection::Type type;
  } cases[] = {
      {"perspective", dlist::perspectiveMatrix(60, 4.0f / 3, 10, 1000), true, Projection::Type::Perspective},
      {"orthographic", dlist::orthoMatrix(0, 320, 0, 240, -1, 1), true, Projection::Type::Orthographic},
      {"view x perspective",
       dlist::multiply(dlist::translationMatrix(0, 0, -50), dlist::perspectiveMatrix(60, 4.0f / 3, 10, 1000)), false,
       Projection::Type::Perspective},
  };
  for (const Case& c : cases) {
    dlist::writeFixedMatrix(rdram, a, c.m);
    // The load flag replaces what the previous case left, so the cases can share one address and
    // one stack level.
    rsp().matrix(a, proj);
    bool identity = isMatrixIdentity(rsp().viewMatrixStack[0]);
    EXPECT_EQ(identity, c.identityView) << c.name;
    EXPECT_EQ(rsp().getCurrentProjectionType(), c.type) << c.name;
    EXPECT_TRUE(rsp().projectionMatrixChanged);
  }
  // A projection multiply by a translation changes the view part only.
  dlist::writeFixedMatrix(rdram, a, dlist::perspectiveMatrix(60, 1, 10, 1000));
  // Reloads a known perspective first, because the next command multiplies and its result depends
  // on what is already there.
  rsp().matrix(a, proj);
  float4x4 before = rsp().projMatrixStack[0];
  dlist::writeFixedMatrix(rdram, a, dlist::translationMatrix(5, 0, 0));
  rsp().matrix(a, uint8_t(rsp().projectionMask));
  EXPECT_EQ(rsp().projMatrixStack[0], before);
  EXPECT_EQ(rsp().viewMatrixStack[0][3][0], 5.0f);
  // [3][3] = 0 with [1][1] = 0 is orthographic.
  rsp().projMatrixStack[0] = float4x4();
  EXPECT_EQ(rsp().getCurrentProjectionType(), Projection::Type::Orthographic);
}

// Both stack ends saturate: 20 pushes stop at 16 levels and 20 pops stop at 1. The second half
// patches the combined matrix in place, where the address is a byte offset into the N64 layout,
// with the integer halves in the first 32 bytes and the fractions in the next 32.
TEST_F(RSPMatrices, ProjectionStackAndInsertedElements) {
  for (int i = 0; i < 20; i++) rsp().pushProjectionMatrix();
  EXPECT_EQ(rsp().projectionMatrixStackSize, 16);
  for (int i = 0; i < 20; i++) rsp().popProjectionMatrix();
  EXPECT_EQ(rsp().projectionMatrixStackSize, 1);

  // Starting from identity makes [1][0] zero, so the later check can tell that the dropped half,
  // 8, was not written there.
  rsp().modelViewProjMatrix = float4x4::identity();
  rsp().insertMatrix(0, 0x00020003);  // integer halves of [0][0] and [0][1]
  EXPECT_EQ(rsp().modelViewProjMatrix[0][0], 2.0f);
  EXPECT_EQ(rsp().modelViewProjMatrix[0][1], 3.0f);
  EXPECT_TRUE(rsp().modelViewProjInserted);
  // Fractions count in 1/65536: 0x8000 adds 0.5 and 0x4000 adds 0.25 to the integers already in
  // place, so an insert has to keep the other half of each element.
  rsp().insertMatrix(32, 0x80004000);  // their fractions
  EXPECT_EQ(rsp().modelViewProjMatrix[0][0], 2.5f);
  EXPECT_EQ(rsp().modelViewProjMatrix[0][1], 3.25f);
  rsp().insertMatrix(6, 0x00070008);  // unaligned: [0][3] takes the high half, the low half is dropped
  EXPECT_EQ(rsp().modelViewProjMatrix[0][3], 7.0f);
  EXPECT_EQ(rsp().modelViewProjMatrix[1][0], 0.0f);
  rsp().insertMatrix(64, 0x12345678);  // c = 192: past the combined matrix, ignored
  EXPECT_EQ(rsp().modelViewProjMatrix[0][0], 2.5f);
}

// Transforms are appended to the draw data and vertices refer to them by index. Publishing only on
// a change keeps these arrays from growing with each vertex load, and index 0 is taken by the
// default entry, so the first real one is 1.
TEST_F(RSPMatrices, ProjectionsArePublishedOncePerChange) {
  setupScreen();
  loadTriangle();
  ASSERT_EQ(data().viewTransforms.size(), 2u);  // the default entry and ours
  EXPECT_EQ(rsp().curViewProjIndex, 1);
  // Half of the 320-pixel screen width.
  EXPECT_EQ(data().viewports.back().scale.x, 160.0f);
  EXPECT_EQ(data().clipRatios.size(), 8u);
  rsp().drawIndexedTri(0, 1, 2);
  loadTriangle();  // no change: nothing more published
  EXPECT_EQ(data().viewTransforms.size(), 2u);
  EXPECT_EQ(data().worldTransforms.size(), 2u);
  EXPECT_EQ(data().viewProjIndices.back(), 1);
  // The pair got one projection for the load and keeps it for the triangle.
  EXPECT_EQ(workload().currentFramebufferPair().projectionCount, 1u);
}

using RSPVertices = StateFixture;

// Colours take four bytes per vertex and texture coordinates two floats, so colors[5] is the green
// of vertex 1 and texcoords[2] is its s. The slot table maps the RSP's 256 vertex slots to
// positions in these growing arrays.
TEST_F(RSPVertices, TransformScreenPositionsAndTexcoords) {
  setupScreen();
  rsp().setTexture(0, 0, 1, 0x8000, 0x8000);  // half scale
  loadTriangle();
  ASSERT_EQ(data().screenPositions.size(), 3u);
  EXPECT_FLOAT_EQ(data().screenPositions[0].x, 0.0f);
  EXPECT_FLOAT_EQ(data().screenPositions[0].y, 240.0f);
  EXPECT_FLOAT_EQ(data().screenPositions[2].x, 160.0f);
  EXPECT_FLOAT_EQ(data().screenPositions[2].y, 0.0f);
  EXPECT_EQ(data().colors[0], 255);
  EXPECT_EQ(data().colors[5], 255);
  // s = 32 x 0x8000 x 2^-21 = 0.5
  EXPECT_FLOAT_EQ(data().texcoords[2], 0.5f);
  EXPECT_EQ(rsp().slotToVertex[2], 2u);

  rsp().setVertex(rdram.alloc(16), 1, 255);  // slot 255 loads
  EXPECT_EQ(data().worldIndices.size(), 4u);
  // 255 + 2 = 257 exceeds the 256 slots, so the whole load is refused rather than cut down to the
  // one vertex that would fit.
  rsp().setVertex(rdram.alloc(32), 2, 255);  // would pass slot 255: nothing
  EXPECT_EQ(data().worldIndices.size(), 4u);

  rsp().setGeometryMode(0x60000);  // lighting + texture generation: (sc, tc) per vertex
  rsp().setTexture(0, 0, 1, 100, 200);
  rsp().setLightCount(0);
  loadTriangle();
  EXPECT_EQ(data().texcoords.back(), 200.0f);
  EXPECT_EQ(data().lookAts.size(), 1u);
  EXPECT_EQ(data().lights.size(), 1u);  // lightCount 0: only the ambient slot
}

// The 0x200 and 0x400 bits select which facing is culled. This triangle survives either bit alone,
// but with 0x200 its indices are stored in reverse, so the first one is 2. With both bits set
// nothing is appended.
TEST_F(RSPVertices, CullingWindingAndDrawBounds) {
  setupScreen();
  loadTriangle();
  struct Case {
    uint32_t cull;
    bool appended, reversed;
  } cases[] = {{0, true, false}, {0x400, true, false}, {0x200, true, true}, {0x600, false, false}};
  for (const Case& c : cases) {
    // The first argument is an AND mask and the second is ORed in, so the cull bits of the
    // previous case are cleared before the new ones are set.
    rsp().modifyGeometryMode(~0x600u, c.cull);
    size_t before = data().faceIndices.size();
    rsp().drawIndexedTri(0, 1, 2);
    EXPECT_EQ(data().faceIndices.size() - before, c.appended ? 3u : 0u) << c.cull;
    if (c.appended) {
      EXPECT_EQ(data().faceIndices[before], c.reversed ? 2u : 0u) << c.cull;
    }
  }
  FramebufferPair& pair = workload().currentFramebufferPair();
  // Draw bounds are in quarter pixels: 320 x 4 = 1280 and 240 x 4 = 960.
  EXPECT_EQ(pair.drawColorRect, FixedRect(0, 0, 1280, 960));
  EXPECT_TRUE(pair.drawDepthRect.isNull());  // no depth update in the other mode
}

// Once a triangle refers to a vertex, changing that vertex in place would alter what was already
// drawn. The slot is therefore moved to a new copy at index 3, whose colour bytes start at 3 x 4 =
// 12.
TEST_F(RSPVertices, ModifyingAUsedVertexCopiesIt) {
  setupScreen();
  loadTriangle();
  rsp().drawIndexedTri(0, 1, 2);
  rsp().modifyVertex(0, 0x10, 0x11223344);
  EXPECT_EQ(rsp().slotToVertex[0], 3u);
  EXPECT_EQ(data().colors[0], 255);  // the drawn vertex keeps its colour
  EXPECT_EQ(data().colors[12], 0x11);
  // Each half is in quarter pixels: 0x28 = 40 gives 10 and 0x14 = 20 gives 5.
  rsp().modifyVertex(1, 0x18, 0x00280014);  // screen x = 10, y = 5
  EXPECT_EQ(data().screenPositions[rsp().slotToVertex[1]].x, 10.0f);
  EXPECT_EQ(data().modifyPositions.size(), 2u);
}

// Only vertices 0 to 2 are published here, and an index beyond them would make later readers of
// the face list run past the vertex arrays. The check must hold for slots, for raw indices and for
// whatever the slot table contains.
TEST_F(RSPVertices, TrianglesNamingUnpublishedVerticesAreDropped) {
  setupScreen();
  loadTriangle();
  size_t faces = data().faceIndices.size();
  rsp().drawIndexedTri(0, 1, 300);       // slot past the vertex buffer
  rsp().drawIndexedTri(0, 1, 9, true);   // raw index past the published vertices
  rsp().slotToVertex[7] = 1u << 30;      // a slot mapped far away
  rsp().drawIndexedTri(0, 1, 7);
  EXPECT_EQ(data().faceIndices.size(), faces);
  EXPECT_EQ(state.drawCall.triangleCount, 0u);
}

// The ambient light follows the counted ones, so a count of 1 publishes two lights. Colours are
// scaled to 0..1, while directions keep their raw signed bytes, such as 127.
TEST_F(RSPVertices, LightsFogAndLookAtRecords) {
  setupScreen();
  uint32_t l0 = rdram.alloc(16), amb = rdram.alloc(16), look = rdram.alloc(16);
  dlist::writeLight(rdram, l0, dlist::directionalLight(255, 0, 0, 0, 127, 0));
  dlist::writeLight(rdram, amb, dlist::directionalLight(10, 20, 30, 0, 0, 0));
  dlist::writeLight(rdram, look, dlist::directionalLight(0, 0, 0, 0, 0, 0));
  rsp().setLight(0, l0);
  rsp().setLight(1, amb);
  rsp().setLightCount(1);
  rsp().setLookAt(0, look);
  EXPECT_EQ(rsp().lookAt[0].x, 0.0f);  // a zero direction gives a zero vector, not NaN
  rsp().setFog(256, -128);
  rsp().setGeometryMode(0x30000);
  loadTriangle();
  ASSERT_EQ(data().lights.size(), 2u);
  EXPECT_EQ(data().lights[0].col.x, 1.0f);
  EXPECT_EQ(data().lights[0].posDir.y, 127.0f);
  EXPECT_EQ(data().lightCounts[0], 2);
  ASSERT_EQ(data().fogs.size(), 1u);
  EXPECT_EQ(data().fogs[0].mul, 256.0f);
  // The first fog has index 1, one more than its position in the array.
  EXPECT_EQ(data().fogIndices[0], 1);
  rsp().setLightColor(0, 0x00FF0000);  // green of both colour words, direction kept
  EXPECT_EQ(rsp().lightRecord(0)[0], 0x00);
  EXPECT_EQ(rsp().lightRecord(0)[1], 0xFF);
  EXPECT_EQ(rsp().lightRecord(0)[5], 0xFF);
  EXPECT_EQ(int8_t(rsp().lightRecord(0)[9]), 127);
}

using RSPModes = StateFixture;

// The field setters take a width, a shift and the data. A width of 32 covers the whole word, which
// a plain 1 << 32 mask could not express. Each change must reach the RDP's copy as well, since
// drawing uses that one.
TEST_F(RSPModes, OtherModeWordsAndStacks) {
  rsp().setOtherModeL(32, 0, 0xCAFEF00D);
  EXPECT_EQ(rsp().otherMode().L, 0xCAFEF00Du);
  EXPECT_EQ(rdp().otherMode.L, 0xCAFEF00Du);
  rsp().setOtherModeH(2, 20, 0x300000);
  EXPECT_EQ(rdp().otherMode.H & 0x300000, 0x300000u);
  rsp().pushOtherMode();
  rsp().setOtherMode(0, 0);
  rsp().popOtherMode();  // reapplies the restored words to the RDP
  EXPECT_EQ(rdp().otherMode.L, 0xCAFEF00Du);
  rsp().setOtherModeL(200, 200, 0);  // out-of-range fields change nothing
  EXPECT_EQ(rsp().otherMode().L, 0xCAFEF00Du);
  // As with the matrix stacks, surplus pushes leave the size at its limit.
  for (int i = 0; i < 20; i++) rsp().pushGeometryMode();
  EXPECT_EQ(rsp().geometryModeStackSize, 16);
}

TEST_F(RSPModes, ViewportOriginAndClipRatios) {
  // Set before the viewport, because the second origin below is measured from the colour image's
  // width.
  rdp().setColorImage(0, 2, 320, 0x200000);
  uint32_t vp = rdram.alloc(16);
  dlist::writeViewport(rdram, vp, dlist::screenViewport(320, 240));
  rsp().setViewport(vp, 0x800, 0, 0);
  EXPECT_EQ(rsp().viewport().translate.x, 160.0f);
  rsp().setViewport(vp, 0x100, 0, 0);  // adds the whole colour-image width
  // Viewport records count in quarter pixels, so the width of 320 moves the centre by 320 / 4 =
  // 80.
  EXPECT_EQ(rsp().viewport().translate.x, 160.0f + 80.0f);
  rsp().setClipRatioAll(2);
  // One positive ratio is stored with opposite signs for opposite edges; this edge holds the
  // negative one.
  EXPECT_EQ(rsp().clipRatios[2], -2);
  rsp().setClipRatioEdge(9, 5);  // ignored
  EXPECT_EQ(rsp().clipRatios[3], -2);
}

TEST_F(RSPVertices, PointLightsNeedTheMicrocodeAndTheGeometryBit) {
  // The flag is set before setupScreen and the light loads, so that all of them run with point
  // lighting available.
  gbi.flags.pointLighting = true;
  state.setGBI(&gbi);
  setupScreen();
  uint32_t point = rdram.alloc(16), directional = rdram.alloc(16), ambient = rdram.alloc(16);
  dlist::writeLight(rdram, point, dlist::pointLight(255, 0, 0, 100, -200, 300, 8, 4, 2));
  dlist::writeLight(rdram, directional, dlist::directionalLight(0, 255, 0, 0, 127, 0));
  dlist::writeLight(rdram, ambient, dlist::directionalLight(1, 1, 1, 0, 0, 0));
  rsp().setLight(0, point);
  rsp().setLight(1, directional);
  rsp().setLight(2, ambient);
  rsp().setLightCount(2);
  rsp().setGeometryMode(0x20000 | 0x400000);
  loadTriangle();
  ASSERT_EQ(data().lights.size(), 3u);
  // -200 does not fit in a signed byte, so point light positions have to be read as wider values
  // than directions are.
  EXPECT_EQ(data().lights[0].posDir.y, -200.0f);
  EXPECT_EQ(data().lights[0].kc, 8u);
  EXPECT_EQ(data().lights[0].kq, 2u);
  EXPECT_EQ(data().lights[1].kc, 0u);  // kc 0: published as directional
  EXPECT_EQ(data().lights[1].posDir.y, 127.0f);
}

// Taken branches leave the cursor one command early, so that the walker's step to the next command
// arrives exactly at the target. A branch not taken must leave the cursor as it was, which the
// null start value makes visible.
TEST_F(RSPModes, BranchesLandOneCommandBeforeTheTarget) {
  setupScreen();
  uint32_t target = rdram.alloc(16);
  const DisplayList* cursor = nullptr;
  rsp().forceBranch(true);  // taken without reading any vertex
  // Slot 200 was never loaded; the forced branch must not depend on it.
  rsp().branchZ(target, 200, 0, &cursor);
  EXPECT_EQ(cursor, reinterpret_cast<const DisplayList*>(rdram.data() + target) - 1);
  rsp().forceBranch(false);
  loadTriangle(0, 0);
  cursor = nullptr;
  rsp().branchZ(target, 0, 0, &cursor);  // z 0 is not beyond the vertex: not taken
  EXPECT_EQ(cursor, nullptr);
  rsp().branchW(target, 0, 2, &cursor);  // w 2 > the vertex's clip w of 1: taken
  EXPECT_NE(cursor, nullptr);
}
