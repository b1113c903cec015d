// Draws the changed pixels of a RAM image into a render target: the colour
// (FbChangesDrawColorPS) or, with DEPTH, the depth (FbChangesDrawDepthPS);
// unchanged pixels are discarded.
#include "shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<FbChangesDrawCommonCB> gConstants;
#ifdef DEPTH
Texture2D<float> gDepth : register(t2);
#else
Texture2D<float4> gColor : register(t1);
#endif
Texture2D<uint> gBoolean : register(t3);

#ifdef DEPTH
struct DepthOutput {
  float4 color : SV_TARGET0;
  float depth : SV_Depth;
};

DepthOutput PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) {
  const uint2 p = uint2(uv * float2(gConstants.Resolution));
  if (gBoolean.Load(int3(p, 0)) == 0) discard;
  DepthOutput output;
  output.color = float4(0.0, 0.0, 0.0, 0.0);
  output.depth = gDepth.Load(int3(p, 0));
  return output;
}
#else
float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_TARGET {
  const uint2 p = uint2(uv * float2(gConstants.Resolution));
  if (gBoolean.Load(int3(p, 0)) == 0) discard;
  return gColor.Load(int3(p, 0));
}
#endif
