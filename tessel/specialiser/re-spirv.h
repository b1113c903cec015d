// Specialisation of SPIR-V modules by the renderer itself: a module is parsed
// once into an instruction graph, and each run writes a new module in which
// given specialisation constants are ordinary constants and, optionally,
// the code those constants rule out is gone (32-bit integer and boolean
// arithmetic on constants folded, branches and switches on folded values made
// unconditional, unreachable blocks and unused results removed, phis trimmed
// to their remaining predecessors, debug names dropped).
//
// It takes modules of one shape: a single function with every call inlined,
// no loops, and a selection merge right before every conditional branch and
// switch; only the instructions of its list. Anything else is refused with a
// line on standard error, never by reading past the words it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace respv {

// Largest id bound and specialisation id a module may declare: the bound is
// SPIR-V's own limit; no renderer module declares ids past a handful.
constexpr uint32_t MaxIdBound = 4194303;
constexpr uint32_t MaxSpecId = 65535;
constexpr uint32_t None = 0xFFFFFFFF;

struct Instruction {
  uint32_t wordIndex = 0;              // first word of the instruction
  uint32_t adjacentListIndex = None;   // head of its graph edges
};

struct ListNode {
  uint32_t instructionIndex = 0;  // edge target
  uint32_t nextListIndex = None;
};

struct Result {
  uint32_t instructionIndex = None;  // the instruction defining the id
};

struct Specialization {
  uint32_t constantInstructionIndex = None;
  uint32_t decorationInstructionIndex = None;  // its SpecId decoration
};

struct Decoration {
  uint32_t instructionIndex = 0;  // an OpDecorate or OpMemberDecorate
};

struct Phi {
  uint32_t instructionIndex = 0;
};

struct InstructionSort {
  uint32_t instructionIndex = 0;
  uint32_t instructionLevel = 0;  // longest chain of edges leading here
  bool operator<(const InstructionSort& other) const {
    return instructionLevel != other.instructionLevel ? instructionLevel < other.instructionLevel
                                                      : instructionIndex < other.instructionIndex;
  }
};

struct SpecConstant {
  uint32_t specId = 0;
  std::vector<uint32_t> values;  // the constant's value words
};

// One parsed module. The words are borrowed: they must outlive the shader.
// Any number of Optimizer::run calls may read one shader at the same time;
// parse, clear and construction must not overlap them.
struct Shader {
  const uint32_t* words = nullptr;
  uint32_t wordCount = 0;
  std::vector<Instruction> instructions;  // module order
  std::vector<uint32_t> inDegrees;        // edges into each instruction
  std::vector<uint32_t> outDegrees;       // edges out of it (its users)
  std::vector<InstructionSort> instructionOrder;  // dependencies first
  std::vector<Result> results;                    // per result id
  std::vector<Specialization> specializations;    // per SpecId
  std::vector<Decoration> decorations;
  std::vector<Phi> phis;
  std::vector<ListNode> listNodes;
  uint32_t defaultSwitchOpConstantInt = None;  // first integer OpConstant's id
  bool parsed = false;                         // the last parse succeeded

  Shader() = default;
  // Parses as parse() does.
  Shader(const void* data, size_t size);

  // Reads the module of `size` bytes. True on success; on failure one line
  // on standard error says why and the shader is left partly filled (and
  // refused by Optimizer::run).
  bool parse(const void* data, size_t size);
  void clear();
  // Appends a node to listNodes and returns its position.
  uint32_t addToList(uint32_t instructionIndex, uint32_t nextListIndex);

 private:
  bool parseWords(const void* data, size_t size);
  bool process();
  bool sort();
  void addEdge(uint32_t from, uint32_t to);
};

struct OptimizerOptions {
  bool removeDeadCode = true;
};

struct Optimizer {
  using Options = OptimizerOptions;

  // Writes into `output` the module of `shader` with `count` constants
  // patched in, and with dead code removed when the options ask. Constants
  // whose id the module does not declare are skipped. True on success; a
  // failure prints one line on standard error and leaves `output` as far as
  // the run got.
  static bool run(const Shader& shader, const SpecConstant* specConstants, uint32_t count,
                  std::vector<uint8_t>& output, Options options = {});
};

}  // namespace respv
