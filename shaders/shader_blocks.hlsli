// Push-constant blocks of the fixed programs. Members follow the Direct3D
// packing rules (the build passes --hlsl-offsets), so the C++ records of
// tessel_shader_layouts.h serve every back end.
#ifndef SHADER_BLOCKS_HLSLI
#define SHADER_BLOCKS_HLSLI

struct BoxFilterCB {
  int2 Resolution;
  int2 ResolutionScale;
  int2 Misalignment;
};

struct TextureCopyCB {
  float2 uvScroll;
  float2 uvScale;
};

struct TextureDecodeCB {
  uint2 Resolution;
  uint fmt;
  uint siz;
  uint address;
  uint stride;
  uint tlut;
  uint palette;
};

struct VideoInterfaceCB {
  float2 videoResolution;
  float2 textureResolution;
  float gamma;
};

struct BicubicCB {
  uint2 InputResolution;
  uint2 OutputResolution;
};

struct FbChangesDrawCommonCB {
  uint2 Resolution;
};

struct FbCommonCB {
  uint2 offset;
  uint2 resolution;
  uint fmt;
  uint siz;
  uint ditherPattern;
  uint ditherRandomSeed;
  uint usesHDR;
};

struct FbReinterpretCB {
  uint2 resolution;
  float sampleScale;
  uint srcSiz;
  uint srcFmt;
  uint dstSiz;
  uint dstFmt;
  uint tlutFormat;
  uint ditherPattern;
  uint ditherRandomSeed;
  uint2 ditherOffset;
  uint usesHDR;
};

struct TextureCB {
  uint2 TextureSize;
  float2 TexelSize;
};

struct HistogramAverageCB {
  uint pixelCount;
  float minLuminance;
  float luminanceRange;
  float timeDelta;
  float tau;
};

struct HistogramSetCB {
  float luminanceValue;
};

struct LuminanceHistogramCB {
  uint inputWidth;
  uint inputHeight;
  float minLuminance;
  float oneOverLuminanceRange;
};

struct RSPModifyCB {
  uint modifyCount;
};

struct RSPProcessCB {
  uint vertexStart;
  uint vertexCount;
  float prevFrameWeight;
  float curFrameWeight;
};

typedef RSPProcessCB RSPWorldCB;

struct RSPSmoothNormalCB {
  uint indexStart;
  uint indexCount;
};

struct RSPVertexTestZCB {
  float2 resolutionScale;
  uint vertexIndex;
  uint srcIndexStart;
  uint dstIndexStart;
  uint indexCount;
};

struct RenderTargetCopyCB {
  uint usesHDR;
};

// The padding is three scalars, not a uint3: the same offsets, and no vector
// that starts inside a 16-byte row, which Vulkan's standard block layout
// forbids.
struct RasterParams {
  uint renderIndex;
  uint padding0;
  uint padding1;
  uint padding2;
  float2 screenScale;
  float2 screenOffset;
};

struct FrameParams {
  uint frameCount;
  uint viewUbershaders;
  float ditherNoiseStrength;
};

struct FramebufferParams {
  float2 resolution;
  float2 resolutionScale;
  float horizontalMisalignment;
};

struct RaytracingParams {
  row_major float4x4 view;
  row_major float4x4 viewI;
  row_major float4x4 projection;
  row_major float4x4 projectionI;
  row_major float4x4 viewProj;
  row_major float4x4 prevViewProj;
  float4 cameraU;
  float4 cameraV;
  float4 cameraW;
  float4 viewport;
  float4 resolution;
  float4 ambientBaseColor;
  float4 ambientNoGIColor;
  float4 eyeLightDiffuseColor;
  float4 eyeLightSpecularColor;
  float2 pixelJitter;
  float fovRadians;
  float nearDist;
  float farDist;
  float giDiffuseStrength;
  float giBackgroundStrength;
  float motionBlurStrength;
  float tonemapExposure;
  float tonemapWhite;
  float tonemapBlack;
  uint diSamples;
  uint giSamples;
  uint diReproject;
  uint giReproject;
  uint binaryLockMask;
  uint maxLights;
  uint motionBlurSamples;
  uint lightsCount;
  uint interleavedRastersCount;
  int visualizationMode;
};

#endif
