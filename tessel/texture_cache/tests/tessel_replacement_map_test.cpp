// The replacement map's keys, reference counts and pool eviction, with
// textures that carry only their sizes.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>
#include <xxhash.h>

#include "tessel_replacement_map.h"

using Tessel::ReplacementMap;
using Tessel::Texture;

namespace {

// Made with plain new; the tests delete the ones that evict and clear hand back.
Texture* sized(uint64_t memorySize) {
  Texture* made = new Texture();
  made->width = made->height = 4;
  made->memorySize = memorySize;
  return made;
}

}  // namespace

TEST(ReplacementMap, KeyIsPackIndexThenPath) {
  const uint8_t bytes[] = {0, 0, 0, 0, 'a', '.', 'p', 'n', 'g'};
  EXPECT_EQ(ReplacementMap::hashFromRelativePath(0, "a.png"), XXH3_64bits(bytes, sizeof(bytes)));
  // Four different bytes pin the order in which the index is hashed, low byte first, which index 0
  // above cannot show.
  const uint8_t second[] = {0x01, 0x02, 0x03, 0x04, 'a', '.', 'p', 'n', 'g'};
  EXPECT_EQ(ReplacementMap::hashFromRelativePath(0x04030201, "a.png"), XXH3_64bits(second, sizeof(second)));

  ReplacementMap map;
  Texture* first = sized(10);
  Texture* other = sized(20);
  map.addLoadedTexture(first, 0, "a.png", true);
  map.addLoadedTexture(other, 1, "a.png", false);
  EXPECT_EQ(map.getFromRelativePath(0, "a.png"), first);
  EXPECT_EQ(map.getFromRelativePath(1, "a.png"), other);
  EXPECT_EQ(map.getFromRelativePath(2, "a.png"), nullptr);
  // Only the evictable one is counted.
  EXPECT_EQ(map.cachedPoolSize, 10u);
  // Adding a texture takes no reference, so nothing is in use yet.
  EXPECT_EQ(map.usedPoolSize, 0u);
}

TEST(ReplacementMap, ReferencesMoveATextureInAndOutOfUse) {
  ReplacementMap map;
  Texture* a = sized(100);
  Texture* b = sized(7);
  map.addLoadedTexture(a, 0, "a", true);
  map.addLoadedTexture(b, 0, "b", true);
  // A newly added evictable texture enters the unused list at the front, so b, added last, is
  // there.
  ASSERT_EQ(map.unusedTextureList.front(), b);

  map.incrementReference(a);
  map.incrementReference(a);
  // The size is counted on the first reference alone: 100 after two, not 200. The texture also
  // leaves the unused list, where b remains.
  EXPECT_EQ(map.usedPoolSize, 100u);
  EXPECT_EQ(map.unusedTextureList.size(), 1u);
  map.decrementReference(a);
  // One of the two references is still held, so the texture stays in use.
  EXPECT_EQ(map.usedPoolSize, 100u);
  map.decrementReference(a);
  EXPECT_EQ(map.usedPoolSize, 0u);
  EXPECT_EQ(map.unusedTextureList.front(), a);  // released last, evicted last
  // The cached total covers used and unused textures alike, 100 + 7, and references do not change
  // it.
  EXPECT_EQ(map.cachedPoolSize, 107u);
}

TEST(ReplacementMap, EvictionTakesTheLongestReleasedWhileOverTheLimit) {
  struct Case {
    uint64_t limit;
    std::vector<const char*> evicted;
  };
  const Case cases[] = {
      {300, {}},                 // exactly at the limit
      {250, {"A"}},              // one is enough
      {100, {"A", "B"}},         // stops once at or below
      {0, {"A", "B", "C"}},      // every unused one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    ReplacementMap map;
    // The sets are indexed by pack, so pack 0 needs its slot before the inserts below.
    map.requestedPathSets.resize(1);
    Texture* textures[3];
    const char* names[3] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i) {
      textures[i] = sized(100);
      map.addLoadedTexture(textures[i], 0, names[i], true);
      map.requestedPathSets[0].insert(names[i]);
      // Taking a reference on each one first lets the releases below, rather than the order of
      // adding, decide the eviction order.
      map.incrementReference(textures[i]);
    }
    for (int i = 0; i < 3; ++i) map.decrementReference(textures[i]);  // released A, then B, then C
    Texture* used = sized(50);
    map.addLoadedTexture(used, 0, "used", true);
    map.incrementReference(used);
    Texture* preloaded = sized(50);
    map.addLoadedTexture(preloaded, 0, "preloaded", false);
    // addLoadedTexture leaves a texture that is not evictable out of the totals, so its 50 bytes
    // are added by hand to both.
    map.cachedPoolSize += 50;  // as the upload thread counts a preload
    map.usedPoolSize += 50;
    // The cached total is 300 + 50 + 50 = 400. With c.limit 250 the maximum is 350, and evicting A
    // brings the total to 300, which ends the loop. With 100 the maximum is 200, reached after A
    // and B. With 300 the total equals the maximum and nothing goes.
    map.maxPoolSize = c.limit + 100;  // the used and the preloaded one are counted too

    std::vector<Texture*> out;
    map.evict(out);
    ASSERT_EQ(out.size(), c.evicted.size());
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i], textures[i]);
      EXPECT_EQ(map.getFromRelativePath(0, c.evicted[i]), nullptr);
      EXPECT_EQ(map.requestedPathSets[0].count(c.evicted[i]), 0u) << "requested again when next needed";
      // An evicted texture belongs to the caller. The map was asked by path above, so the freed
      // pointer is not needed again.
      delete out[i];
    }
    EXPECT_EQ(map.getFromRelativePath(0, "used"), used);
    EXPECT_EQ(map.getFromRelativePath(0, "preloaded"), preloaded);
    // The used and preloaded textures survive even at limit 0, leaving 100 of the 400.
    EXPECT_EQ(map.cachedPoolSize, 400 - 100 * out.size());
  }
}

TEST(ReplacementMap, ClearHandsOverEveryTexture) {
  ReplacementMap map;
  map.addLoadedTexture(sized(1), 0, "a", true);
  map.addLoadedTexture(sized(2), 0, "b", false);
  // Stored directly in the low-mip table, so the count of 3 below shows that clear collects from
  // there as well as from the loaded textures.
  map.lowMipCacheTextures["c"].texture = sized(3);
  map.replacementDirectories.push_back({"pack", ""});
  map.hashVersions = {5};
  map.pendingStreamMaps.resize(1);
  map.databaseEditable = true;
  // Set by hand to values other than zero so that the reset is visible.
  map.usedPoolSize = 3;
  map.cachedPoolSize = 4;
  map.maxPoolSize = 99;

  std::vector<Texture*> out;
  map.clear(out);
  EXPECT_EQ(out.size(), 3u);
  for (Texture* texture : out) delete texture;
  EXPECT_TRUE(map.entryMap.empty());
  EXPECT_TRUE(map.textureEntryMap.empty());
  EXPECT_TRUE(map.unusedTextureList.empty());
  EXPECT_TRUE(map.lowMipCacheTextures.empty());
  EXPECT_TRUE(map.replacementDirectories.empty());
  EXPECT_TRUE(map.hashVersions.empty());
  EXPECT_TRUE(map.pendingStreamMaps.empty());
  EXPECT_FALSE(map.databaseEditable);
  EXPECT_EQ(map.usedPoolSize, 0u);
  EXPECT_EQ(map.cachedPoolSize, 0u);
  // The limit is a setting rather than a count, so it outlives the contents.
  EXPECT_EQ(map.maxPoolSize, 99u);
}

TEST(ReplacementMap, HasReplacementSearchesEveryPack) {
  ReplacementMap map;
  map.resolvedPathMaps.resize(2);
  map.resolvedPathMaps[0][0x11].relativePath = "first.png";
  // This hash exists in the second pack alone, so a search that stopped after the first would miss
  // it.
  map.resolvedPathMaps[1][0x22].relativePath = "second.png";
  EXPECT_TRUE(map.hasReplacement(0x11));
  EXPECT_TRUE(map.hasReplacement(0x22));
  EXPECT_FALSE(map.hasReplacement(0x33));
}

TEST(ReplacementMap, SavingToAFailedStreamReportsFailure) {
  ReplacementMap map;
  std::ostringstream good;
  EXPECT_TRUE(map.saveDatabase(good));
  // Even an empty map writes text that ends in a newline.
  EXPECT_EQ(good.str().back(), '\n');
  std::ostringstream bad;
  // With badbit set every write fails, so the same empty map that saved above must now report
  // false.
  bad.setstate(std::ios::badbit);
  EXPECT_FALSE(map.saveDatabase(bad));
}

TEST(ReplacementMapDeathTest, ReferencesOnUncountedTexturesAbort) {
  // The statement runs in a child process whose error output must match the text, so the abort
  // does not end the test run. Each block builds its own map for that reason.
  EXPECT_DEATH(
      {
        ReplacementMap map;
        Texture* preloaded = sized(1);
        map.addLoadedTexture(preloaded, 0, "p", false);
        map.incrementReference(preloaded);
      },
      "not evictable");
  // The same pack index and path give the same key, so the second add is refused although it
  // brings a different texture object.
  EXPECT_DEATH(
      {
        ReplacementMap map;
        map.addLoadedTexture(sized(1), 0, "p", true);
        map.addLoadedTexture(sized(1), 0, "p", true);
      },
      "loaded twice");
}
