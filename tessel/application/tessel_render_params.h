// What full sync derives for every game call of a sealed frame: where its
// faces start in the frame's index streams, its shader description (combine,
// other mode and the render flags) and the two parameter blocks the GPU
// reads per draw.
#pragma once

#include <cstdint>
#include <vector>

#include "tessel_draw_records.h"
#include "tessel_user_configuration.h"
#include "tessel_workload.h"

namespace Tessel {

// What the flags depend on besides the call itself.
struct RenderFlagInputs {
  bool usesViewport = false;
  bool rectangle = false;
  bool threePointFiltering = true;
  UserConfiguration::Upscale2D upscale2D = UserConfiguration::Upscale2D::ScaledOnly;
  bool scaleLOD = false;
  bool hdr = false;
  uint32_t sampleCountCode = 0;
};

// The blender approximation (0, 1 or 2) of an other mode L and cycle type,
// and whether its blender asks for a warning.
uint32_t blenderApproximation(uint32_t otherModeL, uint32_t cycleType, bool& warning);

// The 32-bit render flags of a call; the tile address modes are taken from
// the call's tiles and the per-tile sampling codes from their RDP records
// (`rdpTiles`, parallel to `tiles`; without them the codes are 0 and the
// shaders take the general sampling path). `blenderWarning`, when given,
// says whether the blender asks for a warning.
uint32_t renderFlags(const DrawCall& call, const DrawCallTile* tiles, uint32_t tileCount, const RenderFlagInputs& in,
                     const interop::RDPTile* rdpTiles = nullptr, bool* blenderWarning = nullptr);

// The extra parameters full sync gives a call before any material: the
// defaults, with the decal biases for decal depth and full self-light and no
// light groups for draws that neither compare nor update depth. The RSP
// lights' diffuse mix is the state's (0 while its switch is off).
interop::ExtraParams defaultExtraParams(const DrawCall& call, float rspLightDiffuseMix = 0.0f);

// Fills the face starts, shader descriptions and the RDP and render parameter
// blocks of every game call of the workload, in pair, projection and call
// order. The extra parameters come later, with the presets, once the frame's
// tiles are hashed.
void buildRenderParams(Workload& workload, const UserConfiguration& user, const EnhancementConfiguration& enhancement,
                       bool hdr, uint32_t sampleCountCode);

}  // namespace Tessel
