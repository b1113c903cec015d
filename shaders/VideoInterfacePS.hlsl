// The video-interface pass: the presented image placed in the video area,
// gamma applied, black outside the image. With PIXEL_SCALING each source
// pixel keeps a hard interior and blends over one output pixel at its edges.
#include "shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<VideoInterfaceCB> gConstants;
Texture2D<float4> gInput : register(t1);
SamplerState gSampler : register(s2);

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_TARGET {
  const float2 videoResolution = gConstants.videoResolution;
  const float2 textureResolution = gConstants.textureResolution;
#ifdef PIXEL_SCALING
  const float2 p = uv * videoResolution;
  const float2 center = floor(p + 0.5);
  const float2 q = clamp((p - center) / fwidth(p) + center, center - 0.5, center + 0.5);
  const float2 t = q / textureResolution;
#else
  const float2 t = uv * videoResolution / textureResolution;
#endif
  const float2 r = videoResolution / textureResolution;
  const float2 h = float2(0.5, 0.5) / textureResolution;
  const float2 outside = step(r, t);
  float4 c = gInput.SampleLevel(gSampler, clamp(t, h, r - h), 0.0);
  c = pow(c, gConstants.gamma);
  const float m = max(1.0 - outside.x - outside.y, 0.0);
  return float4(c.rgb * m, 1.0);
}
