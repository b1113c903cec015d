#include <gtest/gtest.h>

#include <functional>

#include "support/state_fixture.h"

using namespace Tessel;
using tessel_test::StateFixture;

TEST(RDRAMView, ReadsWritesAndSpansStayInside) {
  std::vector<uint8_t> bytes(64, 0);
  RDRAMView view(bytes.data(), 64);
  // Values lie in host order at their own address, as the game stores them.
  view.write32(0, 0x11223344, "test");
  EXPECT_EQ(view.read8(0, "test"), 0x44);
  EXPECT_EQ(view.read8(3, "test"), 0x11);
  EXPECT_EQ(view.read16(0, "test"), 0x3344);
  EXPECT_EQ(view.read16(2, "test"), 0x1122);
  view.write16(6, 0xBEEF, "test");
  EXPECT_EQ(bytes[6], 0xEF);
  EXPECT_EQ(bytes[7], 0xBE);
  EXPECT_EQ(view.refusals(), 0u);
  EXPECT_EQ(view.read32(64, "test"), 0u);
  view.write32(64, 1, "test");  // skipped
  EXPECT_EQ(view.span(60, 8, "test"), nullptr);
  EXPECT_EQ(view.span(0xFFFFFFFC, 8, "test"), nullptr);  // no wrap-around
  uint8_t out[8];
  view.copyOut(60, out, 8, "test");
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(view.refusals(), 5u);
  EXPECT_EQ(view.clampLength(60, 8), 4u);
}

TEST(RDRAMView, GuardLineIsThrottled) {
  std::vector<uint8_t> bytes(16, 0);
  RDRAMView view(bytes.data(), 16);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2000; i++) view.read32(0x100, "probe");
  std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (char c : err) lines += c == '\n';
  EXPECT_EQ(lines, 22u);  // the first 20, then the 1000th and the 2000th
  EXPECT_NE(err.find("[rdram-guard] probe address=0x00000100"), std::string::npos);
  EXPECT_NE(err.find("(#2000)"), std::string::npos);
}

// Every kind of record the state reads from an address the game gives: past
// the end of RDRAM each is refused with a guard line and the state goes on.
using BoundedCommands = StateFixture;

TEST_F(BoundedCommands, EveryKindPastRDRAMIsRefused) {
  setupScreen();
  loadTriangle();
  const uint32_t past = 0x7FFFF8;  // the last 8 bytes: every record is longer
  rsp().setSegment(9, 0x00FFF000);  // a segment base past RDRAM
  const uint32_t segmented = 0x09000100;
  struct Case {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"matrix", [&] { rsp().matrix(past, uint8_t(rsp().loadMask)); }},
      {"segmented matrix", [&] { rsp().matrix(segmented, uint8_t(rsp().loadMask)); }},
      {"float matrix", [&] { rsp().matrixFloat(past, uint8_t(rsp().loadMask)); }},
      {"forced matrix", [&] { rsp().forceMatrix(past); }},
      {"extended view matrix", [&] { rsp().setViewMatrixFloat(past); }},
      {"viewport", [&] { rsp().setViewport(segmented); }},
      {"light", [&] { rsp().setLight(0, segmented); }},
      {"look-at", [&] { rsp().setLookAt(0, segmented); }},
      {"vertices", [&] { rsp().setVertex(past, 4, 0); }},
      {"PD vertices", [&] { rsp().setVertexPD(segmented, 2, 0); }},
      {"EXV1 vertices", [&] { rsp().setVertexEXV1(segmented, 2, 0); }},
      {"display list", [&] { EXPECT_EQ(state.fromRDRAM(0x800000), nullptr); }},
      {"branch target", [&] {
         const DisplayList* cursor = reinterpret_cast<const DisplayList*>(rdram.data());
         rsp().forceBranch(true);
         rsp().branchZ(segmented, 0, 0, &cursor);
         EXPECT_EQ(cursor, nullptr);  // the walk ends
         rsp().forceBranch(false);
       }},
      {"tile load replay", [&] {
         rdp().setTextureImage(0, 2, 16, past);
         LoadTile t;
         t.siz = 2, t.line = 4, t.lrs = 15 << 2, t.lrt = 3 << 2;
         rdp().loadTileOperation(t, rdp().texture, false);
       }},
      {"block load replay", [&] {
         rdp().setTextureImage(0, 2, 16, past);
         LoadTile t;
         t.siz = 2, t.lrs = 63;
         rdp().loadBlockOperation(t, rdp().texture, false);
       }},
      {"palette load replay", [&] {
         rdp().setTextureImage(0, 2, 16, past + 6);
         LoadTile t;
         t.tmem = 256, t.lrs = 15 << 2;
         rdp().loadTLUTOperation(t, rdp().texture, false);
       }},
      {"background hash", [&] {
         rdp().setTextureImage(0, 2, 320, past);
         uint64_t hash = 0;
         rdp().loadTileReplacementCheck(0, 0, 0, 64, 64, 0, 0, 0, 0, hash);
       }},
      {"framebuffer hash and store", [&] {
         state.framebufferManager.get(0x7FF000, 2, 320, 240).RAMBytes = 320 * 2 * 240;
         state.rdramCheckPending = true;
         state.checkRDRAM();
       }},
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    uint64_t before = state.rdram().refusals();
    c.run();
    EXPECT_GT(state.rdram().refusals(), before) << c.name;
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[rdram-guard] matrix"), std::string::npos);
  // The refused records read as zeros: the matrix loaded last is all zero.
  EXPECT_EQ(rsp().modelMatrixStack[0][0][0], 0.0f);
  // And the state still draws.
  setupScreen();
  loadTriangle();
  rsp().drawIndexedTri(0, 1, 2);
  EXPECT_EQ(state.drawCall.triangleCount, 1u);
}

// Other bad input from display lists: none of it crashes or corrupts state.
using BadInput = StateFixture;

TEST_F(BadInput, MalformedCommandsAreSkippedOrClamped) {
  setupScreen();
  // Matrix stacks pushed past their depth and popped when empty.
  for (int i = 0; i < 100; i++) rsp().matrix(0x100000, uint8_t(rsp().pushMask));
  for (int i = 0; i < 100; i++) rsp().popMatrix(1);
  for (int i = 0; i < 100; i++) rsp().popProjectionMatrix();
  for (int i = 0; i < 100; i++) rdp().popScissor();
  EXPECT_EQ(rsp().modelMatrixStackSize, 1);
  // Scissor with lower-right before upper-left: no draw bounds.
  rdp().setScissor(0, 800, 800, 100, 100);
  loadTriangle();
  rsp().drawIndexedTri(0, 1, 2);
  EXPECT_TRUE(workload().currentFramebufferPair().drawColorRect.isNull());
  // Tile sizes of 0 and past TMEM, loads crossing its end, widths of 0.
  rdp().setTextureImage(0, 2, 0, 0x100000);
  rdp().setTile(0, 0, 2, 0, 0x1FF, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadTile(0, 0, 0, 4095 << 2 & 0xFFFF, 4095 << 2 & 0xFFFF);
  rdp().setTile(1, 0, 3, 511, 0x1F0, 0, 2, 2, 15, 15, 0, 0);
  rdp().loadBlock(1, 0, 0, 2047, 1);
  for (const LoadOperation& op : data().loadOperations) {
    if (op.type == LoadOperation::Type::Tile) rdp().loadTileOperation(op.tile, op.texture, false);
    if (op.type == LoadOperation::Type::Block) rdp().loadBlockOperation(op.tile, op.texture, false);
  }
  rdp().setTileSize(1, 0, 0, 4095 << 2, 4095 << 2);
  rdp().setOtherMode(0, 0);
  rdp().setCombine(uint64_t(1) << 5);
  state.drawCall.textureTile = 1;
  state.updateDrawStatusAttribute(DrawAttribute::Texture);
  state.loadDrawState();
  ASSERT_EQ(state.drawCall.tileCount, 1u);
  EXPECT_TRUE(data().drawCallTiles[state.drawCall.tileIndex].samplesBeyondTMEM);
  // Segment index past the table and light slots past the eight.
  rsp().setSegment(200, 0x1000);
  rsp().setLight(200, 0x100000);
  rsp().setLightCount(200);
  rsp().setGeometryMode(0x20000);
  loadTriangle();
  EXPECT_LE(data().lights.size(), 8u);
}
