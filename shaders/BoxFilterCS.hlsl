// Downsampling: each output texel is the mean of its ResolutionScale block of
// input texels, moved by Misalignment and clamped to the input.
#include "shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<BoxFilterCB> gConstants;
Texture2D<float4> gInput : register(t1);
RWTexture2D<float4> gOutput : register(u2);

[numthreads(8, 8, 1)]
void CSMain(uint2 coord : SV_DispatchThreadID) {
  uint outputWidth, outputHeight;
  gOutput.GetDimensions(outputWidth, outputHeight);
  if (coord.x >= outputWidth || coord.y >= outputHeight) return;
  const int2 scale = gConstants.ResolutionScale;
  const uint2 last = uint2(gConstants.Resolution - 1);
  float4 sum = float4(0.0, 0.0, 0.0, 0.0);
  for (int i = 0; i < scale.x; i++) {
    for (int j = 0; j < scale.y; j++) {
      // The clamp is unsigned: a position left of or above the input takes its last texel.
      const uint2 p = min(uint2(int2(coord) * scale + int2(i, j) + gConstants.Misalignment), last);
      sum += gInput.Load(int3(p, 0));
    }
  }
  gOutput[coord] = sum / float(scale.x * scale.y);
}
