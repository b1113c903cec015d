/*
 * Reads a whole pack file, folding a failed load, an empty file and exhausted memory into false.
 */
#include "tessel_pack_file.h"

#include <new>

namespace Tessel {

bool readPackFile(const FileSystem& fileSystem, const std::string& relativePath, std::vector<uint8_t>& bytes) {
  try {
    if (fileSystem.load(relativePath, bytes) && !bytes.empty()) return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // The swap also frees the capacity, which clear() would keep.
  std::vector<uint8_t>().swap(bytes);
  return false;
}

}  // namespace Tessel
