// A pack folder on disk: what is listed, and names that try to leave it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "tessel_filesystem_directory.h"

using namespace Tessel;
namespace fs = std::filesystem;

namespace {

// Builds a pack folder with two files, one of them nested, and an empty folder, and puts
// secret.txt beside the pack as the thing no name may reach.
class PackFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time out of each other's folders.
    top = fs::temp_directory_path() / ("tessel_dir_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    root = top / "pack";
    fs::create_directories(root / "sub");
    fs::create_directories(root / "empty");
    file(root / "a.png", "aaaa");
    file(root / "sub" / "b.dds", "bb");
    file(top / "secret.txt", "outside");
  }
  void TearDown() override {
    std::error_code ec;
    // A folder without permissions could not be emptied by remove_all, so they are restored first.
    // The error code absorbs the tests that have no such folder.
    fs::permissions(root / "locked", fs::perms::owner_all, ec);
    fs::remove_all(top);
  }
  static void file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  static std::vector<std::string> list(FileSystem& fileSystem) {
    std::vector<std::string> names;
    for (FileSystemIterator it = fileSystem.begin(); !(it == fileSystem.end()); ++it) names.push_back(*it);
    // The order of a directory walk is unspecified, so names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path top, root;
};

TEST_F(PackFolder, ListsRegularFilesOnly) {
  FileSystemDirectory pack(root);
  EXPECT_EQ(list(pack), (std::vector<std::string>{"a.png", "sub/b.dds"}));
  // A folder exists as a name although the listing leaves it out.
  EXPECT_TRUE(pack.exists("sub"));
  EXPECT_TRUE(pack.exists("a.png"));
  EXPECT_FALSE(pack.exists(""));
  EXPECT_FALSE(pack.exists("missing.png"));
  EXPECT_EQ(pack.getSize("a.png"), 4u);
  EXPECT_EQ(pack.getSize("missing.png"), 0u);
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(pack.load("sub/b.dds", bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'b', 'b'}));
  EXPECT_FALSE(pack.load("missing.png", bytes));
  // Dot components are resolved against the disk, so a name that leads to no file comes back
  // empty.
  EXPECT_EQ(pack.makeCanonical("sub/../a.png"), "a.png");
  EXPECT_EQ(pack.makeCanonical("sub/./b.dds"), "sub/b.dds");
  EXPECT_EQ(pack.makeCanonical("missing.png"), "");
}

TEST_F(PackFolder, NamesNeverLeaveThePack) {
  fs::create_symlink(top / "secret.txt", root / "link.png");
  fs::create_symlink(root / "a.png", root / "inner.png");
  // This link leads to the parent of the pack, so following it would bring in secret.txt and the
  // pack itself once more.
  fs::create_directory_symlink(top, root / "up");
  FileSystemDirectory pack(root);
  // A link to a file inside is listed; links that lead out are not, and the
  // walk does not follow a link to a folder.
  EXPECT_EQ(list(pack), (std::vector<std::string>{"a.png", "inner.png", "sub/b.dds"}));
  // Five ways out: climbing at once, climbing after a descent, an absolute name, a link to a file
  // and a path through a linked folder.
  const std::string outside[] = {"../secret.txt", "sub/../../secret.txt", (top / "secret.txt").string(), "link.png",
                                 "up/secret.txt"};
  // All four queries must agree that such a name is absent, since a caller may use any of them
  // first.
  for (const std::string& name : outside) {
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(pack.exists(name)) << name;
    EXPECT_EQ(pack.getSize(name), 0u) << name;
    EXPECT_FALSE(pack.load(name, bytes)) << name;
    EXPECT_EQ(pack.makeCanonical(name), "") << name;
  }
  // A link that stays inside resolves to its target, so both names share one canonical form.
  EXPECT_EQ(pack.makeCanonical("inner.png"), "a.png");
}

TEST_F(PackFolder, UnreadableFoldersAreSkipped) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  fs::create_directories(root / "locked");
  file(root / "locked" / "hidden.png", "h");
  file(root / "z.png", "z");
  // Comes after hidden.png is written, because nothing can be created in the folder once its
  // permissions are gone.
  fs::permissions(root / "locked", fs::perms::none);
  FileSystemDirectory pack(root);
  // z.png and the nested file show that the rest of the tree is still listed despite the locked
  // folder.
  EXPECT_EQ(list(pack), (std::vector<std::string>{"a.png", "sub/b.dds", "z.png"}));
}

TEST_F(PackFolder, PipesAreNeitherListedNorRead) {
  // Named like a texture, so that only its file type can be the reason for leaving it out.
  ASSERT_EQ(mkfifo((root / "pipe.png").c_str(), 0600), 0);
  FileSystemDirectory pack(root);
  EXPECT_EQ(list(pack), (std::vector<std::string>{"a.png", "sub/b.dds"}));
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(pack.load("pipe.png", bytes));  // returns at once instead of waiting for a writer
}

// No file of a pack comes near 512 MiB: one past it is neither sized nor
// read (a sparse one would otherwise cost that much memory to load); one at
// it is.
TEST_F(PackFolder, FilesPastTheLimitAreNeitherSizedNorRead) {
  struct Case {
    const char* name;
    uint64_t size;
    bool read;
  } cases[] = {{"largest.dds", 512ull << 20, true}, {"past.dds", (512ull << 20) + 1, false}};
  // Made before the files are, so the sizes expected below have to come from the disk at the time
  // of each call.
  FileSystemDirectory pack(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four real bytes come first and truncate extends them with zeros, so the prefix shows that
    // contents were read.
    file(root / c.name, "DDS ");
    ASSERT_EQ(truncate((root / c.name).c_str(), off_t(c.size)), 0);  // sparse: costs no disk
    EXPECT_EQ(pack.getSize(c.name), c.read ? c.size : 0u);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(pack.load(c.name, bytes), c.read);
    EXPECT_EQ(bytes.size(), c.read ? c.size : 0u);
    if (c.read) EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "DDS ");
  }
}

// The constructor accepts a folder that is not there; the error appears when a walk is started.
TEST_F(PackFolder, MissingRootIsAnError) {
  FileSystemDirectory pack(top / "nothing");
  EXPECT_THROW(pack.begin(), fs::filesystem_error);
}

}  // namespace
