// The raster pixel program: the RDP's per-pixel work for one draw call's
// render parameters. Texture coordinates and level of detail, texels from up
// to two tiles, the colour combiner in one or two cycles, alpha compare,
// coverage and the blender; the blend stage finishes the blender against the
// framebuffer with the second output's weight (dual-source blending).
//
// Builds: the ubershader reads the five render-parameter words per draw from
// DynamicRenderParams; SPEC_CONSTANTS takes them from specialisation
// constants 0 to 4 instead (without FLAT the flat colour is black);
// MULTISAMPLED reads a multisampled background depth for decals.
#include "fb_common.hlsli"
#include "raster_blender.hlsli"
#include "raster_combiner.hlsli"
#include "raster_resources.hlsli"
#include "raster_texture.hlsli"

#ifdef SPEC_CONSTANTS
[[vk::constant_id(0)]] const uint rpOtherModeL = 0;
[[vk::constant_id(1)]] const uint rpOtherModeH = 0;
[[vk::constant_id(2)]] const uint rpColorCombinerL = 0;
[[vk::constant_id(3)]] const uint rpColorCombinerH = 0;
[[vk::constant_id(4)]] const uint rpFlagsValue = 0;
#else
StructuredBuffer<RenderParams> DynamicRenderParams : register(t6);
#endif

#if !defined(SPEC_CONSTANTS) || defined(FLAT)
#define HAS_FLAT_COLOR 1
#endif

struct PixelInput {
  float4 position : SV_Position;
  float2 texcoord : TEXCOORD;
  float4 color0 : COLOR0;
#ifdef HAS_FLAT_COLOR
  nointerpolation float4 color1 : COLOR1;
#endif
#ifndef SPEC_CONSTANTS
  bool frontFacing : SV_IsFrontFace;
#endif
};

struct PixelOutput {
  float4 color : SV_TARGET0;
  float4 blend : SV_TARGET1;
};

uint nextRandom(uint r) { return 1664525u * r + 1013904223u; }

// The remainder with the sign of the dividend.
float2 truncatedRemainder(float2 x, float y) { return x - y * trunc(x / y); }

// The coordinate of one texel on its tile, before addressing (the draw's
// coordinate scaled, shifted and moved to the tile's origin).
float2 tileCoordinate(uint j, float2 t, float2 ts, float h, bool nextPixel, bool filtered) {
  const RDPTile tile = RDPTiles[j];
  const GPUTile gpu = GPUTiles[j];
  const bool replaced = (gpu.flags & 2) != 0;
  float2 u = (replaced ? t : ts) * h * float2(tile.shifts, tile.shiftt);
  if (!replaced) u = round(u * 128.0) / 128.0;
  if (nextPixel) u.x += 1.0;
  if ((gpu.flags & 32) != 0) u += 0.5;
  u = u * asFloat2(gpu.tcScale) - float2(tile.uls, tile.ult) * asFloat2(gpu.ulScale) / 4.0;
  if (!filtered && replaced) u = round(u * 8.0) / 8.0;
  return u;
}

PixelOutput PSMain(PixelInput input) {
  const RenderIndices I = instanceRenderIndices[gConstants.renderIndex];
  const RDPParams D = instanceRDPParams[I.instanceIndex];
  // Through a local record, so that the specialised builds keep the words as
  // plain specialisation constants.
  RenderParams rp;
#ifdef SPEC_CONSTANTS
  rp.omL = rpOtherModeL;
  rp.omH = rpOtherModeH;
  rp.ccL = rpColorCombinerL;
  rp.ccH = rpColorCombinerH;
  rp.flags = rpFlagsValue;
#else
  rp = DynamicRenderParams[I.instanceIndex];
#endif
  const uint omL = rp.omL, omH = rp.omH, flags = rp.flags;

  // Derivatives first, while every pixel of the quad is still running.
  const float z = input.position.z;
  const float depthSlope = abs(ddx(z)) + abs(ddy(z));
  const float2 t = input.texcoord;
  const float2 gx = ddx(t), gy = ddy(t);

  // Set-up.
  const uint cycleType = (omH >> 20) & 3;
#ifndef SPEC_CONSTANTS
  // Specialised pipelines cull front faces themselves.
  if (cycleType != 2 && (flags & 4) != 0 && input.frontFacing) discard;
#endif
#ifdef HAS_FLAT_COLOR
  const float3 flatColor = input.color1.rgb;
#else
  const float3 flatColor = float3(0.0, 0.0, 0.0);
#endif
  const float4 shade = (flags & 8) != 0 ? input.color0 : float4(flatColor, input.color0.a);
  const int2 pixel = int2(floor(input.position.xy));
  const uint seed = I.instanceIndex * uint(pixel.y) * uint(pixel.x);
  const uint r1 = nextRandom(initRand(FrParams.frameCount, seed, 16));
  const uint r2 = nextRandom(r1);
  const float noise = float(r1 & 0xFFFFFF) / 16777216.0;
  const float ditherValue = float(r2 & 0xFFFFFF) / 16777216.0;

  // Depth range: screen-space draws with per-pixel depth stop short of 1.
  const float depthLimit = ((flags & 1) == 0 && (omL & 4) == 0) ? 511.0 / 512.0 : 1.0;
  if ((flags & 2) != 0) {
    if (z > depthLimit) discard;
  } else if (z < 0.0 || z > depthLimit) {
    discard;
  }

  // Decal: only where the background depth is (nearly) the same.
  if ((omL & 0xC00) == 0xC00) {
#ifdef MULTISAMPLED
    const uint samples = 1u << (flags >> 30);
    float background = 0.0;
    [unroll] for (uint n = 0; n < 8; n++) {
      if (n < samples) background += gBackgroundDepth.Load(pixel, int(n));
    }
    background /= float(samples);
#else
    const float background = gBackgroundDepth.Load(int3(pixel, 0));
#endif
    const float slope = (omL & 4) != 0 ? D.primDepth.y : depthSlope * FbParams.resolutionScale.y;
    const float zd = (flags & 2) != 0 ? max(z, 0.0) : z;
    const uint exponent = FloatToDepth16(background) >> 13;
    if (abs(zd - background) > max(0.0005 / exp2(float(min(exponent, 3))), slope)) discard;
  }

  // Coordinates and level of detail.
  float2 ts = t;
  if ((flags & (1u << 27)) == 0) {
    const float2 native = float2(float(pixel.x) + FbParams.horizontalMisalignment, float(pixel.y));
    ts = t - truncatedRemainder(native, FbParams.resolutionScale.y) * float2(gx.x, gy.y);
  }
  uint tile0 = 0, tile1 = 1;
  float lodFraction = 1.0;
  if ((omH & 0x10000) != 0) {
    const bool sharpen = (omH & 0x20000) != 0;
    const bool detail = (omH & 0x40000) != 0;
    const float k = (flags & (1u << 28)) != 0 ? 1.0 : FbParams.resolutionScale.y;
    const float2 g = max(abs(gx), abs(gy));
    float lambda = max(g.x, g.y) * k;
    if (sharpen || detail) lambda = max(lambda, D.primLOD.y);
    const int m = int(I.rdpTileCount) - 1;
    int level = int(clamp(floor(log2(lambda)), -64.0, 64.0));
    float f = lambda / exp2(float(max(level, 0))) - 1.0;
    if (sharpen && lambda < 1.0) f = lambda - 1.0;
    if (detail) {
      level += 1;
      if (f < 0.0) f = lambda;
    } else if (level >= m) {
      f = 1.0;
    }
    if (sharpen || detail) {
      level = max(level, 0);
    } else {
      f = max(f, 0.0);
    }
    tile0 = uint(clamp(level, 0, m));
    tile1 = uint(clamp(level + 1, 0, m));
    lodFraction = f;
  }

  // Texels.
  const bool oneCycle = cycleType == 0;
  const bool fromTiles = (flags & 0x80) != 0;
  const float h = ((omH & 0x80000) == 0 && (flags & 1) == 0) ? 0.5 : 1.0;
  TexelSampling sampling;
  sampling.filtering = ((omH >> 12) & 3) != 0 && cycleType != 2;
  sampling.bilinear = (flags & 0x10) != 0;
  sampling.rawTMEM = (flags & 0x100) != 0;
  sampling.tlut = omH & 0xC000;
  sampling.hdr = (flags & 0x20000000) != 0;
  float4 texels[2];
  RASTER_LOOP for (uint k = 0; k < 2; k++) {
    texels[k] = float4(0.0, 0.0, 0.0, 1.0);
    if ((flags & (0x20000u << k)) != 0) {
      // Texel 1 has its own tile and modes except in one-cycle mode, where
      // it reads texel 0's tile from the next pixel of transformed geometry.
      const bool own = k == 1 && !oneCycle;
      const uint j = I.rdpTileIndex + (own ? tile1 : tile0);
      TexelSampling s = sampling;
      s.modeS = fromTiles ? uint(RDPTiles[j].cms) : (flags >> (own ? 13 : 9)) & 3;
      s.modeT = fromTiles ? uint(RDPTiles[j].cmt) : (flags >> (own ? 15 : 11)) & 3;
      s.samplerCode = fromTiles ? RDPTiles[j].nativeSampler : (flags >> (own ? 23 : 19)) & 0xF;
      const bool nextPixel = k == 1 && oneCycle && (flags & 1) != 0;
      const float2 u = tileCoordinate(j, t, ts, h, nextPixel, s.filtering || s.bilinear);
      texels[k] = sampleTile(j, s, u, gx, gy);
    }
  }
  const float4 texel0 = texels[0];
  const float4 texel1 = texels[1];

  // Combiner.
  CombinerInputs inputs;
  inputs.combined = float4(0.0, 0.0, 0.0, 0.0);
  inputs.texel0 = texel0;
  inputs.texel1 = texel1;
  inputs.prim = D.primColor;
  inputs.shade = shade;
  inputs.env = D.envColor;
  inputs.keyCenter = D.keyCenter;
  inputs.keyScale = asFloat3(D.keyScale);
  inputs.lodFraction = lodFraction;
  inputs.primLodFraction = D.primLOD.x;
  inputs.noise = noise;
  inputs.k4 = float(D.convertK[4]) / 255.0;
  inputs.k5 = float(D.convertK[5]) / 255.0;
  const CombinerResult combined = combine(inputs, rp.ccL, rp.ccH, cycleType);
  const float4 F = combined.color;

  // Alpha compare and coverage.
  const uint alphaCompare = omL & 3;
  if (alphaCompare == 1 && combined.alphaCompare < D.blendColor.a) discard;
  if (alphaCompare == 3 && combined.alphaCompare < ditherValue) discard;
  const float H = (flags & 0x20000000) != 0 ? 65535.0 : 255.0;
  const float coverage = (8.0 / H) * ((omL & 0x1000) != 0 ? F.a : 1.0);
  if (coverage < 1.0 / H) discard;

  // Blender.
  BlenderInputs b;
  b.color = F;
  b.shadeAlpha = shade.a;
  b.blendColor = D.blendColor.rgb;
  b.fogColor = D.fogColor.rgb;
  b.fogAlpha = D.fogColor.a;
  const BlenderResult blended = blend(b, omL, cycleType);
  float3 color = F.rgb;
  float weight = 1.0;
  const bool readsFramebuffer = cycleType < 2 && blended.readsFramebuffer;
  const uint approximation = (flags >> 5) & 3;
  if (cycleType == 2) {
    color = F.rgb;
  } else if (approximation == 1) {
    color = F.rgb;
    weight = F.a * F.a;
  } else if (approximation == 2) {
    color = blenderColor(b, blenderCycle(omL, 0).p, F.rgb);
    weight = blenderAlphaA(b, blenderCycle(omL, 0).a) * blenderAlphaA(b, blenderCycle(omL, 1).a);
  } else if (approximation == 3) {
    color = float3(0.0, 0.0, 0.0);
    weight = 0.0;
  } else if (cycleType != 3) {
    color = blended.color;
    weight = blended.weight;
  }

  // Coverage into the colour's alpha.
  const uint coverageDestination = (omL >> 8) & 3;
  float alpha = coverage;
  if (coverageDestination == 3) {
    alpha = 0.0;
  } else if (coverageDestination == 2) {
    alpha = 7.0 / H;
  } else if (coverageDestination == 0) {
    alpha = min(coverage, 7.0 / H);
  }

  PixelOutput output;
  output.color = float4(color, alpha);
  output.blend = float4(1.0, 1.0, 1.0, (readsFramebuffer && cycleType != 2) ? weight : 1.0);

  // Highlight of a selected draw, and the ubershader tint.
  if (I.highlightColor != 0) {
    const float4 highlight = float4((I.highlightColor >> 24) & 0xFF, (I.highlightColor >> 16) & 0xFF,
                                    (I.highlightColor >> 8) & 0xFF, I.highlightColor & 0xFF) / 255.0;
    output.color = lerp(output.color, highlight, highlight.a);
  }
#ifndef SPEC_CONSTANTS
  if (FrParams.viewUbershaders != 0) output.color.rgb = (output.color.rgb + float3(1.0, 0.0, 0.0)) * 0.5;
#endif
  return output;
}
