// What full sync gives each game call from the presets: the default extra
// parameters with empty libraries; a matching material's members for exactly
// its enable bits, its interpolation switch and its placed and tinted
// lights; the lights of enabled light presets; and the sun-light and
// diffuse-mix switches of the state.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "tessel_frame_presets.h"
#include "tessel_frame_sealing.h"
#include "tessel_render_params.h"
#include "tessel_state.h"
#include "tessel_workload.h"
#include "tessel_workload_queue.h"

namespace {

using namespace Tessel;

float asFloat(uint32_t w) {
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}

uint32_t bitsOf(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

bool sameParams(const interop::ExtraParams& a, const interop::ExtraParams& b) {
  return std::memcmp(a.words, b.words, sizeof a.words) == 0;
}

interop::PointLight pointLight(float3 position, float radius) {
  interop::PointLight l{};
  l.position = position;
  l.diffuseColor = float3(1.0f, 1.0f, 1.0f);
  l.specularColor = float3(0.5f, 0.5f, 0.5f);
  l.attenuationRadius = radius;
  l.groupBits = 1;
  return l;
}

// One frame of three draws: A (tile hash 0xA, at a translated world
// transform) and B (tile hash 0xB) in a perspective projection, and C (tile
// hash 0xA, no world transform) in a rectangle projection.
class FramePresets : public ::testing::Test {
 protected:
  FramePresets() : rdram(0x1000), state(RDRAMView(rdram.data(), uint32_t(rdram.size())), &mi, nullptr) {
    w.begin(0);
    DrawData& d = w.drawData;
    float4x4 moved = float4x4::identity();
    moved.rows[3] = float4(10.0f, 20.0f, 30.0f, 1.0f);
    d.worldTransforms.push_back(moved);
    d.drawCallTiles.resize(2);
    d.drawCallTiles[0].tmemHashOrID = 0xA;
    d.drawCallTiles[1].tmemHashOrID = 0xB;

    w.addFramebufferPair(0x100, 0, 2, 320, 0x800);
    FramebufferPair& pair = w.currentFramebufferPair();
    pair.changeProjection(1, Projection::Type::Perspective);
    DrawCall a = draw(0, 0x30);
    a.maxWorldMatrix = 1;
    a.primColor[0] = 0.5f, a.primColor[1] = 1.0f, a.primColor[2] = 0.0f, a.primColor[3] = 0.25f;
    a.envColor[0] = a.envColor[1] = a.envColor[2] = 0.5f, a.envColor[3] = 1.0f;
    addCall(pair, a);
    addCall(pair, draw(1, 0xC00));  // decal depth: its own default biases
    pair.changeProjection(0, Projection::Type::Rectangle);
    DrawCall c = draw(0, 0);  // no depth: full self-light
    for (float& v : c.primColor) v = 1.0f;
    for (float& v : c.envColor) v = 1.0f;
    addCall(pair, c);
  }

  static DrawCall draw(uint32_t tile, uint32_t otherModeL) {
    DrawCall c;
    c.tileIndex = tile, c.tileCount = 1;
    c.otherModeL = otherModeL;
    c.combineL = 0x1234;
    return c;
  }
  void addCall(FramebufferPair& pair, const DrawCall& c) {
    GameCall call;
    call.callDesc = c;
    pair.addGameCall(call);
    w.gameCallCount++;
  }
  GameCall& call(uint32_t projection, uint32_t index) { return w.fbPairs[0].projections[projection].gameCalls[index]; }
  const DrawCall& desc(uint32_t projection, uint32_t index) { return call(projection, index).callDesc; }

  // A draw-call preset that picks out the draws sampling the texture `hash`.
  void selectTexture(const std::string& name, uint64_t hash, const std::string& material) {
    PresetDrawCall p;
    p.key.tmemHashes[0] = hash;
    p.mask.defaultAll();
    p.mask.attribute = kDrawCallMaskTexture;
    p.materialPresetName = material;
    state.presetDrawCallLibrary.presetMap[name] = p;
  }

  std::vector<uint8_t> rdram;
  uint32_t mi = 0;
  State state;
  Workload w;
};

TEST_F(FramePresets, EmptyLibrariesKeepTheDefaults) {
  call(0, 0).interpolationEnabled = false;  // as a previous frame might leave a pool entry
  applyFramePresets(state, w, nullptr);
  const DrawData& d = w.drawData;
  ASSERT_EQ(d.extraParams.size(), 3u);
  EXPECT_TRUE(sameParams(d.extraParams[0], defaultExtraParams(desc(0, 0))));
  EXPECT_TRUE(sameParams(d.extraParams[1], defaultExtraParams(desc(0, 1))));
  EXPECT_TRUE(sameParams(d.extraParams[2], defaultExtraParams(desc(1, 0))));
  EXPECT_FLOAT_EQ(asFloat(d.extraParams[1].words[15]), 0.02f) << "decal draws keep their depth bias";
  EXPECT_FLOAT_EQ(asFloat(d.extraParams[2].words[18]), 1.0f) << "depthless draws keep their self-light";
  EXPECT_EQ(asFloat(d.extraParams[0].words[0]), 0.0f) << "the diffuse mix is off";
  EXPECT_TRUE(w.pointLights.empty());
  EXPECT_EQ(w.fbPairs[0].projections[0].pointLightCount, 0u) << "the sun-light estimate is off";
  EXPECT_EQ(state.presetDrawCallLibrary.keySearched.size(), 3u) << "every draw's key is looked up";
}

TEST_F(FramePresets, AMatchingDrawTakesTheEnabledMembersOfItsMaterials) {
  // Material "m1" enables the reflection factor (bit 2), the specular colour
  // (bit 7) and the decal bias (bit 18); "m2" the reflection factor and the
  // diffuse colour mix (bit 16). The preset of m1 sorts first, so m1 is
  // applied last and its reflection factor wins.
  PresetMaterial m1, m2;
  for (uint32_t i = 0; i < 26; i++) {
    m1.description.words[i] = 1000 + i;
    m2.description.words[i] = 2000 + i;
  }
  m1.description.words[26] = 1u << 2 | 1u << 7 | 1u << 18;
  m2.description.words[26] = 1u << 2 | 1u << 16 | 1u << 12;
  m1.interpolationEnabled = false;
  m2.interpolationEnabled = true;
  state.presetMaterialLibrary.presetMap["m1"] = m1;
  state.presetMaterialLibrary.presetMap["m2"] = m2;
  selectTexture("first", 0xA, "m1");
  selectTexture("second", 0xA, "m2");
  selectTexture("unknown material", 0xB, "absent");

  applyFramePresets(state, w, nullptr);
  const DrawData& d = w.drawData;
  ASSERT_EQ(d.extraParams.size(), 3u);
  interop::ExtraParams expected = defaultExtraParams(desc(0, 0));
  expected.words[4] = 1004;
  expected.words[9] = 1009, expected.words[10] = 1010, expected.words[11] = 1011;
  expected.words[16] = 1016;
  for (uint32_t i = 22; i < 26; i++) expected.words[i] = 2000 + i;
  for (uint32_t i = 0; i < 27; i++) EXPECT_EQ(d.extraParams[0].words[i], expected.words[i]) << "word " << i;
  EXPECT_FALSE(call(0, 0).interpolationEnabled) << "the material applied last sets the switch";

  EXPECT_TRUE(sameParams(d.extraParams[1], defaultExtraParams(desc(0, 1)))) << "no material matches B";
  EXPECT_TRUE(call(0, 1).interpolationEnabled);
  EXPECT_EQ(d.extraParams[2].words[4], 1004u) << "C samples the same texture as A";
  EXPECT_EQ(d.extraParams[2].words[18], bitsOf(1.0f)) << "C keeps what its materials do not enable";
  EXPECT_EQ(state.presetDrawCallLibrary.materialCache.size(), 2u);
}

TEST_F(FramePresets, LightsOfPresetsAndOfMatchedMaterials) {
  PresetLights global;
  global.lights["a"].description = pointLight(float3(5.0f, 6.0f, 7.0f), 300.0f);
  global.lights["b"].description = pointLight(float3(), 1.0f);
  global.lights["b"].enabled = false;
  PresetLights lamp;  // disabled: only the material that names it adds its lights
  lamp.enabled = false;
  lamp.lights["c"].description = pointLight(float3(1.0f, 2.0f, 3.0f), 100.0f);
  lamp.lights["d"].description = pointLight(float3(), 1.0f);
  lamp.lights["d"].enabled = false;
  state.presetLightsLibrary.presetMap["global"] = global;
  state.presetLightsLibrary.presetMap["lamp"] = lamp;

  PresetMaterial m;
  m.lightPresetName = "lamp";
  m.lightScale = 2.0f;
  m.lightPrimColorTint = 0.5f;
  m.lightPrimAlphaAttenuation = 1.0f;
  m.lightEnvColorTint = 1.0f;
  m.lightEnvAlphaAttenuation = 1.0f;
  state.presetMaterialLibrary.presetMap["lit"] = m;
  PresetMaterial unlit;
  unlit.lightPresetName = "no such preset";
  state.presetMaterialLibrary.presetMap["unlit"] = unlit;
  selectTexture("lit", 0xA, "lit");
  selectTexture("unlit", 0xB, "unlit");

  applyFramePresets(state, w, nullptr);
  ASSERT_EQ(w.pointLights.size(), 3u) << "one light of the enabled preset, one per draw that samples 0xA";
  const interop::PointLight& a = w.pointLights[0];
  EXPECT_EQ(a.position, float3(5.0f, 6.0f, 7.0f)) << "an enabled preset's lights are added as they stand";
  EXPECT_EQ(a.attenuationRadius, 300.0f);

  // Draw A: placed at its world translation, scaled, tinted by its primitive
  // colour (half strength) and its environment colour, and attenuated by its
  // primitive alpha 0.25 (environment alpha 1 changes nothing).
  const interop::PointLight& onA = w.pointLights[1];
  EXPECT_EQ(onA.position, float3(12.0f, 24.0f, 36.0f));
  EXPECT_FLOAT_EQ(onA.attenuationRadius, 50.0f);
  EXPECT_FLOAT_EQ(onA.diffuseColor.x, 0.75f * 0.5f);
  EXPECT_FLOAT_EQ(onA.diffuseColor.y, 0.5f);
  EXPECT_FLOAT_EQ(onA.diffuseColor.z, 0.25f);
  EXPECT_FLOAT_EQ(onA.specularColor.x, 0.5f * 0.75f * 0.5f);
  EXPECT_FLOAT_EQ(onA.specularColor.z, 0.125f);

  // Draw C: no world transform, white colours: only the scale applies.
  const interop::PointLight& onC = w.pointLights[2];
  EXPECT_EQ(onC.position, float3(2.0f, 4.0f, 6.0f));
  EXPECT_FLOAT_EQ(onC.attenuationRadius, 200.0f);
  EXPECT_EQ(onC.diffuseColor, float3(1.0f, 1.0f, 1.0f));
}

TEST_F(FramePresets, SunLightAndDiffuseMixSwitches) {
  state.sunLightEnabled = true;
  state.diffuseMixEnabled = true;
  PresetMaterial mix;
  mix.description.words[0] = bitsOf(0.25f);
  mix.description.words[26] = 1u << 17;
  state.presetMaterialLibrary.presetMap["mix"] = mix;
  selectTexture("mix", 0xB, "mix");

  applyFramePresets(state, w, nullptr);
  const DrawData& d = w.drawData;
  EXPECT_EQ(asFloat(d.extraParams[0].words[0]), 1.0f) << "the state's diffuse mix";
  EXPECT_EQ(asFloat(d.extraParams[1].words[0]), 0.25f) << "a material's diffuse mix overrides it";
  EXPECT_EQ(asFloat(d.extraParams[2].words[0]), 1.0f);

  const Projection& perspective = w.fbPairs[0].projections[0];
  ASSERT_EQ(perspective.pointLightCount, 1u);
  // Without RSP lights the estimate falls back to its fixed direction.
  EXPECT_NEAR(perspective.pointLights[0].position.x, 11180.34f, 0.05f);
  EXPECT_NEAR(perspective.pointLights[0].position.y, 22360.68f, 0.05f);
  EXPECT_FLOAT_EQ(perspective.pointLights[0].pointRadius, 250.0f);
  EXPECT_EQ(w.fbPairs[0].projections[1].pointLightCount, 0u) << "only perspective projections get the sun";
  EXPECT_TRUE(w.pointLights.empty());
}

// Keeps what the workload thread receives of each sealed frame.
class CapturingRenderer : public WorkloadFrameRenderer {
 public:
  void renderFrame(const Frame& frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    extraParams = frame.workload->drawData.extraParams;
    interpolation.clear();
    const FramebufferPair& pair = frame.workload->fbPairs[0];
    for (uint32_t k = 0; k < pair.projections[0].gameCallCount; k++) {
      interpolation.push_back(pair.projections[0].gameCalls[k].interpolationEnabled);
    }
  }
  std::mutex mutex;
  std::vector<interop::ExtraParams> extraParams;
  std::vector<bool> interpolation;
};

TEST(FullSyncPresets, TheSealedFrameCarriesEachDrawsPresets) {
  SharedQueueResources shared;
  shared.userConfig.idleWorkActive = false;
  CapturingRenderer renderer;
  std::vector<uint8_t> rdram(0x1000);
  uint32_t mi = 0;
  State state(RDRAMView(rdram.data(), uint32_t(rdram.size())), &mi, nullptr);
  // Draws with the combiner words (0x1234, 0) take the roughness of "rough".
  PresetMaterial rough;
  rough.description.words[6] = bitsOf(0.75f);
  rough.description.words[26] = 1u << 4;
  rough.interpolationEnabled = false;
  state.presetMaterialLibrary.presetMap["rough"] = rough;
  PresetDrawCall select;
  select.key.combineL = 0x1234;
  select.mask.attribute = kDrawCallMaskCombine;
  select.materialPresetName = "rough";
  state.presetDrawCallLibrary.presetMap["select"] = select;

  PresentQueue present;
  {
    WorkloadQueue queue;
    queue.setFrameRenderer(&renderer);
    WorkloadQueue::External ext;
    ext.sharedResources = &shared;
    queue.setup(ext);
    FrameSealing sealing(&state, &queue, &present, &shared);
    Workload& w = queue.currentWorkload();
    w.addFramebufferPair(0x100, 0, 2, 320, 0x800);
    FramebufferPair& pair = w.currentFramebufferPair();
    pair.changeProjection(0, Projection::Type::Rectangle);
    // Either combine word equal to the preset's matches: the second draw
    // differs in both.
    for (uint32_t combine : {0x1234u, 0x5678u}) {
      GameCall call;
      call.callDesc.combineL = combine;
      call.callDesc.combineH = combine == 0x1234u ? 0 : 9;
      call.callDesc.otherModeL = 0x30;
      call.callDesc.otherModeH = 3u << 20;  // fills: no shaders to build
      pair.addGameCall(call);
      w.gameCallCount++;
    }
    sealing.fullSync();
    queue.waitForWorkloadId(1);
  }
  std::lock_guard<std::mutex> lock(renderer.mutex);
  ASSERT_EQ(renderer.extraParams.size(), 2u) << "one block of extra parameters per game call";
  EXPECT_EQ(asFloat(renderer.extraParams[0].words[6]), 0.75f);
  EXPECT_EQ(asFloat(renderer.extraParams[1].words[6]), 0.0f);
  EXPECT_EQ(asFloat(renderer.extraParams[0].words[3]), 1.0f) << "members the material does not enable keep their default";
  EXPECT_EQ(renderer.interpolation, (std::vector<bool>{false, true}));
}

}  // namespace
