// The numbering of the contract's formats: the Direct3D 12 back end maps a
// format to the DXGI format of the same number, so the order is DXGI's. What
// the other enumerations and flag bits mean is checked by what the Vulkan back
// end makes of each named value (the table tests of formats, resources,
// command lists and queues).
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

}  // namespace
