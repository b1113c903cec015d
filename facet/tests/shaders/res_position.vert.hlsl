// Position only, for pipelines that draw into a depth target alone.
float4 main([[vk::location(0)]] float3 position : POSITION) : SV_Position {
  return float4(position, 1.0);
}
