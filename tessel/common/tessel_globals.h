// Process-wide slots of the renderer's utilities.
#pragma once

#include <cstdio>
#include <string>

namespace Tessel {

// The text of the last failure a utility chose to keep; empty at start.
extern std::string GlobalLastError;
// The log file, when one is open; unset at start (the renderer writes none).
extern std::FILE* GlobalLogFile;

}  // namespace Tessel
