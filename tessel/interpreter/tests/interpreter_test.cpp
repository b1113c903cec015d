/*
 * Walks small hand-built command lists and checks where each walk stops and what it leaves behind.
 * A typical test puts handlers straight into the selected table, runs a list from the fixture's
 * RDRAM and compares the recorded w1 words with the expected order. Handlers steer a walk through
 * the cursor: null ends it, another address moves it. Limits are set through environment variables
 * before the walk, and guard messages are read back from captured stderr.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/interp_fixture.h"
#include "tessel_full_sync_hook.h"

using namespace Tessel;
using namespace interp_test;

using Walk = InterpFixture;

namespace {

// Jumps to the RDRAM address in w1: the walk continues there.
void jumpHandler(State* state, const DisplayList** cursor) { *cursor = state->fromRDRAM((*cursor)->w1) - 1; }
void endHandler(State*, const DisplayList** cursor) { *cursor = nullptr; }

// These counters are never set back to zero and are checked as absolute values, so another test
// that installs the counting hooks must compare against the values it started from.
int resets = 0;
void countReset(State*) { resets++; }
int fullSyncs = 0;
void countFullSync(State*) { fullSyncs++; }

}  // namespace

// Without a table the walk is refused before it is counted, so displayListCounter stays 0.
TEST_F(Walk, NoMicrocodeSelectedWalksNothing) {
  uint32_t a = dlist::placeCommands(rdram, {mark(1)});
  testing::internal::CaptureStderr();
  interp.processDisplayLists(a, at(a), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("no microcode selected"), std::string::npos) << err;
  EXPECT_EQ(state.displayListCounter, 0u);
}

// The end has to be compared as at or past, not as equal: when it equals the start, the first step
// already lands one command beyond it, and the walk must still stop there.
TEST_F(Walk, EndIsTestedOnlyAfterSequentialSteps) {
  GBI* gbi = select(GBIUCode::Unknown);
  gbi->handlers[0x10] = record;
  gbi->handlers[0x20] = jumpHandler;
  gbi->handlers[0x21] = endHandler;
  // A list whose end equals its start still dispatches its first command.
  uint32_t a = dlist::placeCommands(rdram, {mark(1), mark(2)});
  interp.processDisplayLists(a, at(a), at(a));
  EXPECT_EQ(seenW1(), (std::vector<uint32_t>{1}));

  // A jump beyond the end is followed; the end is tested again only after
  // the next sequential step.
  seen().clear();
  uint32_t list = rdram.alloc(24);
  rdram.alloc(256);  // further than one sequential step
  uint32_t beyond = dlist::placeCommands(rdram, {mark(10), mark(11), {0x21000000, 0}});
  dlist::placeCommands(rdram, list, {mark(1), {0x20000000, beyond}, mark(3)});
  // The end lies just after the jump. The step after 10 lands past it, so neither 11 nor 3 is
  // dispatched.
  interp.processDisplayLists(list, at(list), at(list) + 2);
  EXPECT_EQ(seenW1(), (std::vector<uint32_t>{1, 10}));
  EXPECT_EQ(state.displayListCounter, 2u);
}

TEST_F(Walk, SequentialWalkStopsAtTheEndOfRDRAM) {
  GBI* gbi = select(GBIUCode::Unknown);
  gbi->handlers[0x10] = record;
  // No end and no end command: the walk reaches the last command of RDRAM.
  uint32_t last = kRdramSize - 16;
  // Two 8-byte commands fill the last 16 bytes. The step after the second would leave RDRAM, and
  // the guard ends the walk instead of reading on.
  rdram.write32(last, 0x10000000);
  rdram.write32(last + 8, 0x10000000);
  testing::internal::CaptureStderr();
  interp.processDisplayLists(last, at(last), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(seen().size(), 2u);
  EXPECT_NE(err.find("[rdram-guard] display-list cursor"), std::string::npos) << err;
}

// The cap counts the end command too: three dispatches fit a cap of 3, and the fourth trips before
// its handler runs. A trip also signals the full sync and drops pending return addresses, hence
// the address pushed before the second walk.
TEST_F(Walk, DispatchCapOfExactlyTheListCompletesAndOneMoreTrips) {
  setenv("QAVO_WALK_DISPATCH_CAP", "3", 1);
  setFullSyncFunction(countFullSync);
  GBI* gbi = select(GBIUCode::Unknown);
  gbi->handlers[0x10] = record;
  gbi->handlers[0x21] = endHandler;
  gbi->resetFromTask = countReset;
  walkFlat({mark(1), mark(2), {0x21000000, 0}});
  EXPECT_EQ(seen().size(), 2u);
  EXPECT_EQ(fullSyncs, 0);

  seen().clear();
  state.pushReturnAddress(at(0x100));
  testing::internal::CaptureStderr();
  walkFlat({mark(1), mark(2), mark(3), {0x21000000, 0}});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(seen().size(), 3u);
  EXPECT_NE(err.find("[walkbound] TRIP walk=2 dispatches=4 fbPairs="), std::string::npos) << err;
  EXPECT_NE(err.find("caps(dispatch=3 pair=8192)"), std::string::npos) << err;
  EXPECT_EQ(fullSyncs, 1);
  EXPECT_EQ(resets, 1);
  EXPECT_TRUE(state.returnAddressStack.empty());
  setFullSyncFunction(nullptr);
}

// A dispatch cap of 0 turns off that cap but not the pair test. Two pairs exceed the cap of 1, so
// the walk trips with no command dispatched.
TEST_F(Walk, PairCapIsTestedBeforeEveryCommandWithoutTheDispatchCap) {
  setenv("QAVO_WALK_DISPATCH_CAP", "0", 1);
  setenv("QAVO_WALK_PAIR_CAP", "1", 1);
  GBI* gbi = select(GBIUCode::Unknown);
  gbi->handlers[0x10] = record;
  sink.workload.fbPairCount = 2;
  testing::internal::CaptureStderr();
  walkFlat({mark(1), mark(2)});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(seen().empty());
  EXPECT_NE(err.find("dispatches=0 fbPairs=2"), std::string::npos) << err;
  EXPECT_NE(err.find("caps(dispatch=0 pair=1)"), std::string::npos) << err;
}

TEST_F(Walk, BothCapsOffNeverTrip) {
  setenv("QAVO_WALK_DISPATCH_CAP", "0", 1);
  setenv("QAVO_WALK_PAIR_CAP", "0", 1);
  GBI* gbi = select(GBIUCode::Unknown);
  gbi->handlers[0x10] = record;
  sink.workload.fbPairCount = 100000;
  dlist::Commands many(3000, mark(7));
  walkFlat(many);
  EXPECT_EQ(seen().size(), 3000u);
}

// Pieces are hexadecimal with or without 0x. 1ff is above FF and marks nothing, not even its low
// byte; zz has no digits and reads as 0, which is why opcode 0x00 is expected.
TEST(SkipList, PiecesMarkOpcodesUpToFF) {
  bool marks[256] = {};
  parseSkipList("b8,0xDE,1ff,zz", marks);
  for (int op = 0; op < 256; op++) {
    bool expected = op == 0xB8 || op == 0xDE || op == 0x00;
    EXPECT_EQ(marks[op], expected) << op;
  }
}

// A skipped opcode still enters the census: 0x10 is counted once although its handler never runs.
TEST_F(Walk, SkippedOpcodesAreSteppedOverAndTheCensusCounts) {
  setenv("QAVO_OSTRA_SKIP_OPS", "10", 1);
  setenv("QAVO_OPCENSUS", "1", 1);
  GBI* gbi = select(GBIUCode::Unknown);
  gbi->handlers[0x10] = record;
  gbi->handlers[0x11] = record;
  state.displayListCounter = 99;  // the walk below is the 100th
  testing::internal::CaptureStderr();
  walkFlat({mark(1), {0x11000000, 2}, {0xB8000000, 0}, {0xB8000000, 0}});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(seenW1(), (std::vector<uint32_t>{2}));
  EXPECT_NE(err.find("[ostra-bisect] skip-ops armed"), std::string::npos);
  // The one walk prints the census twice, with b8 at 1 and then at 2, a line for each 0xB8
  // command.
  EXPECT_NE(err.find("[opcensus] walks=100: 10:1 11:1 b8:1\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[opcensus] walks=100: 10:1 11:1 b8:2\n"), std::string::npos) << err;
}

// The extended opcode goes to extendedFunction instead of its table entry, so 5 is not recorded
// and the walk ends before 3.
TEST_F(Walk, ExtendedOpcodeOverridesTheTable) {
  GBI* gbi = select(GBIUCode::Unknown);
  gbi->handlers[0x10] = record;
  gbi->handlers[0x30] = record;
  interp.extendedFunction = endHandler;
  state.enableExtendedGBI(0x30);
  walkFlat({mark(1), {0x30000000, 5}, mark(3)});
  EXPECT_EQ(seenW1(), (std::vector<uint32_t>{1}));
}

using RawWalk = InterpFixture;

// A raw walk must keep the bytes of an unfinished command between calls. The triangle fills bytes
// 8 to 103, so the cuts at 12 and 40 both leave it incomplete and it is dispatched in the third
// walk.
TEST_F(RawWalk, CommandSplitAcrossBuffersIsDispatchedOnceAtTheSecondWalk) {
  GBI* rdpGBI = interp.manager.getGBIForRDP();
  EXPECT_EQ(interp.manager.getGBIForRDP(), rdpGBI);
  EXPECT_EQ(rdpGBI->ucode, GBIUCode::RDP);
  for (int op = 0; op < 64; op++) rdpGBI->handlers[op] = record;
  // A fill rectangle (one record), then a shaded triangle (12 records).
  std::vector<uint32_t> words = {0x36000000, 1};
  words.push_back(0x0C000000);
  words.push_back(2);
  for (int i = 1; i < 12; i++) {
    words.push_back(0);
    words.push_back(100 + i);
  }
  words.push_back(0x36000000);
  words.push_back(3);
  uint32_t a = rdram.alloc(uint32_t(words.size() * 4));
  rdram.writeWords(a, words.data(), words.size());
  // The first buffer ends inside the triangle's first record, the second
  // inside its parts, the third holds the rest and the last rectangle.
  const uint8_t* base = rdram.data() + a;
  auto dl = [&](uint32_t offset) { return reinterpret_cast<const DisplayList*>(base + offset); };
  interp.processRDPLists(a, dl(0), dl(12));
  EXPECT_EQ(seenW1(), (std::vector<uint32_t>{1}));
  interp.processRDPLists(a, dl(12), dl(40));
  EXPECT_EQ(seen().size(), 1u);
  interp.processRDPLists(a, dl(40), dl(uint32_t(words.size() * 4)));
  // The triangle is recorded once, with the w1 of its first record; its parts, 101 to 111, are not
  // taken for commands.
  EXPECT_EQ(seenW1(), (std::vector<uint32_t>{1, 2, 3}));
  // An empty buffer counts a walk and nothing else.
  interp.processRDPLists(a, dl(0), dl(0));
  EXPECT_EQ(seen().size(), 3u);
  EXPECT_EQ(state.displayListCounter, 4u);
}

// With a cap of 2 the third command is counted but not dispatched, hence dispatches=3 beside two
// records.
TEST_F(RawWalk, DispatchCapStopsARawWalk) {
  setenv("QAVO_WALK_DISPATCH_CAP", "2", 1);
  GBI* rdpGBI = interp.manager.getGBIForRDP();
  rdpGBI->handlers[0x36] = record;
  uint32_t a = dlist::placeCommands(rdram, {{0x36000000, 1}, {0x36000000, 2}, {0x36000000, 3}});
  testing::internal::CaptureStderr();
  interp.processRDPLists(a, at(a), at(a) + 3);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(seen().size(), 2u);
  EXPECT_NE(err.find("[walkbound] TRIP-RDP walk=1 dispatches=3"), std::string::npos) << err;
}

TEST_F(Walk, FailedMicrocodeLoadInsideAListEndsIt) {
  // The list relies on the F3DEX table's own handlers for 0xB4 and 0xAF, so only 0x10 is replaced.
  GBI* gbi = select(GBIUCode::F3DEX);
  gbi->handlers[0x10] = record;
  testing::internal::CaptureStderr();
  // 0xAF loads the microcode whose text is at w1 and data at the last
  // half-word: nothing matches, so no table is left for the next command.
  walkFlat({mark(1), {0xB4000000, 0x2000}, {0xAF000000, 0x1000}, mark(2)});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(seenW1(), (std::vector<uint32_t>{1}));
  EXPECT_EQ(interp.currentGBI, nullptr);
  EXPECT_NE(err.find("Unable to find a matching GBI"), std::string::npos);
}

TEST_F(Walk, CursorOffTheCommandGridEndsTheList) {
  GBI* gbi = select(GBIUCode::Unknown);
  gbi->handlers[0x10] = record;
  // Builds the pointer without fromRDRAM, so that an address inside RDRAM but four bytes off the
  // 8-byte grid reaches the walk's own check. The -1 makes up for the step after the handler.
  gbi->handlers[0x20] = [](State* state, const DisplayList** cursor) {
    *cursor = reinterpret_cast<const DisplayList*>(state->rdram().base() + (*cursor)->w1) - 1;
  };
  uint32_t target = dlist::placeCommands(rdram, {mark(5), mark(6)});
  testing::internal::CaptureStderr();
  walkFlat({mark(1), {0x20000000, target + 4}, mark(2)});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(seenW1(), (std::vector<uint32_t>{1}));
  EXPECT_NE(err.find("[rdram-guard] display-list cursor"), std::string::npos) << err;
}
