#include "spirv_patch.h"

#include <spirv/unified1/spirv.hpp11>

#include <cstddef>
#include <set>
#include <unordered_map>

#include "spirv_words.h"

namespace shader_tool {

namespace {
constexpr uint32_t op(spv::Op value) { return uint32_t(value); }
}  // namespace

int writeOnlyImagesWithoutFormat(std::vector<uint32_t>& words, std::string& error) {
  std::vector<SpirvInstruction> instructions;
  if (!splitInstructions(words, instructions, error)) return -1;

  std::unordered_map<uint32_t, const SpirvInstruction*> loads;  // result id -> OpLoad
  for (const SpirvInstruction& in : instructions) {
    if (in.opcode == op(spv::Op::OpLoad) && in.wordCount >= 4) loads[words[in.wordIndex + 2]] = &in;
  }
  std::set<uint32_t> readTypes;
  for (const SpirvInstruction& in : instructions) {
    if (in.opcode != op(spv::Op::OpImageRead) || in.wordCount < 5) continue;
    auto load = loads.find(words[in.wordIndex + 3]);
    if (load != loads.end()) readTypes.insert(words[load->second->wordIndex + 1]);
  }

  int changed = 0;
  bool hasCapability = false;
  size_t lastCapabilityEnd = SpirvHeaderWords;
  for (const SpirvInstruction& in : instructions) {
    if (in.opcode == op(spv::Op::OpCapability) && in.wordCount >= 2) {
      lastCapabilityEnd = in.wordIndex + in.wordCount;
      if (words[in.wordIndex + 1] == uint32_t(spv::Capability::StorageImageWriteWithoutFormat)) hasCapability = true;
    }
    if (in.opcode != op(spv::Op::OpTypeImage) || in.wordCount < 9) continue;
    const uint32_t dim = words[in.wordIndex + 3];
    const uint32_t sampled = words[in.wordIndex + 7];
    uint32_t& format = words[in.wordIndex + 8];
    const bool image = dim == uint32_t(spv::Dim::Dim1D) || dim == uint32_t(spv::Dim::Dim2D) ||
                       dim == uint32_t(spv::Dim::Dim3D);
    if (!image || sampled != 2 || format == uint32_t(spv::ImageFormat::Unknown)) continue;
    if (readTypes.count(words[in.wordIndex + 1]) != 0) continue;
    format = uint32_t(spv::ImageFormat::Unknown);
    ++changed;
  }
  if (changed > 0 && !hasCapability) {
    const uint32_t capability[2] = {2u << 16 | op(spv::Op::OpCapability),
                                    uint32_t(spv::Capability::StorageImageWriteWithoutFormat)};
    words.insert(words.begin() + std::ptrdiff_t(lastCapabilityEnd), capability, capability + 2);
  }
  return changed;
}

}  // namespace shader_tool
