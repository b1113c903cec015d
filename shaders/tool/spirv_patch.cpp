#include "spirv_patch.h"

#define SPV_ENABLE_UTILITY_CODE
#include <spirv/unified1/spirv.hpp11>

#include <cstddef>
#include <map>
#include <set>
#include <unordered_map>

#include "spirv_words.h"

namespace shader_tool {

namespace {
constexpr uint32_t op(spv::Op value) { return uint32_t(value); }
// Image types that lost their format may now equal another (a float4 and a
// float image both become "float, 2D, storage, Unknown"), which SPIR-V
// forbids: the later ones are removed and every use names the first. Image
// types are used as the type operand of other types and as result types.
void mergeEqualImageTypes(std::vector<uint32_t>& words) {
  std::vector<SpirvInstruction> instructions;
  std::string error;
  if (!splitInstructions(words, instructions, error)) return;
  std::map<std::vector<uint32_t>, uint32_t> firstOfShape;  // operands after the result id -> id
  std::unordered_map<uint32_t, uint32_t> replacement;
  std::set<uint32_t> removedAt;
  for (const SpirvInstruction& in : instructions) {
    if (in.opcode != op(spv::Op::OpTypeImage)) continue;
    const std::vector<uint32_t> shape(words.begin() + in.wordIndex + 2, words.begin() + in.wordIndex + in.wordCount);
    const uint32_t id = words[in.wordIndex + 1];
    auto [first, inserted] = firstOfShape.emplace(shape, id);
    if (!inserted) {
      replacement[id] = first->second;
      removedAt.insert(in.wordIndex);
    }
  }
  if (replacement.empty()) return;
  auto rename = [&](uint32_t& word) {
    auto found = replacement.find(word);
    if (found != replacement.end()) word = found->second;
  };
  std::vector<uint32_t> merged(words.begin(), words.begin() + SpirvHeaderWords);
  for (const SpirvInstruction& in : instructions) {
    if (removedAt.count(in.wordIndex) != 0) continue;
    uint32_t* w = words.data() + in.wordIndex;
    switch (spv::Op(in.opcode)) {
      case spv::Op::OpTypePointer:
        if (in.wordCount > 3) rename(w[3]);
        break;
      case spv::Op::OpTypeSampledImage:
      case spv::Op::OpTypeArray:
      case spv::Op::OpTypeRuntimeArray:
        if (in.wordCount > 2) rename(w[2]);
        break;
      case spv::Op::OpTypeStruct:
      case spv::Op::OpTypeFunction:
        for (uint32_t k = 2; k < in.wordCount; ++k) rename(w[k]);
        break;
      case spv::Op::OpName:
        // The surviving type keeps its own name.
        if (in.wordCount > 1 && replacement.count(w[1]) != 0) continue;
        break;
      default: {
        bool hasResult = false, hasResultType = false;
        spv::HasResultAndType(spv::Op(in.opcode), &hasResult, &hasResultType);
        if (hasResultType && in.wordCount > 1) rename(w[1]);
        break;
      }
    }
    merged.insert(merged.end(), w, w + in.wordCount);
  }
  words.swap(merged);
}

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
                       dim == uint32_t(spv::Dim::Dim3D) || dim == uint32_t(spv::Dim::Buffer);
    if (!image || sampled != 2 || format == uint32_t(spv::ImageFormat::Unknown)) continue;
    if (readTypes.count(words[in.wordIndex + 1]) != 0) continue;
    format = uint32_t(spv::ImageFormat::Unknown);
    ++changed;
  }
  if (changed > 0) mergeEqualImageTypes(words);
  if (changed > 0 && !hasCapability) {
    const uint32_t capability[2] = {2u << 16 | op(spv::Op::OpCapability),
                                    uint32_t(spv::Capability::StorageImageWriteWithoutFormat)};
    words.insert(words.begin() + std::ptrdiff_t(lastCapabilityEnd), capability, capability + 2);
  }
  return changed;
}

}  // namespace shader_tool
