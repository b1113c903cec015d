// The shape the run-time specialiser relies on in the raster modules that it
// specialises: checked at build time so a module that breaks it fails the
// build instead of failing (or looping) in a compilation thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace shader_tool {

enum class SpecialisedStage { Vertex, Pixel };

// Every way `words` breaks the shape, one line each; empty when it holds:
// a SPIR-V 1.0 module; one function, every call inlined (no OpFunctionCall);
// no loops (no OpLoopMerge); every OpBranchConditional and OpSwitch right
// after an OpSelectionMerge; only the instructions the specialiser supports;
// specialisation constants only as OpSpecConstant, with the ids of the stage
// (vertex 0, 1, 4; pixel 0 to 4) each declared once; a module with a switch
// also holds an integer OpConstant.
std::vector<std::string> checkSpecialisableShape(const std::vector<uint32_t>& words, SpecialisedStage stage);

// Whether the specialiser supports `opcode`; its name either way ("Op" and a
// number when SPIRV-Headers has none).
bool specialiserSupports(uint32_t opcode);
std::string opcodeName(uint32_t opcode);

}  // namespace shader_tool
