/*
 * Holds a pack's entries in a vector and finds them through a map from numeric hash to vector
 * index, so the methods that add or replace entries must keep the two in step. Hash texts become
 * numbers before each index lookup, which makes differently written forms of one value equal.
 * Operations and shifts left at Auto are settled from the pack default and the wildcard filters.
 * The remaining helpers convert hashes to text and handle file extensions.
 */
#include "tessel_replacement_database.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace Tessel {

const std::string ReplacementDatabaseFilename = "tessel.json";
const std::string ReplacementLowMipCacheFilename = "tessel-low-mip-cache.bin";
const std::string ReplacementPackExtension = ".tpz";
const std::vector<std::string> ReplacementKnownExtensions = {".dds", ".png"};

ReplacementTexture ReplacementDatabase::getReplacement(uint64_t hash) const {
  const auto found = textureIndexByHash.find(hash);
  if (found == textureIndexByHash.end()) return ReplacementTexture();
  return textures[found->second];
}

ReplacementTexture ReplacementDatabase::getReplacement(const std::string& hash) const {
  return getReplacement(stringToHash(hash));
}

bool ReplacementDatabase::wildcardMatch(const std::string& text, const std::string& pattern) {
  size_t i = 0, j = 0, m = 0;
  // Position of the last '*' met. On a mismatch the scan returns just behind it and lets it
  // swallow one more byte, with m as the text position to retry from. For "aab" against "*ab", the
  // first try matches 'a' and fails on the second 'a'; m becomes 1, and "ab" then matches to the
  // end.
  size_t star = std::string::npos;
  while (i < text.size()) {
    if (j < pattern.size() && (pattern[j] == '?' || pattern[j] == text[i])) {
      ++i;
      ++j;
    } else if (j < pattern.size() && pattern[j] == '*') {
      star = j;
      m = i;
      ++j;
    } else if (star != std::string::npos) {
      j = star + 1;
      ++m;
      i = m;
    } else {
      return false;
    }
  }
  while (j < pattern.size() && pattern[j] == '*') ++j;
  return j == pattern.size();
}

ReplacementOperation ReplacementDatabase::resolveOperation(const std::string& relativePath,
                                                           ReplacementOperation operation) const {
  if (operation != ReplacementOperation::Auto) return operation;
  ReplacementOperation result = configuration.defaultOperation;
  for (const ReplacementOperationFilter& filter : operationFilters) {
    if (wildcardMatch(relativePath, filter.wildcard)) result = filter.operation;
  }
  return result;
}

ReplacementShift ReplacementDatabase::resolveShift(const std::string& relativePath, ReplacementShift shift) const {
  if (shift != ReplacementShift::Auto) return shift;
  ReplacementShift result = configuration.defaultShift;
  for (const ReplacementShiftFilter& filter : shiftFilters) {
    if (wildcardMatch(relativePath, filter.wildcard)) result = filter.shift;
  }
  return result;
}

void ReplacementDatabase::resolveOperations(ReplacementResolvedPathMap& resolvedPaths) const {
  // Starts from the entry's own value, not from the resolved one: a resolved value is usually no
  // longer Auto and would be returned unchanged after the filters or the default were edited.
  for (auto& [hash, record] : resolvedPaths) record.operation = resolveOperation(record.relativePath, record.databaseOperation);
}

void ReplacementDatabase::resolveShifts(ReplacementResolvedPathMap& resolvedPaths) const {
  for (auto& [hash, record] : resolvedPaths) record.shift = resolveShift(record.relativePath, record.databaseShift);
}

void ReplacementDatabase::buildHashMaps() {
  textureIndexByHash.clear();
  for (uint32_t i = 0; i < textures.size(); ++i) {
    // An empty hash text would convert to 0 and index the entry under a hash it does not have.
    if (!textures[i].hashes.tessel.empty()) textureIndexByHash[stringToHash(textures[i].hashes.tessel)] = i;
  }
}

uint32_t ReplacementDatabase::addReplacement(const ReplacementTexture& texture) {
  const uint64_t hash = stringToHash(texture.hashes.tessel);
  const auto found = textureIndexByHash.find(hash);
  if (found != textureIndexByHash.end()) {
    // Overwriting in place keeps the positions of the other entries, and so their indices in the
    // map, valid.
    textures[found->second] = texture;
    return found->second;
  }
  const uint32_t index = uint32_t(textures.size());
  textureIndexByHash[hash] = index;
  textures.push_back(texture);
  return index;
}

void ReplacementDatabase::fixReplacement(const std::string& oldHash, const ReplacementTexture& texture) {
  const auto found = textureIndexByHash.find(stringToHash(oldHash));
  if (found == textureIndexByHash.end()) return;
  const uint32_t index = found->second;
  textures[index] = texture;
  // The erase has to come before the insert: when the old and new hash are equal, erasing last
  // would drop the entry from the index.
  textureIndexByHash.erase(found);
  textureIndexByHash[stringToHash(texture.hashes.tessel)] = index;
}

uint64_t ReplacementDatabase::stringToHash(const std::string& text) {
  return uint64_t(std::strtoull(text.c_str(), nullptr, 16));
}

std::string ReplacementDatabase::hashToString(uint64_t hash) {
  // Sixteen digits and the terminating zero; 0xff becomes "00000000000000ff".
  char text[17];
  std::snprintf(text, sizeof(text), "%016" PRIx64, hash);
  return text;
}

std::string ReplacementDatabase::hashToString(uint32_t hash) {
  char text[9];
  std::snprintf(text, sizeof(text), "%08" PRIx32, hash);
  return text;
}

bool ReplacementDatabase::isExtensionKnown(const std::string& extension) {
  for (const std::string& known : ReplacementKnownExtensions) {
    if (extension == known) return true;
  }
  return false;
}

bool ReplacementDatabase::endsWith(const std::string& text, const std::string& suffix) {
  // The length test comes first because the unsigned subtraction would wrap for a text shorter
  // than the suffix.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string ReplacementDatabase::toLower(std::string text) {
  // tolower is undefined for negative values other than EOF, which a signed char above 0x7F would
  // give.
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string ReplacementDatabase::removeKnownExtension(const std::string& path) {
  // The lowercase copy serves only the comparison; the cut is made in the original, so "Tex/A.PNG"
  // gives "Tex/A". Lowercasing works byte by byte, so lengths agree.
  const std::string lower = toLower(path);
  for (const std::string& known : ReplacementKnownExtensions) {
    if (endsWith(lower, known)) return path.substr(0, path.size() - known.size());
  }
  return path;
}

}  // namespace Tessel
