// One triangle that covers the target, made from the vertex index alone.
struct FullScreenOutput {
  float4 position : SV_Position;
  float2 uv : TEXCOORD0;
};

FullScreenOutput VSMain(uint vertexIndex : SV_VertexID) {
  FullScreenOutput output;
  output.uv = vertexIndex == 2 ? float2(2.0, 0.0) : (vertexIndex == 1 ? float2(0.0, 2.0) : float2(0.0, 0.0));
  output.position = float4(output.uv.x * 2.0 - 1.0, 1.0 - output.uv.y * 2.0, 1.0, 1.0);
  return output;
}
