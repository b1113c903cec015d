// The build step's own SPIR-V tool, run on every compiled program:
//   shader_module_tool patch IN OUT [--dual-source] [--non-uniform]
//                                             storage images the program only writes lose their format;
//                                             the second colour output becomes the blend's second source;
//                                             indexed resource accesses are marked non-uniform
//   shader_module_tool check-shape IN vertex|pixel   fails when IN breaks the specialiser's input shape
//   shader_module_tool embed IN SYMBOL OUT    writes IN as the C++ source of a byte array
// Exits with 1 and one line per problem on standard error when a step fails.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "blob_embed.h"
#include "spirv_patch.h"
#include "spirv_shape_check.h"
#include "spirv_words.h"

using namespace shader_tool;

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "shader_module_tool: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  std::string error;
  if (command == "patch" && argc >= 4) {
    std::vector<uint32_t> words;
    if (!readWords(argv[2], words, error)) return fail(error);
    if (writeOnlyImagesWithoutFormat(words, error) < 0) return fail(std::string(argv[2]) + ": " + error);
    for (int i = 4; i < argc; ++i) {
      const std::string option = argv[i];
      int changed = 0;
      if (option == "--dual-source") {
        changed = secondOutputAsBlendSource(words, error);
        if (changed == 0) error = "no second colour output to make the blend's second source";
      } else if (option == "--non-uniform") {
        changed = markNonUniformResourceAccesses(words, error);
        if (changed == 0) error = "no indexed resource access to mark non-uniform";
      } else {
        return fail("unknown patch option " + option);
      }
      if (changed <= 0) return fail(std::string(argv[2]) + ": " + error);
    }
    if (!writeWords(argv[3], words, error)) return fail(error);
    return 0;
  }
  if (command == "check-shape" && argc == 4) {
    const std::string stage = argv[3];
    if (stage != "vertex" && stage != "pixel") return fail("the stage is vertex or pixel, not " + stage);
    std::vector<uint32_t> words;
    if (!readWords(argv[2], words, error)) return fail(error);
    const std::vector<std::string> problems =
        checkSpecialisableShape(words, stage == "vertex" ? SpecialisedStage::Vertex : SpecialisedStage::Pixel);
    for (const std::string& problem : problems) fail(std::string(argv[2]) + ": " + problem);
    return problems.empty() ? 0 : 1;
  }
  if (command == "embed" && argc == 5) {
    if (!embedBlob(argv[2], argv[3], argv[4], error)) return fail(error);
    return 0;
  }
  return fail("usage: shader_module_tool patch IN OUT | check-shape IN vertex|pixel | embed IN SYMBOL OUT");
}
