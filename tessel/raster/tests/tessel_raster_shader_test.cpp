// Raster pipeline descriptions and multisampling patterns (no device).
#include <gtest/gtest.h>

#include "tessel_raster_shader.h"

namespace {

using facet::RenderBlend;
using facet::RenderComparisonFunction;

// Checks two functions of RasterShader that are called without an object and return plain values.
// The first test fills a PipelineCreation, passes it to describePipeline and compares the returned
// description field by field. The second gives generateMultisamplingPattern a sample count and a
// support flag and compares the sample locations it returns. The tests share no state.
TEST(RasterShader, PipelineDescriptionFollowsTheSwitches) {
  struct Case {
    bool zCmp, zUpd;
    bool depthEnabled;
    RenderComparisonFunction function;
  };
  // Either switch turns the depth stage on, since a disabled stage would write no depth either.
  // With zUpd alone the function has to be ALWAYS, so that the write happens whatever depth is
  // stored.
  const Case depthCases[] = {{false, false, false, RenderComparisonFunction::ALWAYS},
                             {true, false, true, RenderComparisonFunction::LESS},
                             {false, true, true, RenderComparisonFunction::ALWAYS},
                             {true, true, true, RenderComparisonFunction::LESS}};
  for (const Case& c : depthCases) {
    Tessel::PipelineCreation creation;
    creation.zCmp = c.zCmp;
    creation.zUpd = c.zUpd;
    const facet::RenderGraphicsPipelineDesc desc = Tessel::RasterShader::describePipeline(creation);
    EXPECT_EQ(desc.depthEnabled, c.depthEnabled) << c.zCmp << c.zUpd;
    EXPECT_EQ(desc.depthFunction, c.function) << c.zCmp << c.zUpd;
    EXPECT_EQ(desc.depthWriteEnabled, c.zUpd);
    EXPECT_FALSE(desc.renderTargetBlend[0].blendEnabled);
  }

  Tessel::PipelineCreation creation;
  creation.alphaBlend = true;
  creation.cvgAdd = true;
  creation.culling = true;
  creation.noDepthClip = true;
  creation.usesHDR = true;
  creation.specializationConstants = {{0, 7}, {4, 9}};
  const facet::RenderGraphicsPipelineDesc desc = Tessel::RasterShader::describePipeline(creation);
  const facet::RenderBlendDesc& blend = desc.renderTargetBlend[0];
  EXPECT_TRUE(blend.blendEnabled);
  // The colour factors take the alpha of the pixel shader's second output, which leaves the first
  // output's alpha free for the target. With cvgAdd that alpha is summed with the stored one, ONE
  // and ONE.
  EXPECT_EQ(blend.srcBlend, RenderBlend::SRC1_ALPHA);
  EXPECT_EQ(blend.dstBlend, RenderBlend::INV_SRC1_ALPHA);
  EXPECT_EQ(blend.srcBlendAlpha, RenderBlend::ONE);
  EXPECT_EQ(blend.dstBlendAlpha, RenderBlend::ONE);
  EXPECT_EQ(desc.cullMode, facet::RenderCullMode::FRONT);
  EXPECT_EQ(desc.frontFace, facet::RenderFrontFace::CLOCKWISE);
  EXPECT_FALSE(desc.depthClipEnabled);
  EXPECT_EQ(desc.renderTargetCount, 1u);
  EXPECT_EQ(desc.renderTargetFormat[0], facet::RenderFormat::R16G16B16A16_UNORM);
  EXPECT_EQ(desc.depthTargetFormat, facet::RenderFormat::D32_FLOAT);
  // An assertion, because the next lines index element 1 and must not run on a shorter array.
  ASSERT_EQ(desc.specConstantsCount, 2u);
  EXPECT_EQ(desc.specConstants[1].index, 4u);
  EXPECT_EQ(desc.specConstants[1].value, 9u);
  ASSERT_EQ(desc.inputElementsCount, 3u);
  EXPECT_EQ(desc.inputElements[2].slotIndex, 2u);
  EXPECT_EQ(desc.inputSlots[1].stride, 8u);
  // Blending applies to target 0 alone; the other slots stay unblended with a full write mask.
  for (uint32_t i = 1; i < facet::RenderMaxRenderTargets; ++i) {
    EXPECT_FALSE(desc.renderTargetBlend[i].blendEnabled);
    EXPECT_EQ(desc.renderTargetBlend[i].renderTargetWriteMask, facet::RenderColorWriteEnable::ALL);
  }
}

TEST(RasterShader, MultisamplingPatterns) {
  struct Case {
    uint32_t count;
    bool supported;
    uint32_t expectedCount;
    bool custom;
    std::vector<std::pair<int, int>> positions;
  };
  // Without support the count falls back to 1, whatever was asked for. A count of 3 is kept, but
  // has no custom locations.
  const Case cases[] = {
      {4, false, 1, false, {}},
      {8, false, 1, false, {}},
      {1, true, 1, false, {}},
      {2, true, 2, true, {{2, 2}, {6, 6}}},
      {4, true, 4, true, {{3, 1}, {7, 3}, {1, 5}, {5, 7}}},
      {8, true, 8, true, {{4, 2}, {3, 5}, {6, 4}, {2, 1}, {1, 6}, {0, 3}, {5, 7}, {7, 0}}},
      {3, true, 3, true, {}},
  };
  for (const Case& c : cases) {
    const facet::RenderMultisampling ms = Tessel::RasterShader::generateMultisamplingPattern(c.count, c.supported);
    EXPECT_EQ(ms.sampleCount, c.expectedCount) << c.count << " " << c.supported;
    EXPECT_EQ(ms.sampleLocationsEnabled, c.custom) << c.count << " " << c.supported;
    for (uint32_t i = 0; i < facet::RenderMaxSampleLocations; ++i) {
      // Slots beyond the listed positions must be zero: for a count of 2, slots 0 and 1 hold {2,
      // 2} and {6, 6} and the rest {0, 0}.
      const std::pair<int, int> expected = i < c.positions.size() ? c.positions[i] : std::pair<int, int>{0, 0};
      EXPECT_EQ(ms.sampleLocations[i].x, expected.first) << c.count << " position " << i;
      EXPECT_EQ(ms.sampleLocations[i].y, expected.second) << c.count << " position " << i;
    }
  }
}

}  // namespace
