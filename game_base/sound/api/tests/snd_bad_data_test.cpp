// Sound data from the cartridge that would loop, run past guest memory or
// never end: the bad item is skipped with one line, the rest registers, and
// nothing hangs.
#include <gtest/gtest.h>

#include <string>

#include "snd_api_rig.h"
#include "snd_registry.h"

namespace {

using namespace sndtest;
using namespace soundproj;
using hwmem::put;
using hwmem::u32;

// One effect group 3 naming macros 5 and 6 and curve 1.
struct Fixture {
  Project project;
  Pool pool;
  Fixture() {
    Group g;
    g.id = 3;
    g.macros.add(5).add(6);
    g.tables.add(1);
    project.groups = {g};
    pool.macros = {{5, {{25, 0}, {0, 0}}}, {6, {{25, 0}, {0, 0}}}};
    Table t;
    t.id = 1;
    t.curve.assign(128, 1);
    pool.tables = {t};
  }
};

int count_lines(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Pushes group 3 twice (popping in between) and returns what was printed.
std::string push_twice(uint32_t project, uint32_t pool) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(sndPushGroup(project, 3, kBank, kSdir, pool), 1u);
  EXPECT_EQ(sndPopGroup(), 1u);
  EXPECT_EQ(sndPushGroup(project, 3, kBank, kSdir, pool), 1u);
  return testing::internal::GetCapturedStderr();
}

TEST(SoundBadData, PoolChainThatWouldLoopIsCutOnce) {
  run_active([] {
    Fixture f;
    place(f.project, f.pool, {});
    // The first macro entry claims size 0: its successor would be itself.
    put<uint32_t>(kPool + u32(kPool), 0);
    const std::string log = push_twice(kProject, kPool);
    EXPECT_EQ(count_lines(log, "pool chain"), 1) << log;
    EXPECT_TRUE(sndfake::calls("dataInsertMacro").empty());
    EXPECT_EQ(sndfake::calls("dataInsertCurve").size(), 2u);  // the other chain still registers
  });
}

TEST(SoundBadData, PoolEntryRunningPastGuestMemoryIsNotRead) {
  run_active([] {
    Fixture f;
    // The pool at the very end of the game's data window, its first macro
    // entry claiming more bytes than are left.
    const uint32_t pool = PC_KUSEG_BASE + PC_KUSEG_SIZE - 0x400;
    const std::vector<uint8_t> bytes = write_pool(f.pool, Order::host);
    ASSERT_LT(bytes.size(), 0x400u);
    put_bytes(kProject, write_project(f.project, Order::host));
    put_bytes(pool, bytes);
    put<uint32_t>(pool + u32(pool), 0x10000);
    const std::string log = push_twice(kProject, pool);
    EXPECT_EQ(count_lines(log, "pool chain"), 1) << log;
    EXPECT_TRUE(sndfake::calls("dataInsertMacro").empty());
  });
}

TEST(SoundBadData, IdListWithoutEndIsSkippedWhole) {
  run_active([] {
    Fixture f;
    place(f.project, f.pool, {});
    // The macro list moved to a run of ids that never ends.
    const uint32_t list = kProject + 0x8000;
    for (uint32_t i = 0; i < SND_ID_LIST_MAX + 16; ++i) put<uint16_t>(list + 2 * i, 5);
    put<uint32_t>(kProject + SND_GROUP_MACRO_IDS, 0x8000);
    const std::string log = push_twice(kProject, kPool);
    EXPECT_EQ(count_lines(log, "has no end"), 1) << log;
    EXPECT_TRUE(sndfake::calls("dataInsertMacro").empty());
    EXPECT_TRUE(sndfake::calls("dataRemoveMacro").empty());
    EXPECT_EQ(sndfake::calls("dataInsertCurve").size(), 2u);
  });
}

TEST(SoundBadData, RangeOpenedAtTheTerminatorIsNotWalkedPastIt) {
  run_active([] {
    Fixture f;
    f.project.groups[0].macros.values = {5, 0x8006};  // the range's end is the terminator
    place(f.project, f.pool, {});
    testing::internal::CaptureStderr();
    EXPECT_EQ(sndPushGroup(kProject, 3, kBank, kSdir, kPool), 1u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines(log, "has no end"), 1) << log;
    EXPECT_TRUE(sndfake::calls("dataInsertMacro").empty());
  });
}

TEST(SoundBadData, GroupChainThatLoopsBackEndsTheSearch) {
  run_active([] {
    Project p;
    for (uint16_t id : {1, 2}) {
      Group g;
      g.id = id;
      p.groups.push_back(g);
    }
    put_bytes(kProject, write_project(p, Order::host));
    put<uint32_t>(kProject + 40, 0);  // the second group's next points back at the first
    testing::internal::CaptureStderr();
    EXPECT_EQ(sndPushGroup(kProject, 7, kBank, kSdir, kPool), 0u);
    EXPECT_EQ(sndPushGroup(kProject, 7, kBank, kSdir, kPool), 0u);
    EXPECT_EQ(sndPushGroup(kProject, 2, kBank, kSdir, kPool), 1u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines(log, "group chain breaks"), 1) << log;
  });
}

TEST(SoundBadData, SongTableWithoutEndStartsNothing) {
  run_active([] {
    Project p;
    Group g;
    g.id = 9;
    g.type = GroupType::song;
    SongEntry e;
    e.id = 1;
    g.songs = {e};
    p.groups = {g};
    place(p, {}, {});
    ASSERT_EQ(sndPushGroup(kProject, 9, kBank, kSdir, kPool), 1u);
    // Every entry from the table on names song 1.
    const uint32_t table = kProject + u32(kProject + SND_GROUP_SONG_TABLE);
    for (uint32_t i = 0; i < SND_SONG_TABLE_MAX + 2; ++i) put<uint16_t>(table + SND_SONG_ENTRY_BYTES * i, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sndSeqPlayEx(9, 2, kSong, 0, 0), 0xFFFFFFFFu);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines(log, "has no end"), 1) << log;
    EXPECT_TRUE(sndfake::calls("seqStartPlay").empty());
  });
}

}  // namespace
