// The upload thread on the software Vulkan device: what it decodes equals the
// CPU decoder, what it drops never reaches the map, and how it splits the
// queue into batches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/texture_cache_test.h"
#include "tessel_texture_manager.h"
#include "tessel_tmem_decoder.h"

using tessel_test::TextureCacheTest;

namespace {

Tessel::TMEMDecoder::Tile decoderTile(const Tessel::LoadTile& tile) {
  Tessel::TMEMDecoder::Tile result;
  result.fmt = tile.fmt;
  result.siz = tile.siz;
  result.line = tile.line;
  result.tmem = tile.tmem;
  result.palette = tile.palette;
  return result;
}

std::vector<uint8_t> randomTMEM(std::mt19937& random) {
  std::vector<uint8_t> tmem(4096);
  for (uint8_t& byte : tmem) byte = uint8_t(random());
  return tmem;
}

}  // namespace

// Every format, size and palette type over random TMEM and tiles, queued as
// one frame through the texture manager.
TEST_F(TextureCacheTest, DecodedTilesEqualTheCpuDecoder) {
  std::mt19937 random(20261226);
  const std::vector<uint8_t> tmem = randomTMEM(random);
  Tessel::TextureManagerState state;
  state.tmem = tmem.data();
  Tessel::TextureManager manager;
  struct Case {
    Tessel::LoadTile tile;
    uint16_t width, height;
    uint32_t tlut;
    uint64_t hash;
  };
  std::vector<Case> cases;
  const uint32_t tluts[] = {0, 0x8000, 0xC000};
  cache->setBatchUploadDeferred(true);
  for (uint8_t fmt = 0; fmt <= 4; ++fmt) {
    for (uint8_t siz = 0; siz <= 3; ++siz) {
      for (uint32_t tlut : tluts) {
        Case c;
        c.tile.fmt = fmt;
        c.tile.siz = siz;
        c.tile.line = uint16_t(1 + random() % 16);
        c.tile.tmem = uint16_t(random() % 512);
        c.tile.palette = uint8_t(random() % 16);
        c.width = uint16_t(1 + random() % 40);
        c.height = uint16_t(1 + random() % 24);
        c.tlut = tlut;
        c.hash = manager.uploadTexture(state, c.tile, *cache, 1, c.width, c.height, c.tlut);
        cases.push_back(c);
      }
    }
  }
  cache->setBatchUploadDeferred(false);
  cache->waitForGPUUploads();
  for (const Case& c : cases) {
    Tessel::Texture* texture = cached(c.hash);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->texture, nullptr);
    EXPECT_EQ(texture->format, facet::RenderFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(texture->width, c.width);
    EXPECT_EQ(texture->bytesTMEM, tmem);
    std::vector<uint32_t> expected;
    Tessel::TMEMDecoder::decodeToRGBA32(tmem.data(), decoderTile(c.tile), c.width, c.height, c.tlut, expected);
    EXPECT_EQ(readDecoded(texture), expected)
        << "fmt " << int(c.tile.fmt) << " siz " << int(c.tile.siz) << " tlut " << std::hex << c.tlut << std::dec
        << " " << c.width << "x" << c.height << " tmem " << c.tile.tmem << " line " << c.tile.line;
  }
}

// Decode uploads of no texels or more than 8192 are dropped with a trace
// line; 8192 exactly is kept. Raw and empty uploads are kept as TMEM only.
TEST_F(TextureCacheTest, DropRules) {
  setenv("QAVO_TEXCACHE_TRACE", "1", 1);
  std::vector<uint8_t> tmem(4096);
  for (size_t i = 0; i < tmem.size(); ++i) tmem[i] = uint8_t(i * 31 + 7);
  Tessel::LoadTile tile;
  tile.fmt = 4;
  tile.siz = 1;
  tile.line = 16;
  const struct {
    uint64_t hash;
    int32_t width, height;
    bool kept;
  } cases[] = {{1, 128, 64, true}, {2, 128, 65, false}, {3, 0, 8, false}, {4, 8, 0, false}, {5, -4, 8, false},
               {6, 1, 8192, true}};
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    cache->queueGPUUploadTMEM(c.hash, 3, tmem.data(), 4096, c.width, c.height, 0, tile, true);
  }
  cache->queueGPUUploadTMEM(7, 3, tmem.data(), 4096, 32, 32, 0, tile, false);   // raw
  cache->queueGPUUploadTMEM(8, 3, nullptr, 0, 16, 16, 0, Tessel::LoadTile(), false);  // empty
  cache->queueGPUUploadTMEM(9, 3, tmem.data(), 100000, 4, 4, 0, tile, false);   // count past TMEM
  cache->queueGPUUploadTMEM(10, 3, tmem.data(), -5, 4, 4, 0, tile, false);      // negative count
  cache->waitForGPUUploads();
  const std::string trace = testing::internal::GetCapturedStderr();
  for (const auto& c : cases) EXPECT_EQ(cached(c.hash) != nullptr, c.kept) << "hash " << c.hash;
  EXPECT_NE(trace.find("[texcache] DROP bogus decode hash=0x2 w=128 h=65 texels=8320 bytesTMEM=4096 siz=1 fmt=4\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("[texcache] DROP bogus decode hash=0x3 w=0 h=8 texels=0"), std::string::npos) << trace;
  EXPECT_NE(trace.find("[texcache] batch queue="), std::string::npos) << trace;

  Tessel::Texture* raw = cached(7);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->texture, nullptr);
  EXPECT_EQ(raw->format, facet::RenderFormat::R8_UINT);
  EXPECT_EQ(readTMEM(raw), tmem);

  Tessel::Texture* empty = cached(8);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->bytesTMEM.empty());
  EXPECT_NE(empty->tmem, nullptr);
  EXPECT_EQ(empty->width, 16u);

  ASSERT_NE(cached(9), nullptr);
  EXPECT_EQ(cached(9)->bytesTMEM, tmem);  // bounded to the 4096 bytes of TMEM
  ASSERT_NE(cached(10), nullptr);
  EXPECT_TRUE(cached(10)->bytesTMEM.empty());
}

// Batches reuse their per-position buffers and descriptor sets, so a pass
// that splits 300 uploads into batches of 100 makes 100 of each.
TEST_F(TextureCacheTest, BatchesOfTheConfiguredSize) {
  setenv("QAVO_TEXCACHE_BATCH", "100", 1);
  std::vector<uint8_t> tmem(4096, 0x5A);
  Tessel::LoadTile tile;
  tile.fmt = 0;
  tile.siz = 2;
  tile.line = 1;
  cache->setBatchUploadDeferred(true);
  for (uint64_t hash = 1; hash <= 300; ++hash) {
    cache->queueGPUUploadTMEM(hash, 1, tmem.data(), 4096, 2, 2, 0, tile, true);
  }
  // Waiting wakes the thread the deferred flag kept asleep.
  cache->waitForGPUUploads();
  for (uint64_t hash = 1; hash <= 300; ++hash) ASSERT_NE(cached(hash), nullptr) << hash;
  EXPECT_EQ(cache->decodeDescriptorSets.size(), 100u);
  EXPECT_EQ(cache->tmemUploadBuffers.size(), 100u);
  EXPECT_EQ(cache->tmemUploadBufferSizes, std::vector<uint64_t>(100, 4096));
}

// The thread may take the first uploads before the deferred flag matters
// (it had not gone to sleep yet), so the passes are read from the trace: each
// pass of n uploads needs min(n, 256) positions.
TEST_F(TextureCacheTest, DefaultBatchIs256) {
  setenv("QAVO_TEXCACHE_BATCH", "0", 1);
  setenv("QAVO_TEXCACHE_TRACE", "1", 1);
  std::vector<uint8_t> tmem(4096, 0x11);
  Tessel::LoadTile tile;
  tile.siz = 2;
  tile.line = 1;
  testing::internal::CaptureStderr();
  cache->setBatchUploadDeferred(true);
  for (uint64_t hash = 1; hash <= 300; ++hash) {
    cache->queueGPUUploadTMEM(hash, 1, tmem.data(), 4096, 9, 8, 0, tile, true);
  }
  cache->setBatchUploadDeferred(false);
  cache->waitForGPUUploads();
  const std::string trace = testing::internal::GetCapturedStderr();
  size_t largestPass = 0, queued = 0;
  for (size_t at = trace.find("batch queue="); at != std::string::npos; at = trace.find("batch queue=", at + 1)) {
    const size_t pass = std::stoul(trace.substr(at + 12));
    largestPass = std::max(largestPass, pass);
    queued += pass;
  }
  EXPECT_EQ(queued, 300u) << trace;
  EXPECT_EQ(cache->decodeDescriptorSets.size(), std::min<size_t>(largestPass, 256)) << trace;
  Tessel::Texture* last = cached(300);
  ASSERT_NE(last, nullptr);
  std::vector<uint32_t> expected;
  Tessel::TMEMDecoder::decodeToRGBA32(tmem.data(), decoderTile(tile), 9, 8, 0, expected);
  EXPECT_EQ(readDecoded(last), expected);  // 9 x 8: two groups across
}

// Queueing from another thread while passes run: every upload is published
// once, and destroying the cache with uploads still queued stops cleanly.
TEST_F(TextureCacheTest, QueueingDuringPassesAndStopping) {
  std::vector<uint8_t> tmem(4096, 0x42);
  Tessel::LoadTile tile;
  tile.fmt = 3;
  tile.siz = 2;
  tile.line = 2;
  std::thread producer([&] {
    for (uint64_t hash = 1; hash <= 200; ++hash) {
      cache->queueGPUUploadTMEM(hash, hash, tmem.data(), 4096, 4, 4, 0, tile, true);
    }
  });
  producer.join();
  cache->waitForGPUUploads();
  for (uint64_t hash = 1; hash <= 200; ++hash) {
    Tessel::Texture* texture = cached(hash);
    ASSERT_NE(texture, nullptr) << hash;
    EXPECT_EQ(texture->creationFrame, hash);
  }
  EXPECT_EQ(cache->textureMap.getMaxIndex(), 200u);
  cache->setBatchUploadDeferred(true);
  for (uint64_t hash = 1000; hash < 1010; ++hash) {
    cache->queueGPUUploadTMEM(hash, 1, tmem.data(), 4096, 4, 4, 0, tile, true);
  }
  cache.reset();
}
