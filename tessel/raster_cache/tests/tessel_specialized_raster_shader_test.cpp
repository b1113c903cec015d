/*
 * Checks the two steps that turn a shader description into a specialised raster shader and need no
 * graphics device. The first test runs a table of mode words through pipelineState and compares
 * the whole resulting state. The second generates shader text for a smooth and a flat description
 * that are otherwise equal. It checks the start of each text exactly and the rest by fragments
 * that must or must not occur, so a change to the generator's wording or spacing can fail it.
 */
#include "tessel_raster_shader.h"

#include <gtest/gtest.h>

#include "shader_blobs.h"

namespace {

using Tessel::RasterPipelineState;
using Tessel::ShaderDescription;
using Tessel::RasterShader;

// The combiner words stay zero; the cases vary only the mode words and the flags.
ShaderDescription withModes(uint32_t omL, uint32_t omH, uint32_t flags = 0) { return {0, 0, omL, omH, flags}; }

constexpr uint32_t OneCycle = 0, TwoCycle = 1u << 20, Copy = 2u << 20, Fill = 3u << 20;

// An expected value of {} stands for the default state.
TEST(RasterShader, PipelineStateFollowsTheModes) {
  struct Case {
    const char* what;
    ShaderDescription description;
    RasterPipelineState expected;  // alphaBlend culling zCmp zUpd cvgAdd noDepthClip usesHDR
  };
  // In the blend cases, bits 30, 26, 22 and 18 start the first cycle's two-bit selectors, and the
  // second cycle's lie two bits lower. 0x4 << 28 selects memory colour as first input and 0xC <<
  // 24 sets its weight selector to 3, zero. That product still blends unforced, but not with bit
  // 14 set. The copy case clears bits 10 and 11, so its missing depth compare comes from copy mode
  // and not from decal mode.
  const Case cases[] = {
      {"depth compare", withModes(0x410, OneCycle), {false, false, true, false, false, false, false}},
      {"depth compare in decal mode", withModes(0xC10, OneCycle), {}},
      {"depth write and coverage", withModes(0x120, OneCycle), {false, false, false, true, true, false, false}},
      {"flags", withModes(0, OneCycle, 1u << 1 | 1u << 2 | 1u << 29), {false, true, false, false, false, true, true}},
      {"one cycle, memory colour times zero", withModes(0x4u << 28 | 0xCu << 24, OneCycle),
       {true, false, false, false, false, false, false}},
      {"one cycle forced, memory colour times zero", withModes(0x4u << 28 | 0xCu << 24 | 1u << 14, OneCycle), {}},
      {"one cycle forced, memory weighted", withModes(0x4u << 28 | 1u << 14, OneCycle),
       {true, false, false, false, false, false, false}},
      {"one cycle forced, memory as second input", withModes(1u << 22 | 1u << 14, OneCycle),
       {true, false, false, false, false, false, false}},
      {"one cycle forced, second cycle's memory only", withModes(1u << 28 | 1u << 14, OneCycle), {}},
      {"two cycle, second cycle's memory", withModes(1u << 28, TwoCycle),
       {true, false, false, false, false, false, false}},
      {"two cycle forced, second cycle reads memory", withModes(1u << 20 | 1u << 14, TwoCycle),
       {true, false, false, false, false, false, false}},
      {"two cycle forced, second cycle's memory times zero", withModes(1u << 20 | 3u << 16 | 1u << 14, TwoCycle),
       {}},
      {"copy mode", withModes(0xFFFFFFFF & ~(3u << 10), Copy, 0xFFFFFFFF),
       {false, false, false, false, true, true, true}},
      {"fill mode", withModes(0xFFFFFFFF, Fill), {false, false, false, true, true, false, false}},
  };
  for (const Case& c : cases) {
    const RasterPipelineState state = RasterShader::pipelineState(c.description);
    // The whole state is compared, but the message prints five of its seven fields; a mismatch in
    // noDepthClip or usesHDR shows only in the output of EXPECT_EQ itself.
    EXPECT_EQ(state, c.expected) << c.what << ": blend " << state.alphaBlend << " cull " << state.culling << " zCmp "
                                 << state.zCmp << " zUpd " << state.zUpd << " cvgAdd " << state.cvgAdd;
  }
}

TEST(RasterShader, GeneratedTextsBuildTheParametersFromConstants) {
  // The four words differ, so a generator that swapped two of them would fail the prefix check.
  // Only flag bit 3, smooth shading, separates the two descriptions.
  const ShaderDescription smooth{0x11, 0x22, 0x33, 0x44, 1u << 3};
  const ShaderDescription flat{0x11, 0x22, 0x33, 0x44, 0};
  const auto [smoothVS, smoothPS] = RasterShader::generateShaderText(smooth, false);
  const auto [flatVS, flatPS] = RasterShader::generateShaderText(flat, false);

  // The embedded text is built from its pointer and size, so no terminating zero is needed.
  const std::string header(reinterpret_cast<const char*>(RenderParamsText), RenderParamsText_size);
  const std::string params = header + "RenderParams getRenderParams() {" + smooth.toShader() + "; return rp; }";
  // With position 0, rfind can only match at the very start, which makes this a test for a prefix.
  for (const std::string* text : {&smoothVS, &smoothPS}) EXPECT_EQ(text->rfind(params, 0), 0u);
  EXPECT_EQ(flatVS.rfind(header + "RenderParams getRenderParams() {" + flat.toShader() + "; return rp; }", 0), 0u);

  // With smooth shading the flat colour is a local variable of the vertex shader; with flat
  // shading it is a second output, COLOR1.
  EXPECT_NE(smoothVS.find("out float4 oSmoothColor : COLOR0) { float4 oFlatColor;   RasterVS(getRenderParams(), "),
            std::string::npos);
  EXPECT_NE(flatVS.find("out float4 oSmoothColor : COLOR0, out float4 oFlatColor : COLOR1) {   RasterVS("),
            std::string::npos);
  // The smooth pixel shader copies its flat colour from the smooth one, while the flat variant
  // receives it as a nointerpolation input. The two negative checks make sure neither form appears
  // in the other's text.
  EXPECT_NE(smoothPS.find("SV_TARGET1) {float4 vertexFlatColor = vertexSmoothColor;   float4 resultColor;"),
            std::string::npos);
  EXPECT_EQ(smoothPS.find("nointerpolation"), std::string::npos);
  EXPECT_NE(flatPS.find("COLOR0, nointerpolation in float4 vertexFlatColor : COLOR1, out float4 pixelColor"),
            std::string::npos);
  EXPECT_EQ(flatPS.find("float4 vertexFlatColor = vertexSmoothColor;"), std::string::npos);
  // The search starts behind the header, whose own line breaks are allowed.
  for (const std::string* text : {&smoothVS, &smoothPS, &flatVS, &flatPS}) {
    EXPECT_EQ(text->find('\n', header.size()), std::string::npos) << "no line breaks after the header";
    EXPECT_EQ(text->back(), '}');
  }
  EXPECT_EQ(RasterShader::generateShaderText(flat, true),
            RasterShader::generateShaderText(flat, false));
}

}  // namespace
