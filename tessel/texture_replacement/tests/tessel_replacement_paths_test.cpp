// Entries of a database matched to the files of a pack: named paths, the two
// automatic namings, and the records they give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "tessel_filesystem_zip.h"
#include "tessel_replacement_database.h"
#include "zip_writer.h"

using namespace Tessel;

namespace {

// A pack held in memory: the names in the order given, canonical as given.
class ListedPack : public FileSystem {
 public:
  // Iterators point into the stored list, so the pack must outlive them and the list must not
  // change while they are in use.
  explicit ListedPack(std::vector<std::string> names) : names(std::move(names)) {}

  class Iterator : public FileSystemIteratorImplementation {
   public:
    Iterator(const std::vector<std::string>* names, size_t at) : names(names), at(at) {}
    // Returns a reference into the pack's list, so the position must be below its size; the end
    // iterator has no value.
    const std::string& value() override { return (*names)[at]; }
    void increment() override { ++at; }
    // Compares positions alone. The cast is unchecked, so both sides must come from a ListedPack,
    // and iterators of two different packs would compare equal at the same position.
    bool compare(const FileSystemIteratorImplementation& other) const override {
      return at == static_cast<const Iterator&>(other).at;
    }
    const std::vector<std::string>* names;
    size_t at;
  };
  FileSystemIterator begin() const override { return FileSystemIterator(std::make_shared<Iterator>(&names, 0)); }
  // One past the last name; for an empty pack this equals begin(), so a loop does not run.
  FileSystemIterator end() const override { return FileSystemIterator(std::make_shared<Iterator>(&names, names.size())); }
  // The pack has names but no contents. Resolving paths must therefore get by with listing and
  // looking up names.
  bool load(const std::string&, uint8_t*, uint64_t) const override { return false; }
  uint64_t getSize(const std::string&) const override { return 0; }
  bool exists(const std::string& name) const override {
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  // A name is canonical only when it is spelled exactly as listed; anything else gives an empty
  // string. "tex\\sky.png" would not be found here, so separators have to be converted before the
  // lookup.
  std::string makeCanonical(const std::string& name) const override { return exists(name) ? name : std::string(); }

  std::vector<std::string> names;
};

ReplacementTexture entry(const std::string& path, const std::string& tessel, const std::string& rice = "") {
  ReplacementTexture t;
  t.path = path;
  t.hashes.tessel = tessel;
  t.hashes.rice = rice;
  return t;
}

// The relative path recorded for each hash.
std::map<uint64_t, std::string> resolve(const ReplacementDatabase& db, const FileSystem& pack, bool ddsOnly = false,
                                        std::vector<uint64_t>* missing = nullptr) {
  ReplacementResolvedPathMap paths;
  // The directory index 2 is an arbitrary non-zero value, so the check below shows that it reaches
  // the records.
  db.resolvePaths(pack, 2, paths, ddsOnly, missing);
  std::map<uint64_t, std::string> out;
  for (const auto& [hash, record] : paths) {
    // The map's key is repeated inside the record, and the two must agree.
    EXPECT_EQ(record.hash, hash);
    EXPECT_EQ(record.directoryIndex, 2u);
    out[hash] = record.relativePath;
  }
  return out;
}

TEST(ReplacementPaths, AutomaticNamingByTesselHash) {
  ReplacementDatabase db;
  // These entries have no path, so files are found through the hash in their name.
  db.textures = {entry("", "0123456789abcdef"), entry("", "1111111111111111"), entry("", "AAAAAAAAAAAAAAAA"),
                 entry("", "2222222222222222")};
  const ListedPack pack({"tex/0123456789abcdef.png", "TEX\\1111111111111111.HIRES.PNG", "aaaaaaaaaaaaaaaa.dds",
                         "2222222222222222.bmp", "notes.txt"});
  // The second file matches although its name has a backslash, an extra ".HIRES" and an upper-case
  // extension; the record has a forward slash but keeps the case. The upper-case hash text does
  // not match its lower-case file name, and ".bmp" is not a known extension, so those two entries
  // give no record.
  EXPECT_EQ(resolve(db, pack), (std::map<uint64_t, std::string>{{0x0123456789abcdefull, "tex/0123456789abcdef.png"},
                                                                 {0x1111111111111111ull, "TEX/1111111111111111.HIRES.PNG"}}));
  // Of two files with one key, the one listed last wins.
  const ListedPack twice({"a/0123456789abcdef.png", "b/0123456789abcdef.dds"});
  EXPECT_EQ(resolve(db, twice)[0x0123456789abcdefull], "b/0123456789abcdef.dds");
}

TEST(ReplacementPaths, AutomaticNamingByRiceName) {
  ReplacementDatabase db;
  db.configuration.autoPath = ReplacementAutoPath::Rice;
  // The rice text does the matching, but records are still stored under the tessel hash, here
  // 0xa1.
  db.textures = {entry("", "00000000000000a1", "1a2b3c4d#2#1"), entry("", "00000000000000a2", "1a2b3c4d"),
                 entry("", "00000000000000a3", "99")};
  // Only the first name yields a usable key, the text between its first '#' and the '_' after it:
  // "1a2b3c4d#2#1". The second has its underscore before the '#', the third has none, and the
  // fourth has an unknown extension.
  const ListedPack pack({"GAME#1a2b3c4d#2#1_all.png", "GAME_1a2b3c4d#2.png", "GAME#1a2b3c4d.png", "x#99_a.txt"});
  EXPECT_EQ(resolve(db, pack), (std::map<uint64_t, std::string>{{0xa1, "GAME#1a2b3c4d#2#1_all.png"}}));
}

TEST(ReplacementPaths, NamedEntriesPreferDdsAndReportWhatIsMissing) {
  ReplacementDatabase db;
  // A known extension is dropped and .dds is tried before .png, so "tex\\sky.png" resolves to
  // "tex/sky.dds". An unknown one belongs to the name: "tex/sky.jpg" leads to "tex/sky.jpg.png".
  db.textures = {entry("tex\\sky.png", "01"), entry("tex/sea", "02"), entry("tex/sky.jpg", "03"),
                 entry("tex/gone.png", "04"), entry("tex/sea.png", "02")};
  const ListedPack both({"tex/sky.dds", "tex/sky.png", "tex/sea.png", "tex/sky.jpg.png"});
  std::vector<uint64_t> missing;
  EXPECT_EQ(resolve(db, both, false, &missing),
            (std::map<uint64_t, std::string>{{1, "tex/sky.dds"}, {2, "tex/sea.png"}, {3, "tex/sky.jpg.png"}}));
  EXPECT_EQ(missing, std::vector<uint64_t>{4});

  const ListedPack pngOnly({"tex/sky.png"});
  // With no .dds in the pack, the .png is the fallback.
  EXPECT_EQ(resolve(db, pngOnly)[1], "tex/sky.png");
  missing.clear();
  // With ddsOnly the .png of hash 1 gives no record. The list of missing hashes follows the order
  // of the entries and keeps duplicates, so 2 appears twice.
  EXPECT_TRUE(resolve(db, pngOnly, true, &missing).empty());
  EXPECT_EQ(missing, (std::vector<uint64_t>{2, 3, 4, 2}));  // the ".png" found is not missing

  // The first entry of a hash whose file exists owns it.
  ReplacementDatabase dup;
  // The missing file is skipped, "first.png" takes hash 5, and "second.png" cannot replace it.
  // This is the reverse of buildHashMaps, where the last of equal hashes wins.
  dup.textures = {entry("none.png", "05"), entry("first.png", "05"), entry("second.png", "05")};
  const ListedPack files({"first.png", "second.png"});
  EXPECT_EQ(resolve(dup, files)[5], "first.png");
}

TEST(ReplacementPaths, RecordsCarryResolvedOperations) {
  ReplacementDatabase db;
  db.configuration.defaultOperation = ReplacementOperation::Stream;
  db.operationFilters = {{"*.png", ReplacementOperation::Preload}};
  db.textures = {entry("tex/sky.png", "01"), entry("tex/sea.dds", "02")};
  // An explicit shift on the entry, to set against the first entry, whose Auto becomes Half.
  db.textures[1].shift = ReplacementShift::None;
  const ListedPack pack({"tex/sky.png", "tex/sea.dds"});
  ReplacementResolvedPathMap paths;
  // A record already in the map must survive, since resolvePaths adds to the map and does not
  // clear it.
  paths[7].relativePath = "kept";
  std::unordered_set<std::string> preload;
  db.resolvePaths(pack, 0, paths, false, nullptr, &preload);
  EXPECT_EQ(paths[1].operation, ReplacementOperation::Preload);
  // The record keeps the unresolved Auto beside the resolved Preload, which lets resolveOperations
  // run on it again later.
  EXPECT_EQ(paths[1].databaseOperation, ReplacementOperation::Auto);
  EXPECT_EQ(paths[1].shift, ReplacementShift::Half);
  EXPECT_EQ(paths[2].operation, ReplacementOperation::Stream);
  EXPECT_EQ(paths[2].shift, ReplacementShift::None);
  EXPECT_EQ(paths[2].databaseShift, ReplacementShift::None);
  EXPECT_EQ(paths[7].relativePath, "kept");
  // Only the path whose resolved operation is Preload is collected; the Stream entry is not.
  EXPECT_EQ(preload, std::unordered_set<std::string>{"tex/sky.png"});
}

TEST(ReplacementPaths, OverAZipPack) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("tessel_paths_" + std::to_string(getpid()) + ".tpz")).string();
  ASSERT_TRUE(zip_write_file(zip_build({{"pack/tex/sky.png", {1}}, {"pack/0123456789abcdef.dds", {2}},
                                        {"pack/../evil.png", {3}}}),
                             path, nullptr));
  // The second argument names the folder inside the archive that serves as root, so the resolved
  // paths below come without "pack/".
  auto pack = FileSystemZip::create(path, "pack");
  ASSERT_TRUE(pack);
  ReplacementDatabase db;
  // The third entry points outside the root. The archive does hold a member of that name, yet its
  // hash must be reported as missing.
  db.textures = {entry("tex/sky", "01"), entry("", "0123456789abcdef"), entry("../evil.png", "03")};
  std::vector<uint64_t> missing;
  EXPECT_EQ(resolve(db, *pack, false, &missing),
            (std::map<uint64_t, std::string>{{1, "tex/sky.png"}, {0x0123456789abcdefull, "0123456789abcdef.dds"}}));
  EXPECT_EQ(missing, std::vector<uint64_t>{3});
  std::filesystem::remove(path);
}

}  // namespace
