// Editing the replacement database of a pack loaded alone from a folder, and
// writing it back into the pack.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "plat_files.h"
#include "tessel_pack_database_reader.h"
#include "tessel_pack_file.h"
#include "tessel_replacement_upload.h"
#include "tessel_texture_cache.h"

namespace Tessel {

namespace fs = std::filesystem;

// Updates the database and then the record resolved from it, so that both agree. Index 0 is enough
// because a database is editable only when a single pack is loaded. A hash with no file in the
// pack still gets its database entry, but nothing is queued.
void setReplacementTextureOperationOrShift(TextureCache& cache, uint64_t hash, ReplacementTexture entry) {
  ReplacementMap& map = cache.textureMap.replacementMap;
  map.database.addReplacement(entry);
  if (map.resolvedPathMaps.empty()) return;
  auto found = map.resolvedPathMaps[0].find(hash);
  if (found == map.resolvedPathMaps[0].end()) return;
  ReplacementResolvedPath& record = found->second;
  // The record keeps two values: the one stored in the database, which may be Auto, and the one
  // resolved from it for this file's path.
  record.databaseOperation = entry.operation;
  record.databaseShift = entry.shift;
  record.operation = map.database.resolveOperation(record.relativePath, entry.operation);
  record.shift = map.database.resolveShift(record.relativePath, entry.shift);
  // Comes last because the look-up copies the record into the queue. Passing false keeps the paths
  // already waiting there.
  cache.reloadReplacements(false, hash);
}

void TextureCache::setReplacementOperation(uint64_t hash, ReplacementOperation operation) {
  std::lock_guard<std::mutex> lock(textureMapMutex);
  ReplacementMap& map = textureMap.replacementMap;
  if (!map.databaseEditable) return;
  ReplacementTexture entry = map.database.getReplacement(hash);
  // An empty hash string means the database has no entry for this texture. Editing changes
  // existing entries and does not create one.
  if (entry.hashes.tessel.empty()) return;
  entry.operation = operation;
  setReplacementTextureOperationOrShift(*this, hash, entry);
}

void TextureCache::setReplacementShift(uint64_t hash, ReplacementShift shift) {
  std::lock_guard<std::mutex> lock(textureMapMutex);
  ReplacementMap& map = textureMap.replacementMap;
  if (!map.databaseEditable) return;
  // The whole entry is read and stored back, so its path and operation survive a change of shift.
  ReplacementTexture entry = map.database.getReplacement(hash);
  if (entry.hashes.tessel.empty()) return;
  entry.shift = shift;
  setReplacementTextureOperationOrShift(*this, hash, entry);
}

void TextureCache::setReplacementDefaultOperation(ReplacementOperation operation) {
  std::lock_guard<std::mutex> lock(textureMapMutex);
  ReplacementMap& map = textureMap.replacementMap;
  if (!map.databaseEditable) return;
  map.database.configuration.defaultOperation = operation;
  // A new default can alter any record that does not set its own operation, so the pack's whole
  // map is resolved again before the cached textures are looked up with it.
  if (!map.resolvedPathMaps.empty()) map.database.resolveOperations(map.resolvedPathMaps[0]);
  reloadReplacements(false, 0);
}

void TextureCache::setReplacementDefaultShift(ReplacementShift shift) {
  std::lock_guard<std::mutex> lock(textureMapMutex);
  ReplacementMap& map = textureMap.replacementMap;
  if (!map.databaseEditable) return;
  map.database.configuration.defaultShift = shift;
  if (!map.resolvedPathMaps.empty()) map.database.resolveShifts(map.resolvedPathMaps[0]);
  reloadReplacements(false, 0);
}

bool TextureCache::addReplacement(uint64_t hash, const std::string& relativePath, ReplacementShift shift) {
  // Its own load must not race a stream of the same file.
  waitForAllStreamThreads(false);
  waitForGPUUploads();
  // Taken after both waits. Uploads are published in the texture map, which this lock guards, so
  // waiting for them while holding it might never end.
  std::lock_guard<std::mutex> lock(textureMapMutex);
  ReplacementMap& map = textureMap.replacementMap;
  // Index 0 of all three containers is used below, so each must have an element.
  if (!map.databaseEditable || map.fileSystems.empty() || map.resolvedPathMaps.empty() ||
      map.pendingStreamMaps.empty()) {
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!readPackFile(*map.fileSystems[0], relativePath, bytes)) return false;
  // This form of the path is used for the look-up, the record and the pending map, which have to
  // agree on one spelling to find each other.
  const std::string path = FileSystem::toForwardSlashes(relativePath);

  // An image that is already loaded, perhaps for another hash, is shared and needs no GPU work.
  Texture* texture = map.getFromRelativePath(0, path);
  const bool loaded = texture != nullptr;
  if (!loaded) {
    std::unique_ptr<facet::RenderBuffer> uploadBuffer;
    loaderCommandList->begin();
    texture = loadTextureFromBytes(copyWorker->device, loaderCommandList.get(), bytes, uploadBuffer);
    loaderCommandList->end();
    if (texture == nullptr) return false;
    const facet::RenderCommandList* lists[] = {loaderCommandList.get()};
    copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, loaderCommandFence.get());
    // uploadBuffer is local to this block and is freed at its end, so the copy has to be complete
    // before then.
    copyWorker->commandQueue->waitForCommandFence(loaderCommandFence.get());
  }

  ReplacementTexture entry;
  // The database entry names the image without its known extension, while the record below keeps
  // the full path of the file.
  entry.path = ReplacementDatabase::removeKnownExtension(path);
  entry.hashes.tessel = ReplacementDatabase::hashToString(hash);
  entry.operation = ReplacementOperation::Auto;
  entry.shift = shift;
  map.database.addReplacement(entry);

  ReplacementResolvedPath record;
  record.directoryIndex = 0;
  record.hash = hash;
  record.relativePath = path;
  record.operation = map.database.resolveOperation(entry.path, ReplacementOperation::Auto);
  record.databaseOperation = ReplacementOperation::Auto;
  record.shift = map.database.resolveShift(entry.path, shift);
  record.databaseShift = shift;
  // Replaces the record of any file that served this hash before.
  map.resolvedPathMaps[0][hash] = record;

  {
    // Nested inside the map lock, as the lock order demands. A loaded texture needs only its
    // record queued. A new one goes into the result queue, which then owns it, and its record
    // waits under the same path until the texture is registered.
    std::lock_guard<std::mutex> queueLock(uploadQueueMutex);
    if (loaded) {
      resolvedPathQueue.push_back(record);
    } else {
      // Registered by the upload thread like a streamed file, then applied
      // to every texture of `hash`.
      streamResultQueue.push_back({texture, 0, path, false});
      map.pendingStreamMaps[0].emplace(path, record);
    }
  }
  uploadQueueChanged.notify_all();
  return true;
}

void TextureCache::removeUnusedEntriesFromDatabase() {
  std::lock_guard<std::mutex> lock(textureMapMutex);
  if (textureMap.replacementMap.databaseEditable) textureMap.replacementMap.removeUnusedEntriesFromDatabase();
}

bool TextureCache::saveReplacementDatabase() {
  std::lock_guard<std::mutex> lock(textureMapMutex);
  ReplacementMap& map = textureMap.replacementMap;
  if (!map.databaseEditable || map.replacementDirectories.empty()) return false;
  const fs::path folder = fs::u8path(map.replacementDirectories[0].dirOrZipPath);
  const fs::path target = folder / ReplacementDatabaseFilename;
  const fs::path old = folder / (ReplacementDatabaseFilename + ".old");

  std::ostringstream text;
  // The text is built in memory before any file is touched, so a failure here leaves both files as
  // they were.
  if (!map.saveDatabase(text)) return false;

  // Reports the error and returns false, so a caller can return its result directly.
  auto failed = [](const PlatReplaceResult& result) {
    std::fprintf(stderr, "%s\n", std::strerror(result.error));
    std::fflush(stderr);
    return false;
  };
  // The previous database becomes the old one by a whole copy, so that both
  // names hold a complete database at every moment.
  std::error_code error;
  // A pack that has no database yet has nothing to keep and goes straight to the write.
  if (fs::exists(target, error)) {
    std::string previous;
    if (plat_read_regular(target.c_str(), ReplacementDatabaseMaxBytes, &previous) != PlatOpen::kOk) {
      // A refused read may leave errno at 0, which would print as success, so EINVAL stands in for
      // it.
      std::fprintf(stderr, "%s\n", std::strerror(errno ? errno : EINVAL));
      std::fflush(stderr);
      return false;
    }
    const PlatReplaceResult saved = plat_replace_file_contents(old.string(), previous.data(), previous.size());
    // Stopping here leaves the current database untouched; it is replaced only after its copy has
    // been written.
    if (!saved.ok()) return failed(saved);
  }
  const std::string contents = text.str();
  const PlatReplaceResult written = plat_replace_file_contents(target.string(), contents.data(), contents.size());
  if (!written.ok()) return failed(written);
  return true;
}

}  // namespace Tessel
