/*
 * Checks how microcode in RDRAM is identified by hashing its text and data, and how the
 * interpreter caches the answer. Most tests fill a small database with hashes of synthetic blobs,
 * build a GBIManager on it and ask for an address pair; a result needs a text row and a data row
 * that match and name a common build. The manager hands out records from its own gbis array, one
 * per microcode kind, so builds of one kind share handlers while their flags change with the
 * selection. Further tests check the built-in table and the messages printed on failure.
 */
#include <gtest/gtest.h>
#include <xxhash.h>

#include <map>
#include <string>

#include "support/interp_fixture.h"
#include "tessel_gbi_instances.h"

using namespace Tessel;
using namespace interp_test;

namespace {

// Synthetic microcode: text and data blobs of distinct pseudo-random bytes
// at fixed addresses, and a database injected with their hashes.
class Identification : public InterpFixture {
 protected:
  // The bases lie 0x10000 apart and each blob fills 0x2000 bytes, so the blobs do not overlap and
  // the largest hashed size, 0x1000, stays inside its own blob.
  static constexpr uint32_t kTextA = 0x200000, kTextB = 0x210000, kDataA = 0x220000, kDataB = 0x230000;
  Identification() {
    uint32_t seed = 1;
    for (uint32_t a : {kTextA, kTextB, kDataA, kDataB}) {
      for (uint32_t i = 0; i < 0x2000; i += 4) {
        // The generator wraps modulo 2^32 and its seed runs on from blob to blob, so the contents
        // differ between blobs but are the same on every run.
        seed = seed * 1664525u + 1013904223u;
        rdram.write32(a + i, seed);
      }
    }
  }
  // Hashes the bytes as they lie in host memory, the same storage the view passed to the manager
  // covers. Hashing them in console byte order would give digests that do not match.
  uint64_t hash(uint32_t address, uint32_t size) { return XXH3_64bits(rdram.data() + address, size); }

  GBIDatabase db;
};

int resetsFromTask = 0;
// Has to be a plain function with a global counter, because resetFromTask is a function pointer
// and cannot carry captured state.
void countTaskReset(State*) { resetsFromTask++; }

}  // namespace

TEST_F(Identification, SharedRecordOfTheTwoMatchesIsChosen) {
  // Text A names 1.21 and 1.23 (Variant); data A names 1.21 and 1.21
  // (Variant): only 1.21 is named by both. Text B names 1.23 alone and data
  // B 1.00 alone: no shared record.
  db.textSegments = {{0x800, hash(kTextA, 0x800), {&F3DEX_1_21, &F3DEX_1_23_VARIANT}},
                     {0x400, hash(kTextB, 0x400), {&F3DEX_1_23}}};
  db.dataSegments = {{0x100, hash(kDataA, 0x100), {&F3DEX_1_21, &F3DEX_1_21_VARIANT}},
                     {0x100, hash(kDataB, 0x100), {&F3DEX_1_00}}};
  GBIManager manager(db);
  EXPECT_TRUE(db.sorted);
  // The 0x800 row was entered first, so finding 0x400 in front shows that building the manager
  // sorted the caller's database in place by ascending size.
  EXPECT_EQ(db.textSegments[0].size, 0x400u);
  RDRAMView view(rdram.data(), rdram.size());
  GBI* gbi = manager.getGBIForUCode(view, kTextA, kDataA);
  ASSERT_NE(gbi, nullptr);
  EXPECT_EQ(gbi->ucode, GBIUCode::F3DEX);
  // The result points into the manager's array at the index of its kind, so it must not be used
  // after the manager is gone.
  EXPECT_EQ(gbi, &manager.gbis[uint32_t(GBIUCode::F3DEX)]);

  testing::internal::CaptureStderr();
  EXPECT_EQ(manager.getGBIForUCode(view, kTextB, kDataB), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Unable to find a GBI that is shared between the text and data segment."), std::string::npos);
}

TEST_F(Identification, FlagsFollowTheLastSelectedBuild) {
  db.textSegments = {{0x100, hash(kTextA, 0x100), {&F3DEX2_NON_FIFO_2_08H}}, {0x200, hash(kTextB, 0x200), {&F3DEX2_FIFO_2_08}}};
  // The data row names both builds, so the text row alone decides which one is selected.
  db.dataSegments = {{0x100, hash(kDataA, 0x100), {&F3DEX2_NON_FIFO_2_08H, &F3DEX2_FIFO_2_08}}};
  GBIManager manager(db);
  RDRAMView view(rdram.data(), rdram.size());
  GBI* first = manager.getGBIForUCode(view, kTextA, kDataA);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->flags.noN);
  EXPECT_TRUE(first->flags.specialMVP);
  // The same kind again: the same record, no second set-up, new flags.
  first->handlers[0x42] = record;
  GBI* second = manager.getGBIForUCode(view, kTextB, kDataA);
  // Both pointers name one record, so the flags seen through first have changed as well. Code that
  // keeps a record across a selection sees the newer build's flags.
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->handlers[0x42], record);
  EXPECT_FALSE(second->flags.noN);
  EXPECT_FALSE(second->flags.specialMVP);
}

TEST_F(Identification, MicrocodeWithoutDecodersKeepsKindUnknown) {
  db.textSegments = {{0x100, hash(kTextA, 0x100), {&ZSORTP_0_33}}};
  db.dataSegments = {{0x100, hash(kDataA, 0x100), {&ZSORTP_0_33}}};
  GBIManager manager(db);
  RDRAMView view(rdram.data(), rdram.size());
  GBI* gbi = manager.getGBIForUCode(view, kTextA, kDataA);
  ASSERT_NE(gbi, nullptr);
  // A match without decoders still returns a record, the one at index 0. Callers therefore cannot
  // take a non-null result to mean the lists can be run; they have to look at ucode.
  EXPECT_EQ(gbi, &manager.gbis[0]);
  EXPECT_EQ(gbi->ucode, GBIUCode::Unknown);
}

TEST_F(Identification, OneRunningHashGivesEverySizeItsDigestAndPlaceholdersPrint) {
  // Three sizes over one stream, two segments of one size, a placeholder;
  // the last match in size order wins.
  db.textSegments = {{0x1000, hash(kTextA, 0x1000), {&F3DEX_1_23}},
                     {0x300, kPlaceholderHash, {&F3DEX_1_00}},
                     {0x300, hash(kTextA, 0x300), {&F3DEX_0_96}},
                     {0x80, hash(kTextA, 0x80), {&F3DEX_0_95}}};
  // All three real text rows match, and this row names each of their builds, so whichever text row
  // wins has a build in common with the data.
  db.dataSegments = {{0x100, hash(kDataA, 0x100), {&F3DEX_1_23, &F3DEX_0_96, &F3DEX_0_95}}};
  GBIManager manager(db);
  RDRAMView view(rdram.data(), rdram.size());
  testing::internal::CaptureStdout();
  GBI* gbi = manager.getGBIForUCode(view, kTextA, kDataA);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(gbi, nullptr);
  char line[64];
  // The placeholder row prints the digest reached at its size, in a form that can be pasted into
  // the database. Comparing the whole output also shows that the other rows print nothing.
  std::snprintf(line, sizeof line, "HASH: 0x%016llXULL SIZE: 0x300\n", (unsigned long long)hash(kTextA, 0x300));
  EXPECT_EQ(out, line);
}

TEST_F(Identification, SegmentsPastRDRAMCannotMatch) {
  // A 0x200-byte segment starting here would end 0x100 bytes past RDRAM. The data row does match,
  // so the failure comes from the text side.
  const uint32_t nearEnd = kRdramSize - 0x100;
  db.textSegments = {{0x200, 0x1234, {&F3DEX_1_23}}};
  db.dataSegments = {{0x100, hash(kDataA, 0x100), {&F3DEX_1_23}}};
  GBIManager manager(db);
  RDRAMView view(rdram.data(), rdram.size());
  testing::internal::CaptureStderr();
  EXPECT_EQ(manager.getGBIForUCode(view, nearEnd, kDataA), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Unable to find a matching GBI in the current database."), std::string::npos);
}

TEST_F(Identification, UnknownDataIsDescribedFromItsName) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
  } cases[] = {
      {"RSP SW Version: F3DEX2.fifo 2.08", {"Detected name in data: RSP SW Version: F3DEX2.fifo 2.08\n",
                                            "Detected text size is 0x1390\n", "Estimated data size is 0x420\n"}},
      {"RSP Gfx ucode S2DEX2.fifo 2.05", {"Detected name in data: RSP Gfx ucode S2DEX2.fifo 2.05\n",
                                          "Detected text size is 0x1790\n"}},
      {"RSP Gfx ucode L3DEX 1.21", {"Detected name in data: RSP Gfx ucode L3DEX 1.21\n"}},
  };
  GBIManager manager(db);
  RDRAMView view(rdram.data(), rdram.size());
  for (const Case& c : cases) {
    uint32_t data = rdram.alloc(0x800);
    std::string text = c.name;
    // A microcode's data arrives as whole words with its text and half-words
    // in place inside them.
    text += '\n';
    rdram.writeInWordBytes(data + 0x40, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // F3DEX2 layout: text size word at 0x410 plus half-word at 0x414, data
    // size at 0x380; S2DEX2: word at 0x31C plus half-word at 0x320.
    rdram.write32(data + 0x410, 0x1000);
    // The half-word holds the rest of the size less one: 0x1000 + 0x38F + 1 = 0x1390. The S2DEX2
    // pair works alike: 0x1000 + 0x78F + 1 = 0x1790. Both layouts are written for every case, so
    // the detected name alone decides which offsets are read, and the L3DEX name reports no sizes.
    rdram.writeInWord16(data + 0x414, 0x38F);
    rdram.writeInWord16(data + 0x380, 0x420);
    rdram.write32(data + 0x31C, 0x1000);
    rdram.writeInWord16(data + 0x320, 0x78F);
    testing::internal::CaptureStderr();
    EXPECT_EQ(manager.getGBIForUCode(view, kTextA, data), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    std::string expected = "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n";
    for (const std::string& l : c.lines) expected += l;
    EXPECT_EQ(err, expected) << c.name;
  }
}

TEST(Database, HoldsEveryBuildWithFlagsFromItsLabel) {
  std::map<GBIUCode, int> perKind;
  for (size_t i = 0; i < kGBIInstanceCount; i++) perKind[allGBIInstances[i]->ucode]++;
  // The five kinds counted below add up to 91, and the other 20 builds belong to kinds not listed.
  // Adding a build means changing this total and, for a listed kind, its count too.
  EXPECT_EQ(kGBIInstanceCount, 111u);
  EXPECT_EQ(perKind[GBIUCode::KQOSTRA], 1);
  EXPECT_EQ(perKind[GBIUCode::F3D], 14);
  EXPECT_EQ(perKind[GBIUCode::F3DEX], 30);
  EXPECT_EQ(perKind[GBIUCode::F3DEX2], 29);
  EXPECT_EQ(perKind[GBIUCode::Unknown], 17);
  struct Case {
    // The rows pair builds with similar labels on purpose: 2.08H and 2.06H both set noN, but only
    // the first sets specialMVP.
    const GBIInstance* build;
    bool lx, noN, rej, specialMVP, pointLighting;
  } cases[] = {
      {&KQ_OSTRA_QV, false, false, false, false, false},
      {&F3DLX2_FIFO_2_08_REJ, true, false, true, false, false},
      {&F3DEX2_NON_FIFO_2_08H, false, true, false, true, false},
      {&F3DZEX2_NON_FIFO_2_06H, false, true, false, false, false},
      {&F3DZEX2_NON_FIFO_2_08J, false, true, false, false, true},
      {&F3DFLX2_FIFO_2_03F_REJ, true, false, true, false, false},
      {&F3DEX2_FIFO_2_08_POSLIGHT, false, false, false, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.build->flags.lxFamily, c.lx) << c.build->label;
    EXPECT_EQ(c.build->flags.noN, c.noN) << c.build->label;
    EXPECT_EQ(c.build->flags.rej, c.rej) << c.build->label;
    EXPECT_EQ(c.build->flags.specialMVP, c.specialMVP) << c.build->label;
    EXPECT_EQ(c.build->flags.pointLighting, c.pointLighting) << c.build->label;
  }
  // The game's own rows.
  GBIDatabase& db = gbiDatabase();
  bool text = false, data = false;
  // The two rows are looked for separately, since identification needs both the text and the data
  // side to name the build.
  for (const GBISegment& s : db.textSegments) text |= s.size == 0x1000 && s.instances[0] == &KQ_OSTRA_QV;
  for (const GBISegment& s : db.dataSegments) data |= s.size == 0xEC && s.instances[0] == &KQ_OSTRA_QV;
  EXPECT_TRUE(text && data);
}

using Selection = Identification;

TEST_F(Selection, LoadsAreCachedByAddressPairFailuresIncluded) {
  db.textSegments = {{0x100, hash(kTextA, 0x100), {&F3DEX2_FIFO_2_08}}};
  db.dataSegments = {{0x100, hash(kDataA, 0x100), {&F3DEX2_FIFO_2_08}}};
  Interpreter local(db);
  local.setup(&state);
  // The initial pair is (0, 0): selecting it identifies nothing.
  testing::internal::CaptureStderr();
  local.loadUCodeGBI(0, 0, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(local.currentGBI, nullptr);

  // An unknown pair prints once and is remembered.
  testing::internal::CaptureStderr();
  local.loadUCodeGBI(kTextB, kDataB, true);
  // Differs from the call before only in the top bit and the low three bits. These are dropped
  // before the pair is compared, so it counts as the same load and prints nothing more.
  local.loadUCodeGBI(kTextB | 0x80000007, kDataB, true);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(local.currentGBI, nullptr);
  EXPECT_EQ(err.find("Unable"), err.rfind("Unable"));

  local.loadUCodeGBI(kTextA, kDataA, true);
  ASSERT_NE(local.currentGBI, nullptr);
  EXPECT_EQ(local.currentGBI->ucode, GBIUCode::F3DEX2);
  EXPECT_EQ(state.currentGBI(), local.currentGBI);
  // Installed after the first load, so the counter sees only the selections that follow.
  local.currentGBI->resetFromTask = countTaskReset;
  // Same pair from a task: the reset runs again without identifying again.
  db.textSegments.clear();
  local.loadUCodeGBI(kTextA, kDataA, true);
  local.loadUCodeGBI(kTextA, kDataA, false);
  EXPECT_EQ(resetsFromTask, 1);
  EXPECT_NE(local.currentGBI, nullptr);
}
