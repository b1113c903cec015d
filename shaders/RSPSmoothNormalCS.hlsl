// Smooth normals of one draw: each corner takes the normalised sum of the face
// normals of every triangle corner at (nearly) its position with its colour.
#include "shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPSmoothNormalCB> gConstants;
StructuredBuffer<float4> srcWorldPos : register(t1);
StructuredBuffer<uint> srcCol : register(t2);
StructuredBuffer<uint> srcFaceIndices : register(t3);
RWStructuredBuffer<float4> dstWorldNorm : register(u4);

float3 faceNormal(uint first) {
  const float3 p0 = srcWorldPos[srcFaceIndices[first]].xyz;
  const float3 p1 = srcWorldPos[srcFaceIndices[first + 1]].xyz;
  const float3 p2 = srcWorldPos[srcFaceIndices[first + 2]].xyz;
  return normalize(cross(p1 - p0, p2 - p0));
}

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
  const uint t = id.x;
  const bool valid = 3 * t < gConstants.indexCount;
  const uint triangles = gConstants.indexCount / 3;
  float3 sums[3] = {float3(0.0, 0.0, 0.0), float3(0.0, 0.0, 0.0), float3(0.0, 0.0, 0.0)};
  uint corners[3] = {0, 0, 0};
  if (valid) {
    for (uint k = 0; k < 3; k++) {
      const uint v = srcFaceIndices[gConstants.indexStart + 3 * t + k];
      corners[k] = v;
      const float3 position = srcWorldPos[v].xyz;
      const uint color = srcCol[v];
      for (uint j = 0; j < triangles; j++) {
        const uint first = gConstants.indexStart + 3 * j;
        for (uint c = 0; c < 3; c++) {
          const uint u = srcFaceIndices[first + c];
          const float3 d = srcWorldPos[u].xyz - position;
          if (dot(d, d) <= 1.0 && srcCol[u] == color) sums[k] += faceNormal(first);
        }
      }
    }
  }
  // Every thread of the group reaches the barrier; only valid ones write.
  GroupMemoryBarrierWithGroupSync();
  if (valid) {
    for (uint k = 0; k < 3; k++) dstWorldNorm[corners[k]] = float4(normalize(sums[k]), 1.0);
  }
}
