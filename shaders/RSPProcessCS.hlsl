// The screen-space vertex pass: clip position, fog alpha, texture-coordinate
// generation, lighting and the viewport transform of each vertex.
#include "rsp_common.hlsli"
#include "shader_blocks.hlsli"
#include "shader_elements.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPProcessCB> gConstants;
Buffer<float> srcPos : register(t1);
Buffer<float> srcVel : register(t2);
Buffer<float> srcTc : register(t3);
Buffer<float> srcTcVel : register(t4);
Buffer<uint> srcCol : register(t5);
Buffer<int> srcNorm : register(t6);
Buffer<uint> srcViewProjIndices : register(t7);
Buffer<uint> srcWorldIndices : register(t8);
Buffer<uint> srcFogIndices : register(t9);
Buffer<uint> srcLightIndices : register(t10);
Buffer<uint> srcLightCounts : register(t11);
Buffer<uint> srcLookAtIndices : register(t12);
StructuredBuffer<RSPViewport> rspViewportVector : register(t13);
StructuredBuffer<RSPFog> rspFogVector : register(t14);
StructuredBuffer<RSPLight> rspLightVector : register(t15);
StructuredBuffer<RSPLookAt> rspLookAtVector : register(t16);
StructuredBuffer<RowMatrix> viewProjTransforms : register(t17);
StructuredBuffer<RowMatrix> worldTransforms : register(t18);
RWStructuredBuffer<float4> dstPos : register(u19);
RWStructuredBuffer<float2> dstTc : register(u20);
RWStructuredBuffer<float4> dstCol : register(u21);

// The remainder of x by y with the sign of x (HLSL's fmod; glslang's is floored).
float truncatedMod(float x, float y) { return x - y * trunc(x / y); }

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
  if (id.x >= gConstants.vertexCount) return;
  const uint v = gConstants.vertexStart + id.x;
  const float cw = gConstants.curFrameWeight;
  const float4x4 W = worldTransforms[srcWorldIndices[v]].m;
  const float4x4 P = viewProjTransforms[srcViewProjIndices[v]].m;
  const float3 n = float3(srcNorm[4 * v], srcNorm[4 * v + 1], srcNorm[4 * v + 2]) * (1.0 / 127.0);
  const float3 source = float3(srcPos[3 * v], srcPos[3 * v + 1], srcPos[3 * v + 2]);
  const float3 x = source - float3(srcVel[3 * v], srcVel[3 * v + 1], srcVel[3 * v + 2]) * (1.0 - cw);
  float4 c = mul(mul(float4(x, 1.0), W), P);

  float alpha;
  const uint fog = srcFogIndices[v];
  if (fog > 0) {
    const RSPFog F = rspFogVector[fog - 1];
    alpha = clamp((max(c.z, 0.0) / c.w * F.mul + F.offset) / 255.0, 0.0, 1.0);
  } else {
    alpha = float(srcCol[4 * v + 3]) / 255.0;
  }

  const uint L = srcLookAtIndices[v];
  const float2 t0 = float2(srcTc[2 * v], srcTc[2 * v + 1]);
  float2 t;
  if ((L & 1) == 0) {
    t = t0 - float2(srcTcVel[2 * v], srcTcVel[2 * v + 1]) * (1.0 - cw);
  } else {
    const RSPLookAt A = rspLookAtVector[L >> 2];
    const float3 X = normalizeIfLong(transformColumn(W, asFloat3(A.x)));
    const float3 Y = normalizeIfLong(transformColumn(W, asFloat3(A.y)));
    const float2 g = clamp(float2(dot(n, X), dot(n, Y)), -1.0, 1.0);
    const float2 scaled = (L & 2) != 0 ? acos(-g) * 325.94931 : (g + 1.0) * 512.0;
    t = t0 * (1.0 / 65536.0) * scaled;
  }

  float3 color;
  const uint k = srcLightCounts[v];
  if (k > 0) {
    const uint s = srcLightIndices[v];
    float3 sum = asFloat3(rspLightVector[s + k - 1].col);
    for (uint j = s; j + 1 < s + k; j++) {
      const RSPLight light = rspLightVector[j];
      const float3 col = asFloat3(light.col);
      if (light.kc == 0) {
        const float3 d = normalizeIfLong(transformColumn(W, asFloat3(light.posDir)));
        sum += col * max(dot(n, d), 0.0);
      } else {
        const float3 q = mul(float4(source, 1.0), W).xyz;
        float3 r = asFloat3(light.posDir) - q;
        const float delta = sqrt(r.x * r.x + r.y * r.y + 2.0 * r.z * r.z);
        if (delta > 0.0) r /= delta;
        const float e = clamp(4.0 * dot(n, transformColumn(W, r)), 0.0, 1.0);
        const float a = float(light.kc) / 16.0 + 0.5 + (float(light.kl) / 32768.0) * delta +
                        (float(light.kq) / 524288.0) * delta * delta;
        const float f = truncatedMod(1.0 / a, 1.0000009536743164);
        sum += col * e * f;
      }
    }
    color = min(sum, 1.0);
  } else {
    color = float3(srcCol[4 * v], srcCol[4 * v + 1], srcCol[4 * v + 2]) / 255.0;
  }

  if (c.w == 0.0) c.w = 1e-6;
  const RSPViewport V = rspViewportVector[srcViewProjIndices[v]];
  const float3 s = float3(c.x / c.w, c.y / -c.w, c.z / c.w) * asFloat3(V.scale) + asFloat3(V.translate);
  dstPos[v] = float4(s, c.w);
  dstTc[v] = t;
  dstCol[v] = float4(color, alpha);
}
