// The texture manager against a real cache: each hash is queued once until
// the cache evicts it, raw hashes follow their byte sequence, and dumps are
// handed on while dumping is on.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "support/texture_cache_test.h"
#include "tessel_texture_manager.h"
#include "tessel_tmem_hasher.h"

using tessel_test::TextureCacheTest;

namespace {

class TextureManagerTest : public TextureCacheTest {
 protected:
  void SetUp() override {
    TextureCacheTest::SetUp();
    std::mt19937 random(7);
    for (uint8_t& byte : tmem) byte = uint8_t(random());
    state.tmem = tmem.data();
    state.dumpSource.tmem = tmem.data();
    state.dumpSource.loadOperations = loads.data();
    state.dumpSource.rdram = rdram.data();
    state.dumpSource.rdramSize = uint32_t(rdram.size());
    tile.fmt = 2;
    tile.siz = 1;
    tile.line = 2;
    tile.tmem = 64;
  }

  std::vector<uint8_t> tmem = std::vector<uint8_t>(4096);
  std::vector<Tessel::LoadOperation> loads = std::vector<Tessel::LoadOperation>(512);
  std::vector<uint8_t> rdram = std::vector<uint8_t>(1 << 16);
  Tessel::TextureManagerState state;
  Tessel::TextureManager manager;
  Tessel::LoadTile tile;
};

uint64_t rawHash(const std::vector<uint8_t>& tmem, uint16_t offset, uint16_t count) {
  std::vector<uint8_t> bytes(tmem.begin() + offset, tmem.begin() + offset + count);
  bytes.push_back(uint8_t(offset));
  bytes.push_back(uint8_t(offset >> 8));
  bytes.push_back(uint8_t(count));
  bytes.push_back(uint8_t(count >> 8));
  return XXH3_64bits(bytes.data(), bytes.size());
}

}  // namespace

TEST_F(TextureManagerTest, QueuesEachTileHashOnceUntilEvicted) {
  const uint64_t hash = manager.uploadTexture(state, tile, *cache, 10, 16, 8, 0x8000);
  EXPECT_EQ(hash, Tessel::TMEMHasher::hash(tmem.data(), tile, 16, 8, 0x8000, 5));
  EXPECT_EQ(manager.uploadTexture(state, tile, *cache, 11, 16, 8, 0x8000), hash);
  cache->waitForGPUUploads();
  EXPECT_EQ(cache->textureMap.getMaxIndex(), 1u);  // one upload, one slot
  Tessel::Texture* texture = cached(hash);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->creationFrame, 10u);
  EXPECT_TRUE(texture->decode);
  EXPECT_EQ(texture->tlut, 0x8000u);

  // Evicted by age: the manager forgets it and queues it again when seen next.
  std::vector<uint64_t> evicted;
  ASSERT_TRUE(cache->evict(10 + 5000, evicted));
  ASSERT_EQ(evicted, std::vector<uint64_t>{hash});
  manager.removeHashes(evicted);
  EXPECT_EQ(manager.uploadTexture(state, tile, *cache, 5000, 16, 8, 0x8000), hash);
  cache->waitForGPUUploads();
  texture = cached(hash);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->creationFrame, 5000u);
}

// A raw hash covers the byte range and then its offset and count; the upload
// carries the whole TMEM with no palette type and a zeroed tile.
TEST_F(TextureManagerTest, RawHashesAndEmptyUploads) {
  const struct {
    uint16_t offset, count, hashedOffset, hashedCount;
  } cases[] = {{0, 4096, 0, 4096}, {2048, 512, 2048, 512}, {100, 0, 100, 0}, {4000, 200, 4000, 96},
               {5000, 10, 4096, 0}};
  std::vector<uint64_t> hashes;
  for (const auto& c : cases) {
    const uint64_t hash = manager.uploadTMEM(state, tile, *cache, 2, c.offset, c.count, 0, 0, 0xC000);
    EXPECT_EQ(hash, rawHash(tmem, c.hashedOffset, c.hashedCount)) << c.offset << " " << c.count;
    hashes.push_back(hash);
  }
  manager.uploadEmpty(state, *cache, 2, 32, 16, 0xE11);
  manager.uploadEmpty(state, *cache, 3, 64, 64, 0xE11);  // already queued: nothing
  cache->waitForGPUUploads();
  for (uint64_t hash : hashes) {
    Tessel::Texture* raw = cached(hash);
    ASSERT_NE(raw, nullptr);
    EXPECT_FALSE(raw->decode);
    EXPECT_EQ(raw->tlut, 0u);
    EXPECT_EQ(raw->loadTile.tmem, 0u);
    EXPECT_EQ(raw->bytesTMEM, tmem);
  }
  Tessel::Texture* empty = cached(0xE11);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->width, 32u);
  EXPECT_TRUE(empty->bytesTMEM.empty());
  EXPECT_EQ(cache->textureMap.getMaxIndex(), hashes.size() + 1);
}

// Evicted textures live until the last user of the frame is done.
TEST_F(TextureManagerTest, EvictedTexturesWaitForTheLockCount) {
  const uint64_t hash = manager.uploadTexture(state, tile, *cache, 1, 8, 8, 0);
  cache->waitForGPUUploads();
  cache->incrementLock();
  cache->incrementLock();
  std::vector<uint64_t> evicted;
  ASSERT_TRUE(cache->evict(1 + 4096, evicted));
  EXPECT_EQ(cached(hash), nullptr);
  cache->decrementLock();
  EXPECT_EQ(cache->textureMap.evictedTextures.size(), 1u);
  cache->decrementLock();
  EXPECT_TRUE(cache->textureMap.evictedTextures.empty());
}

// With a dump folder, decode uploads write the PNG and raw ones do not.
TEST_F(TextureManagerTest, HandsTilesToTheDumper) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("texture_manager_dump_" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  setenv("QAVO_TMEM_DUMP_DIR", folder.c_str(), 1);
  testing::internal::CaptureStderr();
  const uint64_t decoded = manager.uploadTexture(state, tile, *cache, 1, 8, 4, 0);
  manager.uploadTexture(state, tile, *cache, 1, 8, 4, 0);  // the dumper writes once
  const uint64_t raw = manager.uploadTMEM(state, tile, *cache, 1, 0, 4096, 8, 4, 0);
  const uint64_t tooWide = manager.uploadTMEM(state, tile, *cache, 1, 0, 64, 4097, 1, 0);
  const std::string trace = testing::internal::GetCapturedStderr();
  cache->waitForGPUUploads();
  EXPECT_EQ(state.dumpDirectory, folder);
  auto dumped = [&](uint64_t hash, const char* ending) {
    char name[40];
    std::snprintf(name, sizeof(name), "%016llx.v5%s", (unsigned long long)hash, ending);
    return std::filesystem::exists(folder / name);
  };
  EXPECT_TRUE(dumped(decoded, ".png"));
  EXPECT_TRUE(dumped(decoded, ".tmem"));
  EXPECT_TRUE(dumped(raw, ".tmem"));
  EXPECT_FALSE(dumped(raw, ".png"));
  EXPECT_FALSE(dumped(tooWide, ".tmem"));
  size_t uploads = 0;
  for (size_t at = trace.find("[dltexture-upload]"); at != std::string::npos; at = trace.find("[dltexture-upload]", at + 1)) {
    ++uploads;
  }
  EXPECT_EQ(uploads, 2u) << trace;
  std::filesystem::remove_all(folder);
}
