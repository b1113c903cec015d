// The five words that select a raster shader's behaviour for one draw call:
// the colour-combiner setting, the RDP other-mode setting and the draw's
// render flags. A description is the key of a specialised shader.
#pragma once

#include <cstdint>
#include <string>

namespace Tessel {

struct ShaderDescription {
  uint32_t ccL = 0;
  uint32_t ccH = 0;
  uint32_t omL = 0;
  uint32_t omH = 0;
  uint32_t flags = 0;

  // XXH3-64 (seed 0) of the five words as they lie in memory. Every bit takes
  // part: descriptions are compared only through this hash.
  uint64_t hash() const;

  // HLSL statements, on one line, that declare a RenderParams named rp and
  // set its five fields to these words.
  std::string toShader() const;
};

static_assert(sizeof(ShaderDescription) == 20, "five words, no padding");

}  // namespace Tessel
