// Framebuffer tile copies: the texel under the scaled and scrolled coordinate.
#include "shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<TextureCopyCB> gConstants;
Texture2D<float4> gInput : register(t1);

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_TARGET {
  const uint2 p = uint2(uv * gConstants.uvScale + gConstants.uvScroll);
  return gInput.Load(int3(p, 0));
}
