// Positions come straight from the vertex buffer, already in clip space.
float4 main([[vk::location(0)]] float2 position : POSITION) : SV_Position {
  return float4(position, 0.0, 1.0);
}
