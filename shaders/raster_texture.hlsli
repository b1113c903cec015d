// Texel sampling for the raster pixel programs: the RDP's tile addressing
// (clamp, wrap and mirror within a mask), its point, three-point and average
// filters, mipmapped tiles, hardware samplers where the tile allows them, and
// texels decoded straight from a raw TMEM image.
#ifndef RASTER_TEXTURE_HLSLI
#define RASTER_TEXTURE_HLSLI

#include "raster_resources.hlsli"
#include "tmem_decode.hlsli"

// The specialisable builds must have no loops left, so theirs are unrolled;
// the ubershader keeps them, which keeps one copy of the fetch code and so a
// module the driver compiles quickly.
#ifdef SPEC_CONSTANTS
#define RASTER_LOOP [unroll]
#else
#define RASTER_LOOP [loop]
#endif

// How one texel is sampled, from the render flags or the tile record.
struct TexelSampling {
  uint modeS;   // bit 0 mirror, bit 1 clamp
  uint modeT;
  uint samplerCode;  // 0: addressing and filtering by hand
  bool filtering;    // an RDP filter other than point
  bool bilinear;      // plain bilinear in place of the RDP filters
  bool rawTMEM;      // raw-TMEM tiles are decoded here
  uint tlut;         // the draw's palette type
  bool hdr;
};

float4 sampleLinearByCode(uint index, uint code, float2 uv, float2 gx, float2 gy) {
  if (code == 1) return gTextures[NonUniformResourceIndex(index)].SampleGrad(gLinearWrapWrapSampler, uv, gx, gy);
  if (code == 2) return gTextures[NonUniformResourceIndex(index)].SampleGrad(gLinearWrapMirrorSampler, uv, gx, gy);
  if (code == 3) return gTextures[NonUniformResourceIndex(index)].SampleGrad(gLinearWrapClampSampler, uv, gx, gy);
  if (code == 4) return gTextures[NonUniformResourceIndex(index)].SampleGrad(gLinearMirrorWrapSampler, uv, gx, gy);
  if (code == 5) return gTextures[NonUniformResourceIndex(index)].SampleGrad(gLinearMirrorMirrorSampler, uv, gx, gy);
  if (code == 6) return gTextures[NonUniformResourceIndex(index)].SampleGrad(gLinearMirrorClampSampler, uv, gx, gy);
  if (code == 7) return gTextures[NonUniformResourceIndex(index)].SampleGrad(gLinearClampWrapSampler, uv, gx, gy);
  if (code == 8) return gTextures[NonUniformResourceIndex(index)].SampleGrad(gLinearClampMirrorSampler, uv, gx, gy);
  return gTextures[NonUniformResourceIndex(index)].SampleGrad(gLinearClampClampSampler, uv, gx, gy);
}

float4 sampleNearestByCode(uint index, uint code, float2 uv) {
  if (code == 1) return gTextures[NonUniformResourceIndex(index)].SampleLevel(gNearestWrapWrapSampler, uv, 0.0);
  if (code == 2) return gTextures[NonUniformResourceIndex(index)].SampleLevel(gNearestWrapMirrorSampler, uv, 0.0);
  if (code == 3) return gTextures[NonUniformResourceIndex(index)].SampleLevel(gNearestWrapClampSampler, uv, 0.0);
  if (code == 4) return gTextures[NonUniformResourceIndex(index)].SampleLevel(gNearestMirrorWrapSampler, uv, 0.0);
  if (code == 5) return gTextures[NonUniformResourceIndex(index)].SampleLevel(gNearestMirrorMirrorSampler, uv, 0.0);
  if (code == 6) return gTextures[NonUniformResourceIndex(index)].SampleLevel(gNearestMirrorClampSampler, uv, 0.0);
  if (code == 7) return gTextures[NonUniformResourceIndex(index)].SampleLevel(gNearestClampWrapSampler, uv, 0.0);
  if (code == 8) return gTextures[NonUniformResourceIndex(index)].SampleLevel(gNearestClampMirrorSampler, uv, 0.0);
  return gTextures[NonUniformResourceIndex(index)].SampleLevel(gNearestClampClampSampler, uv, 0.0);
}

// The floored modulo, 0 to divisor - 1.
int flooredMod(int value, int divisor) {
  const int r = value % divisor;
  return r < 0 ? r + divisor : r;
}

// One axis of the tile's addressing: clamp to the tile, then wrap or mirror
// within the mask.
int addressAxis(int q, uint mode, float scale, float lr, float ul, int mask) {
  int v = q;
  if ((mode & 2) != 0) {
    const int high = int(round(scale * lr)) / 4 - int(round(scale * ul)) / 4 + int(round(scale - 1.0));
    v = clamp(v, 0, high);
  }
  const int m = int(round(float(mask) * scale));
  if (m != 0) {
    if ((mode & 1) != 0 && m > 0) {
      const bool mirrored = flooredMod(v, 2 * m) >= m;
      v = mirrored ? m - 1 - flooredMod(v, m) : flooredMod(v, m);
    } else {
      v = flooredMod(v, m);
    }
  }
  return v;
}

float4 fetchTap(RDPTile tile, GPUTile gpu, TexelSampling s, int2 tap, uint level, float2 scale, bool raw) {
  const float2 dims = float2(gpu.textureDimensions[0], gpu.textureDimensions[1]);
  if (s.samplerCode != 0 && !raw) return sampleNearestByCode(gpu.textureIndex, s.samplerCode, (float2(tap) + 0.5) / dims);
  const int qs = addressAxis(tap.x, s.modeS, scale.x, tile.lrs, tile.uls, tile.masks);
  const int qt = addressAxis(tap.y, s.modeT, scale.y, tile.lrt, tile.ult, tile.maskt);
  const uint2 p = (uint2(qs, qt) & asUint2(gpu.texelMask)) + asUint2(gpu.texelShift);
  if (raw) {
    uint width;
    gTMEM[NonUniformResourceIndex(gpu.textureIndex)].GetDimensions(width);
    TMEMTileDesc desc;
    desc.fmt = uint(tile.fmt);
    desc.siz = uint(tile.siz);
    desc.address = uint(tile.address);
    desc.stride = uint(tile.stride);
    desc.tlut = s.tlut;
    desc.palette = uint(tile.palette);
    return float4(decodeTMEMTexel(gTMEM[NonUniformResourceIndex(gpu.textureIndex)], width, desc, p.x, p.y)) / 255.0;
  }
  return gTextures[NonUniformResourceIndex(gpu.textureIndex)].Load(int3(p, level));
}

// One level of the tile: one tap, or four through the filter.
float4 sampleLevel(RDPTile tile, GPUTile gpu, TexelSampling s, float2 u, uint level, bool raw) {
  const float levelScale = exp2(-float(level));
  const float2 ul = u * levelScale;
  const float2 scale = asFloat2(gpu.tcScale) * levelScale;
  const int2 base = int2(floor(ul));
  const uint tapCount = (s.filtering || s.bilinear) ? 4 : 1;
  // Taps (0, 0), (0, 1), (1, 0), (1, 1) from the base texel.
  float4 taps[4];
  RASTER_LOOP for (uint i = 0; i < 4; i++) {
    if (i < tapCount) taps[i] = fetchTap(tile, gpu, s, base + int2(i >> 1, i & 1), level, scale, raw);
  }
  if (tapCount == 1) return taps[0];
  const float4 c00 = taps[0], c01 = taps[1], c10 = taps[2], c11 = taps[3];
  const float2 phi = ul - float2(base);
  if (s.bilinear) return lerp(lerp(c00, c10, phi.x), lerp(c01, c11, phi.x), phi.y);
  if (all(abs(phi - 0.5) <= 1.0 / 128.0)) return (c00 + c01 + c10 + c11) * 0.25;
  if (phi.x + phi.y < 1.0) return c00 + (c10 - c00) * phi.x + (c01 - c00) * phi.y;
  return c11 + (c01 - c11) * (1.0 - phi.x) + (c10 - c11) * (1.0 - phi.y);
}

// The texel of tile j at the (already scaled and shifted) tile coordinate u.
float4 sampleTile(uint j, TexelSampling s, float2 u, float2 gx, float2 gy) {
  const RDPTile tile = RDPTiles[j];
  const GPUTile gpu = GPUTiles[j];
  const float2 tcScale = asFloat2(gpu.tcScale);
  const float3 dims = asFloat3(gpu.textureDimensions);
  const bool raw = s.rawTMEM && (gpu.flags & 8) != 0;
  float4 texel;
  if ((gpu.flags & 16) != 0 && s.samplerCode != 0) {
    const float2 gradientScale = dims.xy / tcScale;
    return sampleLinearByCode(gpu.textureIndex, s.samplerCode, u / dims.xy, gx / gradientScale, gy / gradientScale);
  }
  if ((gpu.flags & 16) != 0) {
    const float2 sx = gx * tcScale, sy = gy * tcScale;
    // Bounded so that a zero gradient still gives a finite fraction.
    const float lambda = max(0.5 * log2(max(dot(sx, sx), dot(sy, sy))) - 0.25, -64.0);
    const float lowest = floor(lambda);
    const float top = dims.z - 1.0;
    const float fraction = lambda - lowest;
    texel = float4(0.0, 0.0, 0.0, 0.0);
    RASTER_LOOP for (uint n = 0; n < 2; n++) {
      const uint level = uint(max(min(lowest + float(n), top), 0.0));
      texel += sampleLevel(tile, gpu, s, u, level, raw) * (n == 0 ? 1.0 - fraction : fraction);
    }
  } else {
    texel = sampleLevel(tile, gpu, s, u, 0, raw);
  }
  if ((gpu.flags & 1) != 0) {
    // A framebuffer copy: its alpha holds only the RGBA16 coverage bit.
    const uint a = uint(round(texel.a * (s.hdr ? 65535.0 : 255.0)));
    texel.a = ((a % 8) & 4) != 0 ? 1.0 : 0.0;
  }
  return texel;
}

#endif
