/*
 * Tests a module against the input shape of the specialiser and returns the broken rules as text.
 * One walk over the instructions reports what can be judged on the spot and collects ids and
 * counts; rules that need the whole module follow after it. The supported opcodes come from the
 * list in respv_supported_opcodes.h, while a second table only supplies names for messages. An
 * empty result means that no rule was broken, and a module that cannot be split yields the split
 * error alone.
 */
#include "spirv_shape_check.h"

#include <spirv/unified1/spirv.hpp11>

#include <map>
#include <set>
#include <unordered_map>

#include "respv_supported_opcodes.h"
#include "spirv_words.h"

namespace shader_tool {

namespace {

const std::map<uint32_t, const char*>& supportedOpcodes() {
// Turns each name in the list into a pair of opcode number and printable name, so the support test
// and the messages draw on the same list.
#define DOV_OPCODE_ENTRY(name) {uint32_t(spv::Op::name), #name},
  static const std::map<uint32_t, const char*> table = {RESPV_SUPPORTED_OPCODES(DOV_OPCODE_ENTRY)};
#undef DOV_OPCODE_ENTRY
  return table;
}

// Names of the instructions a glslang module may hold that the specialiser
// does not support, so that the build message names them.
const std::map<uint32_t, const char*>& otherOpcodeNames() {
  static const std::map<uint32_t, const char*> table = {
      {uint32_t(spv::Op::OpSpecConstantTrue), "OpSpecConstantTrue"},
      {uint32_t(spv::Op::OpSpecConstantFalse), "OpSpecConstantFalse"},
      {uint32_t(spv::Op::OpSpecConstantComposite), "OpSpecConstantComposite"},
      {uint32_t(spv::Op::OpSpecConstantOp), "OpSpecConstantOp"},
      {uint32_t(spv::Op::OpLine), "OpLine"},
      {uint32_t(spv::Op::OpNoLine), "OpNoLine"},
      {uint32_t(spv::Op::OpString), "OpString"},
      {uint32_t(spv::Op::OpModuleProcessed), "OpModuleProcessed"},
      {uint32_t(spv::Op::OpLoopMerge), "OpLoopMerge"},
      {uint32_t(spv::Op::OpControlBarrier), "OpControlBarrier"},
      {uint32_t(spv::Op::OpImageQuerySize), "OpImageQuerySize"},
      {uint32_t(spv::Op::OpInBoundsAccessChain), "OpInBoundsAccessChain"},
  };
  return table;
}

}  // namespace

bool specialiserSupports(uint32_t opcode) { return supportedOpcodes().count(opcode) != 0; }

std::string opcodeName(uint32_t opcode) {
  auto known = supportedOpcodes().find(opcode);
  if (known != supportedOpcodes().end()) return known->second;
  auto other = otherOpcodeNames().find(opcode);
  if (other != otherOpcodeNames().end()) return other->second;
  // An opcode in neither table is shown by number, so 400 becomes "Op400".
  return "Op" + std::to_string(opcode);
}

std::vector<std::string> checkSpecialisableShape(const std::vector<uint32_t>& words, SpecialisedStage stage) {
  std::vector<std::string> problems;
  std::vector<SpirvInstruction> instructions;
  std::string error;
  if (!splitInstructions(words, instructions, error)) return {error};
  // Word 1 can be read because the split has already refused a module shorter than its header.
  if (words[1] != 0x10000) problems.push_back("the module is not SPIR-V version 1.0");

  std::unordered_map<uint32_t, uint32_t> opcodeOfResult;  // type and constant ids, for the switch rule
  std::set<uint32_t> specConstantIds;
  std::map<uint32_t, uint32_t> specIdOfTarget;  // SpecId decorations
  std::set<uint32_t> unsupported;
  uint32_t functions = 0;
  bool hasSwitch = false, hasIntConstant = false;
  // Opcode of the instruction just before the current one, for the merge rule. It starts at 0,
  // which is not OpSelectionMerge.
  uint32_t previous = 0;
  for (const SpirvInstruction& in : instructions) {
    const uint32_t* w = words.data() + in.wordIndex;
    const auto opcode = spv::Op(in.opcode);
    // The set lets an opcode be reported once however often it occurs. The switch below still runs
    // for it, so a loop can be reported there as well.
    if (!specialiserSupports(in.opcode) && unsupported.insert(in.opcode).second) {
      problems.push_back(opcodeName(in.opcode) + " is not supported by the specialiser");
    }
    switch (opcode) {
      case spv::Op::OpTypeInt:
        if (in.wordCount >= 2) opcodeOfResult[w[1]] = in.opcode;
        break;
      case spv::Op::OpConstant:
        // SPIR-V defines a type before the constants that use it, so one walk is enough. Only
        // integer types are recorded, and a float constant therefore does not count.
        if (in.wordCount >= 3 && opcodeOfResult.count(w[1]) != 0 &&
            opcodeOfResult[w[1]] == uint32_t(spv::Op::OpTypeInt)) {
          hasIntConstant = true;
        }
        break;
      case spv::Op::OpSpecConstant:
        if (in.wordCount >= 3) specConstantIds.insert(w[2]);
        break;
      case spv::Op::OpDecorate:
        // Decorations come before the constants they target, so whether the target is an
        // OpSpecConstant can only be tested after the walk.
        if (in.wordCount >= 4 && w[2] == uint32_t(spv::Decoration::SpecId)) {
          if (specIdOfTarget.count(w[1]) != 0) problems.push_back("a result has two SpecId decorations");
          specIdOfTarget[w[1]] = w[3];
        }
        break;
      case spv::Op::OpFunction:
        ++functions;
        break;
      case spv::Op::OpFunctionCall:
        problems.push_back("a function call is left (every call must be inlined)");
        break;
      case spv::Op::OpLoopMerge:
        problems.push_back("the module has a loop (OpLoopMerge)");
        break;
      // A switch must follow its OpSelectionMerge just as a conditional branch does, hence the
      // fall through into the same test.
      case spv::Op::OpSwitch:
        hasSwitch = true;
        [[fallthrough]];
      case spv::Op::OpBranchConditional:
        if (previous != uint32_t(spv::Op::OpSelectionMerge)) {
          problems.push_back(opcodeName(in.opcode) + " at word " + std::to_string(in.wordIndex) +
                             " does not follow an OpSelectionMerge");
        }
        break;
      default:
        break;
    }
    previous = in.opcode;
  }
  if (functions != 1) problems.push_back("the module has " + std::to_string(functions) + " functions, not 1");
  if (hasSwitch && !hasIntConstant) problems.push_back("the module has a switch but no integer OpConstant");

  std::set<uint32_t> ids;
  for (const auto& [target, id] : specIdOfTarget) {
    // This also catches a SpecId on a boolean constant, since OpSpecConstantTrue and
    // OpSpecConstantFalse are not collected.
    if (specConstantIds.count(target) == 0) {
      problems.push_back("SpecId " + std::to_string(id) + " is not on an OpSpecConstant");
    }
    // The set comparison below cannot see duplicates: a vertex module with the ids 0, 1, 1 and 4
    // still gives {0, 1, 4}, and only this message reveals it.
    if (!ids.insert(id).second) problems.push_back("SpecId " + std::to_string(id) + " is declared twice");
  }
  const std::set<uint32_t> expected =
      stage == SpecialisedStage::Vertex ? std::set<uint32_t>{0, 1, 4} : std::set<uint32_t>{0, 1, 2, 3, 4};
  // The sets must be equal, so a missing id fails as well as an extra one. A pixel module checked
  // as a vertex module fails on 2 and 3.
  if (ids != expected) {
    std::string list;
    for (uint32_t id : ids) list += (list.empty() ? "" : ", ") + std::to_string(id);
    problems.push_back("the specialisation ids are {" + list + "}, not those of the " +
                       (stage == SpecialisedStage::Vertex ? "vertex stage {0, 1, 4}" : "pixel stage {0, 1, 2, 3, 4}"));
  }
  return problems;
}

}  // namespace shader_tool
