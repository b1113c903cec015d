/*
 * Turns a SPIR-V module into a dependency graph once, then makes specialised copies of it. Parsing
 * splits the words into instructions, checks their ids, links definitions to users and branches to
 * labels, and sorts the result by depth. Each optimiser run copies the words and the use counts,
 * patches the specialisation constants, folds what became constant, and drops blocks and results
 * whose counts reach zero. Removed words are overwritten in place, so word positions hold until
 * the final write closes the gaps. The Shader refers to the caller's words without copying them,
 * so they must outlive it.
 */
#include "re-spirv.h"

#define SPV_ENABLE_UTILITY_CODE
#include <spirv/unified1/spirv.hpp11>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "respv_supported_opcodes.h"
#include "spirv_opcode_names.h"

namespace respv {

namespace {

// Marks a dropped word. The test is meaningful just for an instruction's first word, since a
// literal operand may hold the same value.
constexpr uint32_t Removed = 0xFFFFFFFF;
// As an operand count it means "up to the end of the instruction", where forEachOperand stops
// anyway.
constexpr uint32_t All = 0xFFFFFFFF;
// SPIR-V 1.6: the version word holds the major number in bits 16 to 23 and the minor in bits 8 to
// 15.
constexpr uint32_t MaxVersion = 0x10600;

// An instruction's first word has the opcode in the low half and the length in words, itself
// included, in the high half: 0x0004003B is opcode 59 with 4 words.
uint32_t opOf(uint32_t word) { return word & 0xFFFF; }
uint32_t countOf(uint32_t word) { return word >> 16; }
uint32_t makeWord(uint32_t count, spv::Op op) { return count << 16 | uint32_t(op); }

// The list macro expands to one case label per name. An opcode added to that list also needs its
// id operands in operandLayout; otherwise its uses are not counted and a definition it needs may
// be removed.
bool isSupported(uint32_t opcode) {
  switch (spv::Op(opcode)) {
#define RESPV_CASE(name) case spv::Op::name:
    RESPV_SUPPORTED_OPCODES(RESPV_CASE)
#undef RESPV_CASE
    return true;
    default:
      return false;
  }
}

// Block removal and the search for a parent's branch both stop at these opcodes. A supported
// terminator left out here would let removal run on into the next block.
bool isTerminator(uint32_t opcode) {
  switch (spv::Op(opcode)) {
    case spv::Op::OpBranch:
    case spv::Op::OpBranchConditional:
    case spv::Op::OpSwitch:
    case spv::Op::OpKill:
    case spv::Op::OpReturn:
    case spv::Op::OpReturnValue:
    case spv::Op::OpUnreachable:
      return true;
    default:
      return false;
  }
}

void resultAndType(uint32_t opcode, bool* hasResult, bool* hasType) {
  *hasResult = false;
  *hasType = false;
  spv::HasResultAndType(spv::Op(opcode), hasResult, hasType);
}

// Which words of an instruction are id operands.
struct OperandLayout {
  uint32_t first = 0;  // 0: no operands
  // Upper limit on ids reported; a skipped operand does not count towards it.
  uint32_t count = 0;
  // Words from one id to the next: 2 for OpPhi, whose values alternate with parent labels.
  uint32_t stride = 1;
  uint32_t skip = 0;  // 1-based position of an operand that is not an id, 0 none
  // The skipped operand is a nul-terminated string, which may take several words.
  bool skipString = false;
};

// Positions count from the instruction's first word: 3 is the first word after type and result id.
// Type ids and labels are left out, because process() links the type itself and forEachLabel
// covers the labels.
OperandLayout operandLayout(uint32_t opcode) {
  using spv::Op;
  const Op op = Op(opcode);
  if (opcode >= 128 && opcode <= 152) return {3, 2};  // OpIAdd .. OpSMulExtended
  if (opcode >= 170 && opcode <= 191) return {3, 2};  // OpIEqual .. OpFUnordGreaterThanEqual
  if (opcode >= 194 && opcode <= 199) return {3, 2};  // OpShiftRightLogical .. OpBitwiseAnd
  switch (op) {
    case Op::OpExtInst:
      // The instruction set's id comes first, then a literal instruction number, which is skipped,
      // then the arguments.
      return {3, All, 1, 2, false};
    case Op::OpEntryPoint:
      // Word 1 is the execution model. The function id follows, then the name string, then the
      // interface variables, which thereby count as used.
      return {2, All, 1, 2, true};
    case Op::OpExecutionMode:
    case Op::OpDecorate:
    case Op::OpMemberDecorate:
    case Op::OpBranchConditional:
    case Op::OpSwitch:
    case Op::OpReturnValue:
      // Just the target, condition, selector or returned value. A decoration thus counts as a use
      // of its target.
      return {1, 1};
    case Op::OpTypeVector:
    case Op::OpTypeImage:
    case Op::OpTypeSampledImage:
    case Op::OpTypeRuntimeArray:
      return {2, 1};
    case Op::OpTypeArray:
      // The element type and the length; the length is the id of a constant, not a literal.
      return {2, 2};
    case Op::OpTypeStruct:
    case Op::OpTypeFunction:
      return {2, All};
    case Op::OpConstantComposite:
    case Op::OpFunctionCall:
    case Op::OpAccessChain:
    case Op::OpCompositeConstruct:
      return {3, All};
    case Op::OpFunction:
    case Op::OpVariable:
      // Word 3 is a literal, the function control or storage class. A variable without an
      // initialiser has 4 words, so nothing is reported for it.
      return {4, 1};
    case Op::OpStore:
      return {1, 2};
    case Op::OpVectorShuffle:
    case Op::OpCompositeInsert:
    case Op::OpSampledImage:
      // The words after the two ids are literal component numbers or indices where the opcode has
      // them, so they must not be read as ids.
      return {3, 2};
    case Op::OpImageSampleImplicitLod:
    case Op::OpImageSampleExplicitLod:
    case Op::OpImageSampleProjImplicitLod:
    case Op::OpImageSampleProjExplicitLod:
    case Op::OpImageFetch:
    case Op::OpImageRead:
      // Image and coordinate, then the literal image-operands mask in third place, then the ids
      // the mask calls for.
      return {3, All, 1, 3, false};
    case Op::OpImageSampleDrefImplicitLod:
    case Op::OpImageSampleDrefExplicitLod:
    case Op::OpImageSampleProjDrefImplicitLod:
    case Op::OpImageSampleProjDrefExplicitLod:
    case Op::OpImageGather:
    case Op::OpImageDrefGather:
      // As above, with a depth reference or component before the mask, which is therefore fourth.
      return {3, All, 1, 4, false};
    case Op::OpImageWrite:
      return {1, All, 1, 4, false};
    case Op::OpImageQuerySizeLod:
    case Op::OpLogicalEqual:
    case Op::OpLogicalNotEqual:
    case Op::OpLogicalOr:
    case Op::OpLogicalAnd:
      return {3, 2};
    case Op::OpImage:
    case Op::OpImageQueryLevels:
    case Op::OpConvertFToU:
    case Op::OpConvertFToS:
    case Op::OpConvertSToF:
    case Op::OpConvertUToF:
    case Op::OpBitcast:
    case Op::OpSNegate:
    case Op::OpFNegate:
    case Op::OpTypePointer:
    case Op::OpLoad:
    case Op::OpCompositeExtract:
    case Op::OpCopyObject:
    case Op::OpTranspose:
    case Op::OpAny:
    case Op::OpAll:
    case Op::OpLogicalNot:
    case Op::OpNot:
    case Op::OpBitReverse:
    case Op::OpBitCount:
    case Op::OpDPdx:
    case Op::OpDPdy:
    case Op::OpFwidth:
    case Op::OpCopyLogical:
      return {3, 1};
    case Op::OpSelect:
    case Op::OpBitFieldSExtract:
    case Op::OpBitFieldUExtract:
      return {3, 3};
    case Op::OpBitFieldInsert:
      return {3, 4};
    case Op::OpPhi:
      // The values at words 3, 5, 7 and so on. The parents between them are checked and linked
      // separately in process().
      return {3, All, 2};
    default:
      return {};
  }
}

// Calls f(word position) for each id operand of the instruction at `w`
// (`count` words), never past its end.
template <typename F>
void forEachOperand(const uint32_t* w, uint32_t count, F f) {
  const OperandLayout layout = operandLayout(opOf(w[0]));
  if (layout.first == 0) return;
  uint32_t position = 0, produced = 0;
  for (uint32_t i = layout.first; i < count && produced < layout.count;) {
    // Counts the skipped operand as well, whereas produced counts reported ids alone.
    ++position;
    if (position == layout.skip) {
      if (layout.skipString) {
        const size_t bytes = size_t(count - i) * 4;
        const size_t length = strnlen(reinterpret_cast<const char*>(w + i), bytes);
        // Words taken by the string with its terminator: "main" has 4 characters and takes (4 + 4)
        // / 4 = 2 words, "abc" takes 1. strnlen is bounded by the instruction, so a missing
        // terminator ends the walk.
        i += uint32_t((length + 4) / 4);
      } else {
        i += 1;
      }
      continue;
    }
    f(i);
    ++produced;
    i += layout.stride;
  }
}

// Calls f(word position) for each label a branch or merge names.
template <typename F>
void forEachLabel(const uint32_t* w, uint32_t count, F f) {
  // These edges are what a label's in-degree counts, and reduceLabelDegree takes them back one by
  // one. Merge instructions are included, so a merge block stays while its merge instruction does.
  switch (spv::Op(opOf(w[0]))) {
    case spv::Op::OpLoopMerge:
      for (uint32_t i = 1; i <= 2 && i < count; ++i) f(i);
      break;
    case spv::Op::OpSelectionMerge:
    case spv::Op::OpBranch:
      if (count > 1) f(1);
      break;
    case spv::Op::OpBranchConditional:
      // Branch weights may follow the two labels and are not ids.
      for (uint32_t i = 2; i <= 3 && i < count; ++i) f(i);
      break;
    case spv::Op::OpSwitch:
      if (count > 2) f(2);
      // The default label is at word 2, then pairs of literal and label follow. This takes case
      // literals to be one word long, as they are for a 32-bit selector.
      for (uint32_t i = 4; i < count; i += 2) f(i);
      break;
    default:
      break;
  }
}

// Returns false so that a caller can report and leave in one statement.
bool fail(const char* message) {
  std::fputs(message, stderr);
  return false;
}

}  // namespace

// A constructor cannot return the outcome; it is left in parsed, which Optimizer::run checks
// first.
Shader::Shader(const void* data, size_t size) { parse(data, size); }

void Shader::clear() {
  words = nullptr;
  wordCount = 0;
  instructions.clear();
  inDegrees.clear();
  outDegrees.clear();
  instructionOrder.clear();
  results.clear();
  specializations.clear();
  decorations.clear();
  phis.clear();
  listNodes.clear();
  defaultSwitchOpConstantInt = None;
  parsed = false;
}

// The edge lists of the instructions share this one vector and are linked by index. The new node
// goes in front of nextListIndex, and its own index is the new head.
uint32_t Shader::addToList(uint32_t instructionIndex, uint32_t nextListIndex) {
  listNodes.push_back({instructionIndex, nextListIndex});
  return uint32_t(listNodes.size() - 1);
}

// Repeated edges are kept on purpose: an instruction that uses an id twice adds two, which matches
// the two releases when it is removed.
void Shader::addEdge(uint32_t from, uint32_t to) {
  instructions[from].adjacentListIndex = addToList(to, instructions[from].adjacentListIndex);
}

bool Shader::parse(const void* data, size_t size) {
  clear();
  // Each stage reads what the one before it built. A failure at any of them leaves parsed false,
  // though the tables may be partly filled.
  if (!parseWords(data, size) || !process() || !sort()) return false;
  parsed = true;
  return true;
}

bool Shader::parseWords(const void* data, size_t size) {
  // Twenty bytes is the five-word header, which the checks below read.
  if (size < 20 || data == nullptr) return fail("Not enough words in SPIR-V.\n");
  if (reinterpret_cast<uintptr_t>(data) % 4 != 0) return fail("SPIR-V Parsing error. The words are not 4-byte aligned.\n");
  if (size / 4 > UINT32_MAX) return fail("SPIR-V Parsing error. The module is too large.\n");
  // Keeps the caller's pointer; just the optimiser context makes a copy.
  words = static_cast<const uint32_t*>(data);
  wordCount = uint32_t(size / 4);
  // The word is compared in host order, so a module of the opposite byte order is refused here.
  if (words[0] != 0x07230203) return fail("Invalid SPIR-V Magic Number on header.\n");
  if (words[1] > MaxVersion) {
    std::fprintf(stderr, "SPIR-V Version is too new for the library. Max version for the library is 0x%X.\n",
                 MaxVersion);
    return false;
  }
  const uint32_t bound = words[3];
  // The result table gets one entry per possible id, so this limit also caps what a bad header can
  // make it allocate.
  if (bound == 0 || bound > MaxIdBound) {
    std::fprintf(stderr, "SPIR-V Parsing error. Invalid ID bound: %u.\n", bound);
    return false;
  }
  results.assign(bound, Result{});
  instructions.reserve(bound);
  listNodes.reserve(bound);
  for (uint32_t w = 5; w < wordCount;) {
    const uint32_t count = countOf(words[w]);
    const uint32_t opcode = opOf(words[w]);
    // A count of 0 would leave the loop at the same word for good.
    if (count == 0) {
      std::fprintf(stderr, "SPIR-V Parsing error. Instruction at word %u has a word count of 0.\n", w);
      return false;
    }
    // Written as a subtraction because w + count could wrap round. w is below wordCount here, so
    // the difference is at least 1.
    if (count > wordCount - w) {
      std::fprintf(stderr, "SPIR-V Parsing error. Instruction at word %u runs past the end of the module.\n", w);
      return false;
    }
    bool hasResult, hasType;
    resultAndType(opcode, &hasResult, &hasType);
    if (hasResult) {
      // A result id follows the type id if there is one: word 2 for OpIAdd, word 1 for OpLabel.
      const uint32_t at = hasType ? 2 : 1;
      if (count <= at) {
        std::fprintf(stderr, "SPIR-V Parsing error. Instruction at word %u is too short for its result.\n", w);
        return false;
      }
      const uint32_t id = words[w + at];
      if (id >= bound) {
        std::fprintf(stderr, "SPIR-V Parsing error. Invalid Result ID: %u.\n", id);
        return false;
      }
      // The index this instruction is about to get from the push_back below. If an id is defined
      // twice, the later definition stands.
      results[id].instructionIndex = uint32_t(instructions.size());
    }
    if (opcode == uint32_t(spv::Op::OpDecorate) || opcode == uint32_t(spv::Op::OpMemberDecorate)) {
      decorations.push_back({uint32_t(instructions.size())});
    } else if (opcode == uint32_t(spv::Op::OpPhi)) {
      phis.push_back({uint32_t(instructions.size())});
    }
    instructions.push_back({w, None});
    w += count;
  }
  return true;
}

// Checks the ids and builds the graph. Definitions point to their users, so an out-degree is a use
// count; branches and merges point to their labels, so a label's in-degree is the number of ways
// it is named. An entry block's label has none and is therefore not removed by counting.
bool Shader::process() {
  const uint32_t bound = uint32_t(results.size());
  bool hasSwitch = false;
  // Checks an id word; `badId` is the message for an id past the bound and
  // `undefined` the one for an id nothing defines.
  auto defined = [&](uint32_t id, const char* badId, const char* undefined) {
    if (id >= bound) {
      std::fprintf(stderr, badId, id);
      return false;
    }
    if (results[id].instructionIndex == None) {
      std::fprintf(stderr, undefined, id);
      return false;
    }
    return true;
  };
  auto isLabel = [&](uint32_t id) {
    return opOf(words[instructions[results[id].instructionIndex].wordIndex]) == uint32_t(spv::Op::OpLabel);
  };
  for (uint32_t i = 0; i < instructions.size(); ++i) {
    const uint32_t* w = words + instructions[i].wordIndex;
    const uint32_t count = countOf(w[0]);
    const uint32_t opcode = opOf(w[0]);
    if (!isSupported(opcode)) {
      std::fprintf(stderr, "%s is not supported yet.\n", spirvOpcodeName(opcode));
      return false;
    }
    bool hasResult, hasType;
    resultAndType(opcode, &hasResult, &hasType);
    if (hasType) {
      if (!defined(w[1], "SPIR-V Parsing error. Invalid Type ID: %u.\n", "SPIR-V Parsing error. Result %u is not valid.\n")) {
        return false;
      }
      const uint32_t typeInstruction = results[w[1]].instructionIndex;
      addEdge(typeInstruction, i);
      // Remembers the module's first plain integer constant, which foldSwitch later puts in place
      // of a selector.
      if (opcode == uint32_t(spv::Op::OpConstant) && defaultSwitchOpConstantInt == None &&
          opOf(words[instructions[typeInstruction].wordIndex]) == uint32_t(spv::Op::OpTypeInt)) {
        defaultSwitchOpConstantInt = w[2];
      }
    }
    bool operandsValid = true;
    forEachOperand(w, count, [&](uint32_t at) {
      // The callback cannot end the walk in forEachOperand, so after a failure it does nothing for
      // the remaining operands.
      if (!operandsValid) return;
      if (!defined(w[at], "SPIR-V Parsing error. Invalid Operand ID: %u.\n",
                   "SPIR-V Parsing error. Result %u is not valid.\n")) {
        operandsValid = false;
        return;
      }
      addEdge(results[w[at]].instructionIndex, i);
    });
    if (!operandsValid) return false;

    if (opcode == uint32_t(spv::Op::OpDecorate) && count >= 3 && w[2] == uint32_t(spv::Decoration::SpecId)) {
      if (count < 4) return fail("SPIR-V Parsing error. SpecId decoration without an id.\n");
      if (!defined(w[1], "SPIR-V Parsing error. Invalid Operand ID: %u.\n",
                   "SPIR-V Parsing error. Invalid Operand ID: %u.\n")) {
        return false;
      }
      const uint32_t specId = w[3];
      // The table is indexed by the id itself, so a large id would mean a large table: id 4 makes
      // 5 entries, and unused ones below it stay empty.
      if (specId > MaxSpecId) {
        std::fprintf(stderr, "SPIR-V Parsing error. SpecId %u is past the limit of %u.\n", specId, MaxSpecId);
        return false;
      }
      if (specializations.size() <= specId) specializations.resize(specId + 1);
      specializations[specId] = {results[w[1]].instructionIndex, i};
    }
    if (opcode == uint32_t(spv::Op::OpPhi) && count >= 4) {
      for (uint32_t at = 4; at < count; at += 2) {
        if (!defined(w[at], "SPIR-V Parsing error. Invalid Parent ID: %u.\n",
                     "SPIR-V Parsing error. Invalid Parent ID: %u.\n")) {
          return false;
        }
        if (!isLabel(w[at])) {
          std::fprintf(stderr, "SPIR-V Parsing error. Invalid Parent ID: %u.\n", w[at]);
          return false;
        }
        // Puts the parent label ahead of the phi in the sorted order. forEachOperand has already
        // linked the values.
        addEdge(results[w[at]].instructionIndex, i);
      }
    }
    bool labelsValid = true;
    forEachLabel(w, count, [&](uint32_t at) {
      if (!labelsValid) return;
      if (!defined(w[at], "SPIR-V Parsing error. Invalid Operand ID: %u.\n",
                   "SPIR-V Parsing error. Invalid Operand ID: %u.\n")) {
        labelsValid = false;
        return;
      }
      if (!isLabel(w[at])) {
        std::fprintf(stderr, "SPIR-V Parsing error. Branch target %u is not a label.\n", w[at]);
        labelsValid = false;
        return;
      }
      addEdge(i, results[w[at]].instructionIndex);
    });
    if (!labelsValid) return false;
    if (opcode == uint32_t(spv::Op::OpSwitch)) hasSwitch = true;
  }
  // A folded switch stays a switch and needs an integer constant to select on, so a module with a
  // switch but no such constant is refused while parsing.
  if (hasSwitch && defaultSwitchOpConstantInt == None) {
    return fail(
        "Unable to find an OpConstantInt to use as replacement for switches. Adding this instruction automatically is "
        "not supported yet.\n");
  }
  return true;
}

bool Shader::sort() {
  const uint32_t n = uint32_t(instructions.size());
  inDegrees.assign(n, 0);
  outDegrees.assign(n, 0);
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t node = instructions[i].adjacentListIndex; node != None; node = listNodes[node].nextListIndex) {
      ++outDegrees[i];
      ++inDegrees[listNodes[node].instructionIndex];
    }
  }
  // The walk below uses up its counts, while inDegrees must survive as the starting counts of each
  // optimiser run.
  std::vector<uint32_t> remaining = inDegrees;
  std::vector<uint32_t> stack, order;
  order.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (remaining[i] == 0) stack.push_back(i);
  }
  while (!stack.empty()) {
    const uint32_t i = stack.back();
    stack.pop_back();
    order.push_back(i);
    for (uint32_t node = instructions[i].adjacentListIndex; node != None; node = listNodes[node].nextListIndex) {
      if (--remaining[listNodes[node].instructionIndex] == 0) stack.push_back(listNodes[node].instructionIndex);
    }
  }
  // Instructions on a cycle do not reach a count of zero and are missing from the order. A loop
  // whose phi takes a value computed from that phi is such a cycle, so this module is refused.
  if (order.size() < n) {
    return fail(
        "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph (possibly from loop "
        "operations).\n");
  }
  std::vector<uint32_t> levels(n, 0);
  for (uint32_t i : order) {
    for (uint32_t node = instructions[i].adjacentListIndex; node != None; node = listNodes[node].nextListIndex) {
      uint32_t& level = levels[listNodes[node].instructionIndex];
      // One more than the deepest predecessor. Going in topological order means levels[i] is final
      // when it is read: an integer type is at 0, a constant of it at 1, a sum of two constants at
      // 2.
      level = std::max(level, levels[i] + 1);
    }
  }
  instructionOrder.resize(n);
  for (uint32_t i = 0; i < n; ++i) instructionOrder[i] = {i, levels[i]};
  std::sort(instructionOrder.begin(), instructionOrder.end());
  return true;
}

namespace {

// What is known of a result during a run. Unresolved means not visited yet, Variable means visited
// but not known until the shader runs.
struct Resolution {
  enum Kind : uint32_t { Unresolved = 0, Constant = 1, Variable = 2 };
  uint32_t kind = Unresolved;
  // The 32 bits of a constant: 0 or 1 for a boolean, two's complement for a signed integer. Not
  // meaningful for the other kinds.
  uint32_t value = 0;
  static Resolution constant(uint32_t value) { return {Constant, value}; }
  static Resolution variable() { return {Variable, 0}; }
};

// The working state of one run. It copies the words and counts that it changes and reads the rest
// from the const Shader, so one parsed module can be specialised again and again.
struct OptimizerContext {
  const Shader& shader;
  std::vector<uint32_t> inDegrees;
  std::vector<uint32_t> outDegrees;
  std::vector<Resolution> resolutions;
  std::vector<uint32_t> words;

  explicit OptimizerContext(const Shader& shader)
      : shader(shader),
        inDegrees(shader.inDegrees),
        outDegrees(shader.outDegrees),
        resolutions(shader.results.size()),
        words(shader.words, shader.words + shader.wordCount) {}

  uint32_t wordIndexOf(uint32_t instruction) const { return shader.instructions[instruction].wordIndex; }
  bool removed(uint32_t instruction) const { return words[wordIndexOf(instruction)] == Removed; }
  uint32_t instructionOfId(uint32_t id) const { return shader.results[id].instructionIndex; }

  void removeWords(uint32_t w) {
    // Reads the length from the header, so it must not be called on an instruction that is already
    // removed: the marker would read as 65535 words.
    const uint32_t count = countOf(words[w]);
    for (uint32_t k = 0; k < count; ++k) words[w + k] = Removed;
  }

  // Releases one use of each id; a result left without users is removed and
  // releases its own operands in turn.
  void reduceResultDegrees(std::vector<uint32_t>& ids) {
    // A worklist instead of recursion, so a long chain of operations does not deepen the call
    // stack. The caller's vector is emptied.
    while (!ids.empty()) {
      const uint32_t id = ids.back();
      ids.pop_back();
      const uint32_t instruction = instructionOfId(id);
      // Results that went with a removed block are skipped here, so their operands are not
      // released twice.
      if (instruction == None || removed(instruction) || outDegrees[instruction] == 0) continue;
      if (--outDegrees[instruction] != 0) continue;
      const uint32_t w = wordIndexOf(instruction);
      const uint32_t* at = words.data() + w;
      // The operands are collected before their words are overwritten. The type id is not among
      // them, so types are not released this way.
      forEachOperand(at, countOf(at[0]), [&](uint32_t k) { ids.push_back(at[k]); });
      removeWords(w);
    }
  }

  // Drops one branch or merge edge into `label`'s block; a block left
  // without any is removed up to its terminator, and so are the blocks that
  // only it reached.
  void reduceLabelDegree(uint32_t label) {
    std::vector<uint32_t> labels{label};
    std::vector<uint32_t> release;
    while (!labels.empty()) {
      const uint32_t current = labels.back();
      labels.pop_back();
      const uint32_t labelInstruction = instructionOfId(current);
      if (labelInstruction == None || inDegrees[labelInstruction] == 0) continue;
      // Still reached by another branch or named by a merge, so the block stays.
      if (--inDegrees[labelInstruction] != 0) continue;
      for (uint32_t i = labelInstruction; i < shader.instructions.size(); ++i) {
        const uint32_t w = wordIndexOf(i);
        if (words[w] == Removed) continue;
        const uint32_t* at = words.data() + w;
        const uint32_t count = countOf(at[0]);
        const uint32_t opcode = opOf(at[0]);
        // Labels named by the dying block's merge and terminator each lose an edge in turn, which
        // carries the removal on to blocks reached from here alone.
        forEachLabel(at, count, [&](uint32_t k) { labels.push_back(at[k]); });
        forEachOperand(at, count, [&](uint32_t k) { release.push_back(at[k]); });
        removeWords(w);
        if (isTerminator(opcode)) break;
      }
    }
    // Done once the blocks are gone, so what remains to be counted are results outside them.
    reduceResultDegrees(release);
  }

  // Whether the block of `parentLabel` still exists and its terminator
  // branches to `blockLabel`.
  bool parentReaches(uint32_t parentLabel, uint32_t blockLabel) const {
    const uint32_t parent = instructionOfId(parentLabel);
    if (parent == None || removed(parent)) return false;
    for (uint32_t i = parent + 1; i < shader.instructions.size(); ++i) {
      const uint32_t w = wordIndexOf(i);
      if (words[w] == Removed) continue;
      const uint32_t* at = words.data() + w;
      const uint32_t opcode = opOf(at[0]);
      // Another label before a terminator means this block has no branch left.
      if (opcode == uint32_t(spv::Op::OpLabel)) return false;
      // A merge instruction that names the block is passed over: it declares structure but does
      // not transfer control.
      if (!isTerminator(opcode)) continue;
      bool names = false;
      forEachLabel(at, countOf(at[0]), [&](uint32_t k) { names = names || at[k] == blockLabel; });
      return names;
    }
    return false;
  }

  // Trims a phi to the (value, parent) pairs whose parent still branches to
  // the phi's block.
  bool compactPhi(uint32_t phi) {
    uint32_t blockLabel = None;
    // Searches backwards for the nearest remaining label, which opens the block the phi stands in.
    for (uint32_t i = phi; i-- > 0;) {
      const uint32_t w = wordIndexOf(i);
      if (words[w] != Removed && opOf(words[w]) == uint32_t(spv::Op::OpLabel) && countOf(words[w]) >= 2) {
        blockLabel = words[w + 1];
        break;
      }
    }
    if (blockLabel == None) return fail("Unable to find a label before OpPhi.\n");
    const uint32_t w = wordIndexOf(phi);
    const uint32_t count = countOf(words[w]);
    if (count < 4) {
      words[w] = makeWord(std::min<uint32_t>(count, 3), spv::Op::OpPhi);
      return true;
    }
    std::vector<uint32_t> release;
    uint32_t kept = 0;
    for (uint32_t k = 3; k < count; k += 2) {
      const uint32_t value = words[w + k];
      if (k + 1 < count && parentReaches(words[w + k + 1], blockLabel)) {
        const uint32_t parent = words[w + k + 1];
        // Pairs move forward within the same words. With count 7 and the first parent gone, the
        // pair at words 5 and 6 moves to 3 and 4, the count becomes 5 and the last two words are
        // marked. kept does not overtake the read position, so no unread pair is lost.
        words[w + 3 + 2 * kept] = value;
        words[w + 4 + 2 * kept] = parent;
        ++kept;
      } else {
        release.push_back(value);
      }
    }
    const uint32_t newCount = 3 + 2 * kept;
    words[w] = makeWord(newCount, spv::Op::OpPhi);
    for (uint32_t k = newCount; k < count; ++k) words[w + k] = Removed;
    reduceResultDegrees(release);
    return true;
  }

  // Rewrites the named constants in place as ordinary ones of the same length. Ids that the module
  // does not declare are ignored, and constants not named here stay specialisable and count as
  // variable when folding.
  bool patchSpecConstants(const SpecConstant* constants, uint32_t count) {
    for (uint32_t c = 0; c < count; ++c) {
      const SpecConstant& constant = constants[c];
      if (constant.specId >= shader.specializations.size()) continue;
      const Specialization& specialization = shader.specializations[constant.specId];
      if (specialization.constantInstructionIndex == None) continue;
      const uint32_t w = wordIndexOf(specialization.constantInstructionIndex);
      const uint32_t wordCount = countOf(words[w]);
      switch (spv::Op(opOf(words[w]))) {
        case spv::Op::OpSpecConstantTrue:
        case spv::Op::OpSpecConstantFalse: {
          // An empty value list keeps the declared default.
          const bool value = constant.values.empty() ? opOf(words[w]) == uint32_t(spv::Op::OpSpecConstantTrue)
                                                     : constant.values[0] != 0;
          words[w] = makeWord(wordCount, value ? spv::Op::OpConstantTrue : spv::Op::OpConstantFalse);
          break;
        }
        case spv::Op::OpSpecConstant:
          if (wordCount < 4) return fail("Optimization error. Specialization constant has less words than expected.\n");
          // Header, type and result id take three words, so a 32-bit constant expects one value
          // and a 64-bit one two.
          if (constant.values.size() != wordCount - 3) {
            std::fprintf(stderr,
                         "Optimization error. Value count for specialization constant %u differs from the expected "
                         "size.\n",
                         constant.specId);
            return false;
          }
          words[w] = makeWord(wordCount, spv::Op::OpConstant);
          std::copy(constant.values.begin(), constant.values.end(), words.begin() + w + 3);
          break;
        // Also reached when the list names a constant twice, because the first pass has already
        // changed its opcode.
        default:
          std::fprintf(stderr, "Optimization error. Can't patch opCode %u.\n", opOf(words[w]));
          return false;
      }
      // SpecId may stand just on a specialisation constant, so it has to go once the constant is
      // an ordinary one.
      if (specialization.decorationInstructionIndex != None) {
        const uint32_t d = wordIndexOf(specialization.decorationInstructionIndex);
        if (words[d] != Removed) removeWords(d);
      }
    }
    return true;
  }

  // The value of a result whose operands are all constant.
  Resolution fold(const uint32_t* at, uint32_t count, const std::vector<uint32_t>& operands) const {
    using spv::Op;
    auto value = [&](size_t k) { return resolutions[operands[k]].value; };
    auto signedValue = [&](size_t k) { return int32_t(value(k)); };
    auto two = [&] { return operands.size() >= 2; };
    auto boolean = [](bool b) { return Resolution::constant(b ? 1 : 0); };
    switch (Op(opOf(at[0]))) {
      case Op::OpConstantTrue:
        return Resolution::constant(1);
      case Op::OpConstantFalse:
        return Resolution::constant(0);
      case Op::OpConstant: {
        const uint32_t type = instructionOfId(at[1]);
        const uint32_t* t = words.data() + wordIndexOf(type);
        // Folding works on 32-bit integers. Constants of other widths and floats count as
        // variable, which stops folding in whatever uses them.
        if (opOf(t[0]) == uint32_t(Op::OpTypeInt) && countOf(t[0]) >= 3 && t[2] == 32 && count >= 4) {
          return Resolution::constant(at[3]);
        }
        return Resolution::variable();
      }
      case Op::OpBitcast:
        return operands.empty() ? Resolution::variable() : Resolution::constant(value(0));
      case Op::OpSelect:
        if (operands.size() < 3) return Resolution::variable();
        // Passes on the chosen operand's resolution as it is; resolveResult has already made sure
        // that both sides are constant.
        return value(0) != 0 ? resolutions[operands[1]] : resolutions[operands[2]];
      case Op::OpLogicalNot:
        return operands.empty() ? Resolution::variable() : boolean(value(0) == 0);
      case Op::OpNot:
        return operands.empty() ? Resolution::variable() : Resolution::constant(~value(0));
      case Op::OpPhi:
        // Five words is a phi with one pair left, which is simply that value. With more pairs the
        // result counts as variable even if the values agree.
        if (count == 5 && !operands.empty()) return resolutions[operands[0]];
        return Resolution::variable();
      default:
        break;
    }
    // Results with fewer than two operands and no case above, such as labels and unpatched
    // specialisation constants, end here.
    if (!two()) return Resolution::variable();
    const uint32_t a = value(0), b = value(1);
    switch (Op(opOf(at[0]))) {
      // Unsigned arithmetic wraps modulo 2^32, which gives the right bits for signed operands too:
      // 0xFFFFFFFF + 1 is 0.
      case Op::OpIAdd: return Resolution::constant(a + b);
      case Op::OpISub: return Resolution::constant(a - b);
      case Op::OpIMul: return Resolution::constant(a * b);
      case Op::OpUDiv:
        return b == 0 ? Resolution::variable() : Resolution::constant(a / b);
      case Op::OpSDiv:
        // Neither division has a defined result in C++, and the second can trap, so the
        // instruction is kept instead of folded.
        if (b == 0 || (signedValue(0) == INT32_MIN && signedValue(1) == -1)) return Resolution::variable();
        return Resolution::constant(uint32_t(signedValue(0) / signedValue(1)));
      case Op::OpLogicalEqual: return boolean((a != 0) == (b != 0));
      case Op::OpLogicalNotEqual: return boolean((a != 0) != (b != 0));
      case Op::OpLogicalOr: return boolean(a != 0 || b != 0);
      case Op::OpLogicalAnd: return boolean(a != 0 && b != 0);
      case Op::OpIEqual: return boolean(a == b);
      case Op::OpINotEqual: return boolean(a != b);
      case Op::OpUGreaterThan: return boolean(a > b);
      case Op::OpSGreaterThan: return boolean(signedValue(0) > signedValue(1));
      case Op::OpUGreaterThanEqual: return boolean(a >= b);
      case Op::OpSGreaterThanEqual: return boolean(signedValue(0) >= signedValue(1));
      case Op::OpULessThan: return boolean(a < b);
      case Op::OpSLessThan: return boolean(signedValue(0) < signedValue(1));
      case Op::OpULessThanEqual: return boolean(a <= b);
      case Op::OpSLessThanEqual: return boolean(signedValue(0) <= signedValue(1));
      // The modulus keeps the C++ shift defined, since shifting by 32 or more is not: a count of
      // 33 shifts by 1.
      case Op::OpShiftRightLogical: return Resolution::constant(a >> (b % 32));
      case Op::OpShiftRightArithmetic: return Resolution::constant(uint32_t(signedValue(0) >> (b % 32)));
      case Op::OpShiftLeftLogical: return Resolution::constant(a << (b % 32));
      case Op::OpBitwiseOr: return Resolution::constant(a | b);
      case Op::OpBitwiseXor: return Resolution::constant(a ^ b);
      case Op::OpBitwiseAnd: return Resolution::constant(a & b);
      default: return Resolution::variable();
    }
  }

  bool resolveResult(uint32_t instruction) {
    const uint32_t w = wordIndexOf(instruction);
    const bool isPhi = opOf(words[w]) == uint32_t(spv::Op::OpPhi);
    // Must come before the count is read, because trimming shortens the phi, and a single
    // remaining pair can then be folded.
    if (isPhi && !compactPhi(instruction)) return false;
    const uint32_t* at = words.data() + w;
    const uint32_t count = countOf(at[0]);
    bool hasResult, hasType;
    resultAndType(opOf(at[0]), &hasResult, &hasType);
    const uint32_t resultId = at[hasType ? 2 : 1];
    std::vector<uint32_t> operands;
    bool variable = false, unsolved = false;
    uint32_t unsolvedId = 0;
    forEachOperand(at, count, [&](uint32_t k) {
      if (variable || unsolved) return;
      const Resolution& r = resolutions[at[k]];
      if (r.kind == Resolution::Variable) {
        variable = true;
      } else if (r.kind == Resolution::Unresolved && !isPhi) {
        // The sorted order places operands before their users, so an unvisited one means that the
        // order or the counts do not hold.
        unsolved = true;
        unsolvedId = at[k];
      } else if (r.kind == Resolution::Unresolved) {
        variable = true;  // a phi value from a block not resolved
      }
      operands.push_back(at[k]);
    });
    if (unsolved) {
      std::fprintf(stderr, "Error in resolution of the operations. Operand %u was not solved.\n", unsolvedId);
      return false;
    }
    resolutions[resultId] = variable ? Resolution::variable() : fold(at, count, operands);
    return true;
  }

  void foldBranch(uint32_t instruction) {
    const uint32_t w = wordIndexOf(instruction);
    const uint32_t count = countOf(words[w]);
    if (count < 4) return;
    const uint32_t condition = words[w + 1];
    if (resolutions[condition].kind != Resolution::Constant) return;
    const bool value = resolutions[condition].value != 0;
    const uint32_t taken = value ? words[w + 2] : words[w + 3];
    const uint32_t other = value ? words[w + 3] : words[w + 2];
    std::vector<uint32_t> labels{other};
    // Both tests are needed: the preceding instruction must start exactly three words earlier, and
    // its header must be a three-word OpSelectionMerge.
    const bool afterMerge = instruction > 0 && wordIndexOf(instruction - 1) + 3 == w &&
                            words[w - 3] == makeWord(3, spv::Op::OpSelectionMerge);
    if (afterMerge) {
      labels.push_back(words[w - 2]);
      // A selection merge must be followed by a conditional branch or a switch, so it cannot stay
      // before a plain branch. The new branch takes over its first two words, and the old
      // conditional branch disappears.
      words[w - 3] = makeWord(2, spv::Op::OpBranch);
      words[w - 2] = taken;
      words[w - 1] = Removed;
      for (uint32_t k = 0; k < count; ++k) words[w + k] = Removed;
    } else {
      words[w] = makeWord(2, spv::Op::OpBranch);
      words[w + 1] = taken;
      for (uint32_t k = 2; k < count; ++k) words[w + k] = Removed;
    }
    // The taken label keeps its own edge. If both sides name the same label, its count falls from
    // 2 to 1 and the block stays.
    for (uint32_t label : labels) reduceLabelDegree(label);
    std::vector<uint32_t> release{condition};
    reduceResultDegrees(release);
  }

  void foldSwitch(uint32_t instruction) {
    const uint32_t w = wordIndexOf(instruction);
    const uint32_t count = countOf(words[w]);
    if (count < 3) return;
    const uint32_t selector = words[w + 1];
    if (resolutions[selector].kind != Resolution::Constant) return;
    // The folded switch selects on the module's first integer constant; a
    // module whose constant is gone keeps its switch.
    const uint32_t replacement = instructionOfId(shader.defaultSwitchOpConstantInt);
    if (replacement == None || removed(replacement)) return;
    const uint32_t value = resolutions[selector].value;
    uint32_t target = words[w + 2];
    std::vector<uint32_t> labels;
    if (count >= 4) {
      bool matched = false;
      for (uint32_t k = 3; k + 1 < count; k += 2) {
        // With cases 1 to A and 2 to B and default D, a selector of 2 takes B and drops the edges
        // to A and D. With a selector of 3 the target stays D, and A and B are dropped.
        if (words[w + k] == value) {
          target = words[w + k + 1];
          matched = true;
        } else {
          labels.push_back(words[w + k + 1]);
        }
      }
      if (matched) labels.push_back(words[w + 2]);
    }
    // Keeps a switch that has just a default, so a selection merge before it remains valid.
    words[w] = makeWord(3, spv::Op::OpSwitch);
    words[w + 1] = shader.defaultSwitchOpConstantInt;
    words[w + 2] = target;
    for (uint32_t k = 3; k < count; ++k) words[w + k] = Removed;
    // Counted before the selector is released: if the selector is this very constant, its count
    // would otherwise reach zero and remove it.
    ++outDegrees[replacement];
    for (uint32_t label : labels) reduceLabelDegree(label);
    std::vector<uint32_t> release{selector};
    reduceResultDegrees(release);
  }

  bool removeDeadCode() {
    // In this order a condition or selector is resolved before the branch that tests it, and
    // instructions that earlier folding removed are skipped.
    for (const InstructionSort& sorted : shader.instructionOrder) {
      const uint32_t instruction = sorted.instructionIndex;
      if (removed(instruction)) continue;
      const uint32_t opcode = opOf(words[wordIndexOf(instruction)]);
      bool hasResult, hasType;
      resultAndType(opcode, &hasResult, &hasType);
      if (hasResult) {
        if (!resolveResult(instruction)) return false;
      } else if (opcode == uint32_t(spv::Op::OpBranchConditional)) {
        foldBranch(instruction);
      } else if (opcode == uint32_t(spv::Op::OpSwitch)) {
        foldSwitch(instruction);
      }
    }
    // A block's removal takes its results along with their decorations still in place; a
    // decoration on an id that nothing defines would make the module invalid.
    for (const Decoration& decoration : shader.decorations) {
      const uint32_t w = wordIndexOf(decoration.instructionIndex);
      if (words[w] == Removed || countOf(words[w]) < 2) continue;
      const uint32_t target = instructionOfId(words[w + 1]);
      if (target != None && removed(target)) removeWords(w);
    }
    return true;
  }

  void write(std::vector<uint8_t>& output, bool dropNames) const {
    // The header is copied unchanged. Ids are not renumbered, so the old bound still holds.
    std::vector<uint32_t> out(words.begin(), words.begin() + 5);
    out.reserve(words.size());
    for (const Instruction& instruction : shader.instructions) {
      const uint32_t w = instruction.wordIndex;
      if (words[w] == Removed) continue;
      const uint32_t count = countOf(words[w]);
      const uint32_t opcode = opOf(words[w]);
      if (count == 0) continue;
      // Debug names may refer to results that are gone, so they are dropped whenever dead code was
      // removed.
      if (dropNames && (opcode == uint32_t(spv::Op::OpSource) || opcode == uint32_t(spv::Op::OpName) ||
                        opcode == uint32_t(spv::Op::OpMemberName))) {
        continue;
      }
      out.insert(out.end(), words.begin() + w, words.begin() + w + count);
    }
    output.resize(out.size() * 4);
    std::memcpy(output.data(), out.data(), output.size());
  }

  // Copies the working words as they are, removal markers included. After a failure the output is
  // therefore not a module to load, and the caller must check the return value.
  void writeAsFarAsItGot(std::vector<uint8_t>& output) const {
    output.resize(words.size() * 4);
    std::memcpy(output.data(), words.data(), output.size());
  }
};

}  // namespace

bool Optimizer::run(const Shader& shader, const SpecConstant* specConstants, uint32_t count,
                    std::vector<uint8_t>& output, Options options) {
  // This check and the next leave the output untouched, unlike the failures further down.
  if (!shader.parsed) return fail("Optimization error. The shader was not parsed.\n");
  if (count != 0 && specConstants == nullptr) return fail("Optimization error. No specialization constants given.\n");
  OptimizerContext context(shader);
  // Patching comes first, since folding recognises plain constants but not specialisation
  // constants.
  if (!context.patchSpecConstants(specConstants, count) || (options.removeDeadCode && !context.removeDeadCode())) {
    context.writeAsFarAsItGot(output);
    return false;
  }
  // A phi may have been resolved before a later fold cut off one of its parents, so the remaining
  // ones are trimmed once more against the final branches.
  for (const Phi& phi : shader.phis) {
    if (context.removed(phi.instructionIndex)) continue;
    if (!context.compactPhi(phi.instructionIndex)) {
      context.writeAsFarAsItGot(output);
      return false;
    }
  }
  context.write(output, options.removeDeadCode);
  return true;
}

}  // namespace respv
