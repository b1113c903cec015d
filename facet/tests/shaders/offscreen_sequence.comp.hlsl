// Writes element i of the output as i * 3 + 1.
[[vk::binding(0, 0)]] RWStructuredBuffer<uint> output;

[numthreads(64, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
  output[id.x] = id.x * 3 + 1;
}
