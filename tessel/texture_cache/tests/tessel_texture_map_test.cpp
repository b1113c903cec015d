// The slot table's look-ups, replacements and eviction rules, without a GPU:
// textures here carry only their sizes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tessel_texture_map.h"

using Tessel::Texture;
using Tessel::TextureMap;

namespace {

Texture* texture(uint32_t width, uint32_t height, uint32_t mipmaps = 0) {
  Texture* made = new Texture();
  made->width = width;
  made->height = height;
  made->mipmaps = mipmaps;
  return made;
}

// Adds `hash` created at `created` and uses it at `used` (when not 0).
void addUsed(TextureMap& map, uint64_t hash, uint64_t created, uint64_t used) {
  map.add(hash, created, texture(8, 8));
  TextureMap::Lookup lookup;
  if (used != 0) {
    ASSERT_TRUE(map.use(hash, used, lookup));
  }
}

}  // namespace

TEST(TextureMap, LookupsReportSlotSizeAndReplacement) {
  TextureMap map;
  TextureMap::Lookup lookup;
  EXPECT_FALSE(map.use(0x99, 1, lookup));
  EXPECT_EQ(lookup.slot, 0u);
  EXPECT_EQ(lookup.scale.x, 1.0f);
  EXPECT_EQ(lookup.scale.y, 1.0f);

  map.add(0x10, 1, texture(16, 8));
  map.add(0x20, 1, texture(32, 4));
  ASSERT_TRUE(map.use(0x20, 2, lookup));
  EXPECT_EQ(lookup.slot, 1u);
  EXPECT_FALSE(lookup.replaced);
  EXPECT_EQ(lookup.dimensions.x, 32.0f);
  EXPECT_EQ(lookup.dimensions.z, 1.0f);

  // Counted replacements belong to the replacement map.
  Texture* replacement = texture(128, 16, 3);
  map.replacementMap.addLoadedTexture(replacement, 0, "r.png", true);
  map.replace(0x20, replacement, true, true);
  EXPECT_EQ(map.replacementMap.references(replacement), 1u);
  ASSERT_TRUE(map.use(0x20, 3, lookup));
  EXPECT_TRUE(lookup.replaced);
  EXPECT_TRUE(lookup.hasMipmaps);
  EXPECT_TRUE(lookup.shiftedByHalf);
  EXPECT_EQ(lookup.scale.x, 4.0f);
  EXPECT_EQ(lookup.scale.y, 4.0f);
  EXPECT_EQ(lookup.dimensions.z, 3.0f);

  // The same replacement again only changes the half shift.
  const uint32_t version = map.slotVersions[1], mapVersion = map.mapVersion;
  map.replace(0x20, replacement, false, true);
  EXPECT_EQ(map.replacementMap.references(replacement), 1u);
  EXPECT_EQ(map.slotVersions[1], version);
  EXPECT_EQ(map.mapVersion, mapVersion);
  ASSERT_TRUE(map.use(0x20, 4, lookup));
  EXPECT_FALSE(lookup.shiftedByHalf);

  // Switched off, the cached texture is reported.
  map.replacementsEnabled = false;
  ASSERT_TRUE(map.use(0x20, 5, lookup));
  EXPECT_FALSE(lookup.replaced);
  EXPECT_EQ(lookup.scale.x, 1.0f);
  map.replacementsEnabled = true;

  // Eviction releases the slot's reference.
  std::vector<uint64_t> evicted;
  ASSERT_TRUE(map.evict(5 + 4096, evicted));
  EXPECT_EQ(map.replacementMap.references(replacement), 0u);
  map.replace(0x20, replacement, false, true);  // no longer cached: nothing happens
  EXPECT_EQ(map.replacementMap.references(replacement), 0u);
}

TEST(TextureMap, ClearReplacementsDetachesWithoutReleasing) {
  TextureMap map;
  map.add(1, 0, texture(8, 8));
  map.add(2, 0, texture(8, 8));
  std::unique_ptr<Texture> replacement(texture(16, 16));
  map.replace(2, replacement.get(), true, false);
  const uint32_t before = map.mapVersion;
  map.clearReplacements();
  EXPECT_EQ(map.mapVersion, before + 1);
  EXPECT_EQ(map.slotReplacements[1], nullptr);
  EXPECT_FALSE(map.replacementHalfShift[1]);
  EXPECT_EQ(map.slotVersions[1], 3u);  // add, replace, clear
  EXPECT_EQ(map.slotVersions[0], 1u);
}

// Lifetimes: the time in use, clamped to 4096..8192 frames, counted from the
// last use.
TEST(TextureMap, EvictsByAgeWithClampedLifetime) {
  const struct {
    uint64_t created, used, frame;
    bool evicted;
  } cases[] = {
      {100, 100, 4195, false}, {100, 100, 4196, true},      // lower clamp
      {0, 20000, 28191, false}, {0, 20000, 28192, true},    // upper clamp
      {1000, 7000, 12999, false}, {1000, 7000, 13000, true},  // 6000 frames in use: within the clamp
  };
  for (const auto& c : cases) {
    TextureMap map;
    addUsed(map, 0xAB, c.created, c.used);
    std::vector<uint64_t> evicted = {0x1234};
    EXPECT_EQ(map.evict(c.frame, evicted), c.evicted) << c.created << " " << c.used << " " << c.frame;
    EXPECT_EQ(evicted.size(), c.evicted ? 1u : 0u);
    if (c.evicted) {
      EXPECT_EQ(evicted[0], 0xABu);
      EXPECT_TRUE(map.slotOfHash.empty());
      EXPECT_EQ(map.evictedTextures.size(), 1u);
      EXPECT_EQ(map.get(0), nullptr);
    }
  }
}

// A young texture does not stop the pass; a texture used this frame does.
TEST(TextureMap, AgePassSkipsYoungAndStopsAtCurrentFrame) {
  TextureMap map;
  addUsed(map, 1, 0, 10000);      // back: lifetime 8192, unused for 5100 frames: stays
  addUsed(map, 2, 10999, 11000);  // lifetime 4096, unused for 4100: evicted
  std::vector<uint64_t> evicted;
  ASSERT_TRUE(map.evict(15100, evicted));
  EXPECT_EQ(evicted, std::vector<uint64_t>{2});

  // Everything in front of a node used this frame is left unexamined, even
  // when it is old enough by its own record.
  TextureMap stops;
  addUsed(stops, 1, 0, 50);
  addUsed(stops, 2, 0, 9000);
  // The front node would be old enough by its own record, but it lies in
  // front of one used this frame, so the walk never reaches it.
  stops.useList.front().lastUse = 1;
  stops.useList.back().lastUse = 9000;
  EXPECT_FALSE(stops.evict(9000, evicted));
  EXPECT_TRUE(evicted.empty());
}

TEST(TextureMap, FreedSlotsAreReusedLastFirstAndKeepTheirVersions) {
  TextureMap map;
  for (uint64_t hash = 1; hash <= 3; ++hash) map.add(hash, 0, texture(8, 8));
  TextureMap::Lookup lookup;
  ASSERT_TRUE(map.use(1, 5000, lookup));
  std::vector<uint64_t> evicted;
  ASSERT_TRUE(map.evict(5000, evicted));  // 2 and 3 are old: evicted back first
  EXPECT_EQ(evicted, (std::vector<uint64_t>{2, 3}));
  EXPECT_EQ(map.freeSlots, (std::vector<uint32_t>{1, 2}));
  map.add(9, 5000, texture(4, 4));
  EXPECT_EQ(map.slotOfHash[9], 2u);
  EXPECT_EQ(map.slotVersions[2], 2u);
  EXPECT_EQ(map.getMaxIndex(), 3u);
  EXPECT_EQ(map.slotDimensions[1].x, 8.0f);  // kept while free
}

TEST(TextureMapDeathTest, BrokenInvariantsAbort) {
  EXPECT_DEATH(
      {
        TextureMap map;
        map.add(5, 0, texture(4, 4));
        map.add(5, 0, texture(4, 4));
      },
      "added while cached");
  EXPECT_DEATH(
      {
        TextureMap map;
        map.get(0);
      },
      "past the 0 slots");
  EXPECT_DEATH(
      {
        TextureMap map;
        map.add(5, 0, texture(4, 4));
        Texture other;
        other.width = other.height = 4;
        map.replacementMap.decrementReference(&other);
      },
      "not evictable");
}
