// Loading and unloading texture packs, finding the replacement file of a
// cached texture, and the bookkeeping of the stream threads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <thread>

#include "tessel_filesystem_directory.h"
#include "tessel_filesystem_zip.h"
#include "tessel_pack_database_reader.h"
#include "tessel_pack_file.h"
#include "tessel_replacement_upload.h"
#include "tessel_stream_thread.h"
#include "tessel_texture_cache.h"
#include "tessel_tmem_hasher.h"

namespace Tessel {

namespace fs = std::filesystem;

namespace {

// The highest hash version a pack may name; packs of later versions are ignored.
constexpr uint32_t MaxPackHashVersion = 5;

// Returns false so that a loader can report and leave in one statement. The low-mip caller ignores
// the result and carries on.
bool failLoad(const char* message) {
  std::fputs(message, stderr);
  std::fflush(stderr);
  return false;
}

}  // namespace

void TextureCache::waitForAllStreamThreads(bool clearQueue) {
  if (clearQueue) {
    std::lock_guard<std::mutex> lock(streamDescriptionMutex);
    streamDescriptionQueue.clear();
  }
  while (true) {
    {
      std::lock_guard<std::mutex> lock(streamDescriptionMutex);
      // Both tests need the same lock: a stream thread takes a request and raises the count in one
      // locked step, so a request is visible either in the queue or in the count. No condition is
      // signalled when the count falls, hence the polling every millisecond.
      if (streamDescriptionQueue.empty() && streamThreadsActive <= 0) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TextureCache::clearReplacementDirectories() {
  // Draining the threads first means none of them can add a result after the queue is emptied
  // below.
  waitForAllStreamThreads(true);
  resetStreamPerformanceCounters();
  {
    // This lock is released before the map lock is taken, because the order is map lock first.
    // Results still queued have no other owner, so they are deleted here.
    std::lock_guard<std::mutex> lock(uploadQueueMutex);
    for (StreamResult& result : streamResultQueue) delete result.texture;
    streamResultQueue.clear();
  }
  std::lock_guard<std::mutex> lock(textureMapMutex);
  ReplacementMap& map = textureMap.replacementMap;
  map.requestedPathSets.clear();
  map.pendingStreamMaps.clear();
  textureMap.clearReplacements();
  // Textures go to evictedTextures instead of being deleted on the spot, since a user counted by
  // lockCounter may still be sampling them; the last decrementLock frees them.
  map.clear(textureMap.evictedTextures);
}

bool TextureCache::loadReplacementDirectory(const ReplacementDirectory& directory) {
  return loadReplacementDirectories({directory});
}

bool TextureCache::loadReplacementDirectories(const std::vector<ReplacementDirectory>& directories) {
  // Called before the lock below because it takes the same mutex itself. The old packs are gone
  // from here on, so a failed load leaves none usable.
  clearReplacementDirectories();
  std::lock_guard<std::mutex> lock(textureMapMutex);
  ReplacementMap& map = textureMap.replacementMap;
  map.replacementDirectories = directories;

  const size_t count = directories.size();
  // Built as a local and handed to the map only once each pack has opened; an early return leaves
  // the map without file systems.
  std::vector<std::shared_ptr<FileSystem>> fileSystems;
  bool editable = false;
  for (const ReplacementDirectory& directory : directories) {
    std::error_code error;
    const fs::path path = fs::u8path(directory.dirOrZipPath);
    if (fs::is_regular_file(path, error)) {
      std::shared_ptr<FileSystem> zip = FileSystemZip::create(directory.dirOrZipPath, directory.zipBasePath);
      if (zip == nullptr) return failLoad("Failed to load file system as a pack for replacements.\n");
      fileSystems.push_back(std::move(zip));
    } else if (fs::is_directory(path, error)) {
      std::shared_ptr<FileSystem> folder = std::make_shared<FileSystemDirectory>(path);
      // The folder may have disappeared since the first test.
      if (!fs::is_directory(path, error)) {
        return failLoad("Failed to load file system as a directory for replacements.\n");
      }
      fileSystems.push_back(std::move(folder));
      // Editing works on index 0 alone, so it needs a folder that is the only pack. A zip leaves
      // this false.
      editable = count == 1;
    } else {
      return failLoad("Failed to identify what type of filesystem the path is.\n");
    }
  }

  std::vector<ReplacementResolvedPathMap> resolvedPathMaps(count);
  std::vector<uint32_t> resolvedHashVersions(count, 0);
  std::vector<std::unordered_set<std::string>> requestedPathSets(count);
  std::set<uint32_t> versions;
  std::vector<std::unique_ptr<facet::RenderBuffer>> lowMipBuffers;
  uint64_t lowMipBytes = 0;
  loaderCommandList->begin();
  for (size_t i = count; i-- > 0;) {
    const FileSystem& fileSystem = *fileSystems[i];
    if (fileSystem.exists(ReplacementDatabaseFilename)) {
      ReplacementDatabase database;
      // A database of version 6 is refused. Its pack then gets no resolved paths, though its
      // low-mip cache is still read.
      bool accepted = readPackDatabase(fileSystem, database) && database.configuration.hashVersion <= MaxPackHashVersion;
      if (accepted) {
        try {
          database.resolvePaths(fileSystem, uint32_t(i), resolvedPathMaps[i], false, nullptr, &requestedPathSets[i]);
        } catch (const std::exception& e) {
          // A folder that cannot be walked any more gives no paths.
          std::fprintf(stderr, "Failed to list the pack's files: %s\n", e.what());
          std::fflush(stderr);
          // The walk may have stopped halfway, so the partial results are dropped.
          resolvedPathMaps[i].clear();
          requestedPathSets[i].clear();
          accepted = false;
        }
      }
      if (accepted) {
        resolvedHashVersions[i] = database.configuration.hashVersion;
        // A set, so that packs sharing a version cost one hash per texture in addResolvedPaths,
        // not one each.
        versions.insert(database.configuration.hashVersion);
        // Moved last, since the lines above still read the database.
        if (editable) map.database = std::move(database);
      } else {
        // Saving would write the database held from before over the pack's
        // own file, which could not be read: such a pack is not edited.
        editable = false;
      }
    }
    std::vector<uint8_t> bytes;
    if (fileSystem.exists(ReplacementLowMipCacheFilename) && readPackFile(fileSystem, ReplacementLowMipCacheFilename, bytes)) {
      // Each cache file gets its own buffer, kept until the fence wait below, because the copies
      // of all packs are submitted together.
      lowMipBuffers.emplace_back();
      if (!setLowMipCache(copyWorker->device, loaderCommandList.get(), bytes.data(), bytes.size(), lowMipBuffers.back(),
                          map.lowMipCacheTextures, lowMipBytes)) {
        failLoad("Failed to load low mip cache.\n");
      }
    }
  }
  loaderCommandList->end();
  if (!map.lowMipCacheTextures.empty()) {
    const facet::RenderCommandList* lists[] = {loaderCommandList.get()};
    copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, loaderCommandFence.get());
    copyWorker->commandQueue->waitForCommandFence(loaderCommandFence.get());
    map.usedPoolSize += lowMipBytes;
    map.cachedPoolSize += lowMipBytes;
  }
  lowMipBuffers.clear();

  map.hashVersions.assign(versions.begin(), versions.end());
  // Copied, not moved: the stream threads get their own list below, and the shared pointers keep a
  // file system open while either side uses it. The requested paths are copied too, as the preload
  // loop still reads them.
  map.fileSystems = fileSystems;
  map.resolvedPathMaps = std::move(resolvedPathMaps);
  map.resolvedHashVersions = std::move(resolvedHashVersions);
  map.requestedPathSets = requestedPathSets;
  map.pendingStreamMaps.assign(count, {});
  map.databaseEditable = editable;

  bool queued = false;
  {
    std::lock_guard<std::mutex> streamLock(streamDescriptionMutex);
    streamFileSystems = std::move(fileSystems);
    for (size_t i = 0; i < count; ++i) {
      for (const std::string& path : requestedPathSets[i]) {
        streamDescriptionQueue.push_back({uint32_t(i), path, true});
        queued = true;
      }
    }
  }
  if (queued) {
    streamDescriptionCondition.notify_all();
    // The map lock stays held during this wait. That can end because StreamThread::loop takes the
    // request, load-time and upload queue locks but not the map lock.
    waitForAllStreamThreads(false);
  }
  // Paths queued under the earlier packs carry directory indices that now mean other packs, so the
  // queue is cleared before the cached textures are looked up again.
  reloadReplacements(true, 0);
  return true;
}

void TextureCache::addResolvedPaths(uint64_t hash, uint32_t width, uint32_t height, uint32_t tlut, const LoadTile& tile,
                                    const std::vector<uint8_t>& bytesTMEM, bool decode,
                                    std::vector<ReplacementResolvedPath>& out, uint64_t onlyHash) {
  const ReplacementMap& map = textureMap.replacementMap;
  // Indexed by hash version, 0 to 5, so each version in use is computed once however many packs
  // share it.
  uint64_t hashes[MaxPackHashVersion + 1] = {};
  std::vector<uint8_t> padded;
  for (uint32_t version : map.hashVersions) {
    if (version > MaxPackHashVersion) continue;
    // Versions up to 4 hash the TMEM bytes in their own way, for decoded textures only. Version 5
    // and raw uploads use the cache's own hash.
    if (version <= 4 && decode) {
      // The hasher reads a whole TMEM.
      const uint8_t* tmem = bytesTMEM.data();
      if (bytesTMEM.size() < TMEMHasher::TMEMBytes) {
        padded = bytesTMEM;
        // Zeros fill the rest; without them the hasher would read past the end of a short copy.
        padded.resize(TMEMHasher::TMEMBytes, 0);
        tmem = padded.data();
      }
      hashes[version] = TMEMHasher::hash(tmem, tile, uint16_t(width), uint16_t(height), tlut, version);
    } else {
      hashes[version] = hash;
    }
  }
  const size_t packs = std::min(map.resolvedPathMaps.size(), map.resolvedHashVersions.size());
  // The last pack comes first and the first match returns, so a later pack wins.
  for (size_t i = packs; i-- > 0;) {
    const uint32_t version = map.resolvedHashVersions[i];
    const uint64_t packHash = version <= MaxPackHashVersion ? hashes[version] : 0;
    // The filter compares the hash as the pack knows it, not the cache's. If a version 3 pack
    // lists a texture as 0x10 and the cache holds it as 0x20, an onlyHash of 0x10 matches, and the
    // path is queued with hash 0x20.
    if (onlyHash != 0 && packHash != onlyHash) continue;
    auto found = map.resolvedPathMaps[i].find(packHash);
    if (found != map.resolvedPathMaps[i].end()) {
      // The pack may know the texture by an older hash; the replacement goes
      // to the texture the cache holds under its own.
      out.push_back(found->second);
      out.back().hash = hash;
      return;
    }
  }
}

void TextureCache::reloadReplacements(bool clearQueue, uint64_t onlyHash) {
  {
    // The map lock is not taken here, since the caller already holds it and the mutex is not
    // recursive.
    std::lock_guard<std::mutex> lock(uploadQueueMutex);
    if (clearQueue) resolvedPathQueue.clear();
    for (uint32_t slot = 0; slot < textureMap.getMaxIndex(); ++slot) {
      const Texture* texture = textureMap.slotTextures[slot];
      // A free slot holds no texture.
      if (texture == nullptr) continue;
      addResolvedPaths(textureMap.slotHashes[slot], texture->width, texture->height, texture->tlut, texture->loadTile,
                       texture->bytesTMEM, texture->decode, resolvedPathQueue, onlyHash);
    }
  }
  uploadQueueChanged.notify_all();
}

void TextureCache::resetStreamPerformanceCounters() {
  std::lock_guard<std::mutex> lock(streamLoadTimeMutex);
  streamLoadTimeTotal = 0;
  streamLoadTimeCount = 0;
}

void TextureCache::addStreamLoadTime(uint64_t microseconds) {
  std::lock_guard<std::mutex> lock(streamLoadTimeMutex);
  // Total and count change under one lock, so the average never pairs a new total with an old
  // count. Failed reads are counted too.
  streamLoadTimeTotal += microseconds;
  ++streamLoadTimeCount;
}

uint64_t TextureCache::getAverageStreamLoadTime() {
  std::lock_guard<std::mutex> lock(streamLoadTimeMutex);
  // Whole-number division drops the remainder: 2500 microseconds over 3 files gives 833. The test
  // for 0 avoids dividing by zero before the first file.
  return streamLoadTimeTotal == 0 || streamLoadTimeCount == 0 ? 0 : streamLoadTimeTotal / streamLoadTimeCount;
}

}  // namespace Tessel
