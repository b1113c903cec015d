/*
 * Checks how the KQOSTRA handlers fill DMEM and what they derive from it: loads from RDRAM and
 * from the command stream, viewport and word writes, vertices, colours, lights and split matrices.
 * Some tests walk a whole task through run() or walkTask(); others prepare DMEM by hand and pass a
 * local command straight to the handler, which keeps the context as the previous step left it.
 * Results are read from the context, the RSP state and the sink's workload.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/interp_fixture.h"
#include "tessel_gbi_kqostra.h"

using namespace Tessel;
using namespace interp_test;
using dlist::OstraChain;
namespace ostra = dlist::ostra;

namespace {

class OstraDMEM : public InterpFixture {
 protected:
  OstraDMEM() { select(GBIUCode::KQOSTRA); }
  OstraContext& ctx() { return ostraContext(); }
  void run(const dlist::Commands& commands) {
    OstraChain chain(rdram);
    for (const dlist::Command& c : commands) chain.add(c);
    chain.end();
    walkTask(chain.head());
  }
  // Sets up a 320x240 screen and an identity base matrix.
  void screen() {
    // Nothing is walked here: screen() only fills setup and base, and a test must put the setup
    // commands into its own list.
    uint32_t vp = rdram.alloc(16);
    dlist::writeViewport(rdram, vp, dlist::screenViewport(320, 240));
    uint32_t m = rdram.alloc(64);
    dlist::writeFixedMatrix(rdram, m, dlist::identityMatrix());
    base = m;
    setup = {ostra::viewport(vp), ostra::baseMatrix(m), dlist::rdp::setColorImage(0, 2, 320, 0x200000),
             dlist::rdp::setScissor(0, 0, 0, 320 * 4, 240 * 4)};
  }
  dlist::Commands setup;
  uint32_t base = 0;
};

}  // namespace

TEST_F(OstraDMEM, DirectLoadsRoundUpToWordPairsAndStopAtTheDMEMEnd) {
  uint32_t src = rdram.alloc(32);
  for (uint32_t i = 0; i < 32; i++) rdram.write8(src + i, uint8_t(0x40 + i));
  // Marker bytes just after the first load and just before the second show any write outside the
  // expected ranges.
  ctx().dmem[0x210] = 0xEE;
  ctx().dmem[0xFFB] = 0xEE;
  run({ostra::moveMem(0, 0x200, 13, src), ostra::moveMem(0, 0xFFC, 16, src)});
  uint8_t expected[16];
  // The expected bytes come from raw RDRAM storage, so the comparison does not depend on how
  // write8 places a byte within its word.
  std::memcpy(expected, rdram.data() + src, 16);
  EXPECT_EQ(std::memcmp(ctx().dmem + 0x200, expected, 16), 0);  // 13 bytes copy 16
  EXPECT_EQ(ctx().dmem[0x210], 0xEE);
  EXPECT_EQ(std::memcmp(ctx().dmem + 0xFFC, expected, 4), 0);   // 4 bytes fit
  EXPECT_EQ(ctx().dmem[0xFFB], 0xEE);
}

TEST_F(OstraDMEM, ZeroLengthLoadsCopyNothingButAreInterpreted) {
  ctx().dmem[0x300] = 0x11;
  // The low byte of w0 is 0, so nothing is copied, yet the command still takes effect: the top
  // byte of w1, 0x85, ends up in the light byte at 0x588.
  run({{0x013B0000 | 0x300 << 8, 0x85000000}});
  EXPECT_EQ(ctx().dmem[0x588], 0x85);
  EXPECT_EQ(ctx().dmem[0x300], 0x11);
}

TEST_F(OstraDMEM, StreamLoadsCrossIntoTheNextChunkOfTheStream) {
  std::vector<uint8_t> bytes(512);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 7 + 1);
  uint32_t head = dlist::writeOstraStream(rdram, bytes);
  // A chunk starts with the address of the next one, or 0 in the last, and its 256 bytes of slots
  // begin 8 bytes in.
  uint32_t second = rdram.read32(head);
  // 100 bytes left in the first chunk (its last 100 slots bytes), then 100
  // from the second chunk's slots, leaving 156 there.
  const DisplayList start{0x02000000 | 100, head};
  const DisplayList* cursor = &start;
  GBI_KQOSTRA::setDListAddr(&state, &cursor);
  // Puts the read position where the last 100 bytes start, 256 - 100 = 156 into the slots, to
  // agree with the 100 bytes left given to setDListAddr.
  ctx().setDmemWord(0xFD4, head + 8 + 156);
  const DisplayList load = {ostra::moveMem(0, 0x400, 200, 0).w0, ostra::moveMem(0, 0x400, 200, 0).w1};
  cursor = &load;
  GBI_KQOSTRA::moveMem(&state, &cursor);
  uint8_t expected[200];
  std::memcpy(expected, rdram.data() + head + 8 + 156, 100);
  std::memcpy(expected + 100, rdram.data() + second + 8, 100);
  EXPECT_EQ(std::memcmp(ctx().dmem + 0x400, expected, 200), 0);
  EXPECT_EQ(ctx().dmemWord(0xFD4), second + 8 + 100);
  EXPECT_EQ(ctx().dmemWord(0xFDC), 156u);
}

TEST_F(OstraDMEM, StreamLoadThatEmptiesItsChunkMovesOnAtOnceUnlessItIsTheLast) {
  std::vector<uint8_t> bytes(512);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 5 + 3);
  uint32_t head = dlist::writeOstraStream(rdram, bytes);
  uint32_t second = rdram.read32(head);
  ASSERT_EQ(rdram.read32(second), 0u) << "two chunks";
  const DisplayList start{0x02000000 | 100, head};
  const DisplayList* cursor = &start;
  GBI_KQOSTRA::setDListAddr(&state, &cursor);
  ctx().setDmemWord(0xFD4, head + 8 + 156);
  auto load = [&](uint32_t dst, uint32_t length) {
    const dlist::Command c = ostra::moveMem(0, dst, length, 0);
    const DisplayList d{c.w0, c.w1};
    const DisplayList* at = &d;
    GBI_KQOSTRA::moveMem(&state, &at);
  };
  // Exactly the 100 bytes left: the stream is at the next chunk's slots.
  load(0x400, 100);
  // The stream must not rest on an empty chunk while another follows. The words now give the next
  // chunk's first slot, its full 256 bytes and, at 0xFD8, the link after it, which is 0 for the
  // last chunk.
  EXPECT_EQ(ctx().dmemWord(0xFD4), second + 8);
  EXPECT_EQ(ctx().dmemWord(0xFDC), 256u);
  EXPECT_EQ(ctx().dmemWord(0xFD8), 0u);
  load(0x500, 8);
  EXPECT_EQ(std::memcmp(ctx().dmem + 0x500, rdram.data() + second + 8, 8), 0);
  // The last chunk emptied: nothing follows, so the stream stays at its end.
  load(0x600, 248);
  EXPECT_EQ(ctx().dmemWord(0xFD4), second + 8 + 256);
  EXPECT_EQ(ctx().dmemWord(0xFDC), 0u);
}

TEST_F(OstraDMEM, BadRangesDropWithTheGuardLine) {
  testing::internal::CaptureStderr();
  // Sixteen bytes from 0x7FFFFF would run past 0x800000, so the load is dropped whole.
  run({ostra::moveMem(0, 0x200, 16, 0x7FFFFF)});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[ostra-guard] DROP dmaDirect-src dst=0x200 len=0x10 srcPhys=0x7fffff (#1)\n");
}

TEST_F(OstraDMEM, ViewportLoadSetsTheRSPViewportAndTheDMEMWords) {
  uint32_t vp = rdram.alloc(16);
  dlist::writeViewport(rdram, vp, {{640, -480, 511}, {640, 480, 512}});
  run({ostra::viewport(vp)});
  const interop::RSPViewport& v = state.rsp().viewport();
  // The x and y fields are in quarter pixels, so 640 gives 160 and -480 gives -120; z is divided
  // by 1024.
  EXPECT_EQ(v.scale.x, 160.0f);
  EXPECT_EQ(v.scale.y, -120.0f);
  EXPECT_EQ(v.scale.z, 511 / 1024.0f);
  EXPECT_EQ(v.translate.y, 120.0f);
  // The cast keeps the sign bits of -480 out of the upper half, which holds the x scale.
  EXPECT_EQ(ctx().dmemWord(0x130), 640u << 16 | uint16_t(-480));
  EXPECT_TRUE(state.rsp().viewportChanged);
}

TEST_F(OstraDMEM, WordWritesReachTheRSPAndUnknownOffsetsPrintOnce) {
  testing::internal::CaptureStderr();
  // 0xFFFE is read as a signed half, -2, and 65536 scales to a fog multiplier of 255. The second
  // write to 0x444 is stored but prints nothing, so the log shows w1=1 while DMEM holds 2.
  run({ostra::moveWord(0x00C, 0xFFFE), ostra::moveWord(0x160, 65536), ostra::moveWord(0x58C, 0x123458),
       ostra::moveWord(0x444, 1), ostra::moveWord(0x444, 2)});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(state.rsp().clipRatios[1], -2);
  EXPECT_EQ(state.rsp().fog.mul, 255.0f);
  EXPECT_EQ(ctx().pendingCall, 0x123458u);
  EXPECT_EQ(ctx().dmemWord(0x444), 2u);
  EXPECT_EQ(err, "[ostra-gbi] MOVEWORD DMEM offset 0x444 w1=0x00000001\n");
}

TEST_F(OstraDMEM, VertexLoadsTransformUpToThirtyTwoVertices) {
  screen();
  // Position records in DMEM are read as host halves at their offsets.
  int16_t positions[40][4] = {};
  positions[0][0] = 1;
  positions[31][1] = 1;
  dlist::Commands list = setup;
  list.push_back(ostra::moveMem(1, 0x170, 1, 0, 40));  // transform 40: 32 are made
  OstraChain chain(rdram);
  for (const dlist::Command& c : list) chain.add(c);
  chain.end();
  size_t worlds = sink.workload.drawData.worldTransforms.size();
  std::memcpy(ctx().dmem + 0x170, positions, sizeof positions);
  walkTask(chain.head());
  EXPECT_TRUE(ctx().ostraVerts[31].valid);
  EXPECT_EQ(ctx().ostraVerts[0].position.x, 1.0f);
  // The base matrix flips clip y; the viewport maps x = 1 to the right edge.
  EXPECT_FLOAT_EQ(ctx().ostraVerts[0].screen.x, 320.0f);
  EXPECT_FLOAT_EQ(ctx().ostraVerts[31].clip.y, -1.0f);
  EXPECT_FLOAT_EQ(ctx().ostraVerts[31].screen.y, 240.0f);
  // All the vertices of the load share one world transform.
  EXPECT_EQ(sink.workload.drawData.worldTransforms.size(), worlds + 1);
}

TEST_F(OstraDMEM, ZeroVertexCountDoesNothingAndPositionsWrapAroundTheFoldOffset) {
  screen();
  size_t worlds = sink.workload.drawData.worldTransforms.size();
  run({ostra::baseMatrix(base), ostra::moveMem(1, 0x170, 1, 0, 0)});
  EXPECT_EQ(sink.workload.drawData.worldTransforms.size(), worlds);
  EXPECT_FALSE(ctx().ostraVerts[0].valid);

  // Fold offset x = 0x7000 (s16 at 0x12A): a stored 0x2000 becomes
  // (s16)0x9000 - 0x7000.
  ctx().setDmemWord(0x128, 0x7000u << 16);
  int16_t inline_x = 0x2000;
  std::memcpy(ctx().dmem + 0x170, &inline_x, 2);
  const DisplayList load = {ostra::moveMem(1, 0x170, 1, 0, 1).w0, ostra::moveMem(1, 0x170, 1, 0, 1).w1};
  const DisplayList* cursor = &load;
  ctx().curBaseMvpValid = false;
  GBI_KQOSTRA::moveMem(&state, &cursor);
  // 0x2000 + 0x7000 = 0x9000, which is -28672 as a signed half; taking off 0x7000 (28672) gives
  // -57344. Without the 16-bit wrap the result would be 0x2000 again.
  EXPECT_EQ(ctx().ostraVerts[0].position.x, -57344.0f);
}

TEST_F(OstraDMEM, ColoursArePreLitOrLitByAmbientAndDirectionalLights) {
  auto loadColours = [&](uint32_t count, uint32_t w1Flags) {
    // Clearing the low byte of w0 makes the load copy nothing, so the colours placed in DMEM stay.
    // The count goes in the top byte of w1, where the pre-lit flag is bit 31.
    const DisplayList c{ostra::loadColours(0x200, count, 0).w0 & ~0xFFu, (count << 24) | w1Flags};
    const DisplayList* cursor = &c;
    GBI_KQOSTRA::moveMem(&state, &cursor);
  };
  const uint8_t source[8] = {200, 100, 50, 255, 10, 20, 30, 128};
  std::memcpy(ctx().dmem + 0x200, source, 8);
  ctx().setDmemWord(0x158, 0xFFFFFFFF);
  ctx().setDmemWord(0x15C, 0x80808080);
  // Pre-lit: source times tint.
  loadColours(2, 0x80000000);
  const uint8_t* out = ctx().dmem + 0xD40;
  // Vertex 0 takes the tint at 0x158 and vertex 1 the one at 0x15C: 200 * 255 >> 8 = 199 and 10 *
  // 128 >> 8 = 5.
  EXPECT_EQ(out[0], 200 * 255 >> 8);
  EXPECT_EQ(out[4], 10 * 128 >> 8);
  EXPECT_EQ(out[7], 128 * 128 >> 8);

  // One ambient and one directional light along +x; vertex 0's normal
  // points along +x, vertex 1's away from it.
  ctx().dmem[0x588] = 2;
  uint8_t* light = ctx().dmem + 0xB00;
  std::memset(light, 0, 48);
  light[16] = 128, light[17] = 128, light[18] = 128, light[19] = 0;
  int16_t dir = 0x4000;
  std::memcpy(light + 24, &dir, 2);
  light[24 + 16] = 255, light[24 + 17] = 0, light[24 + 18] = 0, light[24 + 19] = 1;
  // Normals are signed bytes, four bytes apart per vertex: 0x7F is 127 and 0x81 is -127.
  ctx().dmem[0x380] = 0x7F;
  ctx().dmem[0x384] = 0x81;
  loadColours(2, 0);
  // Ambient: (s * 128 * 255) >> 16; directional: dot = 127 * 0x4000,
  // I = (dot >> 8) & 0xFFFF, light' = 255 * I >> 8, + (s * light' * 255) >> 22.
  const uint32_t ambient0 = 200 * 128 * 255 >> 16;
  const uint32_t intensity = ((127u * 0x4000) >> 8) & 0xFFFF;
  const uint32_t lit = 255 * intensity >> 8;
  const uint32_t directional0 = uint32_t(uint64_t(200) * lit * 255 >> 22);
  // With these numbers the ambient part is 99, the intensity 8128, light' 8096 and the directional
  // part 98, so red is 197, below the clamp.
  EXPECT_EQ(out[0], std::min<uint32_t>(ambient0 + directional0, 255));
  EXPECT_EQ(out[1], 100 * 128 * 255 >> 16);
  EXPECT_EQ(out[4], 10 * 128 * 128 >> 16);  // facing away: ambient only
  // Alpha takes the tint but no light: 255 * 255 >> 8 = 254.
  EXPECT_EQ(out[3], 255 * 255 >> 8);
}

TEST_F(OstraDMEM, WideColoursExpandInPlaceAndStopBeforeTheLightByte) {
  auto loadWide = [&](uint32_t dst, uint32_t count) {
    // Pre-lit (w1 bit 31), so no light touches the result; nothing copied.
    const DisplayList c{0x01000000u | 1u << 23 | 2u << 20 | dst << 8, count << 24 | 0x80000000u};
    const DisplayList* cursor = &c;
    GBI_KQOSTRA::moveMem(&state, &cursor);
  };
  const uint16_t colours[3] = {0xFFFF, 0x1234, 0x8421};
  std::memcpy(ctx().dmem + 0x200, colours, sizeof colours);
  // Each colour grows from two bytes to four at the same start, so a plain forward pass would
  // overwrite the second source before reading it. The 5-6-5 fields are shifted up without filling
  // the low bits: 0x1234 gives 0x10, 0x44, 0xA0.
  loadWide(0x200, 3);
  const uint8_t expected[12] = {0xF8, 0xFC, 0xF8, 0xFF, 0x10, 0x44, 0xA0, 0xFF, 0x80, 0x84, 0x08, 0xFF};
  EXPECT_EQ(std::memcmp(ctx().dmem + 0x200, expected, sizeof expected), 0);

  // From 0x580 only two colours fit below the light byte at 0x588.
  std::memcpy(ctx().dmem + 0x580, colours, sizeof colours);
  ctx().dmem[0x588] = 0x03;
  loadWide(0x580, 4);
  EXPECT_EQ(std::memcmp(ctx().dmem + 0x580, expected, 8), 0);
  EXPECT_EQ(ctx().dmem[0x588], 0x03);
}

TEST_F(OstraDMEM, PointLightsAddTheirRoundedShareOnlyWithinReach) {
  // Vertex 0 lies 1 from the light: with the coefficient 0x80000000 the
  // share is a = 0x8000, so light' = 255 * a >> 16 = 127; vertex 1 sits on
  // the light, where the product's top half is not all ones: no light.
  const uint8_t source[8] = {200, 2, 0, 255, 50, 50, 50, 255};
  std::memcpy(ctx().dmem + 0x200, source, 8);
  ctx().setDmemWord(0x158, 0xFFFFFFFF);
  ctx().setDmemWord(0x15C, 0xFFFFFFFF);
  const int16_t positions[2][4] = {{1, 0, 0, 0}, {0, 0, 0, 0}};
  std::memcpy(ctx().dmem + 0x170, positions, sizeof positions);
  // The fourth byte beside each normal is the offset of that vertex's position from 0x170;
  // positions are 8 bytes each, so vertex 1 uses 8.
  ctx().dmem[0x383] = 0, ctx().dmem[0x387] = 8;
  uint8_t* light = ctx().dmem + 0xB00;
  std::memset(light, 0, 24);
  light[16] = light[17] = light[18] = 255, light[19] = 2;
  const uint32_t coefficient = 0x80000000u;
  std::memcpy(light + 20, &coefficient, 4);
  ctx().dmem[0x588] = 1;
  const DisplayList c{0x01000000u | 2u << 20 | 0x200u << 8, 2u << 24};
  const DisplayList* cursor = &c;
  GBI_KQOSTRA::moveMem(&state, &cursor);
  const uint8_t* out = ctx().dmem + 0xD40;
  // 200 * 127 * 255 = 6477000 is 98.8 times 65536, so adding 0x8000 before the shift lifts the
  // result to 99.
  EXPECT_EQ(out[0], (200 * 127 * 255 + 0x8000) >> 16);  // 99, not 98
  EXPECT_EQ(out[1], 1) << "2 * 127 * 255 = 0xFD02 rounds up";
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 255 * 255 >> 8);
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(out[5], 0);
}

TEST_F(OstraDMEM, CameraSequenceNumbersNeverReturnZero) {
  float m[16] = {};
  EXPECT_EQ(GBI_KQOSTRA::setCameraSegment(3, m, m), 1u);
  EXPECT_EQ(GBI_KQOSTRA::setCameraSegment(3, m, m), 2u);
  // camNextSeq is the number handed out next; after 0xFFFFFFFF the sequence skips 0 and goes on at
  // 1.
  ctx().camNextSeq = 0xFFFFFFFF;
  EXPECT_EQ(GBI_KQOSTRA::setCameraSegment(3, m, m), 0xFFFFFFFFu);
  EXPECT_EQ(GBI_KQOSTRA::setCameraSegment(3, m, m), 1u);
}

TEST_F(OstraDMEM, HooksIgnoreAddressesWithBit23) {
  GBI_KQOSTRA::setMatrixTag(0x1000, 7);
  // 0x801000 differs from 0x1000 in bit 23 alone. The tag must be dropped, not folded onto the
  // lower address, where it would replace the 7.
  GBI_KQOSTRA::setMatrixTag(0x801000, 9);
  EXPECT_EQ(GBI_KQOSTRA::matrixTagId(0x1000), 7u);
  EXPECT_EQ(GBI_KQOSTRA::matrixTagId(0x801000), 0u);
  GBI_KQOSTRA::setTexRectStretch(0x2008, true);
  GBI_KQOSTRA::setTexRectStretch(0x802008, true);
  EXPECT_TRUE(GBI_KQOSTRA::texRectStretch(0x2008));
  // The stretch flag belongs to one address: 0x2000, one 8-byte command earlier, stays unset.
  EXPECT_FALSE(GBI_KQOSTRA::texRectStretch(0x2000));
  EXPECT_FALSE(GBI_KQOSTRA::texRectStretch(0x802008));
  GBI_KQOSTRA::setTexRectStretch(0x2008, false);
  EXPECT_FALSE(GBI_KQOSTRA::texRectStretch(0x2008));
}

TEST_F(OstraDMEM, SplitMatricesDrawWithTheirCameraAndReuseTheirWorldIndex) {
  screen();
  uint32_t plain = rdram.alloc(64);
  dlist::writeFixedMatrix(rdram, plain, dlist::identityMatrix());
  float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float model[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  uint32_t seq = GBI_KQOSTRA::setCameraSegment(5, view, view);
  GBI_KQOSTRA::setMatrixSplit(base, 42, seq, model, false);
  const dlist::Command vertices = ostra::moveMem(1, 0x170, 1, 0, 1);
  // setup[1] is left out because it loads the split matrix itself. The order plain, split, plain
  // checks both changes: the split takes effect for its own vertices and is switched off by the
  // last plain matrix.
  run({setup[0], setup[2], setup[3], ostra::baseMatrix(plain), vertices, ostra::baseMatrix(base), vertices,
       ostra::baseMatrix(plain), vertices});
  EXPECT_FALSE(ctx().curSplitActive);
  ASSERT_EQ(ctx().taskWorldIdxCache.count(base), 1u);
  const uint16_t cached = ctx().taskWorldIdxCache[base].worldIndex;
  // The 2 comes from the model given to setMatrixSplit; the matrix stored in RDRAM at base is an
  // identity.
  EXPECT_EQ(sink.workload.drawData.worldTransforms[cached][0][0], 2.0f);

  // Walking the same matrix again in this workload reuses the index
  // (beginTask keeps the cache of a workload only within its task, so the
  // second use is within the same walk).
  const size_t before = sink.workload.drawData.worldTransforms.size();
  const DisplayList again{ostra::baseMatrix(base).w0, ostra::baseMatrix(base).w1};
  const DisplayList* cursor = &again;
  // Calling the handler directly starts no new task, so the cache survives: the load switches back
  // to the cached index and adds no transform.
  GBI_KQOSTRA::moveMem(&state, &cursor);
  EXPECT_TRUE(ctx().curSplitActive);
  EXPECT_EQ(state.rsp().curWorldIndex, cached);
  EXPECT_EQ(ctx().curPendingSplitPhys, 0u);
  EXPECT_EQ(sink.workload.drawData.worldTransforms.size(), before);
}
