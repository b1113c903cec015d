#include "tessel_shader_common.h"

#include <xxhash.h>

namespace Tessel {

uint64_t ShaderDescription::hash() const {
  // The words are little-endian on every host this runs on.
  return XXH3_64bits(this, sizeof(ShaderDescription));
}

std::string ShaderDescription::toShader() const {
  // Other mode first, combiner second, flags last (no unsigned suffix).
  return "RenderParams rp;rp.omL = " + std::to_string(omL) + "U;rp.omH = " + std::to_string(omH) +
         "U;rp.ccL = " + std::to_string(ccL) + "U;rp.ccH = " + std::to_string(ccH) + "U;rp.flags = " +
         std::to_string(flags) + ";";
}

}  // namespace Tessel
