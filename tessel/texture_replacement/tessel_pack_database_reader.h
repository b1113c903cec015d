// Reading a pack's "tessel.json" from its file system into a database of the
// caller's own, which is left untouched unless the whole file was accepted.
#pragma once

#include <cstdint>

#include "tessel_replacement_database.h"

namespace Tessel {

class FileSystem;

// Largest database file read; a larger one is refused before it is loaded.
constexpr uint64_t ReplacementDatabaseMaxBytes = 64ull << 20;

// False when the pack has no database file (silently), or when it is too
// large, unreadable, not strict JSON or of the wrong shape: then
// "JSON parsing error: %s\n" goes to standard error.
bool readPackDatabase(const FileSystem& fileSystem, ReplacementDatabase& database);

}  // namespace Tessel
