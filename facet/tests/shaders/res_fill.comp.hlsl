// Writes element i of the output as i * scale + offset: scale is a
// specialisation constant, offset a push constant.
[[vk::constant_id(5)]] const uint scale = 1;

struct Push {
  uint offset;
};
[[vk::push_constant]] ConstantBuffer<Push> push;

[[vk::binding(0, 0)]] RWStructuredBuffer<uint> output;

[numthreads(64, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
  output[id.x] = id.x * scale + push.offset;
}
