// A colour image read as another N64 pixel format: what the game sees when it
// reads a framebuffer back as a texture of a different format or size.
#include "fb_common.hlsli"
#include "shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<FbReinterpretCB> gConstants;
Texture2D<float4> gInputColor : register(t1);
Texture1D<uint> gInputTLUT : register(t2);
RWTexture2D<float4> gOutput : register(u3);

uint tlutByte(uint address) {
  uint width;
  gInputTLUT.GetDimensions(width);
  return gInputTLUT.Load(int2(min(address & 4095, width - 1), 0)) & 0xFF;
}

[numthreads(8, 8, 1)]
void CSMain(uint2 coord : SV_DispatchThreadID) {
  if (coord.x >= gConstants.resolution.x || coord.y >= gConstants.resolution.y) return;
  const uint2 s = uint2(uint(floor(float(coord.x) * gConstants.sampleScale)), coord.y);
  const float4 c = gInputColor.Load(int3(s, 0));
  float4 result = c;
  if (gConstants.srcFmt == 0 && gConstants.srcSiz == 2 && gConstants.dstSiz == 1 && gConstants.tlutFormat > 0) {
    // Colour-indexed through a palette: the dithered RGBA16 word's bytes are indices.
    const uint2 q = s + gConstants.ditherOffset;
    const uint dither = DitherPatternValue(gConstants.ditherPattern, q,
                                           initRand(gConstants.ditherRandomSeed, q.y * gConstants.resolution.x + q.x, 16));
    const uint w = Float4ToRGBA16(c, dither, gConstants.usesHDR != 0);
    const uint index = (coord.x & 1) == 0 ? (w >> 8) & 0xFF : w & 0xFF;
    const uint color = tlutByte(2048 + 8 * index + 1) | (tlutByte(2048 + 8 * index) << 8);
    const uint tlut = gConstants.tlutFormat - 1;
    if (tlut == 0x8000) {
      result = RGBA16ToFloat4(color);
    } else if (tlut == 0xC000) {
      const float intensity = float(color >> 8) / 255.0;
      result = float4(intensity, intensity, intensity, float(color & 0xFF) / 255.0);
    } else {
      result = float4(0.0, 0.0, 0.0, 1.0);
    }
  } else if (gConstants.srcSiz == 1 && (gConstants.dstFmt == 2 || gConstants.dstFmt == 4) && gConstants.dstSiz == 1) {
    const uint v = FloatToUINT8((s.x & 1) != 0 ? c.g : c.r);
    result = float4(v, v, v, v) / 255.0;
  } else if (gConstants.srcSiz == 1 && gConstants.dstFmt == 3 && gConstants.dstSiz == 1) {
    const uint v = FloatToUINT8((s.x & 1) != 0 ? c.g : c.r);
    const uint i = v >> 4, a = v & 15;
    const float intensity = float((i << 4) | i) / 255.0;
    result = float4(intensity, intensity, intensity, float((a << 4) | a) / 255.0);
  } else if (gConstants.srcFmt == 0 && gConstants.srcSiz == 2 && gConstants.dstFmt == 3 && gConstants.dstSiz == 2) {
    const uint4 q = uint4(round(clamp(c * 1023.0, 0.0, 1023.0)));
    const uint w = (q.r << 22) | (q.g << 12) | (q.b << 2) | (q.a > 0 ? 3 : 0);
    const float intensity = float(w >> 16) / 65535.0;
    result = float4(intensity, intensity, intensity, float(w & 0xFFFF) / 65535.0);
  }
  gOutput[coord] = result;
}
