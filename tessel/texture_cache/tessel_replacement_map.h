// The memory of the replacement side of the texture cache: every replacement
// image loaded from a texture pack, keyed by its pack and its path inside
// the pack, the number of cached textures using each one, and the unused
// ones in least-recently-released order so the pool can be kept under its
// limit. It also holds what loading the packs produced: their file systems,
// the replacement file of each hash per pack, the pack's hash versions, the
// streaming bookkeeping, the low-mip stand-ins and the one editable database.
//
// Not locked itself: the owning cache's texture map lock guards all of it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tessel_filesystem.h"
#include "tessel_replacement_database.h"
#include "tessel_texture.h"

namespace Tessel {

// Where one pack lives: a folder, or a ".tpz" archive with an optional folder
// inside it taken as the pack's root.
struct ReplacementDirectory {
  std::string dirOrZipPath;
  std::string zipBasePath;
};

// A small stand-in shown while a pack's full image streams in.
struct LowMipCacheTexture {
  Texture* texture = nullptr;  // owned by the replacement map
  bool transitioned = false;   // already moved to the shader-read layout
};

class ReplacementMap {
 public:
  struct MapEntry {
    uint32_t directoryIndex = 0;
    std::string relativePath;
    Texture* texture = nullptr;  // owned
    uint32_t references = 0;     // cached textures using it
    std::list<Texture*>::iterator unusedIterator;  // the list's end while in use or not evictable
  };

  std::unordered_map<uint64_t, MapEntry> entryMap;
  // Evictable textures only, to the key of their entry.
  std::unordered_map<const Texture*, uint64_t> textureEntryMap;
  // Evictable textures no cached texture uses; the front was released last.
  std::list<Texture*> unusedTextureList;
  std::vector<uint32_t> hashVersions;  // accepted by the last load, ascending
  std::unordered_map<std::string, LowMipCacheTexture> lowMipCacheTextures;
  // Per pack, indexed by directory index.
  // Shared, so that a file being read keeps its pack open while the packs
  // are replaced.
  std::vector<std::shared_ptr<FileSystem>> fileSystems;
  std::vector<ReplacementResolvedPathMap> resolvedPathMaps;
  std::vector<uint32_t> resolvedHashVersions;
  std::vector<std::unordered_set<std::string>> requestedPathSets;
  std::vector<std::unordered_multimap<std::string, ReplacementResolvedPath>> pendingStreamMaps;
  std::vector<ReplacementDirectory> replacementDirectories;
  uint64_t usedPoolSize = 0;
  uint64_t cachedPoolSize = 0;
  uint64_t maxPoolSize = 0;
  ReplacementDatabase database;
  bool databaseEditable = false;

  ReplacementMap() = default;
  ReplacementMap(const ReplacementMap&) = delete;
  ReplacementMap& operator=(const ReplacementMap&) = delete;
  // Destroys every loaded and every low-mip texture.
  ~ReplacementMap();

  // XXH3-64 of the directory index (4 bytes, little-endian) followed by the
  // path's bytes: the same path in two packs gives two keys.
  static uint64_t hashFromRelativePath(uint32_t directoryIndex, const std::string& relativePath);
  // The loaded texture of that pack and path, or null.
  Texture* getFromRelativePath(uint32_t directoryIndex, const std::string& relativePath) const;
  // Registers a loaded texture, owned from now on. An evictable one is
  // counted in the pool and starts unused; any other is neither counted nor
  // reference-counted here.
  void addLoadedTexture(Texture* texture, uint32_t directoryIndex, const std::string& relativePath, bool evictable);
  // One more cached texture uses the evictable `texture`.
  void incrementReference(const Texture* texture);
  // One fewer; the last release makes it the most recently released unused one.
  void decrementReference(const Texture* texture);
  // The references held on an evictable texture, 0 for any other.
  uint32_t references(const Texture* texture) const;
  // While the pool is over its limit, moves the longest-unused textures to
  // `evicted` and forgets them (their paths can be requested again).
  void evict(std::vector<Texture*>& evicted);
  // Moves every texture to `evicted` and forgets what the packs loaded; the
  // per-pack file systems and maps, the limit and the database stay.
  void clear(std::vector<Texture*>& evicted);
  // Drops the database entries that lead to no file.
  void removeUnusedEntriesFromDatabase();
  // Writes the database as JSON (4 spaces, a final line end); false when the
  // conversion throws ("JSON writing error: %s\n") or the stream fails.
  bool saveDatabase(std::ostream& stream);
  // True when any pack, from the last to the first, has a file for `hash`.
  bool hasReplacement(uint64_t hash) const;

 private:
  MapEntry& entryOf(const Texture* texture, const char* operation);
};

}  // namespace Tessel
