// Matching a pack's database entries to the image files the pack holds.
#include <unordered_map>

#include "tessel_filesystem.h"
#include "tessel_replacement_database.h"

namespace Tessel {

namespace {

// Splits at either separator, because names are taken from the file system before their slashes
// are converted.
std::string fileNameOf(const std::string& path) {
  const size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string extensionOf(const std::string& fileName) {
  if (fileName == "." || fileName == "..") return {};
  const size_t dot = fileName.rfind('.');
  // A leading dot alone starts no extension: a file named just ".dds" yields an empty text and is
  // skipped as unknown.
  if (dot == std::string::npos || dot == 0) return {};
  return fileName.substr(dot);
}

// The key a file's name carries under the pack's automatic naming; false when it carries none.
bool autoPathKey(const std::string& fileName, ReplacementAutoPath autoPath, std::string& key) {
  if (autoPath == ReplacementAutoPath::Rice) {
    // The key runs from the first '#' to the last '_': "GAME#1A2B3C4D#0#2_all.png" gives
    // "1a2b3c4d#0#2". A name such as "A_B#1.png", whose last underscore comes before the '#', has
    // no key.
    const size_t hash = fileName.find('#');
    const size_t underscore = fileName.rfind('_');
    if (hash == std::string::npos || underscore == std::string::npos || hash >= underscore) return false;
    key = ReplacementDatabase::toLower(fileName.substr(hash + 1, underscore - hash - 1));
    return true;
  }
  // Cuts at the first dot, not the last, so "00AB.mip.dds" gives "00ab".
  key = ReplacementDatabase::toLower(fileName.substr(0, fileName.find('.')));
  return true;
}

}  // namespace

void ReplacementDatabase::resolvePaths(const FileSystem& fileSystem, uint32_t directoryIndex,
                                       ReplacementResolvedPathMap& resolvedPaths, bool ddsOnly,
                                       std::vector<uint64_t>* missingHashes,
                                       std::unordered_set<std::string>* preloadPaths) const {
  // Filled in one pass over the pack, so that entries without a path need only a lookup each. When
  // two files share a key, the one visited later stays.
  std::unordered_map<std::string, std::string> autoPathMap;
  for (FileSystemIterator it = fileSystem.begin(); !(it == fileSystem.end()); ++it) {
    const std::string& relativePath = *it;
    const std::string fileName = fileNameOf(relativePath);
    if (!isExtensionKnown(toLower(extensionOf(fileName)))) continue;
    std::string key;
    if (!autoPathKey(fileName, configuration.autoPath, key)) continue;
    autoPathMap[key] = FileSystem::toForwardSlashes(relativePath);
  }

  auto record = [&](uint64_t hash, const std::string& relativePath, const ReplacementTexture& texture) {
    // The first record for a hash stays, whether it came from an earlier call or an earlier entry
    // of this pack. Returning here also keeps the losing file out of the preload set.
    if (resolvedPaths.count(hash)) return;
    ReplacementResolvedPath resolved;
    resolved.directoryIndex = directoryIndex;
    resolved.hash = hash;
    resolved.relativePath = relativePath;
    // The entry's own values are stored beside the resolved ones so that resolveOperations and
    // resolveShifts can start over from them later.
    resolved.databaseOperation = texture.operation;
    resolved.databaseShift = texture.shift;
    resolved.operation = resolveOperation(relativePath, texture.operation);
    resolved.shift = resolveShift(relativePath, texture.shift);
    if (resolved.operation == ReplacementOperation::Preload && preloadPaths) preloadPaths->insert(relativePath);
    resolvedPaths.emplace(hash, std::move(resolved));
  };

  for (const ReplacementTexture& texture : textures) {
    const uint64_t hash = stringToHash(texture.hashes.tessel);
    if (!texture.path.empty()) {
      // The written extension does not choose the file: an entry for "tex/a.png" tries "tex/a.dds"
      // first and "tex/a.png" only when that is not there.
      const std::string base = removeKnownExtension(FileSystem::toForwardSlashes(texture.path));
      bool found = false;
      for (const std::string& extension : ReplacementKnownExtensions) {
        const std::string canonical = fileSystem.makeCanonical(base + extension);
        if (canonical.empty() || !fileSystem.exists(canonical)) continue;
        // Set before the ddsOnly test, so a named entry whose file exists only as ".png" gets no
        // record yet is not reported as missing.
        found = true;
        if (!(ddsOnly && extension == ".png")) record(hash, FileSystem::toForwardSlashes(canonical), texture);
        break;
      }
      if (!found && missingHashes) missingHashes->push_back(hash);
      // An entry that names a path does not fall back to automatic naming, even when its file was
      // not found.
      continue;
    }
    const std::string& key = configuration.autoPath == ReplacementAutoPath::Rice ? texture.hashes.rice
                                                                                 : texture.hashes.tessel;
    // The map's keys were lowercased, so the entry's text has to be lowercase to match.
    const auto match = autoPathMap.find(key);
    if (match != autoPathMap.end()) record(hash, match->second, texture);
  }
}

}  // namespace Tessel
