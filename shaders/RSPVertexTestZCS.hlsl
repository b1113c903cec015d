// The test-Z block: when the test vertex lies behind the background depth,
// every index of the block becomes the test vertex, so its triangles collapse
// and draw nothing; otherwise the block is copied. MS reads sample 0.
#include "shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPVertexTestZCB> gConstants;
StructuredBuffer<float4> screenPos : register(t1);
StructuredBuffer<uint> srcFaceIndices : register(t2);
RWStructuredBuffer<uint> dstFaceIndices : register(u3);
#ifdef MS
Texture2DMS<float> gBackgroundDepth : register(t2, space1);
#else
Texture2D<float> gBackgroundDepth : register(t2, space1);
#endif

[numthreads(1, 1, 1)]
void CSMain() {
  const float4 position = screenPos[gConstants.vertexIndex];
  const int2 p = int2(uint2(position.xy * gConstants.resolutionScale));
#ifdef MS
  const float background = gBackgroundDepth.Load(p, 0);
#else
  const float background = gBackgroundDepth.Load(int3(p, 0));
#endif
  const bool hidden = background <= position.z;
  for (uint i = 0; i < gConstants.indexCount; i++) {
    dstFaceIndices[gConstants.dstIndexStart + i] =
        hidden ? gConstants.vertexIndex : srcFaceIndices[gConstants.srcIndexStart + i];
  }
}
