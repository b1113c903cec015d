// What one texture pack replaces: its configuration, its entries keyed by
// texture hash, and the wildcard rules over file paths that decide the
// operation and shift of entries that leave them to the pack.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Tessel {

class FileSystem;

enum class ReplacementOperation : uint32_t { Preload = 0, Stream = 1, Stall = 2, Auto = 3 };
enum class ReplacementShift : uint32_t { None = 0, Half = 1, Auto = 2 };
// How files are matched to entries that name no file.
enum class ReplacementAutoPath : uint32_t { Tessel = 0, Rice = 1 };

struct ReplacementHashes {
  std::string tessel;  // the texture hash as 16 lowercase hexadecimal digits
  std::string rice;    // a hash of the alternative file-naming scheme, compared as text
};

struct ReplacementTexture {
  std::string path;  // image path inside the pack, extension optional; empty: found by its name
  ReplacementHashes hashes;
  ReplacementOperation operation = ReplacementOperation::Auto;
  ReplacementShift shift = ReplacementShift::Auto;
};

struct ReplacementOperationFilter {
  std::string wildcard;
  ReplacementOperation operation = ReplacementOperation::Stream;
};

struct ReplacementShiftFilter {
  std::string wildcard;
  ReplacementShift shift = ReplacementShift::Half;
};

struct ReplacementConfiguration {
  ReplacementAutoPath autoPath = ReplacementAutoPath::Tessel;
  ReplacementOperation defaultOperation = ReplacementOperation::Stream;
  ReplacementShift defaultShift = ReplacementShift::Half;
  uint32_t configurationVersion = 3;
  uint32_t hashVersion = 5;  // the texture-hash version the pack's hashes were made with
};

// One replacement file found for one hash in one pack.
struct ReplacementResolvedPath {
  uint32_t directoryIndex = 0;  // the pack's position in the list of loaded packs
  uint64_t hash = 0;
  std::string relativePath;  // inside the pack, '/' separators
  ReplacementOperation operation = ReplacementOperation::Auto;
  ReplacementOperation databaseOperation = ReplacementOperation::Auto;
  ReplacementShift shift = ReplacementShift::Auto;
  ReplacementShift databaseShift = ReplacementShift::Auto;
};

using ReplacementResolvedPathMap = std::unordered_map<uint64_t, ReplacementResolvedPath>;

extern const std::string ReplacementDatabaseFilename;        // "tessel.json"
extern const std::string ReplacementLowMipCacheFilename;     // "tessel-low-mip-cache.bin"
extern const std::string ReplacementPackExtension;           // ".tpz"
extern const std::vector<std::string> ReplacementKnownExtensions;  // ".dds", ".png": the order they are tried

struct ReplacementDatabase {
  ReplacementConfiguration configuration;
  std::vector<ReplacementTexture> textures;  // in file order
  std::vector<ReplacementOperationFilter> operationFilters;  // in file order: the last match wins
  std::vector<ReplacementShiftFilter> shiftFilters;
  std::vector<std::string> extraFiles;  // kept and written back unchanged
  std::unordered_map<uint64_t, uint32_t> textureIndexByHash;

  // The entry indexed under `hash`, or a fresh entry (empty texts) when none is.
  ReplacementTexture getReplacement(uint64_t hash) const;
  ReplacementTexture getReplacement(const std::string& hash) const;
  // The operation (shift) for a file at `relativePath`: `operation` unless it
  // is Auto, else the default overwritten by every matching filter in order.
  ReplacementOperation resolveOperation(const std::string& relativePath, ReplacementOperation operation) const;
  ReplacementShift resolveShift(const std::string& relativePath, ReplacementShift shift) const;
  // Re-resolves every record's operation (shift) from its entry's own value.
  void resolveOperations(ReplacementResolvedPathMap& resolvedPaths) const;
  void resolveShifts(ReplacementResolvedPathMap& resolvedPaths) const;
  // Matches the entries to the image files of a pack: adds one record per
  // hash whose file exists (an existing record is kept), lists the named
  // entries without a file in `missingHashes` and the relative paths that
  // resolve to Preload in `preloadPaths`. With `ddsOnly`, an entry found only
  // as ".png" gets no record.
  void resolvePaths(const FileSystem& fileSystem, uint32_t directoryIndex, ReplacementResolvedPathMap& resolvedPaths,
                    bool ddsOnly, std::vector<uint64_t>* missingHashes = nullptr,
                    std::unordered_set<std::string>* preloadPaths = nullptr) const;
  // Rebuilds the hash index: every entry with a hash text, the last of equal ones.
  void buildHashMaps();
  // Overwrites the entry indexed under the new entry's hash or appends it;
  // returns its index.
  uint32_t addReplacement(const ReplacementTexture& texture);
  // Replaces the entry indexed under `oldHash` and indexes it under the new
  // entry's hash; nothing happens when `oldHash` is not indexed.
  void fixReplacement(const std::string& oldHash, const ReplacementTexture& texture);

  // strtoull base 16: leading space, sign and 0x accepted, stops at the first
  // non-digit, 0 without digits, the largest value past 64 bits.
  static uint64_t stringToHash(const std::string& text);
  static std::string hashToString(uint64_t hash);  // "%016llx"
  static std::string hashToString(uint32_t hash);  // "%08x"
  static bool isExtensionKnown(const std::string& extension);
  static bool endsWith(const std::string& text, const std::string& suffix);
  static std::string toLower(std::string text);
  // `path` without a trailing ".dds" or ".png" of any letter case (one only).
  static std::string removeKnownExtension(const std::string& path);
  // Whether the whole of `text` matches `pattern`: '?' one byte, '*' any run
  // (both cross '/'), other bytes exactly.
  static bool wildcardMatch(const std::string& text, const std::string& pattern);
};

}  // namespace Tessel
