// The raster vertex programs: screen positions of the RSP's vertices (or
// clip positions of raw triangles) placed in the target, with the primitive
// depth where the draw asks for it. The ubershader's RasterVSDynamic reads the
// draw's render parameters from DynamicRenderParams; with SPEC_CONSTANTS the
// other-mode and flag words are specialisation constants instead, and FLAT
// also passes the flat colour.
#include "shader_blocks.hlsli"
#include "shader_elements.hlsli"

[[vk::push_constant]] ConstantBuffer<RasterParams> gConstants;
StructuredBuffer<RDPParams> instanceRDPParams : register(t2);
StructuredBuffer<RenderIndices> instanceRenderIndices : register(t5);
cbuffer FbParamsBlock : register(b0, space3) {
  FramebufferParams FbParams;
};

#ifdef SPEC_CONSTANTS
[[vk::constant_id(0)]] const uint rpOtherModeL = 0;
[[vk::constant_id(1)]] const uint rpOtherModeH = 0;
[[vk::constant_id(4)]] const uint rpFlagsValue = 0;
#else
StructuredBuffer<RenderParams> DynamicRenderParams : register(t6);
#endif

struct RasterInput {
  float4 position : POSITION;
  float2 texcoord : TEXCOORD;
  float4 color : COLOR;
};

struct RasterOutput {
  float4 position : SV_Position;
  float2 texcoord : TEXCOORD;
  float4 color0 : COLOR0;
#if !defined(SPEC_CONSTANTS) || defined(FLAT)
  nointerpolation float4 color1 : COLOR1;
#endif
};

struct VertexModes {
  uint omL;
  uint omH;
  uint flags;
};

RasterOutput VSMain(RasterInput input) {
  const uint instance = instanceRenderIndices[gConstants.renderIndex].instanceIndex;
  // Read through a local record so the words stay plain specialisation
  // constants (expressions on them would become OpSpecConstantOp).
  VertexModes modes;
#ifdef SPEC_CONSTANTS
  modes.omL = rpOtherModeL;
  modes.omH = rpOtherModeH;
  modes.flags = rpFlagsValue;
#else
  const RenderParams params = DynamicRenderParams[instance];
  modes.omL = params.omL;
  modes.omH = params.omH;
  modes.flags = params.flags;
#endif
  float4 p = input.position;
  if ((modes.flags & 1) == 0) {
    // A screen position in framebuffer pixels with its w.
    const float2 resolution = FbParams.resolution;
    p.xy = (p.xy - resolution * 0.5) / float2(resolution.x * 0.5, resolution.y * -0.5);
    p.xyz = p.xyz * p.w;
  }
  p.xy = p.xy * gConstants.screenScale + gConstants.screenOffset * p.w;
  const bool copyMode = ((modes.omH >> 20) & 3) == 2;
  if (!copyMode && (modes.omL & 4) != 0) p.z = instanceRDPParams[instance].primDepth.x * p.w;
  RasterOutput output;
  output.position = p;
  output.texcoord = input.texcoord;
  output.color0 = input.color;
#if !defined(SPEC_CONSTANTS) || defined(FLAT)
  output.color1 = input.color;
#endif
  return output;
}
