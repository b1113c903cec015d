/*
 * Derives from the bits of one shader description the two things a specialised pipeline needs
 * besides its layout: the fixed-function state and, for the HLSL route, the source text of both
 * stages. pipelineState and generateShaderText are pure functions of the description and share
 * nothing but the flag masks, so they can be called in any order and from any thread. The object
 * itself just keeps the description and device beside the pipeline it owns.
 */
#include "tessel_specialized_raster_shader.h"

#include "shader_blobs.h"

namespace Tessel {

namespace {

constexpr uint32_t FlagSmoothColorOnly = 1u << 3;  // no separate flat colour
constexpr uint32_t FlagCulling = 1u << 2;
constexpr uint32_t FlagNoDepthClip = 1u << 1;
constexpr uint32_t FlagHDR = 1u << 29;

// Values of the two-bit cycle field. The field can also hold 3, which pipelineState treats as
// neither blending nor copying: alphaBlend stays false, while culling and depth still follow the
// description.
constexpr uint32_t CycleOne = 0;
constexpr uint32_t CycleTwo = 1;
constexpr uint32_t CycleCopy = 2;

// The blender of one cycle reads the framebuffer colour when a memory input
// (1) is not multiplied away by the zero (3) input it pairs with.
bool cycleReadsMemory(uint32_t p, uint32_t a, uint32_t m, uint32_t b) {
  // Either pair is enough. With p=1, a=3, m=0 the result is false; changing m to 1 with b=0 makes
  // it true through the second pair.
  return (p == 1 && a != 3) || (m == 1 && b != 3);
}

}  // namespace

SpecializedRasterShader::SpecializedRasterShader(const ShaderDescription& description, facet::RenderDevice* device,
                                                 std::unique_ptr<facet::RenderPipeline> pipeline)
    : description(description), device(device), pipeline(std::move(pipeline)) {}

RasterPipelineState SpecializedRasterShader::pipelineState(const ShaderDescription& d) {
  const uint32_t cycle = (d.omH >> 20) & 3;
  const bool forceBlend = (d.omL >> 14) & 1;
  // The upper half of omL interleaves two-bit selectors, the first cycle's at bits 30, 26, 22 and
  // 18 and the second's two bits below each. For omL = 0x00400000, m1 is 1 and b1 is 0, so reads1
  // is true; for 0x004C0000, b1 is 3 and reads1 is false.
  const uint32_t p1 = (d.omL >> 30) & 3, a1 = (d.omL >> 26) & 3, m1 = (d.omL >> 22) & 3, b1 = (d.omL >> 18) & 3;
  const uint32_t p2 = (d.omL >> 28) & 3, a2 = (d.omL >> 24) & 3, m2 = (d.omL >> 20) & 3, b2 = (d.omL >> 16) & 3;
  const bool reads1 = cycleReadsMemory(p1, a1, m1, b1);
  const bool reads2 = cycleReadsMemory(p2, a2, m2, b2);
  const bool copy = cycle == CycleCopy;

  RasterPipelineState state;
  if (cycle == CycleOne) {
    // Without forced blending only p1 decides: p1=1, a1=3, m1=0 blends here, but not when blending
    // is forced.
    state.alphaBlend = forceBlend ? reads1 : p1 == 1;
  } else if (cycle == CycleTwo) {
    // Dropping forced blending relaxes the test for the second cycle alone; the first cycle goes
    // through the full pair test either way.
    state.alphaBlend = forceBlend ? (reads2 || reads1) : (p2 == 1 || reads1);
  }
  state.culling = !copy && (d.flags & FlagCulling) != 0;
  // The depth test needs bit 4 set and the two-bit field at bit 10 different from 3: omL = 0x10
  // turns it on, 0xC10 does not.
  state.zCmp = !copy && ((d.omL >> 4) & 1) != 0 && ((d.omL >> 10) & 3) != 3;
  state.zUpd = !copy && ((d.omL >> 5) & 1) != 0;
  state.cvgAdd = ((d.omL >> 8) & 1) != 0;
  state.noDepthClip = (d.flags & FlagNoDepthClip) != 0;
  state.usesHDR = (d.flags & FlagHDR) != 0;
  return state;
}

std::pair<std::string, std::string> SpecializedRasterShader::generateShaderText(const ShaderDescription& d,
                                                                                bool multisampled) {
  const bool smoothOnly = (d.flags & FlagSmoothColorOnly) != 0;
  // Both stages start with the same text. The generated function returns rp, so the text from
  // toShader has to declare a variable of that name.
  const std::string common = std::string(reinterpret_cast<const char*>(RenderParamsText), RenderParamsText_size) +
                             "RenderParams getRenderParams() {" + d.toShader() + "; return rp; }";

  std::string vertex = common;
  vertex +=
      "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out float4, out "
      "float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in float2 iUV : TEXCOORD,   in "
      "float4 iColor : COLOR,   out float4 oPosition : SV_POSITION,   out float2 oUV : TEXCOORD,   out float4 "
      "oSmoothColor : COLOR0";
  // With smooth colour only, oFlatColor becomes a local variable, so the call to RasterVS keeps
  // its arguments while COLOR1 leaves the stage's outputs. The pixel text must make the same
  // choice, or the two interfaces would differ.
  vertex += smoothOnly ? ") { float4 oFlatColor;" : ", out float4 oFlatColor : COLOR1) {";
  vertex += "   RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}";

  std::string pixel = common;
  pixel +=
      "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out float4);[shader("
      "\"pixel\")]void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 vertexUV : TEXCOORD, in float4 "
      "vertexSmoothColor : COLOR0";
  if (!smoothOnly) pixel += ", nointerpolation in float4 vertexFlatColor : COLOR1";
  pixel += ", out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {";
  // Stands in for the missing input, so RasterPS still receives a flat colour, here equal to the
  // smooth one.
  if (smoothOnly) pixel += "float4 vertexFlatColor = vertexSmoothColor;";
  pixel +=
      "   float4 resultColor;   float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, vertexUV, "
      "vertexSmoothColor, vertexFlatColor, false, resultColor, resultAlpha)) discard;   pixelColor = resultColor;   "
      "pixelAlpha = resultAlpha;}";
  (void)multisampled;
  return {vertex, pixel};
}

}  // namespace Tessel
