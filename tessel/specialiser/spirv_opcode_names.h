// Names of the SPIR-V instructions, for messages; made at build time from
// the SPIR-V grammar that SPIRV-Headers ships.
#pragma once

#include <cstdint>

namespace respv {

// "OpIAdd" for 128; "Op" and the number for an opcode the grammar lacks.
const char* spirvOpcodeName(uint32_t opcode);

}  // namespace respv
