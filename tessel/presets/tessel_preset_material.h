// A material preset: extra shading parameters that replace a matched draw's
// own where its enable bits say so, its interpolation switch, and the light
// preset that follows the draw with the scale and tints that place it.
#pragma once

#include <cstdint>
#include <string>

#include "tessel_interop.h"
#include "tessel_preset.h"

namespace Tessel {

// The members of interop::ExtraParams a material can override: the bit of
// `enabledAttributes` that selects it and the words it spans. Word 1 has no
// name and word 26 is `enabledAttributes` itself; neither is ever copied.
// Bit 12 selects nothing.
struct ExtraParamField {
  const char* name;
  uint32_t bit;
  uint32_t firstWord, wordCount;
};
inline constexpr uint32_t kExtraParamEnabledAttributesWord = 26;
inline constexpr ExtraParamField kExtraParamFields[] = {
    {"rspLightDiffuseMix", 17, 0, 1},      {"ignoreNormalFactor", 0, 2, 1},    {"uvDetailScale", 1, 3, 1},
    {"reflectionFactor", 2, 4, 1},         {"reflectionFresnelFactor", 3, 5, 1},
    {"roughnessFactor", 4, 6, 1},          {"refractionFactor", 5, 7, 1},      {"shadowCatcherFactor", 6, 8, 1},
    {"specularColor", 7, 9, 3},            {"specularExponent", 8, 12, 1},     {"solidAlphaMultiplier", 9, 13, 1},
    {"shadowAlphaMultiplier", 10, 14, 1},  {"depthOrderBias", 11, 15, 1},      {"depthDecalBias", 18, 16, 1},
    {"shadowRayBias", 13, 17, 1},          {"selfLight", 14, 18, 3},           {"lightGroupMaskBits", 15, 21, 1},
    {"diffuseColorMix", 16, 22, 4},
};

struct PresetMaterial : PresetBase {
  // Every member zero, the enable word included: nothing is overridden.
  interop::ExtraParams description{};
  std::string lightPresetName;  // empty: no light preset
  float lightPrimColorTint = 0.0f;
  float lightPrimAlphaAttenuation = 0.0f;
  float lightEnvColorTint = 0.0f;
  float lightEnvAlphaAttenuation = 0.0f;
  float lightScale = 1.0f;
  bool interpolationEnabled = true;

  // Copies over `params` every member whose bit is set in this material's
  // `enabledAttributes`; the rest of `params` stays as it is.
  void applyAttributes(interop::ExtraParams& params) const {
    const uint32_t enabled = description.words[kExtraParamEnabledAttributesWord];
    for (const ExtraParamField& f : kExtraParamFields) {
      if (((enabled >> f.bit) & 1) == 0) continue;
      for (uint32_t i = 0; i < f.wordCount; i++) params.words[f.firstWord + i] = description.words[f.firstWord + i];
    }
  }
};

using PresetMaterialLibrary = PresetLibrary<PresetMaterial>;

}  // namespace Tessel
