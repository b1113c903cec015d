// Texture packs on the software Vulkan device: loading folders and ".tpz"
// archives, which pack wins, streaming with low-mip stand-ins, hash versions,
// the pool limit, and packs that cannot be opened.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "support/pack_fixture.h"
#include "support/texture_cache_test.h"
#include "tessel_replacement_database_json.h"
#include "tessel_tmem_hasher.h"
#include "zip_writer.h"

using Tessel::ReplacementDatabase;
using Tessel::ReplacementOperation;
using Tessel::ReplacementTexture;
using Tessel::Texture;
using tessel_test::TemporaryFolder;

namespace {

// Fixture for the pack tests. Each test writes its packs below `folder`, loads them into the
// `cache` of the base class, then queues uploads whose hashes the databases name. The helpers read
// the texture map under `textureMapMutex`, because other threads change it while a test runs.
class TexturePacksTest : public tessel_test::TextureCacheTest {
 protected:
  // Fills in only the path, the hash and the operation. The hash is stored as text made by the
  // database's own `hashToString`, so it is written the way the loader reads it.
  static ReplacementTexture entry(const std::string& path, uint64_t hash,
                                  ReplacementOperation operation = ReplacementOperation::Auto) {
    ReplacementTexture texture;
    texture.path = path;
    texture.hashes.tessel = ReplacementDatabase::hashToString(hash);
    texture.operation = operation;
    return texture;
  }

  // Entries left at `Auto` take `defaultOperation`, so with the defaults here they are streamed.
  // Version 5 is the one under which the cache's own hashes match directly.
  static std::string databaseText(const std::vector<ReplacementTexture>& textures, uint32_t hashVersion = 5,
                                  ReplacementOperation defaultOperation = ReplacementOperation::Stream) {
    ReplacementDatabase database;
    database.configuration.hashVersion = hashVersion;
    database.configuration.defaultOperation = defaultOperation;
    database.textures = textures;
    return Tessel::replacementDatabaseText(database);
  }

  // The seed fixes the pixels, so a test can tell which file a texture came from by building
  // `patternPixels` again with the same count and seed.
  static std::vector<uint8_t> png(uint32_t size, uint32_t seed) {
    return tessel_test::pngFile(size, size, tessel_test::patternPixels(size_t(size) * size, seed));
  }

  // An empty raw upload of a 4 x 4 texture under `hash`, published on return.
  void cacheRaw(uint64_t hash) {
    // With no TMEM bytes and the decode flag off, the hash alone can match this texture to a pack
    // entry.
    cache->queueGPUUploadTMEM(hash, 1, nullptr, 0, 4, 4, 0, Tessel::LoadTile(), false);
    cache->waitForGPUUploads();
  }

  // Gives null both for a hash that is not cached and for a cached texture without a replacement.
  // The lock is released on return, so the pointer stays usable only while nothing evicts or
  // unloads the replacement.
  Texture* replacementOf(uint64_t hash) {
    std::lock_guard<std::mutex> lock(cache->textureMapMutex);
    auto found = cache->textureMap.slotOfHash.find(hash);
    return found == cache->textureMap.slotOfHash.end() ? nullptr : cache->textureMap.slotReplacements[found->second];
  }

  // Waits until `hash` has a replacement of `width` texels across.
  Texture* waitForReplacement(uint64_t hash, uint32_t width) {
    // Stream threads attach replacements at a time the test can't predict, so this polls and gives
    // up after 20 seconds instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      Texture* replacement = replacementOf(hash);
      if (replacement != nullptr && replacement->width == width) return replacement;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return nullptr;
  }

  // In these tests this is true after a single pack loads well, and false after several packs or a
  // refused database.
  bool editable() {
    std::lock_guard<std::mutex> lock(cache->textureMapMutex);
    return cache->textureMap.replacementMap.databaseEditable;
  }

  TemporaryFolder folder;
};

}  // namespace

// The images differ in width (2 and 4 in the first pack, 8 in the second), so the width of a
// replacement shows which file supplied it.
TEST_F(TexturePacksTest, TheLaterPackWins) {
  const uint64_t shared = 0xAB01, onlyFirst = 0xAB02;
  folder.write("first/tessel.json", databaseText({entry("a.png", shared, ReplacementOperation::Stall),
                                                  entry("only.png", onlyFirst, ReplacementOperation::Stall)}));
  folder.write("first/a.png", png(2, 1));
  folder.write("first/only.png", png(4, 2));
  // The entry names "tex/b" while the archive holds "tex/b.png", so loading also depends on
  // finding the file without its extension being given.
  const std::string second = databaseText({entry("tex/b", shared, ReplacementOperation::Stall)});
  // One member is deflated and the other uses Zstd, so a single archive exercises both
  // decompressors.
  const ZipImage zip = zip_build({{"tessel.json", {second.begin(), second.end()}, ZipMethod::Deflate},
                                  {"tex/b.png", png(8, 3), ZipMethod::Zstd}});
  ASSERT_TRUE(zip_write_file(zip, (folder.path() / "second.tpz").string(), nullptr));

  // Cached before any pack is loaded, so its replacement can come only from the reload that
  // loading starts.
  cacheRaw(shared);
  // The order of the list is the priority: "second.tpz" comes last, so its 8-wide image must beat
  // the 2-wide "a.png" for the shared hash.
  ASSERT_TRUE(cache->loadReplacementDirectories(
      {{(folder.path() / "first").string(), ""}, {(folder.path() / "second.tpz").string(), ""}}));
  // With two packs loaded there is no single database to edit.
  EXPECT_FALSE(editable());
  EXPECT_TRUE(cache->hasReplacement(shared));
  EXPECT_TRUE(cache->hasReplacement(onlyFirst));
  EXPECT_FALSE(cache->hasReplacement(0xAB03));
  // Already cached: the reload after loading attaches it.
  Texture* replacement = waitForReplacement(shared, 8);
  ASSERT_NE(replacement, nullptr);
  EXPECT_EQ(readTexels(replacement->texture.get(), 0, 8, 8), tessel_test::patternPixels(64, 3));
  // Cached after loading: attached in the batch that publishes it.
  cacheRaw(onlyFirst);
  // Needs no polling: a `Stall` entry is read within the upload batch, and `cacheRaw` has already
  // waited for that batch.
  ASSERT_NE(replacementOf(onlyFirst), nullptr);
  EXPECT_EQ(replacementOf(onlyFirst)->width, 4u);

  Tessel::TextureMap::Lookup lookup;
  ASSERT_TRUE(cache->useTexture(onlyFirst, 2, lookup));
  EXPECT_TRUE(lookup.replaced);
  // The cached texture and its replacement are both 4 texels wide, so the scale is 1.
  EXPECT_EQ(lookup.scale.x, 1.0f);
  EXPECT_TRUE(lookup.shiftedByHalf);  // the default shift

  // Unloading detaches every replacement.
  cache->clearReplacementDirectories();
  EXPECT_EQ(replacementOf(shared), nullptr);
  EXPECT_FALSE(cache->hasReplacement(0xAB03));
  cache->incrementLock();
  cache->decrementLock();
}

// Two hashes name the same file, so this covers sharing as well as streaming: one read, one
// texture and two references.
TEST_F(TexturePacksTest, StreamedFilesStandInWithLowMipsAndAreReadOnce) {
  const uint64_t first = 0x5101, second = 0x5102;
  folder.write("pack/tessel.json", databaseText({entry("s.png", first), entry("s.png", second)}));
  folder.write("pack/s.png", png(16, 7));
  std::vector<uint8_t> lowMip;
  tessel_test::appendLowMipRecord(lowMip, "s.png", 2, 2, 1, 9);
  folder.write("pack/tessel-low-mip-cache.bin", lowMip);

  ASSERT_TRUE(cache->loadReplacementDirectory({(folder.path() / "pack").string(), ""}));
  EXPECT_TRUE(editable());
  uint64_t used = 0, cached = 0, max = 0;
  cache->getReplacementPoolStats(used, cached, max);
  // The low-mip cache counts towards the pool as soon as the pack loads: 2 x 2 texels of 4 bytes
  // are 16 bytes, before any texture is queued.
  EXPECT_EQ(used, 16u);
  EXPECT_EQ(cached, 16u);

  // Deferring lets both uploads gather in the queue, so the second hash can ask for "s.png" while
  // the first request is still open.
  cache->setBatchUploadDeferred(true);
  cache->queueGPUUploadTMEM(first, 1, nullptr, 0, 4, 4, 0, Tessel::LoadTile(), false);
  cache->queueGPUUploadTMEM(second, 1, nullptr, 0, 4, 4, 0, Tessel::LoadTile(), false);
  cache->setBatchUploadDeferred(false);
  cache->waitForGPUUploads();
  // The full image replaces the stand-in for both hashes; the file was read once.
  Texture* full = waitForReplacement(first, 16);
  ASSERT_NE(full, nullptr);
  // The same pointer, not just an equal image: both hashes share one texture.
  EXPECT_EQ(waitForReplacement(second, 16), full);
  EXPECT_EQ(readTexels(full->texture.get(), 0, 16, 16), tessel_test::patternPixels(256, 7));
  {
    std::lock_guard<std::mutex> lock(cache->streamLoadTimeMutex);
    EXPECT_EQ(cache->streamLoadTimeCount, 1u);
  }
  {
    std::lock_guard<std::mutex> lock(cache->textureMapMutex);
    // One reference for each hash that uses the texture.
    EXPECT_EQ(cache->textureMap.replacementMap.references(full), 2u);
    EXPECT_TRUE(cache->textureMap.replacementMap.lowMipCacheTextures["s.png"].transitioned);
  }
  cache->getReplacementPoolStats(used, cached, max);
  EXPECT_EQ(used, 16u + full->memorySize);
}

TEST_F(TexturePacksTest, PreloadedFilesStayWhateverTheLimit) {
  const uint64_t hash = 0x7701;
  folder.write("pack/tessel.json", databaseText({entry("p.png", hash, ReplacementOperation::Preload)}));
  folder.write("pack/p.png", png(8, 31));
  // With a limit of 0 any replacement is over it, so whatever stays in the pool does so because of
  // a rule and not because there was room.
  cache->setReplacementPoolMaxSize(0);
  cacheRaw(hash);
  ASSERT_TRUE(cache->loadReplacementDirectory({(folder.path() / "pack").string(), ""}));
  Texture* preloaded = waitForReplacement(hash, 8);
  ASSERT_NE(preloaded, nullptr);
  {
    std::lock_guard<std::mutex> lock(cache->streamLoadTimeMutex);
    EXPECT_EQ(cache->streamLoadTimeCount, 1u);  // read by a stream thread during the load
  }
  // Counted in both sizes, referenced by nobody, never evicted.
  std::vector<uint64_t> evicted;
  // The texture was queued in frame 1, so at frame 4097 it has gone 4096 frames without use and is
  // evicted. That drops the only reference to the preloaded image.
  ASSERT_TRUE(cache->evict(1 + 4096, evicted));
  // Unrelated upload that makes the thread run another pass, which is where the pool limit is
  // applied.
  cacheRaw(0x7702);
  uint64_t used = 0, cached = 0, max = 1;
  cache->getReplacementPoolStats(used, cached, max);
  EXPECT_EQ(used, preloaded->memorySize);
  EXPECT_EQ(cached, preloaded->memorySize);
  std::lock_guard<std::mutex> lock(cache->textureMapMutex);
  EXPECT_EQ(cache->textureMap.replacementMap.getFromRelativePath(0, "p.png"), preloaded);
  EXPECT_EQ(cache->textureMap.replacementMap.references(preloaded), 0u);
}

TEST_F(TexturePacksTest, HashVersionsChooseTheHashEachPackIsMatchedWith) {
  // A 2 x 4 RGBA16 tile with rows 8 bytes apart: the pack made with version 3
  // names the texture by its version-3 hash (odd half-words not swizzled),
  // the cache knows it by its version-5 hash.
  std::vector<uint8_t> tmem(4096);
  // Since 7 is odd, the bytes run through all 256 values before repeating. Neighbours differ, so a
  // change in byte order shows up in the hash.
  for (size_t i = 0; i < tmem.size(); ++i) tmem[i] = uint8_t(i * 7 + 1);
  Tessel::LoadTile tile;
  tile.fmt = 0;
  tile.siz = 2;
  tile.line = 1;
  const uint64_t version5 = Tessel::TMEMHasher::hash(tmem.data(), tile, 2, 4, 0, 5);
  const uint64_t version3 = Tessel::TMEMHasher::hash(tmem.data(), tile, 2, 4, 0, 3);
  // If both versions gave the same hash, the old pack would match directly and the test would
  // prove nothing.
  ASSERT_NE(version3, version5);
  folder.write("old/tessel.json", databaseText({entry("old.png", version3, ReplacementOperation::Stall)}, 3));
  folder.write("old/old.png", png(4, 11));
  // Version 6 is above the cache's 5. The entry names the correct version-5 hash on purpose, so
  // only the version number can keep it from matching.
  folder.write("future/tessel.json", databaseText({entry("f.png", version5, ReplacementOperation::Stall)}, 6));
  folder.write("future/f.png", png(8, 12));
  std::vector<uint8_t> lowMip;
  tessel_test::appendLowMipRecord(lowMip, "f.png", 4, 4, 1, 13);
  folder.write("future/tessel-low-mip-cache.bin", lowMip);

  ASSERT_TRUE(cache->loadReplacementDirectories(
      {{(folder.path() / "old").string(), ""}, {(folder.path() / "future").string(), ""}}));
  {
    std::lock_guard<std::mutex> lock(cache->textureMapMutex);
    // Only the old pack adds a version to try; the 6 of the later pack must not appear.
    EXPECT_EQ(cache->textureMap.replacementMap.hashVersions, std::vector<uint32_t>{3});
    EXPECT_EQ(cache->textureMap.replacementMap.lowMipCacheTextures.size(), 1u);  // all the later pack gives
  }
  // `hasReplacement` compares the hash as given, so the old pack answers to its version-3 hash
  // only. The step from version 5 to version 3 happens during the upload, which has the TMEM to
  // hash again.
  EXPECT_FALSE(cache->hasReplacement(version5));
  EXPECT_TRUE(cache->hasReplacement(version3));
  // The real bytes and the decode flag matter here: the version-3 hash is computed from this TMEM
  // and tile, then looked up in the old pack.
  cache->queueGPUUploadTMEM(version5, 1, tmem.data(), 4096, 2, 4, 0, tile, true);
  cache->waitForGPUUploads();
  Texture* replacement = replacementOf(version5);
  ASSERT_NE(replacement, nullptr);
  // Seed 11 at 4 x 4 is "old.png"; the later pack's image would be 8 wide.
  EXPECT_EQ(readTexels(replacement->texture.get(), 0, 4, 4), tessel_test::patternPixels(16, 11));

  // A raw upload is matched by the cache's own hash only.
  cache->queueGPUUploadTMEM(0x77, 1, tmem.data(), 4096, 4, 4, 0, tile, false);
  cache->waitForGPUUploads();
  EXPECT_EQ(replacementOf(0x77), nullptr);
}

// The counterpart of the preload test: same limit of 0 and same eviction, but a `Stall` file is
// released once nobody refers to it.
TEST_F(TexturePacksTest, UnusedReplacementsLeaveThePoolBeyondItsLimit) {
  const uint64_t hash = 0x9901;
  folder.write("pack/tessel.json", databaseText({entry("r.png", hash, ReplacementOperation::Stall)}));
  folder.write("pack/r.png", png(4, 21));
  cache->setReplacementPoolMaxSize(0);
  ASSERT_TRUE(cache->loadReplacementDirectory({(folder.path() / "pack").string(), ""}));
  cacheRaw(hash);
  // In use: kept although the pool is over its limit.
  ASSERT_NE(replacementOf(hash), nullptr);
  // `max` starts at 1 so that the 0 expected below shows the call really wrote it.
  uint64_t used = 0, cached = 0, max = 1;
  cache->getReplacementPoolStats(used, cached, max);
  // The texels of a 4 x 4 image take 64 bytes, so the pool counts more than the bare texel data
  // here.
  EXPECT_EQ(used, 1024u);
  EXPECT_EQ(cached, 1024u);
  EXPECT_EQ(max, 0u);

  std::vector<uint64_t> evicted;
  // Frame 4097 is 4096 frames after the upload in frame 1, so the texture goes and its reference
  // to the replacement with it.
  ASSERT_TRUE(cache->evict(1 + 4096, evicted));
  cacheRaw(0x9902);  // the next pass applies the limit
  cache->getReplacementPoolStats(used, cached, max);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(cached, 0u);
  {
    std::lock_guard<std::mutex> lock(cache->textureMapMutex);
    // The path must be forgotten along with the texture, or a later lookup would return a pointer
    // to a released one.
    EXPECT_EQ(cache->textureMap.replacementMap.getFromRelativePath(0, "r.png"), nullptr);
  }
  cache->incrementLock();
  cache->decrementLock();
}

TEST_F(TexturePacksTest, PacksThatCannotBeOpened) {
  folder.write("good/tessel.json", databaseText({entry("g.png", 0x1, ReplacementOperation::Stall)}));
  folder.write("good/g.png", png(2, 1));
  folder.write("broken.tpz", std::string("not a zip archive at all"));
  // Text that ends too early fails in the parser, while the next file is valid JSON of the wrong
  // shape. Both are reported with the same prefix.
  folder.write("bad-json/tessel.json", std::string("{\"configuration\": [1, 2"));
  folder.write("bad-shape/tessel.json", std::string("{\"textures\": 5}"));
  const std::string good = (folder.path() / "good").string();
  struct Case {
    std::vector<Tessel::ReplacementDirectory> packs;
    bool loads;
    const char* message;
  };
  // A pack that can't be opened fails the whole list, even with a good pack before it. A pack that
  // opens but has a bad database still counts as loaded and only reports the error.
  const Case cases[] = {
      {{{good, ""}, {(folder.path() / "missing").string(), ""}}, false,
       "Failed to identify what type of filesystem the path is.\n"},
      {{{good, ""}, {(folder.path() / "broken.tpz").string(), ""}}, false,
       "Failed to load file system as a pack for replacements.\n"},
      {{{(folder.path() / "bad-json").string(), ""}}, true, "JSON parsing error: "},
      {{{(folder.path() / "bad-shape").string(), ""}}, true, "JSON parsing error: "},
      {{}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Captured anew for each case, so a message from an earlier case can't satisfy a later one.
    testing::internal::CaptureStderr();
    EXPECT_EQ(cache->loadReplacementDirectories(c.packs), c.loads);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos);
    EXPECT_FALSE(cache->hasReplacement(0x1));
    // A pack whose database was refused is not edited: saving would
    // overwrite its file with another database.
    EXPECT_FALSE(editable());
  }
  // The failed loads must leave the cache usable: the same good pack now loads alone and is
  // editable.
  ASSERT_TRUE(cache->loadReplacementDirectory({good, ""}));
  EXPECT_TRUE(cache->hasReplacement(0x1));
  EXPECT_TRUE(editable());
}

TEST_F(TexturePacksTest, StreamCountersAndShutdownWithWorkQueued) {
  cache->addStreamLoadTime(1000);
  cache->addStreamLoadTime(3000);
  // The mean of the two times: (1000 + 3000) / 2.
  EXPECT_EQ(cache->getAverageStreamLoadTime(), 2000u);
  cache->resetStreamPerformanceCounters();
  // With no samples the average is 0 rather than a division by zero.
  EXPECT_EQ(cache->getAverageStreamLoadTime(), 0u);

  // Many streamed files asked for, then the cache goes at once.
  std::vector<ReplacementTexture> entries;
  for (uint64_t i = 1; i <= 40; ++i) {
    const std::string name = "s" + std::to_string(i) + ".png";
    entries.push_back(entry(name, i));
    folder.write("pack/" + name, png(32, uint32_t(i)));
  }
  folder.write("pack/tessel.json", databaseText(entries));
  ASSERT_TRUE(cache->loadReplacementDirectory({(folder.path() / "pack").string(), ""}));
  // Each upload matches an entry that streams by default, so up to 40 file requests are raised.
  for (uint64_t i = 1; i <= 40; ++i) cache->queueGPUUploadTMEM(i, 1, nullptr, 0, 4, 4, 0, Tessel::LoadTile(), false);
  cache->waitForGPUUploads();
  // The wait above covers uploads, not streamed files, so requests may still be queued or running
  // here. The destructor has to stop the stream threads without finishing or touching freed work.
  cache.reset();
}

namespace {

// A pack that only records the order in which files are asked for.
class RecordingPack : public Tessel::FileSystem {
 public:
  Tessel::FileSystemIterator begin() const override { return {}; }
  Tessel::FileSystemIterator end() const override { return {}; }
  bool load(const std::string&, uint8_t*, uint64_t) const override { return false; }
  // Notes the name and reports a size of 0, so a request ends without any image data. The lock is
  // needed because stream threads make these calls.
  uint64_t getSize(const std::string& name) const override {
    std::lock_guard<std::mutex> lock(mutex);
    asked.push_back(name);
    return 0;
  }
  bool exists(const std::string&) const override { return false; }
  std::string makeCanonical(const std::string&) const override { return {}; }

  // Mutable because `getSize` is const in the interface but has to lock and record.
  mutable std::mutex mutex;
  mutable std::vector<std::string> asked;
};

}  // namespace

TEST_F(TexturePacksTest, NewestStreamRequestFirst) {
  auto pack = std::make_shared<RecordingPack>();
  {
    // All three requests are added under one lock, so no stream thread can take "A" before "C" is
    // in the queue.
    std::lock_guard<std::mutex> lock(cache->streamDescriptionMutex);
    cache->streamFileSystems = {pack};
    for (const char* name : {"A", "B", "C"}) cache->streamDescriptionQueue.push_back({0, name, false});
  }
  // The requests were pushed straight into the queue, so the sleeping threads have to be woken by
  // hand.
  cache->streamDescriptionCondition.notify_all();
  cache->waitForAllStreamThreads(false);
  std::lock_guard<std::mutex> lock(pack->mutex);
  // The queue is used as a stack: "C" was pushed last and is asked for first.
  EXPECT_EQ(pack->asked, (std::vector<std::string>{"C", "B", "A"}));
}

// There are no expectations on the results: a damaged pack may load or be refused, and the test
// passes if every round finishes without a crash or a hang.
TEST_F(TexturePacksTest, DamagedArchivesNeverCrashOrMisuseTheGpu) {
  // A stored archive, so that damage reaches the database, the images and
  // the low-mip cache themselves.
  std::vector<uint8_t> lowMip;
  tessel_test::appendLowMipRecord(lowMip, "p.png", 4, 4, 3, 5);
  tessel_test::appendLowMipRecord(lowMip, "d.dds", 8, 2, 1, 6);
  std::vector<uint8_t> ddsTexels(16 * 4 * 4);
  // One entry for each way of loading, so damage can reach the preload, stall and stream paths.
  // The entry "p" has no extension and shares "p.png" with the first.
  const std::string database = databaseText({entry("p.png", 1, ReplacementOperation::Preload),
                                             entry("d.dds", 2, ReplacementOperation::Stall),
                                             entry("p", 3, ReplacementOperation::Stream)});
  const ZipImage zip = zip_build({{"tessel.json", {database.begin(), database.end()}},
                                  {"p.png", png(4, 1)},
                                  {"d.dds", tessel_test::ddsFile(16, 4, 1, 28, ddsTexels)},
                                  {"tessel-low-mip-cache.bin", lowMip}});
  const std::string path = (folder.path() / "damaged.tpz").string();
  // A fixed seed makes each run build the same damaged archives, so a failure can be repeated.
  std::mt19937 random(20261226);
  for (int mutant = 0; mutant < 150; ++mutant) {
    std::vector<uint8_t> bytes = zip.bytes;
    const int changes = 1 + int(random() % 8);
    for (int c = 0; c < changes; ++c) {
      const size_t at = random() % bytes.size();
      // Three kinds of damage: one flipped bit, a random byte, or an extreme value of 0x00 or
      // 0xFF, which tends to push sizes and offsets to their limits.
      switch (random() % 3) {
        case 0: bytes[at] ^= uint8_t(1u << (random() % 8)); break;
        case 1: bytes[at] = uint8_t(random()); break;
        default: bytes[at] = (random() & 1) ? 0xFF : 0x00; break;
      }
    }
    folder.write("damaged.tpz", bytes);
    testing::internal::CaptureStderr();
    cache->loadReplacementDirectory({path, ""});
    for (uint64_t hash = 1; hash <= 3; ++hash) {
      // The hashes are new in each round, 1 to 3 in round 0 and 17 to 19 in round 1, so none is
      // queued twice. Textures 1 to 3 stay cached and can be matched again by later loads.
      cache->queueGPUUploadTMEM(hash + uint64_t(mutant) * 16, 1, nullptr, 0, 4, 4, 0, Tessel::LoadTile(), false);
    }
    // Uploads come first because they raise the stream requests; then the stream threads are
    // drained before the next round overwrites the archive.
    cache->waitForGPUUploads();
    cache->waitForAllStreamThreads(false);
    // The text is dropped, but the capture must end in each round because gtest allows only one at
    // a time.
    testing::internal::GetCapturedStderr();
  }
  cache->clearReplacementDirectories();
  cache->incrementLock();
  cache->decrementLock();
}
