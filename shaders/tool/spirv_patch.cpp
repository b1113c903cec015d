/*
 * Edits a SPIR-V module in place, as a flat vector of words, in three passes that callers can run
 * one after another. Each pass first splits the words into instructions and returns -1 with
 * nothing changed if that fails. It then gathers ids in walks over the instruction list before it
 * overwrites operands or inserts instructions. The list holds word positions, so an insertion
 * makes it wrong for whatever lies behind that point; later steps either split again or use only
 * positions in front of it. A result of 0 means the module is unchanged.
 */
#include "spirv_patch.h"

#define SPV_ENABLE_UTILITY_CODE
#include <spirv/unified1/spirv.hpp11>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <map>
#include <set>
#include <unordered_map>

#include "spirv_words.h"

namespace shader_tool {

namespace {
// spv::Op is a scoped enum and does not convert by itself to the uint32_t opcodes the instruction
// list holds.
constexpr uint32_t op(spv::Op value) { return uint32_t(value); }
// Image types that lost their format may now equal another (a float4 and a
// float image both become "float, 2D, storage, Unknown"), which SPIR-V
// forbids: the later ones are removed and every use names the first. Image
// types are used as the type operand of other types and as result types.
void mergeEqualImageTypes(std::vector<uint32_t>& words) {
  std::vector<SpirvInstruction> instructions;
  std::string error;
  // The caller has already split these words and changed only format operands, not word counts, so
  // this split gives the same instructions.
  if (!splitInstructions(words, instructions, error)) return;
  std::map<std::vector<uint32_t>, uint32_t> firstOfShape;  // operands after the result id -> id
  std::unordered_map<uint32_t, uint32_t> replacement;
  std::set<uint32_t> removedAt;
  for (const SpirvInstruction& in : instructions) {
    if (in.opcode != op(spv::Op::OpTypeImage)) continue;
    // The result id at word 1 stays out of the key, since it differs even between equal types. An
    // optional access qualifier at the end is part of it.
    const std::vector<uint32_t> shape(words.begin() + in.wordIndex + 2, words.begin() + in.wordIndex + in.wordCount);
    const uint32_t id = words[in.wordIndex + 1];
    auto [first, inserted] = firstOfShape.emplace(shape, id);
    if (!inserted) {
      // The first type in module order survives, so a later type that named the removed one still
      // follows the definition it now names. Replacements never chain, because a surviving id is
      // not itself a key of the map.
      replacement[id] = first->second;
      removedAt.insert(in.wordIndex);
    }
  }
  if (replacement.empty()) return;
  auto rename = [&](uint32_t& word) {
    auto found = replacement.find(word);
    if (found != replacement.end()) word = found->second;
  };
  // The id bound in the header is kept. Removed ids only leave gaps below it, which SPIR-V allows.
  std::vector<uint32_t> merged(words.begin(), words.begin() + SpirvHeaderWords);
  for (const SpirvInstruction& in : instructions) {
    if (removedAt.count(in.wordIndex) != 0) continue;
    uint32_t* w = words.data() + in.wordIndex;
    // Operands are renamed by position and not by value alone: a literal such as a pointer's
    // storage class may happen to equal a replaced id.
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
      // A name given to a removed id is dropped: `continue` goes on to the next instruction and so
      // skips the append below.
      case spv::Op::OpName:
        // The surviving type keeps its own name.
        if (in.wordCount > 1 && replacement.count(w[1]) != 0) continue;
        break;
      // In other instructions word 1 is a type only when there is a result type, as in the OpLoad
      // of an image. Elsewhere it may be a literal or another kind of id.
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

// Follows each OpImageRead back through the OpLoad of its image to the image type, then clears the
// format of the storage image types not reached. The match is by type and not by variable, so one
// read keeps the format for all images that share the type.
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
  // Without any OpCapability the new one goes directly behind the header.
  size_t lastCapabilityEnd = SpirvHeaderWords;
  for (const SpirvInstruction& in : instructions) {
    if (in.opcode == op(spv::Op::OpCapability) && in.wordCount >= 2) {
      lastCapabilityEnd = in.wordIndex + in.wordCount;
      if (words[in.wordIndex + 1] == uint32_t(spv::Capability::StorageImageWriteWithoutFormat)) hasCapability = true;
    }
    if (in.opcode != op(spv::Op::OpTypeImage) || in.wordCount < 9) continue;
    const uint32_t dim = words[in.wordIndex + 3];
    const uint32_t sampled = words[in.wordIndex + 7];
    // A reference into the module, so the assignment below is the patch itself.
    uint32_t& format = words[in.wordIndex + 8];
    const bool image = dim == uint32_t(spv::Dim::Dim1D) || dim == uint32_t(spv::Dim::Dim2D) ||
                       dim == uint32_t(spv::Dim::Dim3D) || dim == uint32_t(spv::Dim::Buffer);
    // A Sampled operand of 2 marks a storage image. Types that already are Unknown are skipped,
    // which makes a second run return 0.
    if (!image || sampled != 2 || format == uint32_t(spv::ImageFormat::Unknown)) continue;
    if (readTypes.count(words[in.wordIndex + 1]) != 0) continue;
    format = uint32_t(spv::ImageFormat::Unknown);
    ++changed;
  }
  // Merging before the insertion is sound for lastCapabilityEnd: the words it removes belong to
  // names and types, which come after the capabilities. The returned count is taken before
  // merging, so two types that become one count as 2.
  if (changed > 0) mergeEqualImageTypes(words);
  if (changed > 0 && !hasCapability) {
    const uint32_t capability[2] = {2u << 16 | op(spv::Op::OpCapability),
                                    uint32_t(spv::Capability::StorageImageWriteWithoutFormat)};
    words.insert(words.begin() + std::ptrdiff_t(lastCapabilityEnd), capability, capability + 2);
  }
  return changed;
}

namespace {

// Words of a literal string operand, as SPIR-V packs it (nul-terminated, padded).
std::vector<uint32_t> stringWords(const char* text) {
  // Adding 4 before dividing leaves room for at least one nul. The 27 characters of
  // SPV_EXT_descriptor_indexing give 31 / 4 = 7 words, or 28 bytes; a text of 4 characters takes 2
  // words.
  std::vector<uint32_t> out((std::strlen(text) + 4) / 4, 0);
  std::memcpy(out.data(), text, std::strlen(text));
  return out;
}

// Inserts `instruction` after the last instruction with opcode `after` (or
// after the header when there is none).
void insertAfterLast(std::vector<uint32_t>& words, uint32_t after, const std::vector<uint32_t>& instruction) {
  // Split afresh on each call, because an earlier insertion may have moved the words.
  std::vector<SpirvInstruction> instructions;
  std::string error;
  splitInstructions(words, instructions, error);
  size_t at = SpirvHeaderWords;
  for (const SpirvInstruction& in : instructions) {
    if (in.opcode == after) at = in.wordIndex + in.wordCount;
  }
  words.insert(words.begin() + std::ptrdiff_t(at), instruction.begin(), instruction.end());
}

void addDecoration(std::vector<uint32_t>& decorations, uint32_t target, spv::Decoration decoration,
                   std::initializer_list<uint32_t> literals = {}) {
  // The count covers the opcode word, the target and the decoration besides the literals:
  // NonUniform takes 3 words, Index with its literal takes 4.
  decorations.push_back(uint32_t(3 + literals.size()) << 16 | op(spv::Op::OpDecorate));
  decorations.push_back(target);
  decorations.push_back(uint32_t(decoration));
  decorations.insert(decorations.end(), literals.begin(), literals.end());
}

bool hasCapability(const std::vector<uint32_t>& words, const std::vector<SpirvInstruction>& instructions,
                   spv::Capability capability) {
  for (const SpirvInstruction& in : instructions) {
    if (in.opcode == op(spv::Op::OpCapability) && words[in.wordIndex + 1] == uint32_t(capability)) return true;
  }
  return false;
}

}  // namespace

int secondOutputAsBlendSource(std::vector<uint32_t>& words, std::string& error) {
  std::vector<SpirvInstruction> instructions;
  if (!splitInstructions(words, instructions, error)) return -1;
  // Decorations stand before variables in a module, so the outputs need a walk of their own first.
  // Without this set, an input at Location 1 would be taken for the second colour.
  std::set<uint32_t> outputs;
  for (const SpirvInstruction& in : instructions) {
    if (in.opcode == op(spv::Op::OpVariable) && in.wordCount >= 4 &&
        words[in.wordIndex + 3] == uint32_t(spv::StorageClass::Output)) {
      outputs.insert(words[in.wordIndex + 2]);
    }
  }
  for (const SpirvInstruction& in : instructions) {
    uint32_t* w = words.data() + in.wordIndex;
    if (in.opcode == op(spv::Op::OpDecorate) && in.wordCount == 4 && w[2] == uint32_t(spv::Decoration::Location) &&
        w[3] == 1 && outputs.count(w[1]) != 0) {
      // w points into `words`, which the insertion may reallocate, so its last use comes before
      // that. Returning straight afterwards also keeps the loop from going on with shifted
      // positions.
      const uint32_t target = w[1];
      w[3] = 0;
      std::vector<uint32_t> index;
      addDecoration(index, target, spv::Decoration::Index, {1});
      words.insert(words.begin() + std::ptrdiff_t(in.wordIndex + in.wordCount), index.begin(), index.end());
      return 1;
    }
  }
  return 0;
}

// Works along the chain of uses: access chains with a varying index into a resource array, then
// the loads through them, then the sampled images built from those loads. The ids are gathered
// completely before the first word is inserted.
int markNonUniformResourceAccesses(std::vector<uint32_t>& words, std::string& error) {
  std::vector<SpirvInstruction> instructions;
  if (!splitInstructions(words, instructions, error)) return -1;
  std::unordered_map<uint32_t, const SpirvInstruction*> definition;
  for (const SpirvInstruction& in : instructions) {
    bool hasResult = false, hasResultType = false;
    spv::HasResultAndType(spv::Op(in.opcode), &hasResult, &hasResultType);
    // The result id is word 2 behind a result type, as in OpLoad, and word 1 without one, as in
    // OpTypeImage.
    if (hasResult && in.wordCount > (hasResultType ? 2u : 1u)) definition[words[in.wordIndex + (hasResultType ? 2 : 1)]] = &in;
  }
  // An unknown id gives 0, the opcode of OpNop, which has no result and so cannot be mistaken for
  // a definition.
  auto opcodeOf = [&](uint32_t id) -> uint32_t {
    auto found = definition.find(id);
    return found == definition.end() ? 0 : found->second->opcode;
  };
  auto resourceArrayVariable = [&](uint32_t id) {
    // A variable whose pointee is an array of images, samplers or sampled images (or of buffer blocks).
    auto var = definition.find(id);
    if (var == definition.end() || var->second->opcode != op(spv::Op::OpVariable)) return false;
    const uint32_t pointer = words[var->second->wordIndex + 1];
    auto ptr = definition.find(pointer);
    if (ptr == definition.end() || ptr->second->opcode != op(spv::Op::OpTypePointer)) return false;
    const uint32_t storage = words[ptr->second->wordIndex + 2];
    const uint32_t pointee = opcodeOf(words[ptr->second->wordIndex + 3]) != 0 ? words[ptr->second->wordIndex + 3] : 0;
    const uint32_t arrayOp = opcodeOf(pointee);
    if (arrayOp != op(spv::Op::OpTypeArray) && arrayOp != op(spv::Op::OpTypeRuntimeArray)) return false;
    // The lookup cannot miss, since the pointee's opcode was just found to be an array type. Both
    // array types hold their element type at word 2.
    const uint32_t element = opcodeOf(words[definition[pointee]->wordIndex + 2]);
    return storage == uint32_t(spv::StorageClass::UniformConstant) &&
           (element == op(spv::Op::OpTypeImage) || element == op(spv::Op::OpTypeSampler) ||
            element == op(spv::Op::OpTypeSampledImage));
  };
  std::set<uint32_t> marked;  // access chains
  for (const SpirvInstruction& in : instructions) {
    if (in.opcode != op(spv::Op::OpAccessChain) || in.wordCount < 5) continue;
    const uint32_t base = words[in.wordIndex + 3], index = words[in.wordIndex + 4];
    const uint32_t indexOp = opcodeOf(index);
    // A specialisation constant counts as constant too, as its value is fixed before the shader
    // runs.
    const bool constant = indexOp == op(spv::Op::OpConstant) || indexOp == op(spv::Op::OpSpecConstant);
    if (!constant && resourceArrayVariable(base)) marked.insert(words[in.wordIndex + 2]);
  }
  // Leaving here keeps a module without such accesses free of the extension and the capabilities.
  if (marked.empty()) return 0;
  std::set<uint32_t> loads;
  for (const SpirvInstruction& in : instructions) {
    if (in.opcode == op(spv::Op::OpLoad) && in.wordCount >= 4 && marked.count(words[in.wordIndex + 3]) != 0) {
      loads.insert(words[in.wordIndex + 2]);
    }
  }
  std::set<uint32_t> sampled;
  for (const SpirvInstruction& in : instructions) {
    // Word 3 is the image and word 4 the sampler; either one loaded through a marked access is
    // enough.
    if (in.opcode == op(spv::Op::OpSampledImage) && in.wordCount >= 5 &&
        (loads.count(words[in.wordIndex + 3]) != 0 || loads.count(words[in.wordIndex + 4]) != 0)) {
      sampled.insert(words[in.wordIndex + 2]);
    }
  }
  std::vector<uint32_t> decorations;
  for (const std::set<uint32_t>* ids : {&marked, &loads, &sampled}) {
    for (uint32_t id : *ids) addDecoration(decorations, id, spv::Decoration::NonUniform);
  }
  insertAfterLast(words, op(spv::Op::OpDecorate), decorations);
  const std::vector<uint32_t> name = stringWords("SPV_EXT_descriptor_indexing");
  std::vector<uint32_t> extension = {uint32_t(1 + name.size()) << 16 | op(spv::Op::OpExtension)};
  extension.insert(extension.end(), name.begin(), name.end());
  // The extension goes behind the last capability. The capabilities added below are again placed
  // behind the last capability and so in front of it, as the SPIR-V layout demands.
  insertAfterLast(words, op(spv::Op::OpCapability), extension);
  splitInstructions(words, instructions, error);
  // One split serves both rounds: the first insertion lands behind the last capability in the
  // list, so the positions that hasCapability reads do not move.
  for (spv::Capability capability : {spv::Capability::ShaderNonUniform, spv::Capability::SampledImageArrayNonUniformIndexing}) {
    if (!hasCapability(words, instructions, capability)) {
      insertAfterLast(words, op(spv::Op::OpCapability), {2u << 16 | op(spv::Op::OpCapability), uint32_t(capability)});
    }
  }
  // Counts access chains only: one access with its load and sampled image adds three decorations
  // but returns 1.
  return int(marked.size());
}

}  // namespace shader_tool
