// The shared raster set as the raster pixel programs see it: the per-draw
// records of set 0, its immutable samplers, the texture array under its 2-D
// (set 1) and TMEM (set 2) views, and the framebuffer's set 3.
#ifndef RASTER_RESOURCES_HLSLI
#define RASTER_RESOURCES_HLSLI

#include "glslang_compat.hlsli"
#include "shader_blocks.hlsli"
#include "shader_elements.hlsli"

[[vk::push_constant]] ConstantBuffer<RasterParams> gConstants;
cbuffer FrParamsBlock : register(b1) {
  FrameParams FrParams;
};
StructuredBuffer<RDPParams> instanceRDPParams : register(t2);
StructuredBuffer<RDPTile> RDPTiles : register(t3);
StructuredBuffer<GPUTile> GPUTiles : register(t4);
StructuredBuffer<RenderIndices> instanceRenderIndices : register(t5);

SamplerState gLinearWrapWrapSampler : register(s7);
SamplerState gLinearWrapMirrorSampler : register(s8);
SamplerState gLinearWrapClampSampler : register(s9);
SamplerState gLinearMirrorWrapSampler : register(s10);
SamplerState gLinearMirrorMirrorSampler : register(s11);
SamplerState gLinearMirrorClampSampler : register(s12);
SamplerState gLinearClampWrapSampler : register(s13);
SamplerState gLinearClampMirrorSampler : register(s14);
SamplerState gLinearClampClampSampler : register(s15);
SamplerState gNearestWrapWrapSampler : register(s16);
SamplerState gNearestWrapMirrorSampler : register(s17);
SamplerState gNearestWrapClampSampler : register(s18);
SamplerState gNearestMirrorWrapSampler : register(s19);
SamplerState gNearestMirrorMirrorSampler : register(s20);
SamplerState gNearestMirrorClampSampler : register(s21);
SamplerState gNearestClampWrapSampler : register(s22);
SamplerState gNearestClampMirrorSampler : register(s23);
SamplerState gNearestClampClampSampler : register(s24);

Texture2D<float4> gTextures[8192] : register(t0, space1);
Texture1D<uint> gTMEM[8192] : register(t0, space2);

cbuffer FbParamsBlock : register(b0, space3) {
  FramebufferParams FbParams;
};
#ifdef MULTISAMPLED
Texture2DMS<float> gBackgroundDepth : register(t2, space3);
#else
Texture2D<float> gBackgroundDepth : register(t2, space3);
#endif

#endif
