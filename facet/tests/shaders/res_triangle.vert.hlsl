struct Output {
  float4 position : SV_Position;
  float4 color : COLOR0;
};

Output main([[vk::location(0)]] float3 position : POSITION, [[vk::location(1)]] float4 color : COLOR0) {
  Output output;
  output.position = float4(position, 1.0);
  output.color = color;
  return output;
}
