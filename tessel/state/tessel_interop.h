// Records shared with the GPU passes, in the layouts the shaders read.
#pragma once

#include <cstdint>

#include "tessel_math.h"

namespace Tessel::interop {

struct RSPViewport {
  float3 scale;
  float3 translate;
};
static_assert(sizeof(RSPViewport) == 24);

struct RSPFog {
  float mul = 0.0f;
  float offset = 0.0f;
};
static_assert(sizeof(RSPFog) == 8);

struct RSPLight {
  float3 posDir;
  float3 col;
  float3 colc;
  uint32_t kc = 0, kl = 0, kq = 0;
};
static_assert(sizeof(RSPLight) == 48);

struct RSPLookAt {
  float3 x;
  float3 y;
};
static_assert(sizeof(RSPLookAt) == 24);

struct RDPTile {
  uint32_t fmt, siz, line, tmem, palette;
  uint32_t masks, maskt;
  float shifts, shiftt;
  float uls, ult, lrs, lrt;
  uint32_t cms, cmt;
  uint32_t sampling;
};
static_assert(sizeof(RDPTile) == 64);

// Per-draw extra shading parameters (27 words); filled at full sync.
struct ExtraParams {
  uint32_t words[27];
};

struct PointLight {
  float3 position;
  float3 direction;
  float3 diffuseColor;
  float attenuationRadius, pointRadius, spotFalloffCosine, spotMaxCosine;
  float3 specularColor;
  float shadowOffset, attenuationExponent, flickerIntensity;
  uint32_t groupBits;
};
static_assert(sizeof(PointLight) == 80);

}  // namespace Tessel::interop
