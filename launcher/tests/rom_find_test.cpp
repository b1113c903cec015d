/*
 * Lays out a small tree in a temporary folder for each case, calls find_rom on the launcher's
 * folder and compares the answer with the canonical path of the expected file, or with an empty
 * string. The cases fix the search order: the launcher's folder, its pc_port folder, its parent,
 * and only then decomp/build/qavo.z64, which is taken whatever its size. Further tests cover
 * symbolic links and a missing base folder.
 */
#include "launcher_rom_find.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/launcher_test_support.h"

namespace {

constexpr uint64_t k32MiB = 33554432;

// Each tree is laid out under top/; the launcher's folder is top/app.
TEST(LauncherRomFind, FoldersAndFallbacks) {
  struct File {
    const char* path;
    uint64_t size;
  };
  struct {
    const char* name;
    std::vector<File> files;
    const char* want;  // relative to top, or "" for none
  } cases[] = {
      {"nothing", {}, ""},
      {"in base", {{"app/game.z64", k32MiB}}, "app/game.z64"},
      {"capital extension", {{"app/GAME.Z64", k32MiB}}, "app/GAME.Z64"},
      {"one byte too many", {{"app/game.z64", k32MiB + 1}}, ""},
      {"wrong extension", {{"app/game.v64", k32MiB}, {"app/game.z64.bak", k32MiB}}, ""},
      {"in pc_port", {{"app/pc_port/g.z64", k32MiB}}, "app/pc_port/g.z64"},
      {"in the parent", {{"g.z64", k32MiB}}, "g.z64"},
      {"base before pc_port before parent",
       {{"g.z64", k32MiB}, {"app/pc_port/g.z64", k32MiB}, {"app/b.z64", k32MiB}}, "app/b.z64"},
      {"fallback of any size", {{"app/decomp/build/qavo.z64", 10}}, "app/decomp/build/qavo.z64"},
      {"fallback in the parent", {{"decomp/build/qavo.z64", 10}}, "decomp/build/qavo.z64"},
      {"scan before fallback", {{"app/decomp/build/qavo.z64", 10}, {"g.z64", k32MiB}}, "g.z64"},
      {"a folder named like a ROM", {{"app/folder.z64/x", 1}}, ""},
  };
  for (const auto& c : cases) {
    TempDir top;
    make_dirs(top / "app");
    for (const File& f : c.files) {
      std::filesystem::path p = top / f.path;
      make_dirs(p.parent_path().string());
      // The head is the same in all cases, so name, size and place decide the outcome.
      write_sparse_file(p.string(), f.size, kZ64Magic);
    }
    // canonical() throws for a path that does not exist, so it is called only when a file is
    // expected.
    std::string want = *c.want ? std::filesystem::canonical(top / c.want).string() : "";
    EXPECT_EQ(find_rom(top / "app"), want) << c.name;
  }
}

TEST(LauncherRomFind, LinksCountByWhatTheyPointTo) {
  TempDir top;
  make_dirs(top / "app");
  make_dirs(top / "store");
  write_sparse_file(top / "store/real.bin", k32MiB, kZ64Magic);
  ASSERT_EQ(symlink((top / "store/real.bin").c_str(), (top / "app/link.z64").c_str()), 0);
  // The dangling link also ends in .z64, so the search has to pass over it without failing.
  ASSERT_EQ(symlink((top / "nowhere").c_str(), (top / "app/dangling.z64").c_str()), 0);
  EXPECT_EQ(find_rom(top / "app"), std::filesystem::canonical(top / "store/real.bin").string());
}

TEST(LauncherRomFind, MissingBaseFindsNothing) {
  TempDir top;
  EXPECT_EQ(find_rom(top / "no/such/folder"), "");
}

}  // namespace
