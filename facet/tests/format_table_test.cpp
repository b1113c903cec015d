// The numbering of the contract's enumerations: callers store these values
// and both back ends convert them by number, so none may move.
#include <gtest/gtest.h>

#include "facet.h"

namespace {

using facet::RenderFormat;

TEST(ContractNumbering, FormatsFollowTheDxgiOrder) {
  struct Case {
    RenderFormat format;
    uint32_t value;
  };
  const Case cases[] = {
      {RenderFormat::UNKNOWN, 0},           {RenderFormat::R32G32B32A32_TYPELESS, 1},
      {RenderFormat::R32G32B32_FLOAT, 6},   {RenderFormat::R16G16B16A16_SINT, 14},
      {RenderFormat::R32G32_SINT, 18},      {RenderFormat::R8G8B8A8_UNORM, 20},
      {RenderFormat::B8G8R8A8_UNORM, 24},   {RenderFormat::R32_TYPELESS, 31},
      {RenderFormat::D32_FLOAT, 32},        {RenderFormat::D32_FLOAT_S8_UINT, 33},
      {RenderFormat::R32_SINT, 36},         {RenderFormat::R16_FLOAT, 43},
      {RenderFormat::D16_UNORM, 44},        {RenderFormat::R8_SINT, 53},
      {RenderFormat::BC1_TYPELESS, 54},     {RenderFormat::BC4_SNORM, 65},
      {RenderFormat::BC6H_UF16, 70},        {RenderFormat::BC7_UNORM_SRGB, 74},
  };
  for (const Case& c : cases) EXPECT_EQ(uint32_t(c.format), c.value);
  EXPECT_EQ(facet::RenderFormatCount, 75u);
}

TEST(ContractNumbering, BlockAndDepthFormatsAcrossTheWholeRange) {
  for (uint32_t value = 0; value < facet::RenderFormatCount + 2; value++) {
    const RenderFormat format = RenderFormat(value);
    EXPECT_EQ(facet::RenderFormatIsBlockCompressed(format), value >= 54 && value <= 74) << value;
    EXPECT_EQ(facet::RenderFormatIsDepth(format), value == 32 || value == 33 || value == 44) << value;
  }
}

TEST(ContractNumbering, EnumerationsKeepTheirNumbers) {
  using L = facet::RenderTextureLayout;
  EXPECT_EQ(uint32_t(L::GENERAL), 1u);
  EXPECT_EQ(uint32_t(L::DEPTH_READ), 5u);
  EXPECT_EQ(uint32_t(L::RESOLVE_DEST), 9u);
  EXPECT_EQ(uint32_t(L::PRESENT), 10u);
  EXPECT_EQ(uint32_t(facet::RenderCommandListType::COPY), 3u);
  EXPECT_EQ(uint32_t(facet::RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER), 10u);
  EXPECT_EQ(uint32_t(facet::RenderDescriptorRangeType::ACCELERATION_STRUCTURE), 11u);
  EXPECT_EQ(uint32_t(facet::RenderShaderFormat::SPIRV), 2u);
  EXPECT_EQ(uint32_t(facet::RenderDeviceType::CPU), 4u);
  EXPECT_EQ(uint32_t(facet::RenderHeapType::GPU_UPLOAD), 4u);
  EXPECT_EQ(uint32_t(facet::RenderSwizzle::A), 6u);
  EXPECT_EQ(uint32_t(facet::RenderTextureAddressMode::MIRROR_ONCE), 5u);
  EXPECT_EQ(uint32_t(facet::RenderBorderColor::OPAQUE_WHITE), 3u);
  EXPECT_EQ(uint32_t(facet::RenderComparisonFunction::ALWAYS), 8u);
  EXPECT_EQ(uint32_t(facet::RenderPrimitiveTopology::TRIANGLE_FAN), 6u);
  EXPECT_EQ(uint32_t(facet::RenderBlend::INV_SRC1_ALPHA), 17u);
  EXPECT_EQ(uint32_t(facet::RenderBlendOperation::MAX), 5u);
  EXPECT_EQ(uint32_t(facet::RenderLogicOperation::OR_INVERTED), 16u);
  EXPECT_EQ(uint32_t(facet::RenderStencilOp::DECREMENT_AND_WRAP), 8u);
  EXPECT_EQ(uint32_t(facet::RenderResolveMode::MIN), 0u);
  EXPECT_EQ(uint32_t(facet::RenderResolveMode::AVERAGE), 2u);
  EXPECT_EQ(uint32_t(facet::RenderTextureViewDimension::TEXTURE_CUBE), 4u);
  EXPECT_EQ(uint32_t(facet::RenderRaytracingPipelineLibrarySymbolType::CALLABLE), 6u);
}

TEST(ContractNumbering, FlagBits) {
  EXPECT_EQ(uint32_t(facet::RenderBufferFlag::FORMATTED), 0x10u);
  EXPECT_EQ(uint32_t(facet::RenderBufferFlag::SHADER_BINDING_TABLE), 0x100u);
  EXPECT_EQ(uint32_t(facet::RenderBufferFlag::D3D12_UNORDERED_ACCESS), 0x200u);
  EXPECT_EQ(uint32_t(facet::RenderTextureFlag::UNORDERED_ACCESS), 0x8u);
  EXPECT_EQ(uint32_t(facet::RenderTextureFlag::CUBE), 0x10u);
  EXPECT_EQ(uint32_t(facet::RenderShaderStageFlag::MISS), 0x80u);
  EXPECT_EQ(uint32_t(facet::RenderShaderStageFlag::CALLABLE), 0x200u);
  EXPECT_EQ(uint32_t(facet::RenderBarrierStage::COPY), 0x4u);
  EXPECT_EQ(uint32_t(facet::RenderBufferAccess::WRITE), 0x2u);
}

}  // namespace
