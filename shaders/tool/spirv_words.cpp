/*
 * Turns files of bytes into 32-bit words and back, and cuts a word sequence into instructions.
 * readWords yields the words that splitInstructions takes; both report a failure as false plus a
 * message. splitInstructions clears its output first, but on a malformed instruction the ones
 * before it stay in the list.
 */
#include "spirv_words.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace shader_tool {

bool splitInstructions(const std::vector<uint32_t>& words, std::vector<SpirvInstruction>& instructions,
                       std::string& error) {
  instructions.clear();
  if (words.size() < SpirvHeaderWords) {
    error = "the module is shorter than its header";
    return false;
  }
  if (words[0] != SpirvMagic) {
    error = "the module does not start with the SPIR-V magic number";
    return false;
  }
  if (words[3] == 0) {
    error = "the module's id bound is 0";
    return false;
  }
  size_t index = SpirvHeaderWords;
  while (index < words.size()) {
    const uint32_t count = words[index] >> 16;
    if (count == 0) {
      error = "an instruction at word " + std::to_string(index) + " has a word count of 0";
      return false;
    }
    // Compared with the words left instead of adding count to index; index is below the size here,
    // so the subtraction cannot wrap.
    if (count > words.size() - index) {
      error = "an instruction at word " + std::to_string(index) + " runs past the end of the module";
      return false;
    }
    // The low half is the opcode, the high half the length: 0x0004002B is opcode 43 with 4 words.
    instructions.push_back({words[index] & 0xFFFFu, uint32_t(index), count});
    index += count;
  }
  return true;
}

bool readWords(const std::string& path, std::vector<uint32_t>& words, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open " + path;
    return false;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() % 4 != 0) {
    error = path + " is not a whole number of 32-bit words";
    return false;
  }
  words.resize(bytes.size() / 4);
  for (size_t i = 0; i < words.size(); ++i) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + 4 * i);
    // Assembled byte by byte, so the result does not depend on the host's byte order: 03 02 23 07
    // becomes 0x07230203.
    words[i] = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  return true;
}

bool writeWords(const std::string& path, const std::vector<uint32_t>& words, std::string& error) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  for (uint32_t word : words) {
    const char b[4] = {char(word & 0xFF), char((word >> 8) & 0xFF), char((word >> 16) & 0xFF), char(word >> 24)};
    file.write(b, 4);
  }
  if (!file) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace shader_tool
