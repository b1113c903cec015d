// A CPU model of the RDP colour combiner and blender for the one-draw tests:
// the expected colour of a pixel from the draw's inputs, the framebuffer
// colour it is drawn over and the mode words.
#pragma once

#include <array>
#include <cstdint>

namespace tessel_test {

using Color = std::array<float, 4>;

struct CombinerModel {
  Color texel0{0, 0, 0, 1}, texel1{0, 0, 0, 1}, prim{}, shade{}, env{};
  std::array<float, 3> keyCenter{}, keyScale{};
  float lodFraction = 1.0f, primLodFraction = 0.0f, noise = 0.0f, k4 = 0.0f, k5 = 0.0f;
};

struct CombinerModelResult {
  Color color;         // wrapped and clamped
  float alphaCompare;  // the first cycle's alpha, wrapped and clamped
};

// cycleType 0 one-cycle, 1 two-cycle, 2 copy, 3 fill.
CombinerModelResult modelCombiner(const CombinerModel& in, uint32_t ccL, uint32_t ccH, uint32_t cycleType);

struct BlenderModel {
  Color color;  // the combiner's colour
  float shadeAlpha = 0.0f;
  Color blendColor{}, fogColor{};
  Color framebuffer{};
};

// The colour the target ends with (red, green and blue) for one- or
// two-cycle mode.
std::array<float, 3> modelBlender(const BlenderModel& in, uint32_t omL, uint32_t cycleType);

}  // namespace tessel_test
