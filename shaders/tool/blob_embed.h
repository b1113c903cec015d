// Writes a file's bytes as a C++ source: a global constant byte array and a
// 64-bit constant with its size, both with external linkage.
#pragma once

#include <string>

namespace shader_tool {

bool embedBlob(const std::string& inputPath, const std::string& symbol, const std::string& outputPath,
               std::string& error);

}  // namespace shader_tool
