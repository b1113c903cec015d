// The programs' block and element declarations have the offsets and strides
// of the CPU records: read from a module that declares all of them.
#include <gtest/gtest.h>

#include <spirv/unified1/spirv.hpp11>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "spirv_words.h"
#include "tessel_shader_layouts.h"

using namespace Tessel;
using namespace Tessel::ShaderElement;

namespace {

// What the module says about its types, keyed by SPIR-V id. Lookups start from a debug name, so
// the module must still carry its OpName instructions.
struct Reflection {
  std::map<std::string, uint32_t> typeOfName;
  std::map<uint32_t, std::map<uint32_t, uint32_t>> memberOffsets;  // type -> member -> offset
  std::map<uint32_t, uint32_t> strideOfElement;                    // struct type -> runtime-array stride
};

// Collects names, offsets and strides in one pass over the instructions. The EXPECTs record a
// failed read without stopping, and the caller's ASSERTs then fail on the missing names.
Reflection reflect(const std::string& path) {
  Reflection r;
  std::vector<uint32_t> words;
  std::vector<shader_tool::SpirvInstruction> instructions;
  std::string error;
  EXPECT_TRUE(shader_tool::readWords(path, words, error)) << error;
  EXPECT_TRUE(shader_tool::splitInstructions(words, instructions, error)) << error;
  std::map<uint32_t, uint32_t> arrayStride;  // array type -> stride
  std::map<uint32_t, uint32_t> arrayElement;
  for (const auto& in : instructions) {
    const uint32_t* w = words.data() + in.wordIndex;
    switch (spv::Op(in.opcode)) {
      case spv::Op::OpName: {
        const char* text = reinterpret_cast<const char*>(w + 2);
        // Word 0 is the header and word 1 the named id, so the text has at most 4 * (wordCount -
        // 2) bytes, and the bound keeps strnlen inside the instruction. emplace keeps the first id
        // if a name occurs twice.
        r.typeOfName.emplace(std::string(text, strnlen(text, 4 * (in.wordCount - 2))), w[1]);
        break;
      }
      case spv::Op::OpMemberDecorate:
        // The words are struct type, member index, decoration and its value. Other member
        // decorations, such as a matrix stride, are passed over.
        if (w[3] == uint32_t(spv::Decoration::Offset)) r.memberOffsets[w[1]][w[2]] = w[4];
        break;
      case spv::Op::OpDecorate:
        // The stride belongs to the array type, not to the element struct, so it is kept by array
        // id until the two can be joined.
        if (w[2] == uint32_t(spv::Decoration::ArrayStride)) arrayStride[w[1]] = w[3];
        break;
      case spv::Op::OpTypeRuntimeArray:
        // Word 1 is the array type's own id and word 2 its element type.
        arrayElement[w[1]] = w[2];
        break;
      default:
        break;
    }
  }
  // Joined after the loop because decorations and array types are separate instructions. An array
  // without a stride decoration gets 0 here, which then differs from the expected record size. If
  // two arrays share an element type, the one with the higher id counts.
  for (const auto& [array, element] : arrayElement) r.strideOfElement[element] = arrayStride[array];
  return r;
}

// One row of the table: the offsets stand in member order, and their number is also the number of
// members the program must declare.
struct Expected {
  const char* name;  // the struct's name, or the probe's block variable
  std::vector<uint32_t> offsets;
  uint32_t stride;  // 0 for blocks
};

// The offsets come from the CPU records themselves, so moving a member there changes the
// expectation, and the test fails until the programs' declaration follows.
#define AT(type, member) uint32_t(offsetof(type, member))

}  // namespace

// Looks up each expected name in the probe module, gathers the offsets decorated on that id and
// compares them as a whole list, then compares the array stride for the element records.
TEST(ShaderLayouts, ProgramsDeclareTheCpuRecordsOffsets) {
  // The blocks are numbered in the order of the records in the layouts header, from block0 for
  // BicubicCB to block20 for RaytracingParams, so a block added in the middle renumbers those
  // after it. The leading 0 is the first member's offset. In block17 the padding counts as three
  // members, at 4, 8 and 12.
  const Expected expected[] = {
      {"block0", {0, AT(BicubicCB, OutputResolution)}, 0},
      {"block1", {0, AT(BoxFilterCB, ResolutionScale), AT(BoxFilterCB, Misalignment)}, 0},
      {"block2", {0}, 0},
      {"block3",
       {0, AT(FbCommonCB, resolution), AT(FbCommonCB, fmt), AT(FbCommonCB, siz), AT(FbCommonCB, ditherPattern),
        AT(FbCommonCB, ditherRandomSeed), AT(FbCommonCB, usesHDR)},
       0},
      {"block4",
       {0, AT(FbReinterpretCB, sampleScale), AT(FbReinterpretCB, srcSiz), AT(FbReinterpretCB, srcFmt),
        AT(FbReinterpretCB, dstSiz), AT(FbReinterpretCB, dstFmt), AT(FbReinterpretCB, tlutFormat),
        AT(FbReinterpretCB, ditherPattern), AT(FbReinterpretCB, ditherRandomSeed), AT(FbReinterpretCB, ditherOffset),
        AT(FbReinterpretCB, usesHDR)},
       0},
      {"block5", {0, AT(TextureCB, TexelSize)}, 0},
      {"block6",
       {0, AT(HistogramAverageCB, minLuminance), AT(HistogramAverageCB, luminanceRange),
        AT(HistogramAverageCB, timeDelta), AT(HistogramAverageCB, tau)},
       0},
      {"block7", {0}, 0},
      {"block8",
       {0, AT(LuminanceHistogramCB, inputHeight), AT(LuminanceHistogramCB, minLuminance),
        AT(LuminanceHistogramCB, oneOverLuminanceRange)},
       0},
      {"block9", {0}, 0},
      {"block10",
       {0, AT(RSPWorldCB, vertexCount), AT(RSPWorldCB, prevFrameWeight), AT(RSPWorldCB, curFrameWeight)},
       0},
      {"block11", {0, AT(RSPSmoothNormalCB, indexCount)}, 0},
      {"block12",
       {0, AT(RSPVertexTestZCB, vertexIndex), AT(RSPVertexTestZCB, srcIndexStart), AT(RSPVertexTestZCB, dstIndexStart),
        AT(RSPVertexTestZCB, indexCount)},
       0},
      {"block13", {0}, 0},
      {"block14", {0, AT(TextureCopyCB, uvScale)}, 0},
      {"block15",
       {0, AT(TextureDecodeCB, fmt), AT(TextureDecodeCB, siz), AT(TextureDecodeCB, address), AT(TextureDecodeCB, stride),
        AT(TextureDecodeCB, tlut), AT(TextureDecodeCB, palette)},
       0},
      {"block16", {0, AT(VideoInterfaceCB, textureResolution), AT(VideoInterfaceCB, gamma)}, 0},
      {"block17",
       {0, AT(RasterParams, padding), AT(RasterParams, padding) + 4, AT(RasterParams, padding) + 8,
        AT(RasterParams, screenScale), AT(RasterParams, screenOffset)},
       0},
      {"block18", {0, AT(FrameParams, viewUbershaders), AT(FrameParams, ditherNoiseStrength)}, 0},
      {"block19",
       {0, AT(FramebufferParams, resolutionScale), AT(FramebufferParams, horizontalMisalignment)}, 0},
      {"block20",
       {0, AT(RaytracingParams, viewI), AT(RaytracingParams, projection), AT(RaytracingParams, projectionI),
        AT(RaytracingParams, viewProj), AT(RaytracingParams, prevViewProj), AT(RaytracingParams, cameraU),
        AT(RaytracingParams, cameraV), AT(RaytracingParams, cameraW), AT(RaytracingParams, viewport),
        AT(RaytracingParams, resolution), AT(RaytracingParams, ambientBaseColor), AT(RaytracingParams, ambientNoGIColor),
        AT(RaytracingParams, eyeLightDiffuseColor), AT(RaytracingParams, eyeLightSpecularColor),
        AT(RaytracingParams, pixelJitter), AT(RaytracingParams, fovRadians), AT(RaytracingParams, nearDist),
        AT(RaytracingParams, farDist), AT(RaytracingParams, giDiffuseStrength),
        AT(RaytracingParams, giBackgroundStrength), AT(RaytracingParams, motionBlurStrength),
        AT(RaytracingParams, tonemapExposure), AT(RaytracingParams, tonemapWhite), AT(RaytracingParams, tonemapBlack),
        AT(RaytracingParams, diSamples), AT(RaytracingParams, giSamples), AT(RaytracingParams, diReproject),
        AT(RaytracingParams, giReproject), AT(RaytracingParams, binaryLockMask), AT(RaytracingParams, maxLights),
        AT(RaytracingParams, motionBlurSamples), AT(RaytracingParams, lightsCount),
        AT(RaytracingParams, interleavedRastersCount), AT(RaytracingParams, visualizationMode)},
       0},
      {"RDPParams",
       {0, AT(RDPParams, primLOD), AT(RDPParams, primDepth), AT(RDPParams, envColor), AT(RDPParams, fogColor),
        AT(RDPParams, blendColor), AT(RDPParams, keyCenter), AT(RDPParams, keyScale), AT(RDPParams, convertK)},
       sizeof(RDPParams)},
      {"RDPTile",
       {0, AT(RDPTile, siz), AT(RDPTile, stride), AT(RDPTile, address), AT(RDPTile, palette), AT(RDPTile, masks),
        AT(RDPTile, maskt), AT(RDPTile, shifts), AT(RDPTile, shiftt), AT(RDPTile, uls), AT(RDPTile, ult),
        AT(RDPTile, lrs), AT(RDPTile, lrt), AT(RDPTile, cms), AT(RDPTile, cmt), AT(RDPTile, nativeSampler)},
       sizeof(RDPTile)},
      {"GPUTile",
       {0, AT(GPUTile, tcScale), AT(GPUTile, texelShift), AT(GPUTile, texelMask), AT(GPUTile, textureIndex),
        AT(GPUTile, textureDimensions), AT(GPUTile, flags)},
       sizeof(GPUTile)},
      {"RenderIndices",
       {0, AT(RenderIndices, faceIndicesStart), AT(RenderIndices, rdpTileIndex), AT(RenderIndices, rdpTileCount),
        AT(RenderIndices, highlightColor)},
       sizeof(RenderIndices)},
      {"RenderParams",
       {0, AT(RenderParams, ccH), AT(RenderParams, omL), AT(RenderParams, omH), AT(RenderParams, flags)},
       sizeof(RenderParams)},
      {"RSPViewport", {0, AT(RSPViewport, translate)}, sizeof(RSPViewport)},
      {"RSPFog", {0, AT(RSPFog, offset)}, sizeof(RSPFog)},
      {"RSPLight",
       {0, AT(RSPLight, col), AT(RSPLight, colc), AT(RSPLight, kc), AT(RSPLight, kl), AT(RSPLight, kq)},
       sizeof(RSPLight)},
      {"RSPLookAt", {0, AT(RSPLookAt, y)}, sizeof(RSPLookAt)},
  };
  // The directory is a string literal from the build that is pasted to the file name, so the
  // module is looked up where the build placed it.
  const Reflection r = reflect(SHADER_FIXTURE_DIR "/layout_probe.spv");
  for (const Expected& e : expected) {
    auto type = r.typeOfName.find(e.name);
    // A missing name ends the whole test, because the iterator could not be used further. A wrong
    // offset below is recorded and the loop goes on to the next record.
    ASSERT_NE(type, r.typeOfName.end()) << e.name;
    // The id found by name is used directly as the key, so the name must stand on the id that the
    // member decorations target.
    auto members = r.memberOffsets.find(type->second);
    ASSERT_NE(members, r.memberOffsets.end()) << e.name;
    std::vector<uint32_t> offsets;
    // The map is ordered by member index, so the list comes out in declaration order whatever the
    // order of the decorations in the module.
    for (const auto& [member, offset] : members->second) offsets.push_back(offset);
    // Comparing whole vectors also catches a member that exists on one side alone. For RSPViewport
    // both sides must be exactly {0, 12}.
    EXPECT_EQ(offsets, e.offsets) << e.name;
    if (e.stride != 0) {
      // The struct must be the element of a runtime array in the probe; one that is declared but
      // not used that way has no stride and fails here.
      auto stride = r.strideOfElement.find(type->second);
      ASSERT_NE(stride, r.strideOfElement.end()) << e.name;
      EXPECT_EQ(stride->second, e.stride) << e.name;
    }
  }
}
