// The CPU side of the embedded programs' push-constant blocks, constant
// buffers and structured-buffer elements. Members follow the Direct3D packing
// (a float3 takes 12 bytes and the next member may follow it directly), the
// same on every back end; the programs' own declarations are checked against
// these records by the tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessel_math.h"

namespace Tessel {

// Two 8-byte pairs fill one 16-byte register exactly, so C++ and Direct3D place them alike without
// padding. A pair that started at byte 12 would not agree: HLSL moves a vector that would cross a
// 16-byte boundary to the next register, while C++ does not.
struct BicubicCB {
  uint2 InputResolution;
  uint2 OutputResolution;
};

// The pairs are signed, unlike the uint2 pairs of the neighbouring blocks. Misalignment opens the
// second register at 16, and the record ends at 24 with no tail padding.
struct BoxFilterCB {
  int2 Resolution;
  int2 ResolutionScale;
  int2 Misalignment;
};

struct FbChangesDrawCommonCB {
  uint2 Resolution;
};

// The HDR switch is a uint32_t because a bool in an HLSL block takes 4 bytes, while a C++ bool
// commonly takes one. Two pairs and five words give 16 + 20 = 36 bytes.
struct FbCommonCB {
  uint2 offset;
  uint2 resolution;
  uint32_t fmt;
  uint32_t siz;
  uint32_t ditherPattern;
  uint32_t ditherRandomSeed;
  uint32_t usesHDR;
};

// Here siz comes before fmt, the reverse of FbCommonCB and TextureDecodeCB. Both are uint32_t, so
// swapped members or a swapped positional initialiser would still compile and keep the size.
struct FbReinterpretCB {
  uint2 resolution;
  float sampleScale;
  uint32_t srcSiz;
  uint32_t srcFmt;
  uint32_t dstSiz;
  uint32_t dstFmt;
  uint32_t tlutFormat;
  uint32_t ditherPattern;
  uint32_t ditherRandomSeed;
  // Lands at 8 + 8 * 4 = 40, the upper half of the register that starts at 32, so it does not
  // cross a boundary. One more word before it would put it at 44 here but at 48 in HLSL.
  uint2 ditherOffset;
  uint32_t usesHDR;
};

struct TextureCB {
  uint2 TextureSize;
  float2 TexelSize;
};

struct HistogramAverageCB {
  uint32_t pixelCount;
  float minLuminance;
  float luminanceRange;
  float timeDelta;
  float tau;
};

struct HistogramSetCB {
  float luminanceValue;
};

struct LuminanceHistogramCB {
  uint32_t inputWidth;
  uint32_t inputHeight;
  float minLuminance;
  // This block takes the reciprocal where HistogramAverageCB has a luminanceRange member, so the
  // same number does not fit both.
  float oneOverLuminanceRange;
};

struct RSPModifyCB {
  uint32_t modifyCount;
};

// The push block of the screen-space and world-space vertex passes.
struct RSPProcessCB {
  // RSPWorldCB is an alias of this record, not a second one: a member changed here changes the
  // block of both passes.
  uint32_t vertexStart;
  uint32_t vertexCount;
  float prevFrameWeight;
  float curFrameWeight;
};
using RSPWorldCB = RSPProcessCB;

struct RSPSmoothNormalCB {
  uint32_t indexStart;
  uint32_t indexCount;
};

// The float2 leads, so the four words after it run from 8 to 20 and the size is 24.
struct RSPVertexTestZCB {
  float2 resolutionScale;
  uint32_t vertexIndex;
  uint32_t srcIndexStart;
  uint32_t dstIndexStart;
  uint32_t indexCount;
};

struct RenderTargetCopyCB {
  uint32_t usesHDR;
};

struct TextureCopyCB {
  float2 uvScroll;
  float2 uvScale;
};

// One pair and six words fill two registers, 32 bytes in total.
struct TextureDecodeCB {
  uint2 Resolution;
  uint32_t fmt;
  uint32_t siz;
  uint32_t address;
  uint32_t stride;
  uint32_t tlut;
  uint32_t palette;
};

struct VideoInterfaceCB {
  float2 videoResolution;
  float2 textureResolution;
  float gamma;
};

struct RasterParams {
  uint32_t renderIndex;
  // Fills the rest of the first register after renderIndex, so that screenScale starts at 16.
  // Without these words it would start at 4. The layout test expects them as three separate
  // members at 4, 8 and 12, not as an HLSL array, whose elements would each begin a new register.
  uint32_t padding[3];
  float2 screenScale;
  float2 screenOffset;
};

struct FrameParams {
  uint32_t frameCount;
  uint32_t viewUbershaders;
  float ditherNoiseStrength;
};

// The size of 20 also shows that float2 has an alignment of at most 4 bytes; with 8, the compiler
// would pad this record to 24.
struct FramebufferParams {
  float2 resolution;
  float2 resolutionScale;
  float horizontalMisalignment;
};

// The constant buffer of the ray-traced views (no user in this system).
struct RaytracingParams {
  // Six matrices of 64 bytes: prevViewProj starts at 5 * 64 = 320 and the vectors follow at 384.
  float4x4 view, viewI, projection, projectionI, viewProj, prevViewProj;
  // Nine vectors of 16 bytes, from 384 up to 528. Inserting one moves all the scalars below by 16.
  float4 cameraU, cameraV, cameraW, viewport, resolution, ambientBaseColor, ambientNoGIColor, eyeLightDiffuseColor,
      eyeLightSpecularColor;
  float2 pixelJitter;
  // Nine floats from 536, the last at 536 + 8 * 4 = 568.
  float fovRadians, nearDist, farDist, giDiffuseStrength, giBackgroundStrength, motionBlurStrength, tonemapExposure,
      tonemapWhite, tonemapBlack;
  // Nine words from 572, the last at 604, which leaves 608 for visualizationMode.
  uint32_t diSamples, giSamples, diReproject, giReproject, binaryLockMask, maxLights, motionBlurSamples, lightsCount,
      interleavedRastersCount;
  int32_t visualizationMode;
};

// Structured-buffer elements: the GPU view of the records the renderer's
// state and framebuffer renderer write, element by element.
namespace ShaderElement {

// This layout suits a structured buffer, not a constant buffer: keyScale runs from 92 to 104
// across the boundary at 96, and the elements of convertK lie 4 bytes apart instead of 16.
struct RDPParams {
  float4 primColor;
  float2 primLOD;
  float2 primDepth;
  float4 envColor;
  float4 fogColor;
  float4 blendColor;
  float3 keyCenter;
  float3 keyScale;
  int32_t convertK[6];
};

// Sixteen 4-byte members, some int32_t and some float. Changing a member from one to the other
// passes the size and offset checks, yet the GPU would then read the bits as the wrong type.
struct RDPTile {
  int32_t fmt;
  int32_t siz;
  int32_t stride;
  int32_t address;
  int32_t palette;
  int32_t masks;
  int32_t maskt;
  float shifts;
  float shiftt;
  float uls;
  float ult;
  float lrs;
  float lrt;
  int32_t cms;
  int32_t cmt;
  uint32_t nativeSampler;
};

struct GPUTile {
  float2 ulScale;
  float2 tcScale;
  uint2 texelShift;
  uint2 texelMask;
  uint32_t textureIndex;
  // Takes 36 to 48, so flags follows directly and the element stride is 52, not a multiple of 16.
  float3 textureDimensions;
  uint32_t flags;
};

struct RenderIndices {
  uint32_t instanceIndex;
  uint32_t faceIndicesStart;
  uint32_t rdpTileIndex;
  uint32_t rdpTileCount;
  uint32_t highlightColor;
};

// The same five words in the same order as ShaderDescription, and the type name that its
// toShader() text declares.
struct RenderParams {
  uint32_t ccL;
  uint32_t ccH;
  uint32_t omL;
  uint32_t omH;
  uint32_t flags;
};

struct RSPViewport {
  float3 scale;
  float3 translate;
};

struct RSPFog {
  float mul;
  float offset;
};

// Three float3 members end at 36 and three words bring the stride to 48. No float3 is padded to 16
// bytes.
struct RSPLight {
  float3 posDir;
  float3 col;
  float3 colc;
  uint32_t kc;
  uint32_t kl;
  uint32_t kq;
};

struct RSPLookAt {
  float3 x;
  float3 y;
};

}  // namespace ShaderElement

// Makes a compile-time check whose message is "type.member". It pins the CPU record alone, to
// literal offsets, so a member that is inserted or resized stops the build here before the tests
// compare the programs.
#define TESSEL_LAYOUT(type, member, offset) static_assert(offsetof(type, member) == offset, #type "." #member)
TESSEL_LAYOUT(BicubicCB, OutputResolution, 8);
static_assert(sizeof(BicubicCB) == 16);
TESSEL_LAYOUT(BoxFilterCB, ResolutionScale, 8);
TESSEL_LAYOUT(BoxFilterCB, Misalignment, 16);
static_assert(sizeof(BoxFilterCB) == 24);
static_assert(sizeof(FbChangesDrawCommonCB) == 8);
TESSEL_LAYOUT(FbCommonCB, fmt, 16);
TESSEL_LAYOUT(FbCommonCB, usesHDR, 32);
static_assert(sizeof(FbCommonCB) == 36);
TESSEL_LAYOUT(FbReinterpretCB, sampleScale, 8);
TESSEL_LAYOUT(FbReinterpretCB, tlutFormat, 28);
TESSEL_LAYOUT(FbReinterpretCB, ditherOffset, 40);
TESSEL_LAYOUT(FbReinterpretCB, usesHDR, 48);
static_assert(sizeof(FbReinterpretCB) == 52);
static_assert(sizeof(TextureCB) == 16);
TESSEL_LAYOUT(HistogramAverageCB, tau, 16);
static_assert(sizeof(HistogramAverageCB) == 20);
static_assert(sizeof(HistogramSetCB) == 4);
static_assert(sizeof(LuminanceHistogramCB) == 16);
static_assert(sizeof(RSPModifyCB) == 4);
TESSEL_LAYOUT(RSPProcessCB, curFrameWeight, 12);
static_assert(sizeof(RSPProcessCB) == 16);
static_assert(sizeof(RSPSmoothNormalCB) == 8);
TESSEL_LAYOUT(RSPVertexTestZCB, vertexIndex, 8);
TESSEL_LAYOUT(RSPVertexTestZCB, indexCount, 20);
static_assert(sizeof(RSPVertexTestZCB) == 24);
static_assert(sizeof(RenderTargetCopyCB) == 4);
TESSEL_LAYOUT(TextureCopyCB, uvScale, 8);
static_assert(sizeof(TextureCopyCB) == 16);
TESSEL_LAYOUT(TextureDecodeCB, fmt, 8);
TESSEL_LAYOUT(TextureDecodeCB, palette, 28);
static_assert(sizeof(TextureDecodeCB) == 32);
TESSEL_LAYOUT(VideoInterfaceCB, gamma, 16);
static_assert(sizeof(VideoInterfaceCB) == 20);
TESSEL_LAYOUT(RasterParams, padding, 4);
TESSEL_LAYOUT(RasterParams, screenScale, 16);
TESSEL_LAYOUT(RasterParams, screenOffset, 24);
static_assert(sizeof(RasterParams) == 32);
TESSEL_LAYOUT(FrameParams, ditherNoiseStrength, 8);
static_assert(sizeof(FrameParams) == 12);
TESSEL_LAYOUT(FramebufferParams, horizontalMisalignment, 16);
static_assert(sizeof(FramebufferParams) == 20);
TESSEL_LAYOUT(RaytracingParams, prevViewProj, 320);
TESSEL_LAYOUT(RaytracingParams, cameraU, 384);
TESSEL_LAYOUT(RaytracingParams, eyeLightSpecularColor, 512);
TESSEL_LAYOUT(RaytracingParams, pixelJitter, 528);
TESSEL_LAYOUT(RaytracingParams, fovRadians, 536);
TESSEL_LAYOUT(RaytracingParams, tonemapBlack, 568);
TESSEL_LAYOUT(RaytracingParams, diSamples, 572);
TESSEL_LAYOUT(RaytracingParams, interleavedRastersCount, 604);
TESSEL_LAYOUT(RaytracingParams, visualizationMode, 608);
static_assert(sizeof(RaytracingParams) == 612);
TESSEL_LAYOUT(ShaderElement::RDPParams, primLOD, 16);
TESSEL_LAYOUT(ShaderElement::RDPParams, primDepth, 24);
TESSEL_LAYOUT(ShaderElement::RDPParams, envColor, 32);
TESSEL_LAYOUT(ShaderElement::RDPParams, fogColor, 48);
TESSEL_LAYOUT(ShaderElement::RDPParams, blendColor, 64);
TESSEL_LAYOUT(ShaderElement::RDPParams, keyCenter, 80);
TESSEL_LAYOUT(ShaderElement::RDPParams, keyScale, 92);
TESSEL_LAYOUT(ShaderElement::RDPParams, convertK, 104);
static_assert(sizeof(ShaderElement::RDPParams) == 128);
TESSEL_LAYOUT(ShaderElement::RDPTile, shifts, 28);
TESSEL_LAYOUT(ShaderElement::RDPTile, cms, 52);
TESSEL_LAYOUT(ShaderElement::RDPTile, nativeSampler, 60);
// The layout test also uses the sizes of the element records as the expected array strides.
static_assert(sizeof(ShaderElement::RDPTile) == 64);
TESSEL_LAYOUT(ShaderElement::GPUTile, texelShift, 16);
TESSEL_LAYOUT(ShaderElement::GPUTile, textureIndex, 32);
TESSEL_LAYOUT(ShaderElement::GPUTile, textureDimensions, 36);
TESSEL_LAYOUT(ShaderElement::GPUTile, flags, 48);
static_assert(sizeof(ShaderElement::GPUTile) == 52);
static_assert(sizeof(ShaderElement::RenderIndices) == 20);
static_assert(sizeof(ShaderElement::RenderParams) == 20);
TESSEL_LAYOUT(ShaderElement::RSPViewport, translate, 12);
static_assert(sizeof(ShaderElement::RSPViewport) == 24);
static_assert(sizeof(ShaderElement::RSPFog) == 8);
TESSEL_LAYOUT(ShaderElement::RSPLight, colc, 24);
TESSEL_LAYOUT(ShaderElement::RSPLight, kc, 36);
static_assert(sizeof(ShaderElement::RSPLight) == 48);
TESSEL_LAYOUT(ShaderElement::RSPLookAt, y, 12);
static_assert(sizeof(ShaderElement::RSPLookAt) == 24);
#undef TESSEL_LAYOUT

}  // namespace Tessel
