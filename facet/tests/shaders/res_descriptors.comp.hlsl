// Reads one value through each kind of descriptor and stores it in the
// output, so a test can tell every binding was written where it belongs.
struct Constants {
  uint4 value;
};
[[vk::binding(0, 0)]] ConstantBuffer<Constants> constants;
[[vk::binding(1, 0)]] Buffer<uint> formatted;
[[vk::binding(2, 0)]] RWBuffer<uint> readWriteFormatted;
[[vk::binding(3, 0)]] Texture2D<float4> sampledTexture;
[[vk::binding(4, 0)]] RWTexture2D<uint> readWriteTexture;
[[vk::binding(5, 0)]] SamplerState pointSampler;
[[vk::binding(6, 0)]] StructuredBuffer<uint> structured;
[[vk::binding(7, 0)]] RWStructuredBuffer<uint> output;
[[vk::binding(8, 0)]] ByteAddressBuffer byteAddress;
[[vk::binding(9, 0)]] RWByteAddressBuffer readWriteByteAddress;
[[vk::binding(10, 0)]] Texture2D<float4> textureArray[3];
[[vk::binding(11, 0)]] SamplerState immutableSampler;

// A variable-count array in a set of its own.
[[vk::binding(0, 1)]] Texture2D<float4> boundless[];

uint toByte(float value) { return uint(value * 255.0 + 0.5); }

[numthreads(1, 1, 1)]
void main() {
  output[0] = constants.value.y;
  output[1] = formatted[2];
  output[2] = readWriteFormatted[1];
  output[3] = toByte(sampledTexture.Load(int3(1, 0, 0)).r);
  output[4] = readWriteTexture[uint2(1, 1)];
  output[5] = toByte(sampledTexture.SampleLevel(pointSampler, float2(0.75, 0.25), 0).r);
  output[6] = structured[0];
  output[7] = byteAddress.Load(8);
  output[8] = readWriteByteAddress.Load(4);
  output[9] = toByte(textureArray[0].Load(int3(0, 0, 0)).g);
  output[10] = toByte(textureArray[2].Load(int3(0, 0, 0)).g);
  output[11] = toByte(sampledTexture.SampleLevel(immutableSampler, float2(0.25, 0.25), 0).r);
  output[12] = toByte(boundless[0].Load(int3(0, 0, 0)).b);
  output[13] = toByte(boundless[4].Load(int3(0, 0, 0)).b);
  readWriteFormatted[3] = 77;
  readWriteTexture[uint2(0, 1)] = 88;
  readWriteByteAddress.Store(12, 99);
}
