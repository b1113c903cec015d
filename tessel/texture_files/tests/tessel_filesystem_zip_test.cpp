// Zip packs written at test time: the three methods, ZIP64, base paths,
// duplicate names, and one table of damaged archives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>

#include "tessel_filesystem_zip.h"
#include "zip_writer.h"

using namespace Tessel;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// A cycle of 13 values that rises by one every 64 bytes. At 7000 bytes the largest is at most 12 +
// 109 = 121, so nothing wraps.
std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = uint8_t((i * 7 + seed) % 13 + (i / 64));
  return out;
}

// Gives each test its own temporary folder and the helpers to write an archive there and list it.
class ZipPack : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tessel_zip_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Returns the path, ready for FileSystemZip::create. A test that needs several archives side by
  // side passes different file names.
  std::string write(const ZipImage& zip, const std::string& file = "pack.tpz") {
    const std::string path = (dir / file).string();
    std::string error;
    EXPECT_TRUE(zip_write_file(zip, path, &error)) << error;
    return path;
  }

  // Left unsorted on purpose of the order check: entries must come out as the archive has them.
  static std::vector<std::string> list(FileSystem& fileSystem) {
    std::vector<std::string> names;
    for (FileSystemIterator it = fileSystem.begin(); !(it == fileSystem.end()); ++it) names.push_back(*it);
    return names;
  }

  fs::path dir;
};

std::vector<ZipEntry> threeMethods() {
  return {
      {"tex/stored.png", pattern(300, 1), ZipMethod::Stored},
      {"tex/deflated.dds", pattern(5000, 2), ZipMethod::Deflate},
      {"zstd.png", pattern(7000, 3), ZipMethod::Zstd},
  };
}

// Runs the same entries through the plain and the ZIP64 layout and expects identical results from
// both.
TEST_F(ZipPack, EveryMethodLoadsBackInArchiveOrder) {
  for (bool zip64 : {false, true}) {
    const auto entries = threeMethods();
    ZipOptions options;
    options.zip64 = zip64;
    // These 30 bytes move the end record away from the end of the file, so it is found only by
    // searching backwards.
    options.comment = "a comment after the end record";
    auto fileSystem = FileSystemZip::create(write(zip_build(entries, options)), "");
    ASSERT_TRUE(fileSystem) << "zip64 " << zip64;
    EXPECT_EQ(list(*fileSystem), (std::vector<std::string>{"tex/stored.png", "tex/deflated.dds", "zstd.png"}));
    for (const ZipEntry& e : entries) {
      EXPECT_TRUE(fileSystem->exists(e.name));
      EXPECT_EQ(fileSystem->getSize(e.name), e.data.size());
      std::vector<uint8_t> loaded;
      ASSERT_TRUE(fileSystem->load(e.name, loaded)) << e.name;
      EXPECT_EQ(loaded, e.data) << e.name;
    }
    // "tex" is merely a prefix of entry names; folders are no entries of their own.
    EXPECT_FALSE(fileSystem->exists("tex"));
    EXPECT_EQ(fileSystem->getSize("missing.png"), 0u);
    // Names are looked up exactly as given, so a zip pack returns them unchanged, ".." included.
    EXPECT_EQ(fileSystem->makeCanonical("tex/../zstd.png"), "tex/../zstd.png");
  }
}

// Covers size 0 at both levels. Each empty entry must load successfully with no bytes, and an
// archive without entries must open as an empty pack instead of counting as unreadable.
TEST_F(ZipPack, EmptyEntriesAndEmptyArchives) {
  auto fileSystem = FileSystemZip::create(
      write(zip_build({{"a", {}, ZipMethod::Stored}, {"b", {}, ZipMethod::Deflate}, {"c", {}, ZipMethod::Zstd}})), "");
  ASSERT_TRUE(fileSystem);
  for (const char* name : {"a", "b", "c"}) {
    std::vector<uint8_t> loaded;
    EXPECT_TRUE(fileSystem->load(name, loaded)) << name;
    EXPECT_TRUE(loaded.empty());
  }
  auto empty = FileSystemZip::create(write(zip_build({}), "empty.tpz"), "");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(list(*empty).empty());
}

TEST_F(ZipPack, BasePathSelectsAFolderOfTheArchive) {
  // The backslash entry must match base path "pack" too, which works because slashes are turned
  // before the prefix is compared.
  const auto zip = zip_build({{"pack\\tex.png", bytesOf("x")}, {"pack/sub/a.dds", bytesOf("y")}, {"top.png", bytesOf("z")}});
  const std::string path = write(zip);
  auto pack = FileSystemZip::create(path, "pack");
  ASSERT_TRUE(pack);
  EXPECT_EQ(list(*pack), (std::vector<std::string>{"tex.png", "sub/a.dds"}));
  // A base path that matches nothing still gives an open pack, just one without entries.
  auto other = FileSystemZip::create(path, "other");
  ASSERT_TRUE(other);
  EXPECT_TRUE(list(*other).empty());
  auto whole = FileSystemZip::create(path, "");
  EXPECT_EQ(list(*whole), (std::vector<std::string>{"pack/tex.png", "pack/sub/a.dds", "top.png"}));
}

TEST_F(ZipPack, FoldersUnknownMethodsAndDuplicates) {
  ZipEntry bzip2{"bz.png", bytesOf("not really bzip2"), ZipMethod::Stored};
  // 12 is none of the methods the reader decodes (0, 8 and 93), so the entry is left out of the
  // pack.
  bzip2.methodOverride = 12;
  auto fileSystem = FileSystemZip::create(
      write(zip_build({{"dir/", {}}, bzip2, {"same.png", bytesOf("first")}, {"same.png", bytesOf("second")}})), "");
  ASSERT_TRUE(fileSystem);
  EXPECT_FALSE(fileSystem->exists("bz.png"));
  EXPECT_FALSE(fileSystem->exists("dir/"));
  EXPECT_FALSE(fileSystem->exists("dir"));
  // The two entries of one name share a single place in the listing, and the load below gets the
  // later contents.
  EXPECT_EQ(list(*fileSystem), std::vector<std::string>{"same.png"});
  std::vector<uint8_t> loaded;
  ASSERT_TRUE(fileSystem->load("same.png", loaded));
  EXPECT_EQ(loaded, bytesOf("second"));
}

TEST_F(ZipPack, ShortDestinationIsRefusedUntouched) {
  for (ZipMethod method : {ZipMethod::Stored, ZipMethod::Deflate, ZipMethod::Zstd}) {
    auto fileSystem = FileSystemZip::create(write(zip_build({{"a.png", pattern(100, 5), method}})), "");
    ASSERT_TRUE(fileSystem);
    // One byte short of the 100 needed. The 0xEE fill shows that the size is tested before a
    // decoder writes anything.
    std::vector<uint8_t> destination(99, 0xEE);
    EXPECT_FALSE(fileSystem->load("a.png", destination.data(), destination.size()));
    EXPECT_EQ(destination, std::vector<uint8_t>(99, 0xEE));
    EXPECT_FALSE(fileSystem->load("missing", destination.data(), destination.size()));
  }
}

TEST_F(ZipPack, FilesThatAreNotArchives) {
  const std::string text = (dir / "notes.txt").string();
  FILE* f = std::fopen(text.c_str(), "wb");
  // Longer than the 22 bytes of an end record, so the file passes the length test and fails for
  // want of a signature.
  std::fputs("just some text, longer than an end record of a zip archive", f);
  std::fclose(f);
  EXPECT_EQ(FileSystemZip::create(text, ""), nullptr);
  const std::string empty = (dir / "empty.tpz").string();
  // A file of no bytes must be refused as well, be it by the mapping or by the length test.
  std::fclose(std::fopen(empty.c_str(), "wb"));
  EXPECT_EQ(FileSystemZip::create(empty, ""), nullptr);
  EXPECT_EQ(FileSystemZip::create((dir / "missing.tpz").string(), ""), nullptr);
  EXPECT_EQ(FileSystemZip::create(dir.string(), ""), nullptr);  // a folder
  const std::string pipe = (dir / "pipe.tpz").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(FileSystemZip::create(pipe, ""), nullptr);  // at once, without a writer
}

// Overwrites a field of a built archive in little-endian order. The vector does not grow, so at +
// 3 must lie inside it.
void put32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void put16(std::vector<uint8_t>& b, uint64_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
// The low half goes first, matching how the reader joins two 32-bit halves.
void put64(std::vector<uint8_t>& b, uint64_t at, uint64_t v) {
  put32(b, at, uint32_t(v));
  put32(b, at + 4, uint32_t(v >> 32));
}

// One damaged archive: its entries, how it is damaged, and what survives.
struct BadArchive {
  const char* what;
  std::vector<ZipEntry> entries;
  bool zip64;
  // Edits the finished image in place, finding its target through the offsets that zip_build
  // recorded.
  std::function<void(ZipImage&)> damage;
  bool opens;                          // the archive as a whole is still read
  std::vector<std::string> loadable;   // entries that exist and load
  std::vector<std::string> failing;    // entries that exist but fail to load
};

// Puts the victim second, so index 1 of the recorded offsets is bad.png, while good.png shows that
// its neighbour survives. The 7 in the offsets below is the length of the name "bad.png".
std::vector<ZipEntry> goodAndBad(std::vector<uint8_t> badData = pattern(2000, 9), ZipMethod badMethod = ZipMethod::Deflate) {
  return {{"good.png", pattern(64, 4), ZipMethod::Stored}, {"bad.png", std::move(badData), badMethod}};
}

TEST_F(ZipPack, DamagedArchivesTable) {
  ZipEntry bomb{"bomb.dds", std::vector<uint8_t>(4096, 0), ZipMethod::Deflate};
  // Below the 1 GiB limit, so only the ratio test can refuse it: 943718400 / 1000 = 943718, far
  // more than 4096 zero bytes take when deflated.
  bomb.claimedSize = 900ull << 20;  // a few bytes claiming almost a gigabyte
  ZipEntry liar{"liar.png", pattern(100, 3), ZipMethod::Stored};
  // A stored entry has equal sizes, so 200 claimed against 100 held gets it skipped.
  liar.claimedSize = 200;
  // The damage aims at fixed fields: in a central header, 8 is the flags, 20 and 24 the compressed
  // and full size and 42 the local header offset. In the end record, 10 is the count, 12 the
  // directory size and 16 its offset. The ZIP64 locator starts 20 bytes before the end record and
  // keeps its offset at 8, hence the minus 12.
  const std::vector<BadArchive> cases = {
      {"truncated to half", goodAndBad(), false, [](ZipImage& z) { z.bytes.resize(z.bytes.size() / 2); }, false, {}, {}},
      {"truncated by one byte", goodAndBad(), false, [](ZipImage& z) { z.bytes.pop_back(); }, false, {}, {}},
      {"central directory past the end", goodAndBad(), false,
       [](ZipImage& z) { put32(z.bytes, z.endRecordOffset + 16, uint32_t(z.bytes.size())); }, false, {}, {}},
      {"central directory size past the end", goodAndBad(), false,
       [](ZipImage& z) { put32(z.bytes, z.endRecordOffset + 12, 0xFFFFFF00); }, false, {}, {}},
      {"more entries than the directory holds", goodAndBad(), false,
       [](ZipImage& z) { put16(z.bytes, z.endRecordOffset + 10, 500); put16(z.bytes, z.endRecordOffset + 8, 500); },
       false, {}, {}},
      {"a spanned archive", goodAndBad(), false, [](ZipImage& z) { put16(z.bytes, z.endRecordOffset + 4, 1); }, false, {}, {}},
      {"ZIP64 end record past the end", goodAndBad(), true,
       [](ZipImage& z) { put64(z.bytes, z.endRecordOffset - 12, uint64_t(1) << 62); }, false, {}, {}},
      {"ZIP64 directory offset that overflows", goodAndBad(), true,
       [](ZipImage& z) { put64(z.bytes, z.zip64EndRecordOffset + 48, ~uint64_t(0) - 4); }, false, {}, {}},
      {"local header offset past the end", goodAndBad(), false,
       [](ZipImage& z) { put32(z.bytes, z.centralHeaderOffsets[1] + 42, uint32_t(z.bytes.size() - 10)); }, true,
       {"good.png"}, {}},
      {"local header signature damaged", goodAndBad(), false,
       [](ZipImage& z) { z.bytes[z.localHeaderOffsets[1]] ^= 0xFF; }, true, {"good.png"}, {}},
      {"local name runs past the file", goodAndBad(), false,
       [](ZipImage& z) { put16(z.bytes, z.localHeaderOffsets[1] + 26, 0xFFFF); }, true, {"good.png"}, {}},
      {"local extra field runs past the file", goodAndBad(), false,
       [](ZipImage& z) { put16(z.bytes, z.localHeaderOffsets[1] + 28, 0xFFFF); }, true, {"good.png"}, {}},
      {"data run past the file", goodAndBad(), false,
       [](ZipImage& z) { put32(z.bytes, z.centralHeaderOffsets[1] + 20, uint32_t(z.bytes.size())); }, true,
       {"good.png"}, {}},
      {"ZIP64 offset that overflows with the header", goodAndBad(), true,
       [](ZipImage& z) { put64(z.bytes, z.centralHeaderOffsets[1] + 46 + 7 + 4 + 16, ~uint64_t(0) - 8); }, true,
       {"good.png"}, {}},
      {"ZIP64 sizes that overflow", goodAndBad(), true,
       [](ZipImage& z) {
         // 46 header bytes, 7 of name and 4 of block head lead to the full size; the compressed
         // size follows 8 bytes later and the local offset 16 bytes later.
         put64(z.bytes, z.centralHeaderOffsets[1] + 46 + 7 + 4, ~uint64_t(0));
         put64(z.bytes, z.centralHeaderOffsets[1] + 46 + 7 + 4 + 8, ~uint64_t(0) - 1);
       },
       true, {"good.png"}, {}},
      {"ZIP64 extra field cut short", goodAndBad(), true,
       [](ZipImage& z) { put16(z.bytes, z.centralHeaderOffsets[1] + 46 + 7 + 2, 8); }, true, {"good.png"}, {}},
      {"a zip bomb", {{"good.png", pattern(64, 4)}, bomb}, false, [](ZipImage&) {}, true, {"good.png"}, {}},
      {"stored size that lies", {{"good.png", pattern(64, 4)}, liar}, false, [](ZipImage&) {}, true, {"good.png"}, {}},
      {"unsafe names", {{"good.png", pattern(64, 4)}, {"../up.png", {1}}, {"/abs.png", {1}}, {"C:/drive.png", {1}},
                        {"..\\back.png", {1}}, {"a/../../b.png", {1}}, {"ok\\sub.png", {2}}},
       false, [](ZipImage&) {}, true, {"good.png", "ok/sub.png"}, {}},
      {"an encrypted entry", goodAndBad(), false,
       [](ZipImage& z) { put16(z.bytes, z.centralHeaderOffsets[1] + 8, 1); }, true, {"good.png"}, {}},
      {"corrupt deflate data", goodAndBad(), false,
       [](ZipImage& z) { std::memset(&z.bytes[z.localHeaderOffsets[1] + 30 + 7], 0xFF, 16); }, true, {"good.png"},
       {"bad.png"}},
      {"corrupt zstd data", goodAndBad(pattern(2000, 9), ZipMethod::Zstd), false,
       [](ZipImage& z) { std::memset(&z.bytes[z.localHeaderOffsets[1] + 30 + 7 + 6], 0xFF, 16); }, true, {"good.png"},
       {"bad.png"}},
      {"deflate stream shorter than recorded", goodAndBad(), false,
       [](ZipImage& z) {
         // The stream still yields 2000 bytes, so recording 2001 must fail the load although
         // decoding itself ends normally.
         put32(z.bytes, z.centralHeaderOffsets[1] + 24, 2001);
       },
       true, {"good.png"}, {"bad.png"}},
      {"zstd frame shorter than recorded", goodAndBad(pattern(2000, 9), ZipMethod::Zstd), false,
       [](ZipImage& z) { put32(z.bytes, z.centralHeaderOffsets[1] + 24, 2001); }, true, {"good.png"}, {"bad.png"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const BadArchive& c = cases[i];
    ZipOptions options;
    options.zip64 = c.zip64;
    ZipImage zip = zip_build(c.entries, options);
    c.damage(zip);
    auto fileSystem = FileSystemZip::create(write(zip, "case" + std::to_string(i) + ".tpz"), "");
    // Stops at the first mismatch, because the checks below depend on whether a file system
    // exists.
    ASSERT_EQ(fileSystem != nullptr, c.opens) << c.what;
    if (!fileSystem) continue;
    // The listing must equal the loadable and failing names together, so an entry that was wrongly
    // kept is noticed as well as one wrongly dropped.
    std::vector<std::string> expectedNames = c.loadable;
    expectedNames.insert(expectedNames.end(), c.failing.begin(), c.failing.end());
    std::vector<std::string> names = list(*fileSystem);
    std::sort(names.begin(), names.end());
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(names, expectedNames) << c.what;
    for (const std::string& name : c.loadable) {
      std::vector<uint8_t> loaded;
      EXPECT_TRUE(fileSystem->load(name, loaded)) << c.what << ": " << name;
    }
    // Opening does not decode any data, so a corrupt or short stream is listed as usual and shows
    // itself only when loaded.
    for (const std::string& name : c.failing) {
      std::vector<uint8_t> loaded;
      EXPECT_FALSE(fileSystem->load(name, loaded)) << c.what << ": " << name;
    }
  }
}

}  // namespace
