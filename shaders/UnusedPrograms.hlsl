// Programs that nothing in this system runs. They keep the resource
// interfaces the pipeline layouts describe, with the least body that uses
// every resource; PROGRAM selects one:
//   1 BicubicScalingCS  2 GaussianFilterRGB3x3CS  3 HistogramAverageCS
//   4 HistogramClearCS  5 HistogramSetCS  6 LuminanceHistogramCS
//   7 ComposePS  8 PostProcessPS  9 DebugPS
#include "shader_blocks.hlsli"

#if PROGRAM == 1 || PROGRAM == 2
#if PROGRAM == 1
[[vk::push_constant]] ConstantBuffer<BicubicCB> gConstants;
#else
[[vk::push_constant]] ConstantBuffer<TextureCB> gConstants;
#endif
Texture2D<float4> gInput : register(t1);
RWTexture2D<float4> gOutput : register(u2);
SamplerState gSampler : register(s3);

[numthreads(8, 8, 1)]
void CSMain(uint2 coord : SV_DispatchThreadID) {
#if PROGRAM == 1
  const float2 uv = (float2(coord) + 0.5) / float2(gConstants.OutputResolution);
#else
  const float2 uv = (float2(coord) + 0.5) * gConstants.TexelSize;
#endif
  gOutput[coord] = gInput.SampleLevel(gSampler, uv, 0.0);
}
#elif PROGRAM == 3
[[vk::push_constant]] ConstantBuffer<HistogramAverageCB> gConstants;
ByteAddressBuffer LuminanceHistogram : register(t1);
RWTexture2D<float> LuminanceOutput : register(u2);

[numthreads(8, 8, 1)]
void CSMain(uint2 coord : SV_DispatchThreadID) {
  const float count = float(LuminanceHistogram.Load(0));
  LuminanceOutput[uint2(0, 0)] = gConstants.minLuminance + count / max(float(gConstants.pixelCount), 1.0) *
                                                              gConstants.luminanceRange;
}
#elif PROGRAM == 4
RWByteAddressBuffer LuminanceHistogram : register(u0);

[numthreads(8, 8, 1)]
void CSMain(uint2 coord : SV_DispatchThreadID) { LuminanceHistogram.Store(4 * (coord.y * 8 + coord.x), 0); }
#elif PROGRAM == 5
[[vk::push_constant]] ConstantBuffer<HistogramSetCB> gConstants;
RWTexture2D<float> LuminanceOutput : register(u1);

[numthreads(1, 1, 1)]
void CSMain() { LuminanceOutput[uint2(0, 0)] = gConstants.luminanceValue; }
#elif PROGRAM == 6
[[vk::push_constant]] ConstantBuffer<LuminanceHistogramCB> gConstants;
Texture2D<float4> HDRTexture : register(t1);
RWByteAddressBuffer LuminanceHistogram : register(u2);

[numthreads(8, 8, 1)]
void CSMain(uint2 coord : SV_DispatchThreadID) {
  if (coord.x >= gConstants.inputWidth || coord.y >= gConstants.inputHeight) return;
  const float luminance = dot(HDRTexture.Load(int3(coord, 0)).rgb, float3(0.2126, 0.7152, 0.0722));
  const uint bin = uint(clamp((luminance - gConstants.minLuminance) * gConstants.oneOverLuminanceRange, 0.0, 1.0) * 255.0);
  uint previous;
  LuminanceHistogram.InterlockedAdd(4 * bin, 1u, previous);
}
#elif PROGRAM == 7
SamplerState gSampler : register(s0);
Texture2D<float4> gDiffuse : register(t2);
Texture2D<float4> gDirectLight : register(t3);
Texture2D<float4> gIndirectLight : register(t4);
Texture2D<float4> gReflection : register(t5);
Texture2D<float4> gRefraction : register(t6);
Texture2D<float4> gTransparent : register(t7);

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_TARGET {
  const float4 diffuse = gDiffuse.SampleLevel(gSampler, uv, 0.0);
  float3 light = gDirectLight.SampleLevel(gSampler, uv, 0.0).rgb + gIndirectLight.SampleLevel(gSampler, uv, 0.0).rgb;
  float3 color = diffuse.rgb * light + gReflection.SampleLevel(gSampler, uv, 0.0).rgb +
                 gRefraction.SampleLevel(gSampler, uv, 0.0).rgb + gTransparent.SampleLevel(gSampler, uv, 0.0).rgb;
  return float4(color, diffuse.a);
}
#elif PROGRAM == 8
ConstantBuffer<RaytracingParams> RtParams : register(b0);
Texture2D<float4> gInput : register(t1);
Texture2D<float4> gFlow : register(t2);
Texture2D<float4> gLumaAvg : register(t3);
SamplerState gSampler : register(s4);

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_TARGET {
  const float exposure = RtParams.tonemapExposure / max(gLumaAvg.Load(int3(0, 0, 0)).r, 1e-6);
  const float2 flow = gFlow.SampleLevel(gSampler, uv, 0.0).xy * RtParams.motionBlurStrength;
  return float4(gInput.SampleLevel(gSampler, uv + flow, 0.0).rgb * exposure, 1.0);
}
#elif PROGRAM == 9
ConstantBuffer<RaytracingParams> RtParams : register(b25);
RWTexture2D<float4> gShadingPosition : register(u46);
RWTexture2D<float4> gShadingNormal : register(u47);
RWTexture2D<float4> gShadingSpecular : register(u48);
RWTexture2D<float4> gDiffuse : register(u49);
RWTexture2D<uint> gInstanceId : register(u50);
RWTexture2D<float4> gDirectLightAccum : register(u51);
RWTexture2D<float4> gIndirectLightAccum : register(u52);
RWTexture2D<float4> gReflection : register(u53);
RWTexture2D<float4> gRefraction : register(u54);
RWTexture2D<float4> gTransparent : register(u55);
RWTexture2D<float2> gFlow : register(u56);
RWTexture2D<float> gReactiveMask : register(u57);
RWTexture2D<float> gLockMask : register(u58);
RWTexture2D<float> gDepth : register(u60);
RWTexture2D<float4> gFilteredDirectLight : register(u65);
RWTexture2D<float4> gFilteredIndirectLight : register(u66);

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_TARGET {
  const uint2 p = uint2(position.xy);
  switch (RtParams.visualizationMode) {
    case 1: return gShadingPosition[p];
    case 2: return gShadingNormal[p];
    case 3: return gShadingSpecular[p];
    case 4: return gDiffuse[p];
    case 5: return float4(float(gInstanceId[p] & 0xFF) / 255.0, 0.0, 0.0, 1.0);
    case 6: return gDirectLightAccum[p];
    case 7: return gIndirectLightAccum[p];
    case 8: return gReflection[p];
    case 9: return gRefraction[p];
    case 10: return gTransparent[p];
    case 11: return float4(gFlow[p], 0.0, 1.0);
    case 12: return float4(gReactiveMask[p], gLockMask[p], 0.0, 1.0);
    case 13: return float4(gDepth[p], 0.0, 0.0, 1.0);
    case 14: return gFilteredDirectLight[p];
    default: return gFilteredIndirectLight[p];
  }
}
#endif
