// The count cap of the cache, read once from QAVO_TEXCACHE_MAX; each case
// runs in its own process, so each sets the switch before the first eviction.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tessel_raster_descriptor_sets.h"
#include "tessel_texture_cache_switches.h"
#include "tessel_texture_map.h"

namespace {

void fill(Tessel::TextureMap& map, uint64_t count, uint64_t frame) {
  for (uint64_t hash = 1; hash <= count; ++hash) {
    Tessel::Texture* texture = new Tessel::Texture();
    texture->width = texture->height = 4;
    map.add(hash, frame, texture);
  }
}

}  // namespace

TEST(TextureMapCap, EvictsTheLeastRecentlyUsedBeyondTheCap) {
  setenv("QAVO_TEXCACHE_MAX", "2", 1);
  Tessel::TextureMap map;
  fill(map, 5, 7);  // all used this frame: hash 5 at the front
  std::vector<uint64_t> evicted;
  ASSERT_TRUE(map.evict(7, evicted));
  EXPECT_EQ(evicted, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(map.slotOfHash.size(), 2u);
}

// The slots are indices into the raster texture array, so neither "no cap"
// nor a larger cap may let the cache outgrow it.
TEST(TextureMapCap, NoCapAndLargeCapsStopAtTheTextureArray) {
  setenv("QAVO_TEXCACHE_MAX", "0", 1);
  EXPECT_EQ(Tessel::textureCacheMaxTextures(), Tessel::RasterTextureArrayCapacity);
  Tessel::TextureMap map;
  fill(map, Tessel::RasterTextureArrayCapacity + 3, 1);
  std::vector<uint64_t> evicted;
  ASSERT_TRUE(map.evict(1, evicted));
  EXPECT_EQ(evicted.size(), 3u);
  EXPECT_EQ(map.slotOfHash.size(), Tessel::RasterTextureArrayCapacity);
}

TEST(TextureMapCap, UnsetCapIsTheTextureArray) {
  unsetenv("QAVO_TEXCACHE_MAX");
  EXPECT_EQ(Tessel::textureCacheMaxTextures(), Tessel::RasterTextureArrayCapacity);
}

TEST(TextureMapCap, LargerCapIsClamped) {
  setenv("QAVO_TEXCACHE_MAX", "16384", 1);
  EXPECT_EQ(Tessel::textureCacheMaxTextures(), Tessel::RasterTextureArrayCapacity);
}
