// The world-space vertex pass: positions, normals and velocities between the
// previous and the current game frame.
#include "rsp_common.hlsli"
#include "shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPWorldCB> gConstants;
Buffer<float> srcPos : register(t1);
Buffer<float> srcVel : register(t2);
Buffer<int> srcNorm : register(t3);
Buffer<uint> srcIndices : register(t4);
StructuredBuffer<RowMatrix> worldMats : register(t5);
StructuredBuffer<RowMatrix> invTWorldMats : register(t6);
StructuredBuffer<RowMatrix> prevWorldMats : register(t7);
RWStructuredBuffer<float4> dstPos : register(u8);
RWStructuredBuffer<float4> dstNorm : register(u9);
RWStructuredBuffer<float4> dstVel : register(u10);

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
  if (id.x >= gConstants.vertexCount) return;
  const uint v = gConstants.vertexStart + id.x;
  const uint w = srcIndices[v];
  const float3 x = float3(srcPos[3 * v], srcPos[3 * v + 1], srcPos[3 * v + 2]);
  const float3 e = float3(srcVel[3 * v], srcVel[3 * v + 1], srcVel[3 * v + 2]);
  const float3 n = float3(srcNorm[4 * v], srcNorm[4 * v + 1], srcNorm[4 * v + 2]);
  const float4 position = mul(float4(x - e * (1.0 - gConstants.curFrameWeight), 1.0), worldMats[w].m);
  dstPos[v] = position;
  if (all(n == float3(0.0, 0.0, 0.0))) {
    dstNorm[v] = float4(0.0, 0.0, 0.0, 1.0);
  } else {
    dstNorm[v] = float4(normalize(mul(float4(n, 0.0), invTWorldMats[w].m).xyz), 1.0);
  }
  dstVel[v] = position - mul(float4(x - e * (1.0 - gConstants.prevFrameWeight), 1.0), prevWorldMats[w].m);
}
