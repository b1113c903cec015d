// A render target written to guest RAM pixels: colour (FbWriteColorCS), or
// depth as N64 16-bit depth words (FbWriteDepthCS; DEPTH_MS reads sample 0
// of a multisampled depth).
#include "fb_common.hlsli"
#include "shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<FbCommonCB> gConstants;
RWBuffer<uint> gOutput : register(u1);
#if defined(DEPTH_MS)
Texture2DMS<float> gInput : register(t0, space1);
#elif defined(DEPTH)
Texture2D<float> gInput : register(t0, space1);
#else
Texture2D<float4> gInput : register(t0, space1);
#endif

[numthreads(8, 8, 1)]
void CSMain(uint2 coord : SV_DispatchThreadID) {
  if (coord.x >= gConstants.resolution.x || coord.y >= gConstants.resolution.y) return;
  const uint2 p = gConstants.offset + coord;
  const uint i = p.y * gConstants.resolution.x + p.x;
#if defined(DEPTH_MS)
  gOutput[i] = EndianSwapUINT16(FloatToDepth16(clamp(gInput.Load(int2(p), 0), 0.0, 1.0)));
#elif defined(DEPTH)
  gOutput[i] = EndianSwapUINT16(FloatToDepth16(clamp(gInput.Load(int3(p, 0)), 0.0, 1.0)));
#else
  const float4 c = gInput.Load(int3(p, 0));
  const uint dither =
      DitherPatternValue(gConstants.ditherPattern, p, initRand(gConstants.ditherRandomSeed, i, 16));
  gOutput[i] = EndianSwapUINT(
      Float4ToUINT(c, gConstants.siz, gConstants.fmt, (p.x & 1) != 0, dither, gConstants.usesHDR != 0),
      gConstants.siz);
#endif
}
