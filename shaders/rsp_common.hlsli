// What the RSP-side vertex programs share: matrices as the CPU stores them
// (row-major, points as row vectors: p' = mul(p, M)).
#ifndef RSP_COMMON_HLSLI
#define RSP_COMMON_HLSLI

struct RowMatrix {
  row_major float4x4 m;
};

// M applied to a direction as a column vector (the transpose of how points are transformed).
float3 transformColumn(float4x4 m, float3 direction) { return mul(m, float4(direction, 0.0)).xyz; }

float3 normalizeIfLong(float3 v) {
  const float len = length(v);
  return len > 0.0 ? v / len : v;
}

#endif
