// The synthesiser's data tables against small objects laid out in guest
// memory: reference counting, sorted order, macro buckets, sample
// directories and effect tables.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include "hw_guest.h"
#include "pc_guestmem.h"
#include "snd_data.h"

namespace {

using namespace hwmem;

constexpr uint32_t kObjects = 0x80200000u;

// Gives each test freshly initialised tables and a zeroed 64 KiB area of guest memory in which to
// lay out its own objects.
class SndData : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pc_guestmem_init(), 0);
    // Fills the tables with junk first, so a test passes only if dataInit clears everything the
    // code relies on.
    std::memset(guest_ptr<void>(DATA_SDIRS), 0xCD, DATA_CELLS_END - DATA_SDIRS);
    std::memset(guest_ptr<void>(kObjects), 0, 0x10000);
    dataInit();
  }
  // A sample directory of {id, offset} entries at `at`, ended by the marker.
  static uint32_t directory(uint32_t at, std::initializer_list<std::pair<uint16_t, uint32_t>> entries) {
    uint32_t e = at;
    for (auto [id, offset] : entries) {
      put<uint16_t>(e + SDE_ID, id);
      // A nonzero count makes it visible that registering the directory resets it.
      put<uint16_t>(e + SDE_REFS, 77);
      put<uint32_t>(e + SDE_OFFSET, offset);
      put<uint32_t>(e + SDE_ADDRESS, 0);
      put<uint32_t>(e + SDE_INFO, (60u << 24) | 22050);
      // Packs the format 3 into the top byte and the length into the low 24 bits; the length
      // depends on the id, so id 5 gives 1005.
      put<uint32_t>(e + SDE_FORMAT_LENGTH, (3u << 24) | (1000 + id));
      put<uint32_t>(e + SDE_LOOP_START, 10);
      put<uint32_t>(e + SDE_LOOP_LENGTH, 20);
      e += SDE_BYTES;
    }
    put<uint16_t>(e + SDE_ID, SDE_END_ID);
    return at;
  }
  // These read the bucket records directly, so the tests can check the layout as well as the
  // lookups.
  static uint32_t bucket_first(uint32_t b) { return u16(DATA_MAC_MAIN_TAB + b * DMB_BYTES + DMB_FIRST); }
  static uint32_t bucket_count(uint32_t b) { return u16(DATA_MAC_MAIN_TAB + b * DMB_BYTES + DMB_COUNT); }
};

TEST_F(SndData, SortedTablesCountReferences) {
  // Keymaps and curves have identical signatures and run through the same steps; layers take an
  // extra count and have their own test.
  struct Kind {
    const char* what;
    uint32_t (*insert)(uint32_t, uint32_t);
    uint32_t (*remove)(uint32_t);
    uint32_t (*get)(uint32_t);
    uint32_t base, count_cell, capacity;
  } const kinds[] = {
      {"keymap", dataInsertKeymap, dataRemoveKeymap, dataGetKeymap, DATA_KEYMAP_TAB, DATA_KEYMAP_NUM,
       DATA_KEYMAP_CAPACITY},
      {"curve", dataInsertCurve, dataRemoveCurve, dataGetCurve, DATA_CURVE_TAB, DATA_CURVE_NUM, DATA_CURVE_CAPACITY},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(k.insert(0x4005, 0x80201000u), 1u);
    EXPECT_EQ(k.insert(0x4005, 0x80209999u), 0u) << "a second registration only counts";
    EXPECT_EQ(k.insert(0x4001, 0x80202000u), 1u);
    // The smaller id was inserted second, yet must occupy the first record.
    EXPECT_EQ(u16(k.base + DTE_ID), 0x4001) << "sorted by id";
    EXPECT_EQ(k.get(0x4005), 0x80201000u);
    EXPECT_EQ(k.remove(0x4005), 0u) << "one reference remains";
    EXPECT_EQ(k.get(0x4005), 0x80201000u);
    EXPECT_EQ(k.remove(0x4005), 1u);
    EXPECT_EQ(k.get(0x4005), 0u);
    EXPECT_EQ(k.remove(0x4005), 0u) << "an absent id";
    EXPECT_EQ(k.get(0x4001), 0x80202000u);
    // Fill to capacity: the next new id is refused and stays unfindable.
    for (uint32_t i = 1; i < k.capacity; ++i) EXPECT_EQ(k.insert(0x4100 + i, 0x80203000u + i), 1u);
    // Id 0x4001 is still present from above, so the loop's capacity - 1 new ids fill the table
    // exactly.
    EXPECT_EQ(u32(k.count_cell), k.capacity);
    // This id is smaller than all present ones, so its place would be at the front; it must be
    // refused without shifting anything.
    EXPECT_EQ(k.insert(0x4000, 0x80204000u), 0u);
    EXPECT_EQ(k.get(0x4000), 0u);
    EXPECT_EQ(k.insert(0x4001, 0), 0u) << "a present id still counts when full";
    // The refused-looking insert above raised the count to two, so it takes two removals to drop
    // the record.
    EXPECT_EQ(k.remove(0x4001), 0u);
    EXPECT_EQ(k.remove(0x4001), 1u);
  }
}

TEST_F(SndData, LayersKeepTheirCount) {
  EXPECT_EQ(dataInsertLayer(0x8003, 0x80201000u, 5), 1u);
  EXPECT_EQ(dataInsertLayer(0x8001, 0x80202000u, 2), 1u);
  uint16_t count = 0;
  EXPECT_EQ(dataGetLayer(0x8003, &count), 0x80201000u);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(dataGetLayer(0x8002, &count), 0u);
  // Removing the first record shifts 0x8003 down one place, and the lookup after it must still
  // find it.
  EXPECT_EQ(dataRemoveLayer(0x8001), 1u);
  EXPECT_EQ(dataGetLayer(0x8003, &count), 0x80201000u);
}

// Ids 63 and 64 lie on either side of a bucket boundary: 63 / 64 is bucket 0 and 64 / 64 is bucket
// 1.
TEST_F(SndData, MacroBucketsMoveTogether) {
  EXPECT_EQ(dataInsertMacro(63, 0x80201000u), 1u);
  EXPECT_EQ(dataInsertMacro(64, 0x80202000u), 1u);
  EXPECT_EQ(dataInsertMacro(65, 0x80203000u), 1u);
  EXPECT_EQ(bucket_count(0), 1u);
  EXPECT_EQ(bucket_count(1), 2u);
  EXPECT_EQ(bucket_first(1), 1u);
  // The array goes from 63, 64, 65 to 3, 63, 64, 65, so bucket 1 starts at index 2 instead of 1.
  EXPECT_EQ(dataInsertMacro(3, 0x80204000u), 1u) << "bucket 0 grows in front of bucket 1";
  EXPECT_EQ(bucket_first(0), 0u);
  EXPECT_EQ(bucket_first(1), 2u);
  EXPECT_EQ(dataGetMacro(63), 0x80201000u);
  EXPECT_EQ(dataGetMacro(65), 0x80203000u);
  EXPECT_EQ(dataRemoveMacro(3), 0u);
  EXPECT_EQ(dataRemoveMacro(63), 0u) << "always 0";
  EXPECT_EQ(bucket_count(0), 0u);
  EXPECT_EQ(bucket_first(1), 0u) << "the only macro of bucket 0 gone: bucket 1 moves down";
  EXPECT_EQ(dataGetMacro(63), 0u);
  EXPECT_EQ(dataGetMacro(64), 0x80202000u);
  EXPECT_EQ(u32(DATA_MAC_TOTAL), 2u);
  // An emptied bucket refilled later goes to the end of the array.
  EXPECT_EQ(dataInsertMacro(10, 0x80205000u), 1u);
  // Two macros remain, 64 and 65 at indices 0 and 1, so bucket 0 now starts behind bucket 1: array
  // order need not follow bucket order.
  EXPECT_EQ(bucket_first(0), 2u);
  EXPECT_EQ(dataGetMacro(10), 0x80205000u);
  EXPECT_EQ(dataGetMacro(64), 0x80202000u);
}

// Random inserts and removes over a few buckets against a map of reference
// counts: every registered id is found, every other id is not, and the
// buckets tile the array without overlap.
TEST_F(SndData, MacroTableMatchesAReferenceModel) {
  // The fixed seed makes each run repeat the same sequence of operations.
  std::mt19937 rng(1234);
  std::map<uint32_t, uint32_t> refs;
  for (int step = 0; step < 3000; ++step) {
    // Yields at most 144 different ids, in buckets 0 to 5 and 252 to 257. That is far below the
    // 1024 entries, so an insert returning 0 can only mean the id was present.
    const uint32_t id = (rng() % 6) * 64 + rng() % 12 + (rng() % 2) * 0x3F00;
    if (rng() % 3) {
      const uint32_t made = dataInsertMacro(id, 0x80200000u + id);
      // The model is read before its count is raised, so it still holds the state from before the
      // insert.
      EXPECT_EQ(made, refs[id] == 0 ? 1u : 0u);
      ++refs[id];
    } else {
      dataRemoveMacro(id);
      // Removing an absent id must change nothing, so the model does not go below zero.
      if (refs[id]) --refs[id];
    }
    // The full check walks every bucket, so it runs only every hundredth step and after the last
    // one.
    if (step % 100 == 0 || step == 2999) {
      uint32_t total = 0;
      std::vector<int> owner(DATA_MAC_CAPACITY, -1);
      for (uint32_t b = 0; b < DATA_MAC_BUCKETS; ++b) {
        for (uint32_t i = 0; i < bucket_count(b); ++i) {
          // Each array index may be claimed by one bucket only; -1 marks an index not claimed yet.
          ASSERT_EQ(owner[bucket_first(b) + i], -1) << "buckets overlap";
          owner[bucket_first(b) + i] = int(b);
          if (i) {
            // Strictly less, because an id may appear only once in its bucket.
            EXPECT_LT(u16(DATA_MAC_SUB_TAB + (bucket_first(b) + i - 1) * DTE_BYTES + DTE_ID),
                      u16(DATA_MAC_SUB_TAB + (bucket_first(b) + i) * DTE_BYTES + DTE_ID));
          }
        }
        total += bucket_count(b);
      }
      EXPECT_EQ(total, u32(DATA_MAC_TOTAL));
      // Ids whose count fell back to zero stay in the map, so this also checks that removed macros
      // are no longer found.
      for (auto [mid, n] : refs) EXPECT_EQ(dataGetMacro(mid), n ? 0x80200000u + mid : 0u) << mid;
    }
  }
}

TEST_F(SndData, MacroTableFull) {
  // Ids 0 to 1023 fill sixteen buckets of 64 entries each.
  for (uint32_t i = 0; i < DATA_MAC_CAPACITY; ++i) ASSERT_EQ(dataInsertMacro(i, 0x80200000u + i), 1u);
  // This id belongs to bucket 192, which is still empty: the limit is on the whole array, not on a
  // bucket.
  EXPECT_EQ(dataInsertMacro(0x3000, 0x80300000u), 0u);
  EXPECT_EQ(dataGetMacro(0x3000), 0u);
  EXPECT_EQ(dataGetMacro(1023), 0x80200000u + 1023);
}

TEST_F(SndData, SampleDirectories) {
  // The ids are given in ascending order because lookups in a directory use binary search.
  const uint32_t dir = directory(kObjects, {{2, 0x100}, {5, 0x200}, {9, 0x300}});
  EXPECT_EQ(dataInsertSDir(dir, 0x80400000u), 1u);
  EXPECT_EQ(u16(dir + SDE_REFS), 0) << "registration clears the reference counts";
  EXPECT_EQ(u16(DATA_SDIRS + DSD_COUNT), 3);
  EXPECT_EQ(dataAddSampleReference(5, dir), 1u);
  EXPECT_EQ(u32(dir + SDE_BYTES + SDE_ADDRESS), 0x80400200u) << "the first reference sets the address";
  // Changes the base behind the code's back, so an address computed again would show up as
  // 0x80500200.
  put<uint32_t>(DATA_SDIRS + DSD_BASE, 0x80500000u);
  EXPECT_EQ(dataAddSampleReference(5, dir), 1u);
  EXPECT_EQ(u32(dir + SDE_BYTES + SDE_ADDRESS), 0x80400200u) << "later references leave it";
  put<uint32_t>(DATA_SDIRS + DSD_BASE, 0x80400000u);
  EXPECT_EQ(dataInsertSDir(dir, 0x80400000u), 1u) << "the same directory again";
  EXPECT_EQ(u16(dir + SDE_BYTES + SDE_REFS), 2) << "without touching its counts";
  EXPECT_EQ(u32(DATA_SDIR_NUM), 1u);
  EXPECT_EQ(dataAddSampleReference(7, dir), 1u) << "an id not in the directory changes nothing";

  // The record is filled from entry 5: the length is the low 24 bits of the packed word and the
  // format its top byte.
  const uint32_t rec = DATA_NEW_SAMPLE;
  EXPECT_EQ(dataGetSample(5, rec), 0);
  EXPECT_EQ(u32(rec + DNS_INFO), (60u << 24) | 22050);
  EXPECT_EQ(u32(rec + DNS_ADDRESS), 0x80400200u);
  EXPECT_EQ(u32(rec + DNS_START), 0u);
  EXPECT_EQ(u32(rec + DNS_LENGTH), 1005u);
  EXPECT_EQ(u32(rec + DNS_LOOP_START), 10u);
  EXPECT_EQ(u32(rec + DNS_LOOP_LENGTH), 20u);
  EXPECT_EQ(u8(rec + DNS_FORMAT), 3);
  EXPECT_EQ(dataGetSample(6, rec), -1);

  EXPECT_EQ(dataRemoveSampleReference(5), 1u);
  EXPECT_EQ(u32(DATA_SDIR_NUM), 1u) << "one reference left";
  EXPECT_EQ(dataRemoveSampleReference(5), 1u);
  // Entries 2 and 9 were never referenced, so with entry 5 at zero no count keeps the directory
  // registered.
  EXPECT_EQ(u32(DATA_SDIR_NUM), 0u) << "the last reference removes the directory";
  EXPECT_EQ(dataRemoveSampleReference(5), 0u);
  EXPECT_EQ(dataRemoveSDir(dir), 0u);
}

TEST_F(SndData, SampleDirectoryLimitsAndOrder) {
  // Directories lie 0x100 bytes apart, each with one entry at offset 0x10 * i; only directory 1
  // holds sample 4 instead of 3.
  for (uint32_t i = 0; i < DATA_SDIR_CAPACITY; ++i)
    EXPECT_EQ(dataInsertSDir(directory(kObjects + i * 0x100, {{uint16_t(i == 1 ? 4 : 3), 0x10 * i}}),
                             0x80400000u),
              1u);
  EXPECT_EQ(dataInsertSDir(directory(kObjects + 0x1000, {{3, 0}}), 0x80400000u), 0u) << "a ninth";
  // Directories 0 and 2.. hold sample 3: the first registered answers.
  dataAddSampleReference(3, kObjects + 0x200);
  // Directory 2 was referenced before directory 0, so the lookup below shows that registration
  // order decides, not the order of references.
  dataAddSampleReference(3, kObjects);
  EXPECT_EQ(dataGetSample(3, DATA_NEW_SAMPLE), 0);
  // Directory 0 has offset 0, which gives the bare base; directory 2 would have given 0x80400020.
  EXPECT_EQ(u32(DATA_NEW_SAMPLE + DNS_ADDRESS), 0x80400000u);
  // Removing the reference takes it from the first directory holding it.
  EXPECT_EQ(dataRemoveSampleReference(3), 1u);
  // The later directories moved down one slot, so directory 1 is now first.
  EXPECT_EQ(u32(DATA_SDIRS + DSD_ADDRESS), kObjects + 0x100) << "directory 0 had its only reference dropped";
  EXPECT_EQ(dataRemoveSDir(kObjects + 0x700), 1u);
  // Eight were registered; directory 0 went with its reference and directory 7 was removed
  // directly.
  EXPECT_EQ(u32(DATA_SDIR_NUM), 6u);
}

TEST_F(SndData, DirectoryWithoutEndMarkerIsRefused) {
  // Entries run to the end of the RDRAM window with no marker.
  const uint32_t last = PC_KSEG0_BASE + PC_RDRAM_SIZE - 4 * SDE_BYTES;
  // Gives the four entries ids 0 to 3, so none of them ends the count and the next one would start
  // past the window.
  for (uint32_t i = 0; i < 4; ++i) put<uint16_t>(last + i * SDE_BYTES, uint16_t(i));
  EXPECT_EQ(dataInsertSDir(last, 0x80400000u), 0u);
  EXPECT_EQ(u32(DATA_SDIR_NUM), 0u);
}

TEST_F(SndData, EffectTables) {
  auto table = [](uint32_t at, std::initializer_list<uint16_t> ids, uint16_t object) {
    uint32_t e = at;
    for (uint16_t id : ids) {
      put<uint16_t>(e + FXE_ID, id);
      put<uint16_t>(e + FXE_OBJECT, object);
      // Registration must overwrite this volume group with the default.
      put<uint8_t>(e + FXE_VOLUME_GROUP, 7);
      e += FXE_BYTES;
    }
    return at;
  };
  // Effect 4 is in both tables, so its lookup shows which table takes precedence.
  const uint32_t a = table(kObjects, {1, 4, 6}, 0x111);
  const uint32_t b = table(kObjects + 0x100, {4, 8}, 0x222);
  EXPECT_EQ(dataInsertFX(10, a, 3), 1u);
  EXPECT_EQ(dataInsertFX(11, b, 2), 1u);
  EXPECT_EQ(dataInsertFX(10, b, 2), 0u) << "a group id registered already";
  EXPECT_EQ(u8(a + FXE_BYTES + FXE_VOLUME_GROUP), FX_DEFAULT_VOLUME_GROUP);
  EXPECT_EQ(dataGetFX(4), a + FXE_BYTES) << "the table registered first answers";
  EXPECT_EQ(dataGetFX(8), b + FXE_BYTES);
  EXPECT_EQ(dataGetFX(5), 0u);
  EXPECT_EQ(dataRemoveFX(10), 1u);
  // With the first group gone, the other table answers, and there effect 4 is the first entry.
  EXPECT_EQ(dataGetFX(4), b);
  EXPECT_EQ(dataRemoveFX(10), 0u);
  // Group 11 is still registered, so these three make four. They share one entry array, which is
  // allowed because only group ids must differ.
  for (uint32_t g = 20; g < 23; ++g) EXPECT_EQ(dataInsertFX(g, a, 3), 1u);
  EXPECT_EQ(dataInsertFX(30, a, 3), 0u) << "a fifth table";
}

}  // namespace
