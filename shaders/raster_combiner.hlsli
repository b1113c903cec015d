// The RDP colour combiner: (A - B) * C + D per colour channel and per alpha,
// in one or two cycles, with the wrap of the RDP's 9-bit signed intermediate
// values between the cycles and at the end.
#ifndef RASTER_COMBINER_HLSLI
#define RASTER_COMBINER_HLSLI

struct CombinerInputs {
  float4 combined;
  float4 texel0;
  float4 texel1;
  float4 prim;
  float4 shade;
  float4 env;
  float3 keyCenter;
  float3 keyScale;
  float lodFraction;
  float primLodFraction;
  float noise;
  float k4;
  float k5;
};

// The input selectors of one combiner cycle.
struct CombinerCycle {
  uint colorA, colorB, colorC, colorD;
  uint alphaA, alphaB, alphaC, alphaD;
};

CombinerCycle combinerCycle0(uint ccL, uint ccH) {
  CombinerCycle c;
  c.colorA = (ccL >> 20) & 0xF;
  c.colorC = (ccL >> 15) & 0x1F;
  c.alphaA = (ccL >> 12) & 7;
  c.alphaC = (ccL >> 9) & 7;
  c.colorB = (ccH >> 28) & 0xF;
  c.colorD = (ccH >> 15) & 7;
  c.alphaB = (ccH >> 12) & 7;
  c.alphaD = (ccH >> 9) & 7;
  return c;
}

CombinerCycle combinerCycle1(uint ccL, uint ccH) {
  CombinerCycle c;
  c.colorA = (ccL >> 5) & 0xF;
  c.colorC = ccL & 0x1F;
  c.colorB = (ccH >> 24) & 0xF;
  c.alphaA = (ccH >> 21) & 7;
  c.alphaC = (ccH >> 18) & 7;
  c.colorD = (ccH >> 6) & 7;
  c.alphaB = (ccH >> 3) & 7;
  c.alphaD = ccH & 7;
  return c;
}

// Codes 0 to 5, shared by every colour selector.
float3 combinerCommonColor(CombinerInputs i, uint code) {
  if (code == 0) return i.combined.rgb;
  if (code == 1) return i.texel0.rgb;
  if (code == 2) return i.texel1.rgb;
  if (code == 3) return i.prim.rgb;
  if (code == 4) return i.shade.rgb;
  return i.env.rgb;
}

float3 combinerColorA(CombinerInputs i, uint code) {
  if (code <= 5) return combinerCommonColor(i, code);
  if (code == 6) return float3(1.0, 1.0, 1.0);
  if (code == 7) return float3(i.noise, i.noise, i.noise);
  return float3(0.0, 0.0, 0.0);
}

float3 combinerColorB(CombinerInputs i, uint code) {
  if (code <= 5) return combinerCommonColor(i, code);
  if (code == 6) return i.keyCenter;
  if (code == 7) return float3(i.k4, i.k4, i.k4);
  return float3(0.0, 0.0, 0.0);
}

float combinerColorCScalar(CombinerInputs i, uint code) {
  if (code == 7) return i.combined.a;
  if (code == 8) return i.texel0.a;
  if (code == 9) return i.texel1.a;
  if (code == 10) return i.prim.a;
  if (code == 11) return i.shade.a;
  if (code == 12) return i.env.a;
  if (code == 13) return i.lodFraction;
  if (code == 14) return i.primLodFraction;
  if (code == 15) return i.k5;
  return 0.0;
}

float3 combinerColorC(CombinerInputs i, uint code) {
  if (code <= 5) return combinerCommonColor(i, code);
  if (code == 6) return i.keyScale;
  const float v = combinerColorCScalar(i, code);
  return float3(v, v, v);
}

float3 combinerColorD(CombinerInputs i, uint code) {
  if (code <= 5) return combinerCommonColor(i, code);
  if (code == 6) return float3(1.0, 1.0, 1.0);
  return float3(0.0, 0.0, 0.0);
}

// Alpha selectors A, B and D.
float combinerAlpha(CombinerInputs i, uint code) {
  if (code == 0) return i.combined.a;
  if (code == 1) return i.texel0.a;
  if (code == 2) return i.texel1.a;
  if (code == 3) return i.prim.a;
  if (code == 4) return i.shade.a;
  if (code == 5) return i.env.a;
  if (code == 6) return 1.0;
  return 0.0;
}

float combinerAlphaC(CombinerInputs i, uint code) {
  if (code == 0) return i.lodFraction;
  if (code == 6) return i.primLodFraction;
  return combinerAlpha(i, code);
}

float4 combinerEvaluate(CombinerInputs i, CombinerCycle c) {
  const float3 rgb = (combinerColorA(i, c.colorA) - combinerColorB(i, c.colorB)) * combinerColorC(i, c.colorC) +
                     combinerColorD(i, c.colorD);
  const float a = (combinerAlpha(i, c.alphaA) - combinerAlpha(i, c.alphaB)) * combinerAlphaC(i, c.alphaC) +
                  combinerAlpha(i, c.alphaD);
  return float4(rgb, a);
}

// The RDP keeps combiner values as 9-bit signed numbers: a value past the
// range comes back from the other end.
float combinerWrap(float v, float low, float high) {
  float w = v;
  if (w <= low) w += 512.0 / 255.0;
  if (w >= high) w -= 512.0 / 255.0;
  return w;
}

float4 combinerWrap4(float4 v) {
  const float low = -128.5 / 255.0, high = 383.5 / 255.0;
  return float4(combinerWrap(v.r, low, high), combinerWrap(v.g, low, high), combinerWrap(v.b, low, high),
                combinerWrap(v.a, low, high));
}

struct CombinerResult {
  float4 color;        // the final colour, wrapped and clamped
  float alphaCompare;  // the first cycle's alpha, wrapped and clamped
};

// cycleType: 0 one-cycle, 1 two-cycle, 2 copy, 3 fill.
CombinerResult combine(CombinerInputs inputs, uint ccL, uint ccH, uint cycleType) {
  CombinerResult result;
  if (cycleType == 2) {
    result.color = saturate(combinerWrap4(inputs.texel0));
    result.alphaCompare = result.color.a;
    return result;
  }
  const CombinerCycle cycle0 = combinerCycle0(ccL, ccH);
  const CombinerCycle cycle1 = combinerCycle1(ccL, ccH);
  CombinerInputs first = inputs;
  first.combined = float4(0.0, 0.0, 0.0, 0.0);
  const float4 c1 = combinerEvaluate(first, cycleType == 1 ? cycle0 : cycle1);
  float4 final = c1;
  if (cycleType == 1) {
    CombinerInputs second = inputs;
    second.texel0 = inputs.texel1;
    second.texel1 = inputs.texel0;
    // A combined colour multiplied in (C selects it) keeps a wider range.
    const bool wide = cycle1.colorC == 0;
    const float low = wide ? -256.0 / 255.0 : -128.5 / 255.0;
    const float high = wide ? 256.0 / 255.0 : 383.5 / 255.0;
    second.combined = float4(combinerWrap(c1.r, low, high), combinerWrap(c1.g, low, high),
                             combinerWrap(c1.b, low, high), combinerWrap(c1.a, -128.5 / 255.0, 383.5 / 255.0));
    final = combinerEvaluate(second, cycle1);
  }
  result.color = saturate(combinerWrap4(final));
  result.alphaCompare = saturate(combinerWrap4(c1).a);
  return result;
}

#endif
