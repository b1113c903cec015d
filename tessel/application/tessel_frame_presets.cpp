/*
 * Turns the enabled presets into per-frame shading data and lights. Lights of enabled presets are
 * copied first as they stand; then a walk over pairs, projections and game calls builds a key for
 * each draw, looks up its materials and lets them override that call's default parameters.
 * Materials that name a light preset also add lights placed at the draw. The draw data's parameter
 * list grows by one entry per call, in walk order.
 */
#include "tessel_frame_presets.h"

#include "tessel_preset_draw_call.h"
#include "tessel_render_params.h"
#include "tessel_state.h"
#include "tessel_workload.h"

namespace Tessel {

namespace {

// Scales a light's colours towards a draw colour: a strength of 1 multiplies
// them by the colour, 0 leaves them as they are.
void tintLight(interop::PointLight& light, const float (&color)[4], float strength) {
  // Only the three colour channels change. A channel of 0.5 at strength 0.5 gives (0.5 - 1) * 0.5
  // + 1 = 0.75, so the light keeps three quarters of it.
  for (int i = 0; i < 3; i++) {
    const float tint = (color[i] - 1.0f) * strength + 1.0f;
    light.diffuseColor[i] *= tint;
    light.specularColor[i] *= tint;
  }
}

// The translation of the draw's last world transform; the lights of its
// material follow the draw without turning or scaling with it.
float3 drawTranslation(const DrawData& d, const DrawCall& c) {
  // A matrix index past the end yields a default float3 instead of reading outside the vector.
  if (c.maxWorldMatrix >= d.worldTransforms.size()) return float3();
  const float4& row = d.worldTransforms[c.maxWorldMatrix].rows[3];
  return float3(row.x, row.y, row.z);
}

void appendMaterialLights(const PresetMaterial& m, const PresetLights& preset, const DrawData& d, const DrawCall& c,
                          std::vector<interop::PointLight>& out) {
  const float3 translation = drawTranslation(d, c);
  for (const auto& [name, entry] : preset.lights) {
    if (!entry.enabled) continue;
    // Works on a copy, so scaling and tinting for one draw do not build up in the preset.
    interop::PointLight light = entry.description;
    light.position = translation + light.position * m.lightScale;
    // The radius scales with the offset, so the light's reach keeps its proportion to the layout.
    light.attenuationRadius *= m.lightScale;
    if (m.lightPrimColorTint > 0.0f) tintLight(light, c.primColor, m.lightPrimColorTint);
    if (m.lightPrimAlphaAttenuation > 0.0f) {
      // Alpha shrinks the reach, not the colour: alpha 0.5 at strength 1 halves the radius. The
      // environment alpha below multiplies the result again.
      light.attenuationRadius *= (c.primColor[3] - 1.0f) * m.lightPrimAlphaAttenuation + 1.0f;
    }
    if (m.lightEnvColorTint > 0.0f) tintLight(light, c.envColor, m.lightEnvColorTint);
    if (m.lightEnvAlphaAttenuation > 0.0f) {
      light.attenuationRadius *= (c.envColor[3] - 1.0f) * m.lightEnvAlphaAttenuation + 1.0f;
    }
    out.push_back(light);
  }
}

}  // namespace

void applyFramePresets(State& s, Workload& w, const TextureCache* textureCache) {
  DrawData& d = w.drawData;
  for (const auto& [name, preset] : s.presetLightsLibrary.presetMap) {
    if (!preset.enabled) continue;
    for (const auto& [lightName, light] : preset.lights) {
      if (light.enabled) w.pointLights.push_back(light.description);
    }
  }

  const float diffuseMix = s.diffuseMixEnabled ? s.diffuseMix : 0.0f;
  PresetDrawCallLibrary& drawCalls = s.presetDrawCallLibrary;
  DrawCallKey key;
  d.extraParams.reserve(d.extraParams.size() + w.gameCallCount);
  for (uint32_t p = 0; p < w.fbPairCount; p++) {
    FramebufferPair& pair = w.fbPairs[p];
    for (uint32_t j = 0; j < pair.projectionCount; j++) {
      Projection& projection = pair.projections[j];
      for (uint32_t k = 0; k < projection.gameCallCount; k++) {
        GameCall& call = projection.gameCalls[k];
        const DrawCall& c = call.callDesc;
        interop::ExtraParams params = defaultExtraParams(c, diffuseMix);
        key.fromDrawCall(c, d, textureCache);
        // Materials apply in the order the lookup returns them, so where several set the same
        // value the last one wins.
        for (uint32_t index : drawCalls.findMaterialsInCache(key, s.presetMaterialLibrary)) {
          const PresetMaterial& material = drawCalls.materialCache[index];
          material.applyAttributes(params);
          // Without a matching material the call's existing switch is left alone.
          call.interpolationEnabled = material.interpolationEnabled;
          if (material.lightPresetName.empty()) continue;
          // A light preset named by a material follows its draws whether or
          // not the preset itself is enabled.
          auto lights = s.presetLightsLibrary.presetMap.find(material.lightPresetName);
          if (lights != s.presetLightsLibrary.presetMap.end()) {
            appendMaterialLights(material, lights->second, d, c, w.pointLights);
          }
        }
        // Pushed even when no material matched; skipping a call would shift the parameters of
        // every later one.
        d.extraParams.push_back(params);
      }
      if (projection.type == Projection::Type::Perspective && s.sunLightEnabled) {
        // The sun is added to this projection alone, not to the workload's shared point lights.
        projection.addPointLight(projection.lightManager.estimatedSunLight(s.sunLightIntensity, s.sunLightDistance));
      }
    }
  }
}

}  // namespace Tessel
