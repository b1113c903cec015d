// Vertex-modify records applied to screen positions: a record either sets a
// vertex's depth or its x and y in quarter pixels.
#include "shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPModifyCB> gConstants;
Buffer<uint> srcModifyPos : register(t1);
RWStructuredBuffer<float4> screenPos : register(u2);

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
  const uint i = id.x;
  if (i >= gConstants.modifyCount) return;
  const uint a = srcModifyPos[2 * i];
  const uint b = srcModifyPos[2 * i + 1];
  const uint v = a >> 1;
  float4 position = screenPos[v];
  if ((a & 1) != 0) {
    position.z = float(b) / 65536.0;
  } else {
    position.x = float(int(b) >> 16) / 4.0;
    position.y = float(int(b << 16) >> 16) / 4.0;
  }
  screenPos[v] = position;
}
