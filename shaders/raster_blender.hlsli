// The RDP blender as far as it can be computed without the framebuffer: the
// program outputs the blended colour and a blend weight, and the pipeline's
// dual-source blend stage mixes in the framebuffer colour by that weight.
#ifndef RASTER_BLENDER_HLSLI
#define RASTER_BLENDER_HLSLI

struct BlenderCycle {
  uint p, a, m, b;
};

struct BlenderInputs {
  float4 color;       // the combiner's final colour
  float shadeAlpha;
  float3 blendColor;
  float3 fogColor;
  float fogAlpha;
};

struct BlenderResult {
  float3 color;
  float weight;
  bool readsFramebuffer;
};

BlenderCycle blenderCycle(uint omL, uint n) {
  BlenderCycle c;
  c.p = (omL >> (n == 0 ? 30 : 28)) & 3;
  c.a = (omL >> (n == 0 ? 26 : 24)) & 3;
  c.m = (omL >> (n == 0 ? 22 : 20)) & 3;
  c.b = (omL >> (n == 0 ? 18 : 16)) & 3;
  return c;
}

// A colour input; the framebuffer colour (1) is not known here and reads as
// white, the blend stage supplies it through the weight.
float3 blenderColor(BlenderInputs i, uint code, float3 firstInput) {
  if (code == 0) return firstInput;
  if (code == 1) return float3(1.0, 1.0, 1.0);
  if (code == 2) return i.blendColor;
  return i.fogColor;
}

float blenderAlphaA(BlenderInputs i, uint code) {
  if (code == 0) return i.color.a;
  if (code == 1) return i.fogAlpha;
  if (code == 2) return i.shadeAlpha;
  return 0.0;
}

float blenderAlphaB(BlenderInputs i, uint code, float alphaA) {
  if (code == 0) return 1.0 - alphaA;
  if (code == 3) return 0.0;
  return 1.0;
}

bool blenderTrivial(BlenderCycle c) { return c.a == 3 || c.b == 3 || (c.p == c.m && c.b == 0); }

bool blenderMemory(BlenderCycle c) { return c.p == 1 || c.m == 1; }

// Whether a cycle with force blend takes the framebuffer colour into account.
bool blenderCycleReads(BlenderCycle c) { return (c.p == 1 && c.a != 3) || (c.m == 1 && c.b != 3); }

float3 blenderFull(BlenderInputs i, BlenderCycle c, float3 firstInput) {
  const float a = blenderAlphaA(i, c.a);
  const float b = blenderAlphaB(i, c.b, a);
  const float3 sum = blenderColor(i, c.p, firstInput) * a + blenderColor(i, c.m, firstInput) * b;
  const float range = 263.0 / 255.0;
  // The remainder with the sign of the dividend.
  const float3 wrapped = sum - range * trunc(sum / range);
  return wrapped / max(a + b, 1.0 / 255.0);
}

// cycleType 0 one-cycle or 1 two-cycle.
BlenderResult blend(BlenderInputs i, uint omL, uint cycleType) {
  const bool forceBlend = (omL & 0x4000) != 0;
  const bool twoCycle = cycleType == 1;
  BlenderCycle c0 = blenderCycle(omL, 0);
  BlenderCycle c1 = blenderCycle(omL, 1);
  BlenderResult r;
  r.color = float3(0.0, 0.0, 0.0);
  r.weight = 0.0;

  // Cycle 0.
  bool finished = true;
  uint survivor = 0;
  const float3 f = i.color.rgb;
  if (!twoCycle && !forceBlend) {
    if (c0.p == 1) {
      r.color = float3(0.0, 0.0, 0.0);
      r.weight = 0.0;
    } else {
      r.color = blenderColor(i, c0.p, f);
      r.weight = 1.0;
    }
  } else if (blenderTrivial(c0)) {
    survivor = c0.a == 3 ? c0.m : c0.p;
    if (!twoCycle) {
      if (blenderMemory(c0)) {
        r.weight = 0.0;
      } else {
        r.color = blenderColor(i, survivor, f);
        r.weight = 1.0;
      }
    } else {
      finished = false;
    }
  } else if (!blenderMemory(c0)) {
    r.color = blenderFull(i, c0, f);
    r.weight = 1.0;
  } else if (c0.p == 1) {
    r.color = blenderColor(i, c0.m, f);
    r.weight = 1.0 - blenderAlphaA(i, c0.a);
  } else {
    r.color = blenderColor(i, c0.p, f);
    r.weight = blenderAlphaA(i, c0.a);
  }

  // Cycle 1.
  if (twoCycle) {
    const float3 first = finished ? r.color : f;
    if (!forceBlend) {
      if (c1.p == 1) {
        r.weight = 0.0;
      } else {
        r.color = blenderColor(i, c1.p, first);
        r.weight = 1.0;
      }
    } else {
      const bool trivial = blenderTrivial(c1);
      if (!finished) {
        if (c1.p == 0) {
          c1.p = survivor;
        } else if (c1.m == 0) {
          c1.m = survivor;
        }
      }
      if (trivial) {
        if (blenderMemory(c1)) {
          r.weight = 0.0;
        } else {
          r.color = blenderColor(i, c1.a == 3 ? c1.m : c1.p, first);
          r.weight = 1.0;
        }
      } else if (!blenderMemory(c1)) {
        r.color = blenderFull(i, c1, first);
        r.weight = 1.0;
      } else if (c1.p == 1) {
        r.color = blenderColor(i, c1.m, first);
        r.weight = 1.0 - blenderAlphaA(i, c1.a);
      } else {
        r.color = blenderColor(i, c1.p, first);
        r.weight = blenderAlphaA(i, c1.a);
      }
    }
  }

  // Judged on the selectors as the mode words give them.
  const BlenderCycle given0 = blenderCycle(omL, 0);
  const BlenderCycle given1 = blenderCycle(omL, 1);
  if (twoCycle) {
    r.readsFramebuffer = (forceBlend ? blenderCycleReads(given1) : given1.p == 1) || blenderCycleReads(given0);
  } else {
    r.readsFramebuffer = forceBlend ? blenderCycleReads(given0) : given0.p == 1;
  }
  return r;
}

#endif
