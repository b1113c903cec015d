// The frame-wide lighting, tone-mapping and eye-adaptation constants. Every
// game frame starts from these defaults; the renderer shades with them unless
// a scene preset replaces them.
#pragma once

#include "tessel_math.h"
#include "tessel_preset.h"

namespace Tessel {

struct PresetScene : PresetBase {
  bool estimateAmbientLight = true;
  float ambientLightIntensity = 0.03f;
  float3 ambientBaseColor{0.03f, 0.03f, 0.03f};
  float3 ambientNoGIColor{0.03f, 0.03f, 0.03f};
  float3 eyeLightDiffuseColor{0.008f, 0.008f, 0.008f};
  float3 eyeLightSpecularColor{0.004f, 0.004f, 0.004f};
  float giDiffuseStrength = 1.5f;
  float giBackgroundStrength = 0.5f;
  float tonemapExposure = 0.35f;
  float tonemapWhite = 1.05f;
  float tonemapBlack = 0.0f;
  float minLuminance = 0.3f;
  // No eye-adaptation range by default: the exposure stays put.
  float luminanceRange = 0.0f;
  float lumaUpdateTime = 1.1f;
};

using PresetSceneLibrary = PresetLibrary<PresetScene>;

}  // namespace Tessel
