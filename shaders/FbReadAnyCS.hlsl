// Guest RAM pixels to the change textures. FbReadAnyChangesCS converts only
// the pixels whose word differs from the current image and counts them;
// FbReadAnyFullCS (FULL) converts every pixel.
#include "fb_common.hlsli"
#include "shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<FbCommonCB> gConstants;
Buffer<uint> gNewInput : register(t1);
#ifndef FULL
Buffer<uint> gCurInput : register(t2);
RWStructuredBuffer<uint> gOutputCount : register(u3);
#endif
RWTexture2D<float4> gOutputChangeColor : register(u0, space1);
RWTexture2D<float> gOutputChangeDepth : register(u1, space1);
RWTexture2D<uint> gOutputChangeBoolean : register(u2, space1);

[numthreads(8, 8, 1)]
void CSMain(uint2 coord : SV_DispatchThreadID) {
  if (coord.x >= gConstants.resolution.x || coord.y >= gConstants.resolution.y) return;
  const uint i = coord.y * gConstants.resolution.x + coord.x;
  const uint2 p = gConstants.offset + coord;
  const uint word = gNewInput[i];
#ifndef FULL
  if (word == gCurInput[i]) {
    gOutputChangeBoolean[p] = 0;
    return;
  }
  InterlockedAdd(gOutputCount[0], 1u);
#endif
  const uint u = EndianSwapUINT(word, gConstants.siz);
  if (gConstants.fmt == 5) {
    gOutputChangeDepth[p] = Depth16ToFloat(u);
  } else {
    gOutputChangeColor[p] = UINTToFloat4(u, gConstants.siz, gConstants.fmt);
  }
  gOutputChangeBoolean[p] = 1;
}
