/*
 * Walks small ostra display lists built in emulated RDRAM and checks which commands run, in what
 * order, and what the decoder context holds afterwards. OstraChain lays commands into linked
 * chunks, walkTask runs them from the chain's head, and the handler on opcode 0x10 logs the w1 of
 * each mark, so a vector of ids spells out the path taken. Tests of limits and guards also capture
 * stderr and compare its text. The log, the walk settings and the decoder context outlive a single
 * test, so the fixture resets them.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/interp_fixture.h"
#include "tessel_gbi_kqostra.h"

using namespace Tessel;
using namespace interp_test;
using dlist::OstraChain;

namespace {

class OstraLists : public InterpFixture {
 protected:
  // The handler goes into the same record that select has just made current for the interpreter,
  // the state and the RSP, so the walk finds it there.
  OstraLists() { select(GBIUCode::KQOSTRA)->handlers[0x10] = record; }
  OstraContext& ctx() { return ostraContext(); }
  // Writes a command into slot i of a chunk.
  void writeSlot(uint32_t chunk, uint32_t slot, const dlist::Command& c) {
    // A chunk opens with 8 bytes whose first word is its link, and slots of 8 bytes follow: slot 9
    // has w0 at chunk + 80 and w1 at chunk + 84.
    rdram.write32(chunk + 8 + 8 * slot, c.w0);
    rdram.write32(chunk + 12 + 8 * slot, c.w1);
  }
};

std::vector<uint32_t> range(uint32_t from, uint32_t to) {
  std::vector<uint32_t> v;
  for (uint32_t i = from; i < to; i++) v.push_back(i);
  return v;
}

}  // namespace

TEST_F(OstraLists, TaskAtAddressZeroWalksNothing) {
  const DisplayList* cursor = at(0x1000);
  GBI_KQOSTRA::beginTask(&state, 0, &cursor);
  EXPECT_EQ(cursor, nullptr);
  // Address 0 means no list even though at(0) is a usable, non-null pointer.
  interp.processDisplayLists(0, at(0), nullptr);
  EXPECT_TRUE(seen().empty());
}

TEST_F(OstraLists, FullChunksContinueInTheirLinkAndNextChunkSkipsTheRest) {
  OstraChain chain(rdram);
  for (uint32_t i = 0; i < 40; i++) chain.add(mark(i));  // 32 slots, then the link
  chain.nextChunk();                                      // 0xB5 in slot 8 of chunk 2
  chain.add(mark(100)).end();
  writeSlot(chain.chunks()[1], 9, mark(999));  // behind the 0xB5: never walked
  walkTask(chain.head());
  std::vector<uint32_t> expected = range(0, 40);
  expected.push_back(100);
  EXPECT_EQ(seenW1(), expected);
}

TEST_F(OstraLists, CallInTheLastSlotReturnsIntoTheCallersNextChunk) {
  OstraChain sub(rdram);
  sub.add(mark(50)).end();
  OstraChain main(rdram);
  // Marks 0 to 30 fill the first 31 slots, so the call takes the last one and mark 31 lands in a
  // new chunk. The return point must follow the link, not the next address in memory.
  for (uint32_t i = 0; i < 31; i++) main.add(mark(i));
  main.call(sub);  // slot 32
  main.add(mark(31)).end();
  walkTask(main.head());
  std::vector<uint32_t> expected = range(0, 31);
  expected.push_back(50);
  expected.push_back(31);
  EXPECT_EQ(seenW1(), expected);
  EXPECT_EQ(ctx().kqdlDepth, 0);
}

TEST_F(OstraLists, EndAtDepthZeroEndsTheWalkAndBranchesKeepTheReturnPoint) {
  OstraChain target(rdram);
  target.add(mark(20)).end();  // returns to the caller of the branching list
  OstraChain sub(rdram);
  // The branch adds no return point, so mark 11 is never reached: the end of target goes back to
  // main, just after its call. Mark 2 runs there, and the end at depth 0 stops the walk before
  // mark 3.
  sub.add(mark(10)).branch(target).add(mark(11));
  OstraChain main(rdram);
  main.add(mark(1)).call(sub).add(mark(2)).end().add(mark(3));
  walkTask(main.head());
  EXPECT_EQ(seenW1(), (std::vector<uint32_t>{1, 10, 20, 2}));
}

TEST_F(OstraLists, SixtyThreeNestedCallsSucceedAndTheSixtyFourthIsSkipped) {
  // Level k calls level k + 1 and then marks k; the innermost marks 64.
  std::vector<OstraChain> levels;
  for (int i = 0; i <= 64; i++) levels.emplace_back(rdram);
  levels[64].add(mark(64)).end();
  for (int k = 63; k >= 0; k--) levels[k].call(levels[k + 1]).add(mark(k)).end();
  testing::internal::CaptureStderr();
  walkTask(levels[0].head());
  std::string err = testing::internal::GetCapturedStderr();
  // Level 63 runs at depth 63; its call is refused, so 64 never runs.
  std::vector<uint32_t> expected;
  // After the refused call the walk goes on to mark 63, and the ends then unwind through 62 down
  // to 0.
  for (int k = 63; k >= 0; k--) expected.push_back(uint32_t(k));
  EXPECT_EQ(seenW1(), expected);
  EXPECT_EQ(err, "[ostra-gbi] KQDL stack overflow at depth 63\n");
}

TEST_F(OstraLists, ChunkAddressesAreReducedAndBounded) {
  OstraChain sub(rdram);
  sub.add(mark(7)).end();
  struct Case {
    const char* name;
    uint32_t address;
    bool valid;
  } cases[] = {
      {"segment prefix ignored", 0x80000000u | sub.head(), true},
      {"zero", 0, false},
      {"past the last base", 0x7FFFF8, false},
      {"command slots past RDRAM", kRdramSize - 200, false},
      {"last whole chunk", kRdramSize - GBI_KQOSTRA::kChunkBytes, true},
  };
  for (const Case& c : cases) {
    // The address is cut to 24 bits first, so 0x80000000 | head arrives as head. A header of 8
    // bytes and 32 slots of 8 make 264 bytes, so a chunk that starts 200 bytes before the end of
    // RDRAM does not fit.
    EXPECT_EQ(GBI_KQOSTRA::validChunk(&state, c.address & 0xFFFFFF), c.valid) << c.name;
  }
  // A call through a KSEG0 address runs the sub-list; a call past RDRAM
  // ends the walk without reading it.
  OstraChain main(rdram);
  main.add(dlist::ostra::call(0x80000000u | sub.head())).add(mark(1)).add(dlist::ostra::call(kRdramSize - 200));
  main.add(mark(2)).end();
  walkTask(main.head());
  EXPECT_EQ(seenW1(), (std::vector<uint32_t>{7, 1}));
}

TEST_F(OstraLists, ChainsThatLoopAreCutByTheDispatchCap) {
  // Set before the walk that needs it; the fixture's environment member puts the old value back.
  setenv("QAVO_WALK_DISPATCH_CAP", "1000", 1);
  OstraChain ring(rdram);
  for (uint32_t i = 0; i < 40; i++) ring.add(mark(i));
  rdram.write32(ring.chunks()[1], ring.head());  // the second chunk links back
  testing::internal::CaptureStderr();
  walkTask(ring.head());
  std::string err = testing::internal::GetCapturedStderr();
  // A turn of the ring is 64 dispatches (the second chunk holds 24 empty
  // slots) with 40 marks: 15 turns and the first 40 commands of the next.
  EXPECT_EQ(seen().size(), 15u * 40 + 40);
  // 15 turns use 960 of the 1000 dispatches and the other 40 reach marks 0 to 39. The trip is
  // reported with 1001, the first count over the cap.
  EXPECT_NE(err.find("[walkbound] TRIP walk=1 dispatches=1001"), std::string::npos) << err;
}

TEST_F(OstraLists, DeferredCommandsPrintOnTheirFirstThreeHundredthAndThousandth) {
  OstraChain chain(rdram);
  chain.add({0xBE000000, 0x1234}).end();
  testing::internal::CaptureStderr();
  // 1200 walks go past the last printing count, and the exact comparison below also shows that
  // counts such as 200 or 1100 print nothing.
  for (int i = 0; i < 1200; i++) walkTask(chain.head());
  std::string err = testing::internal::GetCapturedStderr();
  std::string expected;
  for (int n : {1, 2, 3, 100, 1000}) {
    expected += "[ostra-gbi] deferred 0xBE #" + std::to_string(n) + " w0=0xbe000000 w1=0x00001234\n";
  }
  EXPECT_EQ(err, expected);
}

TEST_F(OstraLists, StreamStartPointsDMEMAtTheChunkSlots) {
  uint32_t stream = dlist::writeOstraStream(rdram, std::vector<uint8_t>(300, 0xAB));
  OstraChain chain(rdram);
  chain.add(dlist::ostra::streamStart(0x06000000 | stream, 100)).end();
  walkTask(chain.head());
  EXPECT_EQ(ctx().dmemWord(0xFD4), stream + 8);
  EXPECT_EQ(ctx().dmemWord(0xFD8), rdram.read32(stream));
  // Without this check, the comparison above would also pass with zero on both sides.
  EXPECT_NE(ctx().dmemWord(0xFD8), 0u);
  EXPECT_EQ(ctx().dmemWord(0xFDC), 100u);

  // A stream whose link word lies past 0x7FFFFB reads 0 with a guard line.
  const DisplayList command{0x02000000, 0x7FFFFC};
  const DisplayList* cursor = &command;
  testing::internal::CaptureStderr();
  GBI_KQOSTRA::setDListAddr(&state, &cursor);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ctx().dmemWord(0xFD8), 0u);
  EXPECT_EQ(err, "[ostra-guard] DROP rd32RDRAM dst=0x7ffffc len=0x4 srcPhys=0x7ffffc (#1)\n");
}

TEST_F(OstraLists, TaskStartSetsTheDecoderDefaultsAndTheResetClearsTheWalk) {
  // These fields get wrong values before the walk, so the checks show what task start itself
  // resets, not what already had its default.
  ctx().setDmemWord(0x120, 5);
  ctx().setDmemWord(0x200, 0x77);  // not a task default: kept
  ctx().ostraVerts[3].valid = true;
  ctx().kqdlDepth = 9;
  ctx().pendingCall = 0x1234;
  state.rsp().geometryModeStack[0] = 0;
  OstraChain chain(rdram);
  chain.end();
  walkTask(chain.head());
  EXPECT_EQ(ctx().dmemWord(0x120), 0u);
  EXPECT_EQ(ctx().dmemWord(0x158), 0xFFFFFFFFu);
  EXPECT_EQ(ctx().dmemWord(0x5A8), 0xFFFFFFFFu);
  EXPECT_EQ(ctx().dmemU16(0x588), 0x00FF);
  EXPECT_EQ(ctx().dmemWord(0xD40), 0xFFFFFFFFu);
  EXPECT_EQ(ctx().dmemWord(0x200), 0x77u);
  EXPECT_FALSE(ctx().ostraVerts[3].valid);
  EXPECT_EQ(ctx().kqdlDepth, 0);
  EXPECT_EQ(ctx().pendingCall, 0u);
  EXPECT_EQ(state.rsp().geometryModeStack[0], 0x40000000u);

  ctx().kqdlDepth = 4;
  ctx().pendingCall = 0x99;
  ctx().curBaseMvpValid = true;
  // Calling the reset with no walk after it separates its effect from task start: it clears the
  // walk fields and leaves DMEM 0x200 alone.
  interp.currentGBI->resetFromTask(&state);
  EXPECT_EQ(ctx().kqdlDepth, 0);
  EXPECT_EQ(ctx().pendingCall, 0u);
  EXPECT_FALSE(ctx().curBaseMvpValid);
  EXPECT_EQ(ctx().dmemWord(0x200), 0x77u);
}
