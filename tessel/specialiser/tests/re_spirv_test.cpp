/*
 * Tests the SPIR-V specialiser from raw words in to raw words out. Modules come from assembly
 * text, embedded shaders or fixture files; a Shader parses them, Optimizer::run applies a list of
 * constants, and the result is validated, disassembled, counted or compared word by word. The
 * specialise() helper does a whole round and keeps the messages, while tests about reusing one
 * parsed Shader or feeding it broken words call parse and run directly. Refusals are checked by
 * the exact text written to stderr, so rewording a message in the library breaks tests here.
 */
#include "re-spirv.h"

#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>

#define SPV_ENABLE_UTILITY_CODE
#include <spirv/unified1/spirv.hpp11>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "shader_blobs.h"

namespace {

using respv::Optimizer;
using respv::Shader;
using respv::SpecConstant;

// Turns assembly text into words for SPIR-V 1.0. A syntax error fails the test with the
// assembler's messages but does not stop it, because an ASSERT cannot be used in a function that
// returns a value.
std::vector<uint32_t> assemble(const std::string& text) {
  spvtools::SpirvTools tools(SPV_ENV_UNIVERSAL_1_0);
  std::vector<uint32_t> words;
  std::string messages;
  tools.SetMessageConsumer(
      [&](spv_message_level_t, const char*, const spv_position_t&, const char* m) { messages += m; });
  // Numeric ids are preserved so that %22 in the text is id 22 in the binary. The tests search
  // disassemblies for such names and write raw ids into words, and both would miss if the
  // assembler renumbered them.
  EXPECT_TRUE(tools.Assemble(text, &words, SPV_TEXT_TO_BINARY_OPTION_PRESERVE_NUMERIC_IDS)) << messages;
  return words;
}

// Gives an empty string for a valid module and the validator's messages otherwise, so comparing
// with "" prints the reason on failure. It checks against the Vulkan 1.0 rules, which ask more
// than the universal environment used for assembling.
std::string validationOf(const std::vector<uint32_t>& words) {
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_0);
  std::string messages;
  tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* m) {
    messages += m;
    messages += '\n';
  });
  return tools.Validate(words) ? "" : messages;
}

// Without the header, indentation or friendly names, each instruction is one plain line with
// numeric ids. That lets a test match several consecutive instructions as one string joined by
// newlines.
std::string disassembly(const std::vector<uint32_t>& words) {
  spvtools::SpirvTools tools(SPV_ENV_UNIVERSAL_1_0);
  std::string text;
  tools.Disassemble(words, &text, SPV_BINARY_TO_TEXT_OPTION_NO_HEADER);
  return text;
}

// Copies instead of casting the pointer, since a byte buffer is not typed or necessarily aligned
// as words. One to three bytes left over at the end are dropped: 10 bytes give 2 words.
std::vector<uint32_t> wordsOf(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> words(bytes.size() / 4);
  // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
  // bytes. The output of a refused run can take this path.
  if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// The same copy for the embedded shaders, which come as a byte array and a separate size in bytes.
std::vector<uint32_t> wordsOf(const uint8_t* bytes, uint64_t size) {
  std::vector<uint32_t> words(size / 4);
  std::memcpy(words.data(), bytes, words.size() * 4);
  return words;
}

// A file that is missing or empty fails the test with its path and yields an empty module, and the
// caller then carries on with that.
std::vector<uint32_t> readModule(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(bytes.empty()) << path;
  return wordsOf(bytes);
}

// Counts the instructions of `op` in a module.
uint32_t countOf(const std::vector<uint32_t>& words, spv::Op op) {
  uint32_t n = 0;
  // Instructions start after the five header words, and the high half of an instruction's first
  // word is its length in words. A length of 0 ends the walk, which would otherwise stay on the
  // same word forever.
  for (size_t i = 5; i < words.size() && (words[i] >> 16) != 0; i += words[i] >> 16) {
    if ((words[i] & 0xFFFF) == uint32_t(op)) ++n;
  }
  return n;
}

// The outcome of one round. The two flags tell a module refused by the parser (both false) from
// constants refused by the run (parsed true, ran false), and errors holds whatever either step
// printed.
struct Specialised {
  bool parsed = false;
  bool ran = false;
  std::string errors;
  std::vector<uint32_t> output;
};

Specialised specialise(const std::vector<uint32_t>& module, const std::vector<SpecConstant>& constants,
               bool removeDeadCode = true) {
  Specialised run;
  // The capture spans both parse and run, so a message from either step ends up in errors.
  testing::internal::CaptureStderr();
  Shader shader;
  run.parsed = shader.parse(module.data(), module.size() * 4);
  std::vector<uint8_t> output;
  if (run.parsed) {
    run.ran = Optimizer::run(shader, constants.data(), uint32_t(constants.size()), output, {removeDeadCode});
  }
  // Ends the capture on the refused path as well. Googletest allows one stderr capture at a time,
  // so a path that left it open would abort the next test that starts one.
  run.errors = testing::internal::GetCapturedStderr();
  run.output = wordsOf(output);
  return run;
}

// Builds one description: five constants of one word each, with SpecIds 0 to 4 in argument order.
// Callers that pass the data pointer to Optimizer::run with a count of 5 rely on that size.
std::vector<SpecConstant> words5(uint32_t omL, uint32_t omH, uint32_t ccL, uint32_t ccH, uint32_t flags) {
  return {{0, {omL}}, {1, {omH}}, {2, {ccL}}, {3, {ccH}}, {4, {flags}}};
}

// A selection on (constant == 5) whose arms merge in a phi, then a second
// selection on the phi's value.
const char* const BranchModule = R"(
               OpCapability Shader
               OpMemoryModel Logical GLSL450
               OpEntryPoint Fragment %1 "main" %2
               OpExecutionMode %1 OriginUpperLeft
               OpName %1 "main"
               OpName %2 "colour"
               OpMemberName %30 0 "unused"
               OpDecorate %2 Location 0
               OpDecorate %10 SpecId 0
          %3 = OpTypeVoid
          %4 = OpTypeFunction %3
          %5 = OpTypeInt 32 0
          %6 = OpTypeBool
          %7 = OpTypeFloat 32
          %8 = OpTypePointer Output %7
         %30 = OpTypeStruct %7
          %2 = OpVariable %8 Output
         %10 = OpSpecConstant %5 0
         %11 = OpConstant %5 5
         %12 = OpConstant %5 1
         %13 = OpConstant %5 2
         %14 = OpConstant %7 1
         %15 = OpConstant %7 2
          %1 = OpFunction %3 None %4
         %20 = OpLabel
         %21 = OpIEqual %6 %10 %11
               OpSelectionMerge %24 None
               OpBranchConditional %21 %22 %23
         %22 = OpLabel
               OpBranch %24
         %23 = OpLabel
               OpBranch %24
         %24 = OpLabel
         %25 = OpPhi %5 %12 %22 %13 %23
         %26 = OpIEqual %6 %25 %12
               OpSelectionMerge %29 None
               OpBranchConditional %26 %27 %28
         %27 = OpLabel
               OpStore %2 %14
               OpBranch %29
         %28 = OpLabel
               OpStore %2 %15
               OpBranch %29
         %29 = OpLabel
               OpReturn
               OpFunctionEnd
)";

// A switch on the specialisation constant with two cases and a default.
const char* const SwitchModule = R"(
               OpCapability Shader
               OpMemoryModel Logical GLSL450
               OpEntryPoint Fragment %1 "main" %2
               OpExecutionMode %1 OriginUpperLeft
               OpDecorate %2 Location 0
               OpDecorate %10 SpecId 4
          %3 = OpTypeVoid
          %4 = OpTypeFunction %3
          %5 = OpTypeInt 32 0
          %7 = OpTypeFloat 32
          %8 = OpTypePointer Output %7
          %2 = OpVariable %8 Output
         %10 = OpSpecConstant %5 0
         %11 = OpConstant %5 9
         %14 = OpConstant %7 1
         %15 = OpConstant %7 2
         %16 = OpConstant %7 3
          %1 = OpFunction %3 None %4
         %20 = OpLabel
               OpSelectionMerge %24 None
               OpSwitch %10 %23 1 %21 2 %22
         %21 = OpLabel
               OpBranch %24
         %22 = OpLabel
               OpBranch %24
         %23 = OpLabel
               OpBranch %24
         %24 = OpLabel
         %25 = OpPhi %7 %14 %21 %15 %22 %16 %23
               OpStore %2 %25
               OpReturn
               OpFunctionEnd
)";

// With 5, %21 is true, so %22 is taken and the phi yields %12 (1); then 1 == 1 keeps %27, which
// stores %14. With 4, %23 is taken, the phi yields %13 (2), 2 == 1 is false, and %28 stores %15.
// The second selection can fold only if the phi's value is worked out first.
TEST(Specialiser, FoldsABranchOnAPatchedConstantAndItsPhi) {
  const std::vector<uint32_t> module = assemble(BranchModule);
  // The input is validated first, so an invalid output later points to the specialiser and not to
  // the module text.
  ASSERT_EQ(validationOf(module), "");

  const Specialised five = specialise(module, {{0, {5}}});
  ASSERT_TRUE(five.ran) << five.errors;
  EXPECT_EQ(validationOf(five.output), "") << disassembly(five.output);
  const std::string text = disassembly(five.output);
  // The first selection became one branch to the true arm where its merge
  // was; the false arm and the comparison are gone.
  EXPECT_NE(text.find("%20 = OpLabel\nOpBranch %22\n%22 = OpLabel"), std::string::npos) << text;
  EXPECT_EQ(text.find("%23 = OpLabel"), std::string::npos) << text;
  EXPECT_EQ(text.find("%21 = OpIEqual"), std::string::npos) << text;
  // The phi kept one pair, so its value folded the second selection too,
  // and then had no user left.
  EXPECT_EQ(text.find("OpPhi"), std::string::npos) << text;
  EXPECT_EQ(text.find("%28 = OpLabel"), std::string::npos) << text;
  EXPECT_EQ(text.find("OpStore %2 %15"), std::string::npos) << text;
  EXPECT_EQ(countOf(five.output, spv::Op::OpBranchConditional), 0u);
  EXPECT_EQ(countOf(five.output, spv::Op::OpSelectionMerge), 0u);
  // Names and the SpecId decoration go; the id bound stays.
  EXPECT_EQ(countOf(five.output, spv::Op::OpName) + countOf(five.output, spv::Op::OpMemberName), 0u);
  // The module has two decorations, and the survivor is the Location of the output variable %2.
  EXPECT_EQ(countOf(five.output, spv::Op::OpDecorate), 1u);
  // Word 3 of the header is the id bound. Ids are not renumbered, which is why the output can be
  // searched for the ids of the input.
  EXPECT_EQ(five.output[3], module[3]);

  const Specialised four = specialise(module, {{0, {4}}});
  ASSERT_TRUE(four.ran) << four.errors;
  EXPECT_EQ(validationOf(four.output), "");
  const std::string other = disassembly(four.output);
  EXPECT_NE(other.find("OpBranch %23"), std::string::npos) << other;
  EXPECT_EQ(other.find("%22 = OpLabel"), std::string::npos) << other;
  EXPECT_NE(other.find("OpStore %2 %15"), std::string::npos) << other;
  EXPECT_EQ(other.find("OpStore %2 %14"), std::string::npos) << other;
}

// A folded switch stays an OpSwitch with a default target alone, unlike a folded conditional
// branch, which becomes an OpBranch. The constant has SpecId 4 here, so an id mistaken for a list
// position would show.
TEST(Specialiser, FoldsASwitchToItsCaseOrDefault) {
  const std::vector<uint32_t> module = assemble(SwitchModule);
  ASSERT_EQ(validationOf(module), "");
  struct Case {
    uint32_t value;
    const char* target;
    const char* gone[2];
    const char* phi;  // left with the one pair of the remaining block
  };
  // 1 and 2 match the switch's literals and go to %21 and %22; 7 matches neither and goes to the
  // default, %23. Each row's phi pair is the value that the module assigns to that block.
  const Case cases[] = {{1, "%21", {"%22 = OpLabel", "%23 = OpLabel"}, "%25 = OpPhi %7 %14 %21\n"},
                        {2, "%22", {"%21 = OpLabel", "%23 = OpLabel"}, "%25 = OpPhi %7 %15 %22\n"},
                        {7, "%23", {"%21 = OpLabel", "%22 = OpLabel"}, "%25 = OpPhi %7 %16 %23\n"}};
  for (const Case& c : cases) {
    const Specialised run = specialise(module, {{4, {c.value}}});
    ASSERT_TRUE(run.ran) << run.errors;
    EXPECT_EQ(validationOf(run.output), "") << c.value;
    const std::string text = disassembly(run.output);
    // Three words: the module's first integer constant, then the target.
    EXPECT_NE(text.find(std::string("OpSwitch %11 ") + c.target + "\n"), std::string::npos) << text;
    for (const char* gone : c.gone) EXPECT_EQ(text.find(gone), std::string::npos) << c.value << "\n" << text;
    // The phi outlives the folding because the OpStore still uses it. In the branch test its last
    // user, the comparison, was folded away, and the phi went with it.
    EXPECT_NE(text.find(c.phi), std::string::npos) << text;
  }
}

// With removal off, the output can be predicted word for word, so the test builds it from the
// input independently and compares everything, including the order of the instructions.
TEST(Specialiser, WithoutDeadCodeRemovalOnlyPatchesConstants) {
  const std::vector<uint32_t> module = wordsOf(RasterVSSpecConstantBlobSPIRV, RasterVSSpecConstantBlobSPIRV_size);
  const Specialised run = specialise(module, {{0, {0x12345678}}, {1, {0xC0}}, {4, {8}}}, false);
  ASSERT_TRUE(run.ran) << run.errors;
  EXPECT_EQ(validationOf(run.output), "");

  // The expected module: the input less its SpecId decorations, with the
  // three constants as plain constants holding the given words.
  std::map<uint32_t, uint32_t> specIdOfResult;
  // Maps each specialised constant's result id to its SpecId. In an OpDecorate, word 1 is the
  // target id, word 2 the decoration and word 3 its literal.
  for (size_t i = 5; i < module.size(); i += module[i] >> 16) {
    if ((module[i] & 0xFFFF) == uint32_t(spv::Op::OpDecorate) && module[i + 2] == uint32_t(spv::Decoration::SpecId)) {
      specIdOfResult[module[i + 1]] = module[i + 3];
    }
  }
  // All three declared constants must be found here, as the lookups below throw for an id that is
  // absent from either map.
  ASSERT_EQ(specIdOfResult.size(), 3u);
  const std::map<uint32_t, uint32_t> values = {{0, 0x12345678}, {1, 0xC0}, {4, 8}};
  std::vector<uint32_t> expected(module.begin(), module.begin() + 5);
  for (size_t i = 5; i < module.size(); i += module[i] >> 16) {
    const uint32_t count = module[i] >> 16, op = module[i] & 0xFFFF;
    if (op == uint32_t(spv::Op::OpDecorate) && module[i + 2] == uint32_t(spv::Decoration::SpecId)) continue;
    std::vector<uint32_t> instruction(module.begin() + i, module.begin() + i + count);
    if (op == uint32_t(spv::Op::OpSpecConstant)) {
      // OpSpecConstant and OpConstant share one layout (type, result id, value), so just the
      // opcode and the value in word 3 change and the length stays.
      instruction[0] = count << 16 | uint32_t(spv::Op::OpConstant);
      instruction[3] = values.at(specIdOfResult.at(instruction[2]));
    }
    expected.insert(expected.end(), instruction.begin(), instruction.end());
  }
  EXPECT_EQ(run.output, expected);
}

TEST(Specialiser, ConstantsTheModuleDoesNotDeclareChangeNothing) {
  // The vertex modules declare ids 0, 1 and 4 only.
  const std::vector<uint32_t> module = wordsOf(RasterVSSpecConstantBlobSPIRV, RasterVSSpecConstantBlobSPIRV_size);
  // The baseline is a run with no constants given, so the declared ones are treated alike in both
  // runs and a difference could come only from the undeclared ids.
  const Specialised none = specialise(module, {});
  const Specialised undeclared = specialise(module, {{2, {0xFFFFFFFF}}, {3, {7}}, {4000, {1}}});
  ASSERT_TRUE(none.ran && undeclared.ran) << undeclared.errors;
  EXPECT_EQ(undeclared.output, none.output);
}

// Descriptions of every kind specialise each module to a valid one: a seeded
// walk over the five words that mixes sparse words (which reach the "off"
// paths) and dense ones (the "on" paths). Thousands on the small modules, a
// hundred on each large raster pixel module, whose validation is slow.
struct WalkCase {
  const char* name;
  // A function instead of the words themselves, so a module is read when its test runs and not
  // while the tests are being registered, where a missing file could not be reported as that
  // test's failure.
  std::vector<uint32_t> (*load)();
  int descriptions;
};

// Googletest prints a parameter through this operator; without it, failures would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const WalkCase& c) { return out << c.name; }

// Makes the test name and the two blob symbols from one word: RasterPSSpecConstant gives
// RasterPSSpecConstantBlobSPIRV and RasterPSSpecConstantBlobSPIRV_size.
#define EMBEDDED_MODULE(NAME) \
  WalkCase { #NAME, [] { return wordsOf(NAME##BlobSPIRV, NAME##BlobSPIRV_size); }, 100 }

class RandomDescriptions : public testing::TestWithParam<WalkCase> {};

TEST_P(RandomDescriptions, GiveValidModules) {
  const WalkCase& c = GetParam();
  const std::vector<uint32_t> module = c.load();
  // Parsed once for the whole walk, so a run that altered the shader could spoil the descriptions
  // after it.
  Shader shader;
  ASSERT_TRUE(shader.parse(module.data(), module.size() * 4));
  // The fixed seed makes the walk repeat from run to run, so the index in a failure message leads
  // back to the same description.
  std::mt19937 random(20261226);
  size_t smallest = module.size();
  for (int i = 0; i < c.descriptions; ++i) {
    // A bit is set with a chance of 1/8 when three draws are ANDed, 3/4 when two are ORed and 1/2
    // for a single draw. Descriptions 0 and 1 are the two extremes; from 2 on, the kinds take
    // turns: 2 is plain, 3 sparse, 4 dense.
    auto word = [&]() -> uint32_t {
      const uint32_t a = random(), b = random();
      if (i < 2) return i == 0 ? 0 : 0xFFFFFFFF;  // every bit clear, every bit set
      switch (i % 3) {
        case 0: return a & b & random();
        case 1: return a | b;
        default: return a;
      }
    };
    const std::vector<SpecConstant> constants = words5(word(), word(), word(), word(), word());
    std::vector<uint8_t> output;
    ASSERT_TRUE(Optimizer::run(shader, constants.data(), 5, output)) << "#" << i;
    const std::vector<uint32_t> words = wordsOf(output);
    // The five words are printed in decimal on failure, so a bad description can be replayed alone
    // without repeating the walk.
    ASSERT_EQ(validationOf(words), "") << "#" << i << ": " << constants[0].values[0] << " " << constants[1].values[0]
                                       << " " << constants[2].values[0] << " " << constants[3].values[0] << " "
                                       << constants[4].values[0];
    smallest = std::min(smallest, words.size());
  }
  EXPECT_LT(smallest, module.size()) << "nothing was ever removed";
}

// The first three modules are written out because their description counts differ from the macro's
// 100. The last argument names each test after its module, so a name may hold only letters, digits
// and underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Modules, RandomDescriptions,
    testing::Values(WalkCase{"combiner_like_ps", [] { return readModule(SPECIALISER_FIXTURE_DIR "/combiner_like_ps.spv"); },
                             2000},
                    WalkCase{"RasterVSSpecConstant",
                             [] { return wordsOf(RasterVSSpecConstantBlobSPIRV, RasterVSSpecConstantBlobSPIRV_size); },
                             1500},
                    WalkCase{"RasterVSSpecConstantFlat",
                             [] {
                               return wordsOf(RasterVSSpecConstantFlatBlobSPIRV,
                                              RasterVSSpecConstantFlatBlobSPIRV_size);
                             },
                             1500},
                    EMBEDDED_MODULE(RasterPSSpecConstant), EMBEDDED_MODULE(RasterPSSpecConstantFlat),
                    EMBEDDED_MODULE(RasterPSSpecConstantMS), EMBEDDED_MODULE(RasterPSSpecConstantFlatMS)),
    [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

TEST(Specialiser, RemovesTheWorkADescriptionRulesOut) {
  const std::vector<uint32_t> module = readModule(SPECIALISER_FIXTURE_DIR "/combiner_like_ps.spv");
  // Copy mode without texturing or alpha compare: no sampling, no discard,
  // no switch left; everything on.
  const Specialised copy = specialise(module, words5(0, 2u << 20, 0, 0, 0));
  const Specialised textured = specialise(module, words5(0x1000, 1u << 20, 0x1C1, 0x300, 1));
  ASSERT_TRUE(copy.ran && textured.ran) << copy.errors << textured.errors;
  EXPECT_EQ(countOf(copy.output, spv::Op::OpImageSampleExplicitLod), 0u);
  EXPECT_EQ(countOf(copy.output, spv::Op::OpKill), 0u);
  EXPECT_EQ(countOf(copy.output, spv::Op::OpBranchConditional), 0u) << disassembly(copy.output);
  // These counts of one also show that the module has a sample and a discard to remove, without
  // which the zeros for the copy description would prove nothing.
  EXPECT_EQ(countOf(textured.output, spv::Op::OpImageSampleExplicitLod), 1u);
  EXPECT_EQ(countOf(textured.output, spv::Op::OpKill), 1u);
  EXPECT_LT(copy.output.size(), textured.output.size());
  EXPECT_LT(textured.output.size(), module.size());
}

// Optimizer::run must leave the shared Shader unchanged. The 32 descriptions are run one after
// another, then again from four threads at once, and the bytes must agree.
TEST(Specialiser, RunsShareOneParsedShader) {
  const std::vector<uint32_t> module = readModule(SPECIALISER_FIXTURE_DIR "/combiner_like_ps.spv");
  Shader shader(module.data(), module.size() * 4);
  ASSERT_TRUE(shader.parsed);
  std::vector<std::vector<SpecConstant>> descriptions;
  // The last word is i itself, so no two descriptions are the same. For i = 5 the words are
  // 0x5145, 1 << 20, 365, 0x500 and 5.
  for (uint32_t i = 0; i < 32; ++i) descriptions.push_back(words5(i * 0x1041, (i & 3) << 20, i * 73, i << 8, i));
  // Both vectors get their full size up front, so the threads write to separate elements and
  // nothing is reallocated under them.
  std::vector<std::vector<uint8_t>> serial(descriptions.size()), parallel(descriptions.size());
  for (size_t i = 0; i < descriptions.size(); ++i) {
    ASSERT_TRUE(Optimizer::run(shader, descriptions[i].data(), 5, serial[i]));
  }
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    // The start index t is captured by value because the loop goes on changing it. Thread 1 takes
    // descriptions 1, 5, 9 and so on up to 29, so no output is written by two threads.
    threads.emplace_back([&, t] {
      for (size_t i = t; i < descriptions.size(); i += 4) Optimizer::run(shader, descriptions[i].data(), 5, parallel[i]);
    });
  }
  // All threads must be joined before the outputs are read, and destroying a thread that is still
  // joinable would end the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(parallel, serial);
}

// Modules the parser refuses, each with its line.
TEST(Specialiser, RefusesMalformedModules) {
  const std::vector<uint32_t> good = assemble(BranchModule);
  // Each call changes a fresh copy of the good module, so every case holds exactly one defect.
  auto with = [&](auto change) {
    std::vector<uint32_t> words = good;
    change(words);
    return words;
  };
  // Word index of the first instruction of `op`.
  auto first = [&](spv::Op op) {
    for (size_t i = 5; i < good.size(); i += good[i] >> 16) {
      if ((good[i] & 0xFFFF) == uint32_t(op)) return i;
    }
    // 0 stands for "not found"; it cannot be an instruction's index, as those start at 5.
    return size_t(0);
  };
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    size_t bytes;  // 0: all of the words
    std::string line;
  };
  // Offsets count from an instruction's first word: in OpIEqual, 1 is the type and 4 the second
  // operand; in OpBranchConditional, 3 is the false label; in OpPhi, 4 is the first parent. Id 9
  // lies within the bound but is not defined in the module, and 11 is a constant, so each reaches
  // its own check. The truncated case keeps two of the phi's seven words.
  const std::vector<Case> cases = {
      {"16 bytes", good, 16, "Not enough words in SPIR-V.\n"},
      {"byte-swapped magic", with([](auto& w) { w[0] = 0x03022307; }), 0, "Invalid SPIR-V Magic Number on header.\n"},
      {"version too new", with([](auto& w) { w[1] = 0x10601; }), 0,
       "SPIR-V Version is too new for the library. Max version for the library is 0x10600.\n"},
      {"id bound 0", with([](auto& w) { w[3] = 0; }), 0, "SPIR-V Parsing error. Invalid ID bound: 0.\n"},
      {"id bound past the limit", with([](auto& w) { w[3] = 0xFFFFFFFF; }), 0,
       "SPIR-V Parsing error. Invalid ID bound: 4294967295.\n"},
      {"word count 0", with([](auto& w) { w[5] &= 0xFFFF; }), 0,
       "SPIR-V Parsing error. Instruction at word 5 has a word count of 0.\n"},
      {"truncated in an instruction", good, (first(spv::Op::OpPhi) + 2) * 4,
       "SPIR-V Parsing error. Instruction at word " + std::to_string(first(spv::Op::OpPhi)) +
           " runs past the end of the module.\n"},
      {"result id past the bound", with([&](auto& w) { w[first(spv::Op::OpTypeVoid) + 1] = 500; }), 0,
       "SPIR-V Parsing error. Invalid Result ID: 500.\n"},
      {"unknown opcode", with([&](auto& w) { w[first(spv::Op::OpTypeVoid)] = 2u << 16 | 0xFFF0; }), 0,
       "Op65520 is not supported yet.\n"},
      {"unsupported opcode", with([&](auto& w) { w[first(spv::Op::OpSelectionMerge)] = 3u << 16 | 0; }), 0,
       "OpNop is not supported yet.\n"},
      {"branch to a missing label", with([&](auto& w) { w[first(spv::Op::OpBranchConditional) + 3] = 99; }), 0,
       "SPIR-V Parsing error. Invalid Operand ID: 99.\n"},
      {"branch to a value", with([&](auto& w) { w[first(spv::Op::OpBranchConditional) + 3] = 11; }), 0,
       "SPIR-V Parsing error. Branch target 11 is not a label.\n"},
      {"operand past the bound", with([&](auto& w) { w[first(spv::Op::OpIEqual) + 4] = 1000; }), 0,
       "SPIR-V Parsing error. Invalid Operand ID: 1000.\n"},
      {"undefined type", with([&](auto& w) { w[first(spv::Op::OpIEqual) + 1] = 9; }), 0,
       "SPIR-V Parsing error. Result 9 is not valid.\n"},
      {"phi parent missing", with([&](auto& w) { w[first(spv::Op::OpPhi) + 4] = 41; }), 0,
       "SPIR-V Parsing error. Invalid Parent ID: 41.\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    Shader shader;
    const bool parsed = shader.parse(c.words.data(), c.bytes != 0 ? c.bytes : c.words.size() * 4);
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(parsed) << c.what;
    // Compared whole, so a second message after the first would fail the case too.
    EXPECT_EQ(line, c.line) << c.what;
    // A refused shader is refused by runs too.
    std::vector<uint8_t> output;
    // Captured just to keep the refusal out of the test log; the text is dropped.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Optimizer::run(shader, nullptr, 0, output)) << c.what;
    testing::internal::GetCapturedStderr();
  }
  // Version 0x10600 itself is taken.
  Shader shader;
  const std::vector<uint32_t> newest = with([](auto& w) { w[1] = 0x10600; });
  EXPECT_TRUE(shader.parse(newest.data(), newest.size() * 4));
}

TEST(Specialiser, RefusesShapesItCannotSpecialise) {
  const std::vector<uint32_t> loop = readModule(SHADER_FIXTURE_DIR "/specialisable_loop.spv");
  // No constants are needed, since the refusal comes from the parser.
  const Specialised looped = specialise(loop, {});
  EXPECT_FALSE(looped.parsed);
  EXPECT_EQ(looped.errors,
            "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph (possibly from loop "
            "operations).\n");

  // A switch in a module without an integer constant to select on once folded.
  std::string noInteger = SwitchModule;
  // 21 is the length of the replaced text. Giving %11 the float type %7 takes away the only plain
  // integer constant; %10 is an integer too, but a specialisation constant, and does not count.
  noInteger.replace(noInteger.find("%11 = OpConstant %5 9"), 21, "%11 = OpConstant %7 9");
  const Specialised switched = specialise(assemble(noInteger), {});
  EXPECT_FALSE(switched.parsed);
  EXPECT_EQ(switched.errors,
            "Unable to find an OpConstantInt to use as replacement for switches. Adding this instruction automatically "
            "is not supported yet.\n");
}

TEST(Specialiser, RefusesConstantsOfTheWrongSize) {
  const std::vector<uint32_t> module = assemble(BranchModule);
  // The constant is a 32-bit integer and takes one word, so two are refused. The module itself
  // parses, and the failure comes from the run.
  const Specialised two = specialise(module, {{0, {1, 2}}});
  EXPECT_FALSE(two.ran);
  EXPECT_EQ(two.errors, "Optimization error. Value count for specialization constant 0 differs from the expected size.\n");
  // The same id given twice: the second finds a plain constant.
  const Specialised twice = specialise(module, {{0, {1}}, {0, {2}}});
  EXPECT_FALSE(twice.ran);
  // 43 is the opcode of OpConstant, which the first patch has already put in place of
  // OpSpecConstant.
  EXPECT_EQ(twice.errors, "Optimization error. Can't patch opCode 43.\n");
}

// Cut and mutated modules are refused or specialised, never read past.
TEST(Specialiser, SurvivesTruncatedAndMutatedModules) {
  const std::vector<uint32_t> module = readModule(SPECIALISER_FIXTURE_DIR "/combiner_like_ps.spv");
  const std::vector<SpecConstant> constants = words5(0x1000, 1u << 20, 0x1C1, 0x300, 1);
  // One capture covers both loops, as thousands of refusals would otherwise flood the log.
  testing::internal::CaptureStderr();
  // Cuts after every seventh word, starting from an empty module, so that the ends fall both
  // between and inside instructions. No result is expected of a prefix; the test is that parse and
  // run return.
  for (size_t bytes = 0; bytes < module.size() * 4; bytes += 4 * 7) {
    // Each prefix lives in a buffer of its own size, so a read past it is
    // a read past the allocation.
    std::vector<uint32_t> prefix(module.begin(), module.begin() + bytes / 4);
    Shader shader;
    if (shader.parse(prefix.data(), bytes)) {
      std::vector<uint8_t> output;
      Optimizer::run(shader, constants.data(), 5, output);
    }
  }
  std::mt19937 random(16);
  uint32_t specialised = 0;
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint32_t> words = module;
    const int changes = 1 + int(random() % 3);
    for (int c = 0; c < changes; ++c) {
      // The five header words are left alone. A changed magic or version would be refused before
      // the instructions were looked at, and a bound of 0 would make the modulo by words[3] below
      // undefined.
      const size_t at = 5 + random() % (words.size() - 5);
      switch (random() % 4) {
        case 0: words[at] = random(); break;                           // any word
        case 1: words[at] = random() % words[3]; break;                // another id
        case 2: words[at] ^= 1u << (random() % 32); break;             // one bit
        // Keeps the opcode and sets a length from 0 to 7, so the parser may stall, fall out of
        // step or run past the end unless it checks.
        default: words[at] = (words[at] & 0xFFFF) | (random() % 8) << 16; break;  // a word count
      }
    }
    Shader shader;
    if (!shader.parse(words.data(), words.size() * 4)) continue;
    std::vector<uint8_t> output;
    if (Optimizer::run(shader, constants.data(), 5, output)) ++specialised;
    // Holds for refused runs as well: whatever is left in the output may not exceed the input in
    // size.
    EXPECT_LE(output.size(), words.size() * 4);
  }
  testing::internal::GetCapturedStderr();
  // Some mutants must get through the parser and the run; if all were refused, the loop would not
  // have exercised the optimizer's success path.
  EXPECT_GT(specialised, 0u);
}

}  // namespace
