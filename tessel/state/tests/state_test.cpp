/*
 * Checks how the state gathers drawing commands into game calls, projections and framebuffer
 * pairs, and how it tracks framebuffers against RDRAM. Commands go in through rdp() and rsp();
 * triangles collect in an open draw call, flush closes that call into the current pair, and
 * submitFramebufferPair ends the pair and updates the framebuffers it drew to. Tests therefore
 * flush before they submit, and submit before they look a framebuffer up. The RDRAM checks also
 * need a hash taken beforehand, to have something to compare with.
 */
#include <gtest/gtest.h>

#include "support/state_fixture.h"

using namespace Tessel;
using tessel_test::StateFixture;

using DrawCalls = StateFixture;

// Triangles drawn under unchanged state share one call, which keeps calls few. A state change
// alone closes nothing; the next draw notices it, closes the old call with its old values and
// starts another with the new ones.
TEST_F(DrawCalls, CallsCloseOnlyWithTrianglesAndChangedState) {
  setupScreen();
  state.flush();
  EXPECT_EQ(workload().gameCallCount, 0u);  // no triangles: nothing closed
  loadTriangle();
  rsp().drawIndexedTri(0, 1, 2);
  rsp().drawIndexedTri(0, 1, 2);
  EXPECT_EQ(state.drawCall.triangleCount, 2u);
  EXPECT_EQ(workload().gameCallCount, 0u);
  rdp().setPrimColor(0, 0, 0xFF0000FF);  // a change closes the call at the next draw
  rsp().drawIndexedTri(0, 1, 2);
  EXPECT_EQ(workload().gameCallCount, 1u);
  EXPECT_EQ(state.drawCall.primColor[0], 1.0f);
  state.flush();
  FramebufferPair& pair = workload().currentFramebufferPair();
  ASSERT_EQ(pair.gameCallCount, 2u);
  // The newest projection is the last of the used entries, so the index comes from projectionCount
  // and not from the container's size.
  const Projection& p = pair.projections[pair.projectionCount - 1];
  EXPECT_EQ(p.gameCalls[0].callDesc.triangleCount, 2u);
  EXPECT_EQ(p.gameCalls[0].callDesc.primColor[0], 0.0f);
  EXPECT_EQ(p.gameCalls[1].callDesc.callIndex, 1u);
  EXPECT_EQ(p.gameCalls[1].callDesc.cullBothMask, 0x600u);
  EXPECT_EQ(state.drawCall.triangleCount, 0u);
  // Flushing resets the minimum to the largest 16-bit value, so the first matrix index of the next
  // call always replaces it.
  EXPECT_EQ(state.drawCall.minWorldMatrix, 0xFFFF);
}

// The number of tiles a call needs depends on the cycle type and on the combiner inputs that are
// really used. One-cycle mode uses the second cycle's fields, which is why its case sets TEXEL0
// there. In two-cycle mode TEXEL1 needs a second tile in the first cycle, but in the second cycle
// it refers to the first tile, so the count is 1.
TEST_F(DrawCalls, TileCountFollowsCycleTypeAndCombiner) {
  // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  auto combine = [](uint32_t low, uint32_t high) { return uint64_t(high) << 32 | low; };
  // Inputs that read nothing: a = 15, c = 31, b = 15, d = 7, alphas 7.
  const uint32_t noneLow = 15u << 20 | 31u << 15 | 7u << 12 | 7u << 9 | 15u << 5 | 31u;
  const uint32_t noneHigh = 15u << 28 | 15u << 24 | 7u << 21 | 7u << 18 | 7u << 15 | 7u << 12 | 7u << 9 | 7u << 6 |
                            7u << 3 | 7u;
  // Each combiner case starts from the inputs that read nothing and replaces one field. For
  // example, clearing 15 << 5 and setting 1 << 5 makes input a of the second cycle TEXEL0 and
  // leaves the others idle.
  struct Case {
    const char* name;
    uint32_t otherH;
    uint64_t combine;
    uint32_t tiles;
  } cases[] = {
      {"fill reads no tiles", 0x300000, combine((noneLow & ~(15u << 5)) | 1u << 5, noneHigh), 0},
      {"copy reads one", 0x200000, combine(noneLow, noneHigh), 1},
      {"one cycle, TEXEL0 in cycle 1", 0x000000, combine((noneLow & ~(15u << 5)) | 1u << 5, noneHigh), 1},
      {"one cycle, nothing", 0x000000, combine(noneLow, noneHigh), 0},
      {"two cycle, TEXEL1 in cycle 0", 0x100000, combine((noneLow & ~(15u << 20)) | 2u << 20, noneHigh), 2},
      {"two cycle, TEXEL1 in cycle 1 only", 0x100000, combine((noneLow & ~(15u << 5)) | 2u << 5, noneHigh), 1},
      {"texture LOD takes the levels", 0x110000, combine(noneLow, noneHigh), 3},
  };
  rdp().setTile(0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
  for (const Case& c : cases) {
    // Restored for each case so that no count is left over from the previous one. The three levels
    // matter only in the last case, where texture LOD needs all of them although the combiner
    // reads none.
    state.drawCall.textureLevels = 3;
    state.drawCall.tileCount = 0;
    rdp().setOtherMode(c.otherH, 0);
    rdp().setCombine(c.combine);
    // Marks the texture state as changed, so that loadDrawState works the tiles out again.
    state.updateDrawStatusAttribute(DrawAttribute::Texture);
    state.loadDrawState();
    EXPECT_EQ(state.drawCall.tileCount, c.tiles) << c.name;
  }
}

// The sampling code is 1 + 3 x s + t, with 0 for wrap, 1 for mirror and 2 for clamp. The t part is
// 2 in each valid row because a mask of 0 leaves nothing to repeat, so that axis clamps. Mirrored
// s thus gives 1 + 3 + 2 = 6.
TEST_F(DrawCalls, TileRecordsAndSamplingCodes) {
  rdp().setOtherMode(0x200000, 0);  // copy: one tile
  state.drawCall.textureOn = 1;
  struct Case {
    const char* name;
    uint16_t line;
    uint8_t cms, masks;
    uint16_t uls, lrs;
    bool valid;
    uint16_t sampleWidth;
    uint32_t sampling;
  } cases[] = {
      {"line 0 is not valid", 0, 0, 0, 0, 0, false, 0, 0},
      {"clamped lr < ul samples 1", 8, 2, 0, 8, 4, true, 1, 1 + 3 * 2 + 2},
      {"wrapped mask 5 samples 32", 8, 0, 5, 0, 124, true, 32, 1 + 3 * 0 + 2},
      {"mirrored mask 5 samples 32", 8, 1, 5, 0, 124, true, 32, 1 + 3 * 1 + 2},
  };
  for (const Case& c : cases) {
    rdp().setTile(0, 0, 2, c.line, 0, 0, 0, c.cms, 0, c.masks, 0, 0);
    // Sizes are in quarter texels with an inclusive end: 0 to 124 is 124 / 4 + 1 = 32 texels. From
    // 8 to 4 the same sum gives 0, which is raised to 1 so that a tile never has an empty width.
    rdp().setTileSize(0, c.uls, 0, c.lrs, 0);
    state.loadDrawState();
    const DrawCallTile& t = data().drawCallTiles[state.drawCall.tileIndex];
    EXPECT_EQ(t.valid, c.valid) << c.name;
    // For a tile that is not valid, the remaining fields carry no meaning worth comparing.
    if (!c.valid) continue;
    EXPECT_EQ(t.sampleWidth, c.sampleWidth) << c.name;
    EXPECT_EQ(data().rdpTiles[state.drawCall.tileIndex].sampling, c.sampling) << c.name;
    // A line of 8 words of 8 bytes holds 64 bytes, or 32 texels of 16 bits.
    EXPECT_EQ(t.lineWidth, 32) << c.name;
  }
}

// A draw call names a range of loads, and TMEM can still hold texels from any of them. No call is
// closed between the two loadDrawState calls, so the third load extends the range from 2 to 3
// instead of starting a new one at index 2.
TEST_F(DrawCalls, DrawCallsCoverEveryLoadSinceTheLastOne) {
  rdp().setTextureImage(0, 2, 16, 0x100000);
  rdp().setTile(7, 0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadBlock(7, 0, 0, 63, 0);
  rdp().loadBlock(7, 0, 0, 63, 0);
  state.loadDrawState();
  EXPECT_EQ(state.drawCall.loadIndex, 0u);
  EXPECT_EQ(state.drawCall.loadCount, 2u);
  rdp().loadBlock(7, 0, 0, 63, 0);
  state.loadDrawState();
  EXPECT_EQ(state.drawCall.loadIndex, 0u);  // keeps the earlier ones
  EXPECT_EQ(state.drawCall.loadCount, 3u);
}

// With a light count of 1, slot 0 is the directional light and slot 1 serves as the ambient one,
// although both were loaded from the same record. The projection's light manager has to sort them
// by slot, giving one of each.
TEST_F(DrawCalls, LightsEnabledFollowsTheLastPublication) {
  setupScreen();
  uint32_t light = rdram.alloc(16);
  dlist::writeLight(rdram, light, dlist::directionalLight(255, 255, 255, 0, 0, 127));
  rsp().setLight(0, light);
  rsp().setLight(1, light);
  rsp().setLightCount(1);
  rsp().setGeometryMode(0x20000);
  loadTriangle();
  rsp().drawIndexedTri(0, 1, 2);
  EXPECT_TRUE(state.lightsEnabled);
  // The light manager is read after the flush, once the call has been closed into its projection.
  state.flush();
  const Projection& p = workload().currentFramebufferPair().lastProjection();
  ASSERT_EQ(p.lightManager.directionalLights().size(), 1u);
  EXPECT_EQ(p.lightManager.ambientCount(), 1);
}

// A sprite command spans the game calls made between its start and its end. When there were none,
// nothing is recorded, so a stray start and end pair leaves no trace.
TEST_F(DrawCalls, SpriteCommandsRecordOnlyWithCalls) {
  setupScreen();
  state.startSpriteCommand(0x1234);
  state.startSpriteCommand(0x1234);  // already open: no change
  state.endSpriteCommand();
  EXPECT_TRUE(workload().spriteCommands.empty());
  state.startSpriteCommand(0x99);
  rdp().fillRect(0, 0, 40, 40);
  state.endSpriteCommand();
  ASSERT_EQ(workload().spriteCommands.size(), 1u);
  // The rectangle counts although the test never flushes: ending the command has to take in the
  // call made within it.
  EXPECT_EQ(workload().spriteCommands[0].callCount, 1u);
  EXPECT_EQ(workload().spriteCommands[0].word, 0x99u);
}

// Wrap points come in quarter units: -4 becomes -1 and 8 becomes 2.
TEST_F(DrawCalls, SmallSwitchesAndInterrupts) {
  state.setTexcoordWrapPoint(-4, 8);
  EXPECT_EQ(state.texcoordWrapPoint.x, -1.0f);
  EXPECT_EQ(state.texcoordWrapPoint.y, 2.0f);
  state.dpInterrupt();
  state.spInterrupt();
  // The two interrupts add their bits to the register, 0x20 and 0x01, so the second does not erase
  // the first.
  EXPECT_EQ(miInterrupt, 0x21u);
  // Popping an empty return stack gives null instead of reading below its first entry.
  EXPECT_EQ(state.popReturnAddress(), nullptr);
  // ASSERT stops the test at the first refused push, so the check after the loop is made on a
  // stack that is exactly full.
  for (size_t i = 0; i < State::kReturnStackDepth; i++) ASSERT_TRUE(state.pushReturnAddress(nullptr));
  EXPECT_FALSE(state.pushReturnAddress(nullptr));  // a runaway call chain stops here
}

using Pairs = StateFixture;

// Operations and discards wait in the state until a pair is submitted, then move into that pair,
// so they must not be pending afterwards. Submitting again with no pair open changes nothing.
TEST_F(Pairs, SubmissionRecordsReasonOperationsAndRAM) {
  rdp().setColorImage(0, 2, 320, 0x200000);
  rdp().setScissor(0, 0, 0, 1280, 960);
  // Opens a pair without drawing, which lets the test see a submission that has no pixels.
  rdp().checkFramebufferPair();
  FramebufferOperation op;
  op.type = FramebufferOperation::Type::WriteChanges;
  state.pendingFramebufferOperations.push_back(op);
  state.pendingDiscards.push_back(0x123);
  EXPECT_TRUE(state.hasFramebufferOperationsPending());
  state.submitFramebufferPair(FramebufferPair::FlushReason::ColorImageChanged);
  FramebufferPair& pair = workload().fbPairs[0];
  EXPECT_EQ(pair.flushReason, FramebufferPair::FlushReason::ColorImageChanged);
  EXPECT_EQ(pair.startFbOperations.size(), 1u);
  EXPECT_EQ(pair.discards.size(), 1u);
  EXPECT_FALSE(state.hasFramebufferOperationsPending());
  EXPECT_EQ(state.framebufferManager.find(0x200000), nullptr);  // drew nothing: untouched
  state.submitFramebufferPair(FramebufferPair::FlushReason::ColorImageChanged);  // twice: nothing
  EXPECT_EQ(workload().fbPairSubmitted, 1u);
  EXPECT_TRUE(rdp().colorImageChanged);  // the next draw opens a new pair
}

// Rectangle edges are in quarter pixels: 40 is 10 pixels, 3 stays within the first row and 8
// covers two. A single row writes 10 x 2 = 20 bytes, but with more rows the written range runs
// across the full stride, 320 x 2 x 2 = 1280 bytes.
TEST_F(Pairs, WrittenWidthDependsOnTheRowsDrawn) {
  struct Case {
    int32_t lry;
    uint32_t bytes;
  } cases[] = {{3, 10 * 2}, {8, 320 * 2 * 2}};  // one row: 10 pixels; two rows: whole width
  for (const Case& c : cases) {
    // The test framework runs SetUp once per test, so the loop calls it again for each case.
    StateFixture::SetUp();
    // The address depends on the case, 0x230000 or 0x280000, so neither case can find the other's
    // framebuffer.
    rdp().setColorImage(0, 2, 320, 0x200000 + 0x10000 * uint32_t(c.lry));
    rdp().setScissor(0, 0, 0, 1280, 960);
    rdp().setOtherMode(0, 0);
    rdp().fillRect(0, 0, 40, c.lry);
    state.flush();
    state.submitFramebufferPair(FramebufferPair::FlushReason::ProcessDisplayListsEnd);
    Framebuffer* fb = state.framebufferManager.find(0x200000 + 0x10000 * uint32_t(c.lry));
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->RAMBytes, c.bytes) << c.lry;
  }
}

// Games clear depth by filling the depth buffer as if it were a colour image. Only when a later
// pair uses that address for depth can the earlier pair be recognised, so its flag is set after it
// has already been closed.
TEST_F(Pairs, FillPairFeedingTheNextDepthImageIsFlagged) {
  rdp().setScissor(0, 0, 0, 1280, 960);
  rdp().setOtherMode(0x300000, 0);
  rdp().setColorImage(0, 2, 320, 0x300000);  // clear the depth image with fills
  // Fill mode includes the last pixel, so 1276 / 4 = 319 and 956 / 4 = 239 cover the whole 320 x
  // 240 image.
  rdp().fillRect(0, 0, 1276, 956);
  rdp().setColorImage(0, 2, 320, 0x200000);
  rdp().setDepthImage(0x300000);
  rdp().setOtherMode(0, 0x30);  // z compare and update
  rdp().fillRect(0, 0, 40, 40);
  state.flush();
  state.submitFramebufferPair(FramebufferPair::FlushReason::ProcessDisplayListsEnd);
  ASSERT_EQ(workload().fbPairCount, 2u);
  EXPECT_EQ(workload().fbPairs[0].flags & 1, 1u);
  EXPECT_TRUE(workload().fbPairs[0].fillOnly);
  EXPECT_FALSE(workload().fbPairs[1].fillOnly);
  EXPECT_TRUE(workload().fbPairs[1].depthWrite);
}

// All three pairs use one address and so meet the same framebuffer. The width goes from 0 to 320,
// stays there, then goes to 640, and only the steps that change it ask for synchronisation, since
// a new width lays the rows out differently.
TEST_F(Pairs, ChangedWidthNeedsSynchronisation) {
  for (uint16_t width : {320, 320, 640}) {
    rdp().setColorImage(0, 2, width, 0x200000);
    rdp().setScissor(0, 0, 0, 1280, 960);
    rdp().fillRect(0, 0, 40, 40);
    state.flush();
    state.submitFramebufferPair(FramebufferPair::FlushReason::ColorImageChanged);
  }
  EXPECT_TRUE(workload().fbPairs[0].syncRequired);  // a new framebuffer changes width from 0
  EXPECT_FALSE(workload().fbPairs[1].syncRequired);
  EXPECT_TRUE(workload().fbPairs[2].syncRequired);
  EXPECT_TRUE(workload().fbPairs[2].colorImage.formatChanged);
}

// The CPU writes to RDRAM without telling the state, so such writes are found by comparing hashes.
// A framebuffer whose memory has changed is dropped, and operations are queued to bring in the new
// contents.
TEST_F(Pairs, RDRAMCheckDiscardsFramebuffersTheCPUWrote) {
  rdp().setColorImage(0, 2, 320, 0x200000);
  rdp().setScissor(0, 0, 0, 1280, 960);
  rdp().fillRect(0, 0, 1276, 956);
  state.flush();
  state.submitFramebufferPair(FramebufferPair::FlushReason::ProcessDisplayListsEnd);
  // Takes the hash of memory as it is now; the later write shows up only against this baseline.
  state.framebufferManager.hashTracking(state.rdram());
  state.checkRDRAM();  // unchanged: nothing pending
  EXPECT_FALSE(state.hasFramebufferOperationsPending());
  EXPECT_EQ(workload().fbStorage.handles().size(), 1u);
  rdram.write32(0x200000, 0xFFFFFFFF);
  state.rdramCheckPending = true;
  state.checkRDRAM();
  EXPECT_TRUE(state.hasFramebufferOperationsPending());
  EXPECT_EQ(state.framebufferManager.find(0x200000), nullptr);
}

// A read-back excuses the one RDRAM check after it, whether the game wrote
// pixels unlike what RAM held or the very bytes render-to-RAM had written
// there (no change to see): the CPU's next write is taken for one.
TEST_F(Pairs, AReadBackExcusesOnlyTheNextRDRAMCheck) {
  // The second case writes pixel 2 because pixel 1 still holds 0x07C1 from the first. Writing the
  // same value there again would leave the hash as it was, and the check would have nothing to
  // find.
  const struct {
    const char* name;
    bool pixelsDiffer;
    uint32_t cpuPixel;  // the pixel the CPU writes after the read-back
  } cases[] = {{"read-back pixels unlike the RAM", true, 1}, {"read-back pixels as RAM held them", false, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rdp().setColorImage(0, 2, 320, 0x200000);
    rdp().setScissor(0, 0, 0, 1280, 960);
    rdp().fillRect(0, 0, 1276, 956);
    state.flush();
    state.submitFramebufferPair(FramebufferPair::FlushReason::ProcessDisplayListsEnd);
    state.framebufferManager.hashTracking(state.rdram());
    Framebuffer* fb = state.framebufferManager.find(0x200000);
    ASSERT_NE(fb, nullptr);
    fb->skipNextCheck = true;
    if (c.pixelsDiffer) rdram.writeImage16(0x200000, 0xF83F);
    state.rdramCheckPending = true;
    // This check must use up the excuse even when the memory is unchanged, and must take the
    // present contents as the new baseline. Otherwise the next write would be excused, or the
    // read-back would be reported late.
    state.checkRDRAM();
    EXPECT_NE(state.framebufferManager.find(0x200000), nullptr) << "the read-back pixels were taken for a CPU write";
    rdram.writeImage16(0x200000 + 2 * c.cpuPixel, 0x07C1);
    state.rdramCheckPending = true;
    state.checkRDRAM();
    EXPECT_EQ(state.framebufferManager.find(0x200000), nullptr) << "the CPU's write went unseen";
  }
}

// A short list through the state, observed in the workload: pairs, calls,
// projections and the per-vertex data.
TEST_F(Pairs, WorkloadContentsAfterAShortList) {
  // The list makes three calls in two pairs: a fill and a triangle on the first colour image, then
  // a triangle on the second. Changing the colour image is what closes the first pair.
  setupScreen();
  rdp().setOtherMode(0x300000, 0);
  rdp().setFillColor(0xF801F801);
  rdp().fillRect(0, 0, 1276, 956);
  // Turns on depth update for the triangles, which is what gives the first pair its depth bounds.
  rsp().setOtherMode(0, 0x20);
  loadTriangle();
  rsp().drawIndexedTri(0, 1, 2);
  rdp().setColorImage(0, 2, 320, 0x280000);
  loadTriangle(3);
  rsp().drawIndexedTri(3, 4, 5);
  state.flush();
  state.submitFramebufferPair(FramebufferPair::FlushReason::ProcessDisplayListsEnd);

  Workload& w = workload();
  ASSERT_EQ(w.fbPairCount, 2u);
  EXPECT_EQ(w.gameCallCount, 3u);
  const FramebufferPair& first = w.fbPairs[0];
  EXPECT_EQ(first.colorImage.address, 0x200000u);
  EXPECT_EQ(first.depthImage.address, 0x300000u);
  EXPECT_EQ(first.gameCallCount, 2u);
  ASSERT_EQ(first.projectionCount, 2u);
  EXPECT_EQ(first.projections[0].type, Projection::Type::Rectangle);
  EXPECT_EQ(first.projections[1].type, Projection::Type::Orthographic);
  EXPECT_EQ(first.projections[0].gameCalls[0].callDesc.fillColor, 0xF801F801u);
  EXPECT_EQ(first.flushReason, FramebufferPair::FlushReason::ColorImageChanged);
  EXPECT_EQ(first.drawDepthRect, FixedRect(0, 0, 1280, 960));
  const FramebufferPair& second = w.fbPairs[1];
  EXPECT_EQ(second.colorImage.address, 0x280000u);
  EXPECT_EQ(second.gameCallCount, 1u);
  EXPECT_EQ(w.vertexCount(), 6u);
  // Indices count through the whole workload, not from zero in each pair, so the second triangle
  // is 3, 4, 5.
  EXPECT_EQ(w.drawData.faceIndices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
  // Six corners with four components each make 24. They are kept apart from the loaded vertices,
  // so the vertex count above stays 6.
  EXPECT_EQ(w.drawData.triPositions.size(), 24u);  // one rectangle: six corners
  EXPECT_EQ(w.fbPairSubmitted, 2u);
}

TEST_F(DrawCalls, SampleCountCodeAndRDRAMDump) {
  state.userConfig.antialiasing = UserConfiguration::Antialiasing::MSAA4X;
  state.updateRenderFlagSampleCount();
  EXPECT_EQ(state.sampleCountCode, 2u);
  std::string path = ::testing::TempDir() + "rdram.bin";
  // Stops here on failure, as the size check below needs the file.
  ASSERT_TRUE(state.dumpRDRAM(path));
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_END);
  EXPECT_EQ(std::ftell(f), 0x7FFFFF);  // 8 MiB less one byte
  std::fclose(f);
  // A path that cannot be opened is reported through the return value.
  EXPECT_FALSE(state.dumpRDRAM("/nonexistent-dir/rdram.bin"));
}
