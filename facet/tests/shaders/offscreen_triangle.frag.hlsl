// One flat colour, given as push constants.
struct Push {
  float4 color;
};
[[vk::push_constant]] ConstantBuffer<Push> push;

float4 main() : SV_Target0 {
  return push.color;
}
