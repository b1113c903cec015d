// Resolves a multisampled target: the mean of the SAMPLES samples of the texel
// under the scaled and scrolled coordinate.
#include "shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<TextureCopyCB> gConstants;
Texture2DMS<float4> gInput : register(t1);

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_TARGET {
  const int2 p = int2(uint2(uv * gConstants.uvScale + gConstants.uvScroll));
  float4 sum = float4(0.0, 0.0, 0.0, 0.0);
  for (int s = 0; s < SAMPLES; s++) sum += gInput.Load(p, s);
  return sum / float(SAMPLES);
}
