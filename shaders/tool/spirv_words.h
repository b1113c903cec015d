// A SPIR-V module as a bounded sequence of instructions. Every walk over a
// module goes through here, so a word count of 0 or an instruction that runs
// past the end is refused in one place instead of looping or over-reading.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace shader_tool {

constexpr uint32_t SpirvMagic = 0x07230203;
constexpr uint32_t SpirvHeaderWords = 5;

// One instruction: its opcode, its first word's index and its word count.
struct SpirvInstruction {
  uint32_t opcode = 0;
  uint32_t wordIndex = 0;
  uint32_t wordCount = 0;
};

// Splits `words` into instructions after checking the header. On failure
// returns false with the reason in `error`.
bool splitInstructions(const std::vector<uint32_t>& words, std::vector<SpirvInstruction>& instructions,
                       std::string& error);

// Reads a whole file of 32-bit words; false when it cannot be read or its size
// is not a multiple of 4.
bool readWords(const std::string& path, std::vector<uint32_t>& words, std::string& error);
bool writeWords(const std::string& path, const std::vector<uint32_t>& words, std::string& error);

}  // namespace shader_tool
