/*
 * Tracks each replacement texture by a hash of its pack and path, and evictable ones also by
 * pointer and, while unreferenced, in a list ordered by release. Adding an evictable texture puts
 * it in that list, the first reference takes it out, the last release returns it to the front, and
 * evict() takes from the back. These structures and the two pool sizes must change together.
 * evict() and clear() hand the textures to the caller to destroy, and misuse of the references
 * aborts the process.
 */
#include "tessel_replacement_map.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <ostream>
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "tessel_replacement_database_json.h"

namespace Tessel {

ReplacementMap::~ReplacementMap() {
  // Textures handed out by evict() or clear() have already left both maps, so none is deleted
  // twice here.
  for (auto& [key, entry] : entryMap) delete entry.texture;
  for (auto& [path, lowMip] : lowMipCacheTextures) delete lowMip.texture;
}

uint64_t ReplacementMap::hashFromRelativePath(uint32_t directoryIndex, const std::string& relativePath) {
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  // Shifts fix the byte order whatever the host's: index 258 is hashed as 2, 1, 0, 0.
  const uint8_t index[4] = {uint8_t(directoryIndex), uint8_t(directoryIndex >> 8), uint8_t(directoryIndex >> 16),
                            uint8_t(directoryIndex >> 24)};
  XXH3_64bits_update(&state, index, sizeof(index));
  XXH3_64bits_update(&state, relativePath.data(), relativePath.size());
  return XXH3_64bits_digest(&state);
}

Texture* ReplacementMap::getFromRelativePath(uint32_t directoryIndex, const std::string& relativePath) const {
  auto found = entryMap.find(hashFromRelativePath(directoryIndex, relativePath));
  return found == entryMap.end() ? nullptr : found->second.texture;
}

void ReplacementMap::addLoadedTexture(Texture* texture, uint32_t directoryIndex, const std::string& relativePath,
                                      bool evictable) {
  const uint64_t key = hashFromRelativePath(directoryIndex, relativePath);
  auto [position, created] = entryMap.try_emplace(key);
  MapEntry& entry = position->second;
  // A second texture under one key would leave the first owned by nobody and
  // still listed as unused; callers use the loaded one instead.
  if (!created && entry.texture != nullptr && entry.texture != texture) {
    std::fprintf(stderr, "[texcache] replacement %s of pack %u loaded twice\n", relativePath.c_str(), directoryIndex);
    std::abort();
  }
  // Only a new entry gets the end marker; registering the same texture again must not lose its
  // place in the list.
  if (created) entry.unusedIterator = unusedTextureList.end();
  entry.directoryIndex = directoryIndex;
  entry.relativePath = relativePath;
  entry.texture = texture;
  // A texture already listed as evictable stops here, so its size is not counted twice.
  if (!evictable || textureEntryMap.count(texture) != 0) return;
  unusedTextureList.push_front(texture);
  entry.unusedIterator = unusedTextureList.begin();
  textureEntryMap[texture] = key;
  cachedPoolSize += texture->memorySize;
}

ReplacementMap::MapEntry& ReplacementMap::entryOf(const Texture* texture, const char* operation) {
  auto found = textureEntryMap.find(texture);
  if (found == textureEntryMap.end()) {
    std::fprintf(stderr, "[texcache] %s of a replacement that is not evictable\n", operation);
    std::abort();
  }
  // Entries leave both maps together, so the key found here is present in entryMap.
  return entryMap.at(found->second);
}

void ReplacementMap::incrementReference(const Texture* texture) {
  MapEntry& entry = entryOf(texture, "reference");
  // Only the step from 0 to 1 moves the texture: two references to a 1000-byte texture add 1000 to
  // usedPoolSize once. cachedPoolSize stays as it is, since it counts used and unused textures
  // alike.
  if (entry.references == 0) {
    unusedTextureList.erase(entry.unusedIterator);
    entry.unusedIterator = unusedTextureList.end();
    usedPoolSize += texture->memorySize;
  }
  ++entry.references;
}

void ReplacementMap::decrementReference(const Texture* texture) {
  MapEntry& entry = entryOf(texture, "release");
  // Tested before the decrement, because the unsigned count would wrap from 0 to 4294967295.
  if (entry.references == 0) {
    std::fprintf(stderr, "[texcache] released a replacement that holds no reference\n");
    std::abort();
  }
  if (--entry.references == 0) {
    unusedTextureList.push_front(entry.texture);
    entry.unusedIterator = unusedTextureList.begin();
    usedPoolSize -= texture->memorySize;
  }
}

uint32_t ReplacementMap::references(const Texture* texture) const {
  auto found = textureEntryMap.find(texture);
  return found == textureEntryMap.end() ? 0 : entryMap.at(found->second).references;
}

void ReplacementMap::evict(std::vector<Texture*>& evicted) {
  // With 300 bytes cached, a limit of 250 and unused textures of 40 and 20 at the back, both go
  // (260, then 240) and the loop stops. Referenced textures are not in the list, so the pool can
  // stay over the limit when they alone exceed it.
  while (cachedPoolSize > maxPoolSize && !unusedTextureList.empty()) {
    Texture* texture = unusedTextureList.back();
    evicted.push_back(texture);
    const uint64_t key = textureEntryMap.at(texture);
    const MapEntry& entry = entryMap.at(key);
    // Has to precede the erase below, which destroys the entry this reference points to.
    if (entry.directoryIndex < requestedPathSets.size()) requestedPathSets[entry.directoryIndex].erase(entry.relativePath);
    entryMap.erase(key);
    textureEntryMap.erase(texture);
    unusedTextureList.pop_back();
    cachedPoolSize -= texture->memorySize;
  }
}

void ReplacementMap::clear(std::vector<Texture*>& evicted) {
  // Entries are handed over whatever their reference count, so users of these textures must have
  // let go before the caller destroys them.
  for (auto& [key, entry] : entryMap) evicted.push_back(entry.texture);
  for (auto& [path, lowMip] : lowMipCacheTextures) evicted.push_back(lowMip.texture);
  entryMap.clear();
  textureEntryMap.clear();
  unusedTextureList.clear();
  lowMipCacheTextures.clear();
  replacementDirectories.clear();
  hashVersions.clear();
  pendingStreamMaps.clear();
  databaseEditable = false;
  usedPoolSize = 0;
  cachedPoolSize = 0;
}

void ReplacementMap::removeUnusedEntriesFromDatabase() {
  std::vector<ReplacementTexture> kept;
  for (const ReplacementTexture& texture : database.textures) {
    bool keep = !texture.path.empty();
    // An entry without a path of its own survives only if the first pack's map resolves its hash
    // to a file; the other packs are not consulted.
    if (!keep && !resolvedPathMaps.empty()) {
      auto found = resolvedPathMaps[0].find(ReplacementDatabase::stringToHash(texture.hashes.tessel));
      keep = found != resolvedPathMaps[0].end() && !found->second.relativePath.empty();
    }
    if (keep) kept.push_back(texture);
  }
  database.textures = std::move(kept);
  database.buildHashMaps();
}

bool ReplacementMap::saveDatabase(std::ostream& stream) {
  try {
    stream << replacementDatabaseText(database);
    // Pushes buffered text out now, so that a failed write can show in the bad() test below.
    stream.flush();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "JSON writing error: %s\n", e.what());
    std::fflush(stderr);
    return false;
  }
  return !stream.bad();
}

bool ReplacementMap::hasReplacement(uint64_t hash) const {
  // The test runs before the decrement, so two packs are visited as 1, 0 and an empty vector not
  // at all, without the unsigned index wrapping inside the loop.
  for (size_t i = resolvedPathMaps.size(); i-- > 0;) {
    if (resolvedPathMaps[i].count(hash) != 0) return true;
  }
  return false;
}

}  // namespace Tessel
