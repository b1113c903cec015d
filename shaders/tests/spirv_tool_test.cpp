// The build step's SPIR-V tool: bounded instruction walks, the image-format
// patch and the check of the specialiser's input shape.
#include <gtest/gtest.h>

#include <spirv/unified1/spirv.hpp11>

#include <algorithm>
#include <string>
#include <vector>

#include "spirv_patch.h"
#include "spirv_shape_check.h"
#include "spirv_words.h"

using namespace shader_tool;

namespace {

// A failed read is recorded as a test failure but does not end the test, so the caller goes on
// with whatever readWords left in the vector.
std::vector<uint32_t> load(const std::string& path) {
  std::vector<uint32_t> words;
  std::string error;
  EXPECT_TRUE(readWords(path, words, error)) << error;
  return words;
}

bool mentions(const std::vector<std::string>& problems, const std::string& text) {
  return std::any_of(problems.begin(), problems.end(),
                     [&](const std::string& p) { return p.find(text) != std::string::npos; });
}

// A header and an OpCapability Shader, then `extra` words.
std::vector<uint32_t> module(std::vector<uint32_t> extra) {
  // The five header words are the magic, version 1.0, generator 0, id bound 10 and schema 0. The
  // capability therefore starts at word 5, and `extra` starts at word 7.
  std::vector<uint32_t> words = {SpirvMagic, 0x10000, 0, 10, 0, 2u << 16 | uint32_t(spv::Op::OpCapability), 1};
  words.insert(words.end(), extra.begin(), extra.end());
  return words;
}

}  // namespace

TEST(SpirvWords, RefusesMalformedModules) {
  // The last two cases break the walk itself. A word count of 0 would keep it on the same word for
  // ever. In the other, the instruction at word 7 claims 3 words, which would end at word 10, but
  // the module has only 9.
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    const char* error;
  } cases[] = {
      {"truncated header", {SpirvMagic, 0x10000, 0}, "shorter than its header"},
      {"wrong magic", {0x03022307, 0x10000, 0, 10, 0}, "magic"},
      {"id bound 0", {SpirvMagic, 0x10000, 0, 0, 0}, "id bound is 0"},
      {"word count 0", module({0u << 16 | uint32_t(spv::Op::OpNop)}), "word count of 0"},
      {"runs past the end", module({3u << 16 | uint32_t(spv::Op::OpCapability), 1}), "runs past the end"},
  };
  for (const Case& c : cases) {
    std::vector<SpirvInstruction> instructions;
    std::string error;
    EXPECT_FALSE(splitInstructions(c.words, instructions, error)) << c.what;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    // The shape check passes the split error on as its only problem, so a malformed module must
    // give a non-empty list here too.
    EXPECT_FALSE(checkSpecialisableShape(c.words, SpecialisedStage::Pixel).empty()) << c.what;
  }
  std::vector<SpirvInstruction> instructions;
  std::string error;
  // The counterpart of the cases above: with no extra words, the single instruction has to be
  // found directly behind the header.
  ASSERT_TRUE(splitInstructions(module({}), instructions, error)) << error;
  ASSERT_EQ(instructions.size(), 1u);
  EXPECT_EQ(instructions[0].opcode, uint32_t(spv::Op::OpCapability));
  EXPECT_EQ(instructions[0].wordIndex, 5u);
}

TEST(SpirvShapeCheck, AcceptsAFlattenedModuleWithItsStagesIds) {
  const std::vector<uint32_t> words = load(SHADER_FIXTURE_DIR "/specialisable_pixel.spv");
  const std::vector<std::string> problems = checkSpecialisableShape(words, SpecialisedStage::Pixel);
  // The streamed message is evaluated only when the expectation fails, so front() is never called
  // on an empty list.
  EXPECT_TRUE(problems.empty()) << problems.front();
  // The same module as a vertex module declares two ids too many.
  EXPECT_TRUE(mentions(checkSpecialisableShape(words, SpecialisedStage::Vertex), "vertex stage {0, 1, 4}"));
}

TEST(SpirvShapeCheck, RefusesLoopsUnmergedBranchesAndUnflattenedModules) {
  const std::vector<std::string> loop =
      checkSpecialisableShape(load(SHADER_FIXTURE_DIR "/specialisable_loop.spv"), SpecialisedStage::Pixel);
  // One loop breaks two separate rules, and the check must report both instead of stopping at the
  // first.
  EXPECT_TRUE(mentions(loop, "has a loop"));
  // A loop's back-edge condition follows no selection merge.
  EXPECT_TRUE(mentions(loop, "does not follow an OpSelectionMerge"));

  // The module of the same name without .raw passes the test above, while this one still holds an
  // OpLoopMerge.
  const std::vector<std::string> raw =
      checkSpecialisableShape(load(SHADER_FIXTURE_DIR "/specialisable_pixel.raw.spv"), SpecialisedStage::Pixel);
  EXPECT_TRUE(mentions(raw, "has a loop"));
}

TEST(SpirvShapeCheck, NamesUnsupportedInstructionsAndVersions) {
  std::vector<uint32_t> words = load(SHADER_FIXTURE_DIR "/specialisable_pixel.spv");
  // Word 1 of the header is the version, with the major number in bits 16 to 23 and the minor in
  // bits 8 to 15, so this is 1.3.
  words[1] = 0x10300;
  // Turn the first OpSpecConstant into an OpSpecConstantOp-sized stand-in: the
  // same words under an opcode the specialiser does not take.
  std::vector<SpirvInstruction> instructions;
  std::string error;
  ASSERT_TRUE(splitInstructions(words, instructions, error));
  for (const SpirvInstruction& in : instructions) {
    if (in.opcode == uint32_t(spv::Op::OpSpecConstant)) {
      // The word count in the upper half stays as it was, so a walk still lands on the next
      // instruction and only the opcode changes.
      words[in.wordIndex] = (in.wordCount << 16) | uint32_t(spv::Op::OpSpecConstantTrue);
      break;
    }
  }
  const std::vector<std::string> problems = checkSpecialisableShape(words, SpecialisedStage::Pixel);
  EXPECT_TRUE(mentions(problems, "not SPIR-V version 1.0"));
  EXPECT_TRUE(mentions(problems, "OpSpecConstantTrue is not supported"));
  // The SpecId decoration still names the id, but its definition no longer counts as an
  // OpSpecConstant, so this one edit must give two problems.
  EXPECT_TRUE(mentions(problems, "is not on an OpSpecConstant"));
}

TEST(SpirvPatch, WriteOnlyStorageImagesLoseTheirFormat) {
  std::vector<uint32_t> words = load(SHADER_SPIRV_DIR "/TextureDecodeCS.raw.spv");
  std::string error;
  EXPECT_EQ(writeOnlyImagesWithoutFormat(words, error), 1) << error;
  std::vector<SpirvInstruction> instructions;
  ASSERT_TRUE(splitInstructions(words, instructions, error)) << error;
  bool capability = false;
  for (const SpirvInstruction& in : instructions) {
    if (in.opcode == uint32_t(spv::Op::OpCapability) &&
        words[in.wordIndex + 1] == uint32_t(spv::Capability::StorageImageWriteWithoutFormat)) {
      capability = true;
    }
    if (in.opcode == uint32_t(spv::Op::OpTypeImage)) {
      // Word 8 is the format. Sampled image types are tested as well, so they too have to be
      // Unknown in this module.
      EXPECT_EQ(words[in.wordIndex + 8], uint32_t(spv::ImageFormat::Unknown));
    }
  }
  EXPECT_TRUE(capability);
  // A second run finds nothing left to change and adds no second capability.
  const size_t size = words.size();
  EXPECT_EQ(writeOnlyImagesWithoutFormat(words, error), 0);
  // The capability takes two words, so an equal size shows that it was not inserted again.
  EXPECT_EQ(words.size(), size);
}

// The patched fixture passed spirv-val in the build; here: what changed.
TEST(SpirvPatch, DualSourceOutputAndNonUniformAccesses) {
  const std::vector<uint32_t> words = load(SHADER_FIXTURE_DIR "/dual_source_indexed.spv");
  std::vector<SpirvInstruction> instructions;
  std::string error;
  ASSERT_TRUE(splitInstructions(words, instructions, error)) << error;
  std::vector<uint32_t> locations;
  uint32_t indexOne = 0, nonUniform = 0;
  bool extension = false, shaderNonUniform = false, arrayNonUniform = false;
  for (const SpirvInstruction& in : instructions) {
    // w[0] holds the word count and the opcode, so the operands start at w[1]. For OpDecorate
    // these are the target, the decoration and then its literals.
    const uint32_t* w = words.data() + in.wordIndex;
    if (in.opcode == uint32_t(spv::Op::OpDecorate)) {
      if (w[2] == uint32_t(spv::Decoration::Location)) locations.push_back(w[3]);
      if (w[2] == uint32_t(spv::Decoration::Index) && w[3] == 1) ++indexOne;
      if (w[2] == uint32_t(spv::Decoration::NonUniform)) ++nonUniform;
    }
    if (in.opcode == uint32_t(spv::Op::OpExtension)) {
      // The literal starts at the first operand and ends with a nul inside the instruction, so it
      // can be read as a C string.
      extension |= std::string(reinterpret_cast<const char*>(w + 1)) == "SPV_EXT_descriptor_indexing";
    }
    if (in.opcode == uint32_t(spv::Op::OpCapability)) {
      shaderNonUniform |= w[1] == uint32_t(spv::Capability::ShaderNonUniform);
      arrayNonUniform |= w[1] == uint32_t(spv::Capability::SampledImageArrayNonUniformIndexing);
    }
  }
  // Input index, both outputs at location 0; the second one is blend source 1.
  EXPECT_EQ(std::count(locations.begin(), locations.end(), 0u), 3);
  // Location 0 alone would not tell the two outputs apart; exactly one of them must carry Index 1.
  EXPECT_EQ(indexOne, 1u);
  // The indexed access, its load and the sampled image; the constant index stays uniform.
  EXPECT_EQ(nonUniform, 3u);
  EXPECT_TRUE(extension);
  EXPECT_TRUE(shaderNonUniform);
  EXPECT_TRUE(arrayNonUniform);
}

TEST(SpirvPatch, OptionsRefuseModulesWithNothingToChange) {
  std::vector<uint32_t> words = load(SHADER_SPIRV_DIR "/IdleCS.spv");
  std::string error;
  // For these functions 0 means that nothing matched, which is not an error. It is the tool's
  // patch command that turns a 0 from an option into a failure.
  EXPECT_EQ(secondOutputAsBlendSource(words, error), 0);
  EXPECT_EQ(markNonUniformResourceAccesses(words, error), 0);
}
