// Dither noise drawn over a draw call blended additively (ADD) or
// reverse-subtractively (SUB, SUB_NEGATIVE), so that its banding breaks up as
// the RDP's dither would break it up.
#include "fb_common.hlsli"
#include "shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<RasterParams> gConstants;
cbuffer FrParamsBlock : register(b1) {
  FrameParams FrParams;
};

uint nextRandom(uint r) { return 1664525u * r + 1013904223u; }

float4 PSMain(float4 position : SV_Position) : SV_TARGET0 {
  const uint2 p = uint2(position.xy);
  const uint seed = gConstants.renderIndex * (p.y * 65536 + p.x);
  const uint v = initRand(FrParams.frameCount, seed, 16);
  const uint r1 = nextRandom(v), r2 = nextRandom(r1), r3 = nextRandom(r2);
  const float strength = FrParams.ditherNoiseStrength * 7.0 / 255.0;
  const float half = FrParams.ditherNoiseStrength * 3.5 / 255.0;
  const float3 n = float3(uint3(r1, r2, r3) & 0xFFFFFF) / 16777216.0 * strength;
#if defined(SUB)
  return float4(max(half - n, 0.0), 0.0);
#elif defined(SUB_NEGATIVE)
  return float4(max(strength - n, 0.0), 0.0);
#else
  return float4(max(n - half, 0.0), 0.0);
#endif
}
