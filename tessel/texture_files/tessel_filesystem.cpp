/*
 * Implements the parts of FileSystem common to every kind of pack, building the vector load on the
 * virtual getSize, exists and load.
 */
#include "tessel_filesystem.h"

#include <algorithm>

namespace Tessel {

bool FileSystem::load(const std::string& name, std::vector<uint8_t>& bytes) const {
  bytes.clear();
  const uint64_t size = getSize(name);
  // Size 0 can mean an empty file, so exists decides whether it is absent.
  if (size == 0 && !exists(name)) return false;
  bytes.resize(size_t(size));
  if (!load(name, bytes.data(), size)) {
    bytes.clear();
    return false;
  }
  return true;
}

std::string FileSystem::toForwardSlashes(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

}  // namespace Tessel
