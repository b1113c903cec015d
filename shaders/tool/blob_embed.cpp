#include "blob_embed.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace shader_tool {

bool embedBlob(const std::string& inputPath, const std::string& symbol, const std::string& outputPath,
               std::string& error) {
  std::ifstream input(inputPath, std::ios::binary);
  if (!input) {
    error = "cannot open " + inputPath;
    return false;
  }
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
  if (bytes.empty()) {
    error = inputPath + " is empty";
    return false;
  }
  std::string text = "// Generated from " + inputPath.substr(inputPath.find_last_of('/') + 1) + "; do not edit.\n";
  text += "#include <cstdint>\n\n";
  text += "extern const uint8_t " + symbol + "[" + std::to_string(bytes.size()) + "] = {";
  char number[8];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) text += "\n ";
    std::snprintf(number, sizeof number, " %u,", unsigned(bytes[i]));
    text += number;
  }
  text += "\n};\nextern const uint64_t " + symbol + "_size = " + std::to_string(bytes.size()) + ";\n";
  std::ofstream output(outputPath, std::ios::binary | std::ios::trunc);
  output << text;
  if (!output) {
    error = "cannot write " + outputPath;
    return false;
  }
  return true;
}

}  // namespace shader_tool
