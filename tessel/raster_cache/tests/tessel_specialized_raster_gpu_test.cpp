// Specialised raster shaders on the software device: a draw through a
// specialised shader gives the pixels of the same draw through the
// ubershader's programs, for a table of descriptions; and the cache, set up
// on the device, specialises what is submitted.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "support/raster_draw_test.h"
#include "tessel_optimizer_cache_spirv.h"
#include "tessel_raster_shader_cache.h"
#include "tessel_shader_compiler.h"
#include "tessel_raster_shader.h"

namespace tessel_test {
namespace {

using Tessel::ShaderDescription;
using Tessel::RasterShader;

// Render flags and other-mode bits the cases use.
constexpr uint32_t SmoothShade = 1u << 3;
// TwoCycle, CopyMode and FillMode are values of one two-bit field at bits 20 and 21 of omH, not
// separate switches. A case passes at most one of them, because TwoCycle | CopyMode would give the
// same bits as FillMode.
constexpr uint32_t TwoCycle = 1u << 20;
constexpr uint32_t FillMode = 3u << 20;
// ForceBlend to AlphaCompare belong in omL; Texel0 and NoSnap belong in the flags word, and so do
// ClampST and MirrorST below. Perspective and BilinearFilter go into omH. All are plain integers,
// so nothing but the argument order of describe keeps them in the right word.
constexpr uint32_t ForceBlend = 1u << 14;
constexpr uint32_t ZCompare = 1u << 4;
constexpr uint32_t ZUpdate = 1u << 5;
constexpr uint32_t CoverageAdd = 1u << 8;
constexpr uint32_t AlphaCompare = 1u;
constexpr uint32_t Texel0 = 1u << 17;
constexpr uint32_t NoSnap = 1u << 27;
constexpr uint32_t Perspective = 1u << 19;
constexpr uint32_t BilinearFilter = 2u << 12;
constexpr uint32_t CopyMode = 2u << 20;
// Two two-bit fields, one per texture axis, at bits 9 and 11: value 2 clamps and value 1 mirrors.
constexpr uint32_t ClampST = (2u << 9) | (2u << 11);
constexpr uint32_t MirrorST = (1u << 9) | (1u << 11);

// Input selectors of one combiner cycle, which computes (a - b) * c + d: a to d choose the colour
// inputs, aa to ad the alpha inputs.
struct Cycle {
  uint32_t a, b, c, d, aa, ab, ac, ad;
};
// Colour inputs: 1 texel 0, 3 primitive, 4 shade, 5 environment; the zero
// codes of each slot.
constexpr uint32_t ZA = 8, ZB = 8, ZC = 16, ZD = 7, Z = 7;

// Packs both cycles into the two combiner words. Nothing is masked, so a selector wider than its
// slot would spill into its neighbour; the colour c slot has five bits, which ZC = 16 needs. For
// {ZA, ZB, ZC, 4, Z, Z, Z, 4} in both cycles, ccL becomes 0x887F10.
void encode(const Cycle& c0, const Cycle& c1, uint32_t& ccL, uint32_t& ccH) {
  ccL = (c0.a << 20) | (c0.c << 15) | (c0.aa << 12) | (c0.ac << 9) | (c1.a << 5) | c1.c;
  ccH = (c0.b << 28) | (c0.d << 15) | (c0.ab << 12) | (c0.ad << 9) | (c1.b << 24) | (c1.aa << 21) | (c1.ac << 18) |
        (c1.d << 6) | (c1.ab << 3) | c1.ad;
}

// Builds the upper half of omL from two-bit selectors, the first cycle's at bits 30, 26, 22 and 18
// and the second's two bits below each. blender(0, 0, 1, 1) gives 0x440000. The low 16 bits stay
// zero, so depth, coverage and ForceBlend bits can be OR-ed in.
uint32_t blender(uint32_t p0, uint32_t a0, uint32_t m0, uint32_t b0, uint32_t p1 = 0, uint32_t a1 = 0,
                 uint32_t m1 = 0, uint32_t b1 = 0) {
  return (p0 << 30) | (p1 << 28) | (a0 << 26) | (a1 << 24) | (m0 << 22) | (m1 << 20) | (b0 << 18) | (b1 << 16);
}

ShaderDescription describe(const Cycle& c0, const Cycle& c1, uint32_t omL, uint32_t omH, uint32_t flags) {
  ShaderDescription d;
  encode(c0, c1, d.ccL, d.ccH);
  d.omL = omL;
  d.omH = omH;
  d.flags = flags;
  return d;
}

// Keeps one shader compiler and one set of optimiser modules for the builds of a test, next to the
// device and layout that the base fixture provides.
class SpecializedRasterGpuTest : public RasterDrawTest {
 protected:
  void SetUp() override {
    RasterDrawTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here before its results are used.
    if (HasFatalFailure()) return;
    createShaders("RasterPSDynamic");
    // Has to run before a SPIR-V build: with modules left uninitialised, build returns null, as
    // ShadersThatCannotBeBuiltAreNotMade checks.
    modules.initialize();
  }

  // Passes the description's five words as draw parameters together with fixed register colours.
  // The colours differ from one another, so a shader that reads the wrong register gives different
  // pixels.
  RasterDrawInput drawInput(const ShaderDescription& d, float z) {
    RasterDrawInput in;
    in.params = {d.ccL, d.ccH, d.omL, d.omH, d.flags};
    in.rdp.primColor = {0.8f, 0.4f, 0.2f, 1.0f};
    in.rdp.envColor = {0.5f, 0.25f, 1.0f, 0.5f};
    in.rdp.blendColor = {0.1f, 0.9f, 0.3f, 0.5f};
    in.rdp.fogColor = {0.7f, 0.2f, 0.4f, 0.25f};
    const float shade[4] = {0.6f, 0.3f, 0.9f, 0.75f};
    in.vertices = screenQuad(z, shade);
    // The cleared depth lies between the two depths the cases use: a quad at 0.3 passes the depth
    // test and one at 0.7 fails it.
    in.clearDepth = 0.5f;
    return in;
  }

  // A quad whose texture coordinates run from c0 to c1 texels over a 4x4
  // tile of a texture with a different colour in every texel.
  RasterDrawInput texturedInput(const ShaderDescription& d, float c0, float c1, uint32_t mask) {
    // The depth is fixed at 0.3 here, so a textured case's own z has no effect. The quad from
    // drawInput is replaced by a white one, which leaves texel colours unchanged when they are
    // multiplied by shade.
    RasterDrawInput in = drawInput(d, 0.3f);
    const float white[4] = {1, 1, 1, 1};
    in.vertices = screenQuad(0.3f, white, c0, c0, c1, c1);
    Tessel::ShaderElement::RDPTile tile = {};
    tile.shifts = tile.shiftt = 1.0f;
    tile.lrs = tile.lrt = 12.0f;
    tile.masks = tile.maskt = mask;
    Tessel::ShaderElement::GPUTile gpu = {};
    gpu.ulScale = {1, 1};
    gpu.tcScale = {1, 1};
    gpu.texelMask = {3, 3};
    gpu.textureDimensions = {4, 4, 1};
    in.rdpTiles = {tile};
    in.gpuTiles = {gpu};
    return in;
  }

  void setGradientTexture() {
    std::vector<uint8_t> texels;
    for (uint32_t y = 0; y < 4; ++y) {
      for (uint32_t x = 0; x < 4; ++x) {
        // Red depends only on x and green only on y, so all 16 texels differ and swapped axes
        // would show. No channel leaves the byte range: red ends at 200, green at 220, and blue
        // falls no lower than 200 - 90 - 30 = 80.
        texels.insert(texels.end(), {uint8_t(20 + 60 * x), uint8_t(10 + 70 * y), uint8_t(200 - 30 * x - 10 * y), 255});
      }
    }
    setTexture(0, 4, 4, texels);
  }

  Tessel::ShaderCompiler compiler;
  Tessel::OptimizerCacheSPIRV modules;
};

// For each description, builds the specialised shader, draws one input through it and through an
// ubershader pipeline with matching depth and coverage switches, then compares colours and depths
// pixel by pixel.
TEST_F(SpecializedRasterGpuTest, DrawsTheUbershadersPixels) {
  const Cycle shadeOnly = {ZA, ZB, ZC, 4, Z, Z, Z, 4};
  // Blends from environment to primitive by shade. With the colours of drawInput, red is (0.8 -
  // 0.5) * 0.6 + 0.5 = 0.68 and alpha is (1.0 - 0.5) * 0.75 + 0.5 = 0.875.
  const Cycle primMinusEnvTimesShade = {3, 5, 4, 5, 3, 5, 4, 5};
  // Selector 0 in the a slot is the result of the previous cycle, so this only makes sense as a
  // second cycle.
  const Cycle combinedTimesPrim = {0, ZB, 3, ZD, 0, Z, 3, Z};
  const Cycle texel0 = {ZA, ZB, ZC, 1, Z, Z, Z, 1};
  const Cycle texelTimesShade = {1, ZB, 4, ZD, 1, Z, 4, Z};
  const uint32_t textured = SmoothShade | Texel0 | NoSnap;
  struct Case {
    const char* what;
    ShaderDescription description;
    float z;
    bool textured = false;
    float c0 = 0, c1 = 0;  // texture coordinates over the quad, in texels
    uint32_t mask = 0;
  };
  // Untextured cases leave the last four fields at their defaults. Several textured ones run past
  // the 4x4 tile to reach the addressing rules: the clamped case goes from -2 to 6, over both
  // edges, and the mirrored case from 0 to 8, two tile widths.
  const Case cases[] = {
      {"one cycle, shade", describe(shadeOnly, shadeOnly, 0, 0, SmoothShade), 0.3f},
      {"one cycle, flat colour", describe(primMinusEnvTimesShade, primMinusEnvTimesShade, 0, 0, 0), 0.3f},
      {"two cycles", describe(primMinusEnvTimesShade, combinedTimesPrim, 0, TwoCycle, SmoothShade), 0.3f},
      {"blend with memory", describe(shadeOnly, shadeOnly, blender(0, 0, 1, 1) | ForceBlend, 0, SmoothShade), 0.3f},
      {"depth test passes and writes",
       describe(shadeOnly, shadeOnly, ZCompare | ZUpdate | CoverageAdd, 0, SmoothShade), 0.3f},
      {"depth test fails", describe(shadeOnly, shadeOnly, ZCompare | ZUpdate, 0, SmoothShade), 0.7f},
      {"alpha compare against the blend colour",
       describe(primMinusEnvTimesShade, primMinusEnvTimesShade, AlphaCompare, 0, SmoothShade), 0.3f},
      {"fill mode", describe(shadeOnly, shadeOnly, 0, FillMode, SmoothShade), 0.3f},
      {"point-sampled texel", describe(texel0, texel0, 0, Perspective, textured), 0.3f, true, 0, 4},
      {"bilinear texel times shade", describe(texelTimesShade, texelTimesShade, 0, Perspective | BilinearFilter, textured),
       0.3f, true, 0.25f, 3.75f},
      {"clamped texel", describe(texel0, texel0, 0, Perspective, textured | ClampST), 0.3f, true, -2, 6},
      {"mirrored texel", describe(texel0, texel0, 0, Perspective, textured | MirrorST), 0.3f, true, 0, 8, 4},
      {"copy mode", describe(texel0, texel0, 0, CopyMode, textured), 0.3f, true, 0, 8},
  };
  setGradientTexture();
  // One slot for each combination of three on/off switches, filled when a case first needs it.
  std::unique_ptr<facet::RenderPipeline> uberPipelines[8];
  for (const Case& c : cases) {
    const Tessel::RasterPipelineState state = RasterShader::pipelineState(c.description);
    // The ubershader's pipeline of the same depth and coverage switches,
    // made once per combination (each is a long compile on this driver).
    const uint32_t index = uint32_t(state.zCmp) | uint32_t(state.zUpd) << 1 | uint32_t(state.cvgAdd) << 2;
    // The index holds zCmp in bit 0, zUpd in bit 1 and cvgAdd in bit 2: all three on gives 7, zCmp
    // and zUpd alone give 3. A switch that is added to the creation below must also join the
    // index, or cases would share a pipeline that doesn't fit them.
    if (uberPipelines[index] == nullptr) {
      Tessel::PipelineCreation uberCreation = creation();
      uberCreation.zCmp = state.zCmp;
      uberCreation.zUpd = state.zUpd;
      uberCreation.cvgAdd = state.cvgAdd;
      uberPipelines[index] = Tessel::RasterShader::createPipeline(uberCreation);
    }
    facet::RenderPipeline* uber = uberPipelines[index].get();
    std::unique_ptr<RasterShader> specialized =
        RasterShader::build(device.get(), c.description, layout.get(), facet::RenderShaderFormat::SPIRV,
                            facet::RenderMultisampling(), compiler, modules);
    // These two are assertions because the pipeline is dereferenced below; they end the whole
    // test, while the EXPECT checks let the remaining cases run.
    ASSERT_NE(specialized, nullptr) << c.what;
    ASSERT_NE(specialized->pipeline, nullptr) << c.what;
    EXPECT_EQ(specialized->description.hash(), c.description.hash());

    const RasterDrawInput in =
        c.textured ? texturedInput(c.description, c.c0, c.c1, c.mask) : drawInput(c.description, c.z);
    const RasterDrawOutput expected = draw(uber, in);
    const RasterDrawOutput actual = draw(specialized->pipeline.get(), in);
    // Two pictures that both ignored the texture would compare equal, so the expected one is first
    // checked for variation.
    if (c.textured) {
      // The texture shows: the pixels are not all one colour.
      bool varied = false;
      for (const auto& color : expected.colors) varied = varied || color != expected.colors[0];
      EXPECT_TRUE(varied) << c.what;
    }
    uint32_t differences = 0;
    for (uint32_t i = 0; i < expected.colors.size(); ++i) {
      for (int k = 0; k < 4; ++k) {
        // Colours may differ by half an 8-bit step, about 0.002, while depths must be exactly
        // equal. Channels count separately, so one pixel can add up to five differences.
        if (std::fabs(expected.colors[i][k] - actual.colors[i][k]) > 0.5f / 255.0f) ++differences;
      }
      if (expected.depths[i] != actual.depths[i]) ++differences;
    }
    EXPECT_EQ(differences, 0u) << c.what << ": centre " << expected.color(4, 4)[0] << " " << expected.color(4, 4)[1]
                               << " " << expected.color(4, 4)[2] << " " << expected.color(4, 4)[3] << " against "
                               << actual.color(4, 4)[0] << " " << actual.color(4, 4)[1] << " "
                               << actual.color(4, 4)[2] << " " << actual.color(4, 4)[3];
  }
  for (auto& pipeline : uberPipelines) pipeline.reset();
}

// Builds for four samples with smooth and with flat shading. Only the creation of the pipelines is
// checked; nothing is drawn.
TEST_F(SpecializedRasterGpuTest, MultisampledTargetsGetPipelinesFromTheMultisampledModules) {
  facet::RenderMultisampling fourSamples;
  fourSamples.sampleCount = 4;
  const Cycle shadeOnly = {ZA, ZB, ZC, 4, Z, Z, Z, 4};
  for (const uint32_t flags : {SmoothShade, 0u}) {
    auto shader = RasterShader::build(device.get(), describe(shadeOnly, shadeOnly, ZCompare, 0, flags),
                                      layout.get(), facet::RenderShaderFormat::SPIRV, fourSamples, compiler,
                                      modules);
    ASSERT_NE(shader, nullptr) << flags;
    EXPECT_NE(shader->pipeline, nullptr) << flags;
  }
}

TEST_F(SpecializedRasterGpuTest, ShadersThatCannotBeBuiltAreNotMade) {
  const ShaderDescription d{1, 2, 3, 4, 5};
  // Capturing starts before the first build and ends at GetCapturedStderr, so the messages of all
  // four refusals land in one string.
  testing::internal::CaptureStderr();
  // No device layout yet, a format the device does not take, and a DXIL
  // build on a host without the DirectX Shader Compiler.
  EXPECT_EQ(RasterShader::build(device.get(), d, nullptr, facet::RenderShaderFormat::SPIRV,
                                           facet::RenderMultisampling(), compiler, modules),
            nullptr);
  EXPECT_EQ(RasterShader::build(device.get(), d, layout.get(), facet::RenderShaderFormat::UNKNOWN,
                                           facet::RenderMultisampling(), compiler, modules),
            nullptr);
  EXPECT_EQ(RasterShader::build(device.get(), d, layout.get(), facet::RenderShaderFormat::DXIL,
                                           facet::RenderMultisampling(), compiler, modules),
            nullptr);
  // Modules that were never parsed are refused by the optimiser.
  Tessel::OptimizerCacheSPIRV unparsed;
  EXPECT_EQ(RasterShader::build(device.get(), d, layout.get(), facet::RenderShaderFormat::SPIRV,
                                           facet::RenderMultisampling(), compiler, unparsed),
            nullptr);
  const std::string lines = testing::internal::GetCapturedStderr();
  // Only the DXIL and optimiser refusals are checked by message; for the missing layout and the
  // unknown format the null result is enough.
  EXPECT_NE(lines.find("DXIL output needs the DirectX Shader Compiler"), std::string::npos) << lines;
  EXPECT_NE(lines.find("the SPIR-V optimiser refused it"), std::string::npos) << lines;
}

// Follows the cache from setup through submission and lookup to a draw, then empties it and starts
// again. Shaders are built in the background, so the test polls the count before it looks one up.
TEST_F(SpecializedRasterGpuTest, TheCacheSpecialisesWhatIsSubmitted) {
  Tessel::RasterShaderCache cache(2, 4);
  cache.setup(device.get(), facet::RenderShaderFormat::SPIRV, *library, facet::RenderMultisampling());
  ASSERT_NE(cache.getGPUShaderUber(), nullptr);
  const Cycle shadeOnly = {ZA, ZB, ZC, 4, Z, Z, Z, 4};
  const ShaderDescription a = describe(shadeOnly, shadeOnly, 0, 0, SmoothShade);
  const ShaderDescription b = describe(shadeOnly, shadeOnly, ZCompare, TwoCycle, 0);
  // The first description is submitted twice, and three submissions are expected to give two
  // shaders.
  cache.submit(a);
  cache.submit(b);
  cache.submit(a);
  // The time limit turns a build that never finishes into a failed count check below instead of an
  // endless loop.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (cache.shaderCount() < 2 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(cache.shaderCount(), 2u);
  ASSERT_NE(cache.getGPUShader(a), nullptr);
  EXPECT_NE(cache.getGPUShader(a)->pipeline, nullptr);
  // The wait comes before getPipeline so that the lookup finds finished pipelines.
  cache.getGPUShaderUber()->waitForPipelineCreation();
  EXPECT_NE(cache.getGPUShaderUber()->getPipeline(false, false, false), nullptr);

  // The draw through the cache's shader matches the ubershader's pipeline.
  const RasterDrawInput in = drawInput(a, 0.3f);
  const RasterDrawOutput expected = draw(cache.getGPUShaderUber()->getPipeline(false, false, false), in);
  const RasterDrawOutput actual = draw(cache.getGPUShader(a)->pipeline.get(), in);
  for (uint32_t i = 0; i < expected.colors.size(); ++i) {
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(expected.colors[i][k], actual.colors[i][k], 0.5f / 255.0f) << i;
  }

  // A change of multisampling: emptied, set up again, specialised anew.
  cache.waitForAll();
  // Emptying the cache also drops the shader of b, which is why b is submitted again after the
  // second setup.
  cache.destroyAll();
  EXPECT_EQ(cache.shaderCount(), 0u);
  cache.setup(device.get(), facet::RenderShaderFormat::SPIRV, *library, facet::RenderMultisampling());
  cache.submit(b);
  // Destroyed while the new ubershader and the shader may still be building.
}

}  // namespace
}  // namespace tessel_test
