// Reading one whole file of a texture pack for the replacement side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessel_filesystem.h"

namespace Tessel {

// The bytes of `relativePath` in `fileSystem`. An empty file counts as
// missing, and a file too large to hold in memory as unreadable: both give
// false, never an exception on the thread that reads.
bool readPackFile(const FileSystem& fileSystem, const std::string& relativePath, std::vector<uint8_t>& bytes);

}  // namespace Tessel
