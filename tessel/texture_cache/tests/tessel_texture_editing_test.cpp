// Editing a pack loaded alone from a folder: manual replacements, operations
// and shifts, dropping unused entries, and saving with the old database kept.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/pack_fixture.h"
#include "support/texture_cache_test.h"
#include "tessel_replacement_database_json.h"
#include "zip_writer.h"

using Tessel::ReplacementDatabase;
using Tessel::ReplacementOperation;
using Tessel::ReplacementShift;
using Tessel::ReplacementTexture;
using Tessel::Texture;
using tessel_test::TemporaryFolder;

namespace fs = std::filesystem;

namespace {

// Edits a loaded pack through the cache and checks the places that have to agree: the database in
// memory, the resolved records, the texture attached to a slot and the saved file. A test writes a
// pack folder, gives the hashes it needs a slot with cacheRaw, loads the folder and then edits it.
// Attaching happens on the upload thread, so waitForSlot polls for it. The tests read the shared
// map under textureMapMutex, in scopes that end before the next cache call or wait, because
// waitForSlot takes the same mutex.
class TextureEditingTest : public tessel_test::TextureCacheTest {
 protected:
  // Sets the path and hash alone, so operation and shift keep their defaults and are left for the
  // pack to resolve. The hash is stored as 16 hex digits, 0x1234 as 0000000000001234.
  static ReplacementTexture entry(const std::string& path, uint64_t hash) {
    ReplacementTexture texture;
    texture.path = path;
    texture.hashes.tessel = ReplacementDatabase::hashToString(hash);
    return texture;
  }

  // A pack folder "pack" with `database` and 8 x 8 PNG images of `files`.
  fs::path makePack(const ReplacementDatabase& database, const std::vector<std::string>& files) {
    folder.write("pack/tessel.json", Tessel::replacementDatabaseText(database));
    for (size_t i = 0; i < files.size(); ++i) {
      // The index is the pattern's seed, so a test can tell from the texels which file was loaded.
      folder.write("pack/" + files[i], tessel_test::pngFile(8, 8, tessel_test::patternPixels(64, uint32_t(i))));
    }
    return folder.path() / "pack";
  }

  // Caches a 4 x 4 texture without TMEM bytes, only to give the hash a slot that a replacement can
  // be attached to. The wait makes the slot exist before the caller goes on.
  void cacheRaw(uint64_t hash) {
    cache->queueGPUUploadTMEM(hash, 1, nullptr, 0, 4, 4, 0, Tessel::LoadTile(), false);
    cache->waitForGPUUploads();
  }

  // The slot's replacement once the upload thread has attached one for which `done` holds.
  template <typename Done>
  Texture* waitForSlot(uint64_t hash, Done done) {
    // Bounds the wait, so that a replacement that is never attached gives null after 20 seconds
    // instead of hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        // Held while done runs, so done must read the map without locking again: std::mutex is not
        // recursive. The inner scope frees it before the sleep, so that the upload thread can get
        // in.
        std::lock_guard<std::mutex> lock(cache->textureMapMutex);
        Tessel::TextureMap& map = cache->textureMap;
        auto found = map.slotOfHash.find(hash);
        // The order matters: a slot index exists only if the hash was found, and done sees only
        // slots that have a replacement.
        if (found != map.slotOfHash.end() && map.slotReplacements[found->second] != nullptr &&
            done(map, found->second)) {
          return map.slotReplacements[found->second];
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return nullptr;
  }

  // Returns a reference into the shared map, so the caller holds textureMapMutex for as long as it
  // uses it.
  Tessel::ReplacementMap& replacements() { return cache->textureMap.replacementMap; }

  TemporaryFolder folder;
};

auto anyReplacement = [](Tessel::TextureMap&, uint32_t) { return true; };

}  // namespace

TEST_F(TextureEditingTest, ManualReplacementsAreRecordedAndAttached) {
  ReplacementDatabase database;
  // The filter sees the entry's path without its extension when the
  // replacement is made by hand, and the file's path when the pack is loaded.
  database.operationFilters.push_back({"*.png", ReplacementOperation::Preload});
  database.textures.push_back(entry("a.png", 0xA0));
  const fs::path pack = makePack(database, {"tex\\sky.PNG", "a.png"});
  cacheRaw(0x1234);
  cacheRaw(0x5678);
  ASSERT_TRUE(cache->loadReplacementDirectory({pack.string(), ""}));

  ASSERT_TRUE(cache->addReplacement(0x1234, "tex\\sky.PNG", ReplacementShift::None));
  {
    std::lock_guard<std::mutex> lock(cache->textureMapMutex);
    const ReplacementTexture added = replacements().database.getReplacement(0x1234);
    // The entry drops the extension and has a slash for the backslash; the resolved record below
    // keeps the extension in its own case, as it names the file.
    EXPECT_EQ(added.path, "tex/sky");
    EXPECT_EQ(added.hashes.tessel, "0000000000001234");
    EXPECT_EQ(added.operation, ReplacementOperation::Auto);
    const Tessel::ReplacementResolvedPath& record = replacements().resolvedPathMaps[0].at(0x1234);
    EXPECT_EQ(record.relativePath, "tex/sky.PNG");
    EXPECT_EQ(record.shift, ReplacementShift::None);
  }
  Texture* sky = waitForSlot(0x1234, anyReplacement);
  ASSERT_NE(sky, nullptr);
  EXPECT_EQ(readTexels(sky->texture.get(), 0, 8, 8), tessel_test::patternPixels(64, 0));

  // The same file for a second hash reuses the loaded texture.
  ASSERT_TRUE(cache->addReplacement(0x5678, "tex\\sky.PNG", ReplacementShift::Half));
  EXPECT_EQ(waitForSlot(0x5678, anyReplacement), sky);
  {
    std::lock_guard<std::mutex> lock(cache->textureMapMutex);
    EXPECT_EQ(replacements().references(sky), 2u);
  }

  // 0x9999 is not cached and so has no slot, yet its record is still made.
  ASSERT_TRUE(cache->addReplacement(0x9999, "a.png", ReplacementShift::Auto));
  {
    std::lock_guard<std::mutex> lock(cache->textureMapMutex);
    // The entry's path is now a, which *.png does not match, so Auto resolves to Stream; 0xA0 was
    // matched as a.png on loading and stays Preload.
    EXPECT_EQ(replacements().resolvedPathMaps[0].at(0x9999).operation, ReplacementOperation::Stream);
    EXPECT_EQ(replacements().resolvedPathMaps[0].at(0xA0).operation, ReplacementOperation::Preload);
  }

  EXPECT_FALSE(cache->addReplacement(0x1, "missing.png", ReplacementShift::Auto));
  folder.write("pack/empty.png", std::vector<uint8_t>());
  EXPECT_FALSE(cache->addReplacement(0x1, "empty.png", ReplacementShift::Auto));
  folder.write("pack/text.png", std::string("not an image"));
  EXPECT_FALSE(cache->addReplacement(0x1, "text.png", ReplacementShift::Auto));
}

TEST_F(TextureEditingTest, OperationsAndShiftsOfEntries) {
  ReplacementDatabase database;
  database.textures.push_back(entry("found.png", 0xF0));
  database.textures.push_back(entry("lost.png", 0xF1));
  const fs::path pack = makePack(database, {"found.png"});
  cacheRaw(0xF0);
  ASSERT_TRUE(cache->loadReplacementDirectory({pack.string(), ""}));
  // The half shift has to be seen first; only then does the later wait for its absence prove that
  // the edit reached the slot.
  ASSERT_NE(waitForSlot(0xF0, [](Tessel::TextureMap& map, uint32_t slot) { return bool(map.replacementHalfShift[slot]); }),
            nullptr);

  // An entry with a file: the slot follows the new shift.
  cache->setReplacementShift(0xF0, ReplacementShift::None);
  EXPECT_NE(waitForSlot(0xF0, [](Tessel::TextureMap& map, uint32_t slot) { return !map.replacementHalfShift[slot]; }),
            nullptr);
  // An entry whose file is missing changes in the database only.
  cache->setReplacementOperation(0xF1, ReplacementOperation::Stall);
  // A hash without an entry changes nothing.
  cache->setReplacementOperation(0xF2, ReplacementOperation::Stall);
  {
    std::lock_guard<std::mutex> lock(cache->textureMapMutex);
    EXPECT_EQ(replacements().database.getReplacement(0xF0).shift, ReplacementShift::None);
    EXPECT_EQ(replacements().resolvedPathMaps[0].at(0xF0).shift, ReplacementShift::None);
    EXPECT_EQ(replacements().database.getReplacement(0xF1).operation, ReplacementOperation::Stall);
    EXPECT_EQ(replacements().resolvedPathMaps[0].count(0xF1), 0u);
    // getReplacement answers an unknown hash with an entry whose hash text is empty, which is how
    // a miss is told.
    EXPECT_TRUE(replacements().database.getReplacement(0xF2).hashes.tessel.empty());
    EXPECT_EQ(replacements().database.textures.size(), 2u);
  }

  // The defaults re-resolve the records that leave them to the pack.
  cache->setReplacementDefaultOperation(ReplacementOperation::Stall);
  cache->setReplacementDefaultShift(ReplacementShift::None);
  {
    std::lock_guard<std::mutex> lock(cache->textureMapMutex);
    EXPECT_EQ(replacements().database.configuration.defaultOperation, ReplacementOperation::Stall);
    // The entry for 0xF0 still has Auto as its operation, so its record takes the new default.
    EXPECT_EQ(replacements().resolvedPathMaps[0].at(0xF0).operation, ReplacementOperation::Stall);
  }
}

TEST_F(TextureEditingTest, UnusedEntriesAreDropped) {
  ReplacementDatabase database;
  database.textures.push_back(entry("a", 0xE1));    // named, file missing: kept
  database.textures.push_back(entry("", 0xE2));     // found by its name: kept
  database.textures.push_back(entry("", 0xE3));     // no file: dropped
  // The file name is the hash as 16 hex digits, which is how an entry with an empty path finds its
  // image.
  const fs::path pack = makePack(database, {"00000000000000e2.png"});
  ASSERT_TRUE(cache->loadReplacementDirectory({pack.string(), ""}));
  cache->removeUnusedEntriesFromDatabase();
  std::lock_guard<std::mutex> lock(cache->textureMapMutex);
  ASSERT_EQ(replacements().database.textures.size(), 2u);
  EXPECT_EQ(replacements().database.textures[0].hashes.tessel, "00000000000000e1");
  EXPECT_EQ(replacements().database.textures[1].hashes.tessel, "00000000000000e2");
  EXPECT_TRUE(replacements().database.getReplacement(0xE3).hashes.tessel.empty());
}

TEST_F(TextureEditingTest, SavingKeepsThePreviousDatabase) {
  ReplacementDatabase database;
  database.textures.push_back(entry("a", 0xD1));
  const fs::path pack = makePack(database, {});
  const std::string original = tessel_test::readText(pack / "tessel.json");
  ASSERT_TRUE(cache->loadReplacementDirectory({pack.string(), ""}));

  cache->setReplacementDefaultShift(ReplacementShift::None);
  ASSERT_TRUE(cache->saveReplacementDatabase());
  const std::string first = tessel_test::readText(pack / "tessel.json");
  EXPECT_NE(first, original);
  EXPECT_EQ(tessel_test::readText(pack / "tessel.json.old"), original);
  cache->setReplacementDefaultShift(ReplacementShift::Auto);
  ASSERT_TRUE(cache->saveReplacementDatabase());
  // The second save replaces the first backup: the old file now holds what the first save wrote.
  EXPECT_EQ(tessel_test::readText(pack / "tessel.json.old"), first);
  {
    std::lock_guard<std::mutex> lock(cache->textureMapMutex);
    EXPECT_EQ(tessel_test::readText(pack / "tessel.json"), Tessel::replacementDatabaseText(replacements().database));
  }
  // Nothing but the two files is left behind.
  size_t files = 0;
  // Adds one for each regular file; a leftover temporary file would make it three.
  for (const auto& item : fs::directory_iterator(pack)) files += item.is_regular_file();
  EXPECT_EQ(files, 2u);

  // A step that fails leaves the pack's database as it was.
  const std::string second = tessel_test::readText(pack / "tessel.json");
  fs::remove(pack / "tessel.json.old");
  fs::create_directory(pack / "tessel.json.old");
  // A directory with something in it can be neither overwritten by a file nor removed by a plain
  // remove, so the backup step has to fail.
  fs::create_directory(pack / "tessel.json.old" / "in-the-way");
  // Changes the database in memory, so that a save that got through would show as different text.
  cache->setReplacementDefaultShift(ReplacementShift::Half);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(cache->saveReplacementDatabase());
  EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
  EXPECT_EQ(tessel_test::readText(pack / "tessel.json"), second);
}

TEST_F(TextureEditingTest, SavingIntoAPackWithoutDatabase) {
  folder.write("bare/keep.txt", std::string("x"));
  ASSERT_TRUE(cache->loadReplacementDirectory({(folder.path() / "bare").string(), ""}));
  ASSERT_TRUE(cache->saveReplacementDatabase());
  EXPECT_TRUE(fs::exists(folder.path() / "bare" / "tessel.json"));
  EXPECT_FALSE(fs::exists(folder.path() / "bare" / "tessel.json.old"));
}

TEST_F(TextureEditingTest, OnlyALoneFolderIsEdited) {
  ReplacementDatabase database;
  database.textures.push_back(entry("a.png", 0xC1));
  const fs::path pack = makePack(database, {"a.png"});
  const std::string text = Tessel::replacementDatabaseText(database);
  ASSERT_TRUE(zip_write_file(zip_build({{"tessel.json", {text.begin(), text.end()}}, {"a.png", {}}}),
                             (folder.path() / "pack.tpz").string(), nullptr));
  // An archive, two folders at once and no pack at all: each load succeeds, yet none may be
  // edited.
  const std::vector<std::vector<Tessel::ReplacementDirectory>> loads = {
      {{(folder.path() / "pack.tpz").string(), ""}},
      {{pack.string(), ""}, {pack.string(), ""}},
      {},
  };
  for (const auto& load : loads) {
    ASSERT_TRUE(cache->loadReplacementDirectories(load));
    cache->setReplacementOperation(0xC1, ReplacementOperation::Stall);
    // The folder does hold a.png, so in the second load the refusal comes from the number of
    // packs, not from a missing file.
    EXPECT_FALSE(cache->addReplacement(0xC2, "a.png", ReplacementShift::Auto));
    EXPECT_FALSE(cache->saveReplacementDatabase());
    std::lock_guard<std::mutex> lock(cache->textureMapMutex);
    EXPECT_EQ(replacements().database.getReplacement(0xC1).operation, ReplacementOperation::Auto);
  }
  EXPECT_FALSE(fs::exists(pack / "tessel.json.old"));
}
