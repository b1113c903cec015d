// Copies between colour and depth targets through the N64 16-bit depth word:
// a depth target drawn as the RGBA16 pixel with the same 16 bits
// (DEPTH_TO_COLOR) and back (COLOR_TO_DEPTH). SAMPLES 2, 4 or 8 read a
// multisampled source and keep the smallest depth of its samples.
#include "fb_common.hlsli"
#include "shader_blocks.hlsli"

#if defined(COLOR_TO_DEPTH)
[[vk::push_constant]] ConstantBuffer<RenderTargetCopyCB> gConstants;
#endif
#ifdef SAMPLES
Texture2DMS<float4> gInput : register(t1);
#else
Texture2D<float4> gInput : register(t1);
#endif

#if defined(COLOR_TO_DEPTH)
float colorToDepth(float4 c) {
  const uint3 v = uint3(round(clamp(c.rgb * 255.0, 0.0, 255.0)));
  const uint a = uint(round(max(c.a, 0.0) * (gConstants.usesHDR != 0 ? 65535.0 : 255.0)));
  const uint k = ((a % 8) & 4) != 0 ? 1 : 0;
  const uint3 q = min(v, 255) >> 3;
  const uint w = (q.r << 11) | (q.g << 6) | (q.b << 1) | k;
  return Depth16ToFloat(w);
}

struct DepthOutput {
  float4 color : SV_TARGET0;
  float depth : SV_Depth;
};

// The depth comparison is always, so early fragment tests would gain nothing,
// and with them the written depth would be ignored.
DepthOutput PSMain(float4 position : SV_Position) {
  const int2 p = int2(position.xy);
  DepthOutput output;
  output.color = float4(0.0, 0.0, 0.0, 0.0);
#ifdef SAMPLES
  float depth = 1.0;
  for (int s = 0; s < SAMPLES; s++) depth = min(depth, colorToDepth(gInput.Load(p, s)));
  output.depth = depth;
#else
  output.depth = colorToDepth(gInput.Load(int3(p, 0)));
#endif
  return output;
}
#else
float4 PSMain(float4 position : SV_Position) : SV_TARGET {
  const int2 p = int2(position.xy);
#ifdef SAMPLES
  float d = 1.0;
  for (int s = 0; s < SAMPLES; s++) d = min(d, gInput.Load(p, s).r);
#else
  const float d = gInput.Load(int3(p, 0)).r;
#endif
  const uint w = FloatToDepth16(d);
  return RGBA16ToFloat4(w);
}
#endif
