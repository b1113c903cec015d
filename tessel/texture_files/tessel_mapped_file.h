// A whole file mapped read-only into memory, for archives read in place.
#pragma once

#include <cstdint>
#include <string>

#include "plat_file_map.h"

namespace Tessel {

class MappedFile {
 public:
  MappedFile() = default;
  // Opens `path` at once; see open.
  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the existing file `path` (UTF-8) whole; on failure prints a line
  // naming the failed step and its system error to standard error.
  bool open(const std::string& path);
  bool isOpen() const { return mapping.data != nullptr; }
  const uint8_t* data() const { return mapping.data; }
  int64_t size() const { return mapping.size; }

 private:
  PlatFileMapping mapping;
};

}  // namespace Tessel
