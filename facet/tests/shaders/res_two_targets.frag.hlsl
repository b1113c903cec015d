struct Targets {
  float4 first : SV_Target0;
  float4 second : SV_Target1;
};

Targets main(float4 position : SV_Position, float4 color : COLOR0) {
  Targets targets;
  targets.first = color;
  targets.second = color.bgra;
  return targets;
}
