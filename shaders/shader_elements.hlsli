// Elements of the structured buffers the renderer fills on the CPU. glslang
// lays structured buffers out by std430, not by the Direct3D rules the CPU
// records follow, so members that std430 would align differently (float3
// after a 12-byte member, float2 in a 52-byte element) are scalar arrays;
// read them with the helpers below.
#ifndef SHADER_ELEMENTS_HLSLI
#define SHADER_ELEMENTS_HLSLI

struct RDPParams {
  float4 primColor;
  float2 primLOD;
  float2 primDepth;
  float4 envColor;
  float4 fogColor;
  float4 blendColor;
  float3 keyCenter;
  float keyScale[3];
  int convertK[6];
};

struct RDPTile {
  int fmt;
  int siz;
  int stride;
  int address;
  int palette;
  int masks;
  int maskt;
  float shifts;
  float shiftt;
  float uls;
  float ult;
  float lrs;
  float lrt;
  int cms;
  int cmt;
  uint nativeSampler;
};

struct GPUTile {
  float ulScale[2];
  float tcScale[2];
  uint texelShift[2];
  uint texelMask[2];
  uint textureIndex;
  float textureDimensions[3];
  uint flags;
};

struct RenderIndices {
  uint instanceIndex;
  uint faceIndicesStart;
  uint rdpTileIndex;
  uint rdpTileCount;
  uint highlightColor;
};

typedef uint RenderFlags;
struct RenderParams {
  uint ccL;
  uint ccH;
  uint omL;
  uint omH;
  RenderFlags flags;
};

struct RSPViewport {
  float scale[3];
  float translate[3];
};

struct RSPFog {
  float mul;
  float offset;
};

struct RSPLight {
  float posDir[3];
  float col[3];
  float colc[3];
  uint kc;
  uint kl;
  uint kq;
};

struct RSPLookAt {
  float x[3];
  float y[3];
};

float2 asFloat2(float v[2]) { return float2(v[0], v[1]); }
uint2 asUint2(uint v[2]) { return uint2(v[0], v[1]); }
float3 asFloat3(float v[3]) { return float3(v[0], v[1], v[2]); }

#endif
