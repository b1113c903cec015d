// The contract's builders and the records whose layout callers rely on.
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "facet.h"

namespace {

using facet::RenderDescriptorRangeType;

// Stand-ins for samplers: the builders only copy their addresses.
facet::RenderSampler* fakeSampler(uintptr_t n) { return reinterpret_cast<facet::RenderSampler*>(n * 16); }

// Each add call returns the flat index of its range's first descriptor, which is the sum of the
// counts added before it. Here the counts 1, 3, 2, 1 and 8 give the starts 0, 1, 4, 6 and 7,
// whatever the binding numbers are.
TEST(DescriptorSetBuilder, ReturnsFlatIndicesAndKeepsItsOwnSamplerCopies) {
  facet::RenderDescriptorSetBuilder builder;
  builder.begin();
  EXPECT_EQ(builder.addRange(RenderDescriptorRangeType::CONSTANT_BUFFER, 0), 0u);
  EXPECT_EQ(builder.addRange(RenderDescriptorRangeType::TEXTURE, 1, 3), 1u);
  {
    const facet::RenderSampler* samplers[] = {fakeSampler(1), fakeSampler(2)};
    // The two samplers make this one range with a count of 2, so the next range starts at 4 + 2 =
    // 6.
    EXPECT_EQ(builder.addImmutableSampler(4, samplers, 2), 4u);
    samplers[0] = samplers[1] = nullptr;  // the caller's array changes or dies
  }
  EXPECT_EQ(builder.addRange(RenderDescriptorRangeType::SAMPLER, 5), 6u);
  EXPECT_EQ(builder.addRange(RenderDescriptorRangeType::TEXTURE, 6, 8), 7u);
  // The boundless size of 100 is stored beside the ranges and marks the last one, the texture
  // range at binding 6.
  builder.end(true, 100);

  const facet::RenderDescriptorSetDesc& desc = builder.descriptorSetDesc;
  ASSERT_EQ(desc.descriptorRangesCount, 5u);
  EXPECT_TRUE(desc.lastRangeIsBoundless);
  EXPECT_EQ(desc.boundlessRangeSize, 100u);
  // Ranges are stored one entry per add call, so the immutable samplers are entry 2 although their
  // flat index is 4.
  const facet::RenderDescriptorRange& immutable = desc.descriptorRanges[2];
  EXPECT_EQ(immutable.type, RenderDescriptorRangeType::SAMPLER);
  EXPECT_EQ(immutable.binding, 4u);
  EXPECT_EQ(immutable.count, 2u);
  // This has to be an ASSERT, because the next checks read through the pointer.
  ASSERT_NE(immutable.immutableSampler, nullptr);
  // Only addresses are compared. The fake samplers point at no object and must not be
  // dereferenced.
  EXPECT_EQ(immutable.immutableSampler[0], fakeSampler(1));
  EXPECT_EQ(immutable.immutableSampler[1], fakeSampler(2));
  EXPECT_EQ(desc.descriptorRanges[1].count, 3u);
  EXPECT_EQ(desc.descriptorRanges[1].immutableSampler, nullptr);

  // Beginning again starts from nothing.
  builder.begin();
  // Index 0 shows that the running count restarted, and the checks after end() show that the five
  // ranges and the boundless flag of the first round are gone.
  EXPECT_EQ(builder.addRange(RenderDescriptorRangeType::SAMPLER, 0), 0u);
  builder.end();
  EXPECT_EQ(builder.descriptorSetDesc.descriptorRangesCount, 1u);
  EXPECT_FALSE(builder.descriptorSetDesc.lastRangeIsBoundless);
}

// Two set descriptions are built in an inner scope, overwritten there, and then read back through
// the layout once the scope has closed. A builder that kept a caller's pointer would show the
// reset records or read dead storage.
TEST(PipelineLayoutBuilder, CopiesEverySetSoTheCallersDescriptionsMayBeTemporaries) {
  facet::RenderPipelineLayoutBuilder builder;
  builder.begin(true, true);
  {
    const facet::RenderSampler* samplers[] = {fakeSampler(7)};
    facet::RenderDescriptorRange first[2];
    first[0].type = RenderDescriptorRangeType::CONSTANT_BUFFER;
    first[0].count = 1;
    first[1].type = RenderDescriptorRangeType::SAMPLER;
    first[1].count = 1;
    first[1].binding = 3;
    first[1].immutableSampler = samplers;
    facet::RenderDescriptorSetDesc set0;
    set0.descriptorRanges = first;
    set0.descriptorRangesCount = 2;
    builder.addDescriptorSet(set0);

    facet::RenderDescriptorRange second[1];
    second[0].type = RenderDescriptorRangeType::READ_WRITE_TEXTURE;
    second[0].count = 4;
    facet::RenderDescriptorSetDesc set1;
    set1.descriptorRanges = second;
    set1.descriptorRangesCount = 1;
    set1.lastRangeIsBoundless = true;
    set1.boundlessRangeSize = 9;
    builder.addDescriptorSet(set1);
    // The arguments are binding, set, size and stage flags. The offset is left to its default,
    // which the checks below expect to be 0.
    builder.addPushConstant(2, 1, 64, facet::RenderShaderStageFlag::COMPUTE);
    builder.addRootDescriptor(5, 6, facet::RenderRootDescriptorType::SHADER_RESOURCE);

    // Scribble over every caller array before the layout is finished.
    first[0] = first[1] = second[0] = facet::RenderDescriptorRange();
    // The range copy alone is not enough, since a range holds a pointer to its sampler array.
    // Clearing the entry shows whether the array was copied too.
    samplers[0] = nullptr;
  }
  builder.end();

  const facet::RenderPipelineLayoutDesc& layout = builder.layoutDesc;
  EXPECT_TRUE(layout.isLocal);
  EXPECT_TRUE(layout.allowInputLayout);
  ASSERT_EQ(layout.descriptorSetDescsCount, 2u);
  const facet::RenderDescriptorSetDesc& set0 = layout.descriptorSetDescs[0];
  ASSERT_EQ(set0.descriptorRangesCount, 2u);
  EXPECT_EQ(set0.descriptorRanges[0].type, RenderDescriptorRangeType::CONSTANT_BUFFER);
  EXPECT_EQ(set0.descriptorRanges[1].binding, 3u);
  ASSERT_NE(set0.descriptorRanges[1].immutableSampler, nullptr);
  EXPECT_EQ(set0.descriptorRanges[1].immutableSampler[0], fakeSampler(7));
  const facet::RenderDescriptorSetDesc& set1 = layout.descriptorSetDescs[1];
  // The ranges of both sets lie in one contiguous array, so set 1 starts right after the two
  // ranges of set 0.
  EXPECT_EQ(set1.descriptorRanges, set0.descriptorRanges + 2);
  EXPECT_EQ(set1.descriptorRanges[0].type, RenderDescriptorRangeType::READ_WRITE_TEXTURE);
  EXPECT_EQ(set1.descriptorRanges[0].count, 4u);
  EXPECT_TRUE(set1.lastRangeIsBoundless);
  EXPECT_EQ(set1.boundlessRangeSize, 9u);
  ASSERT_EQ(layout.pushConstantRangesCount, 1u);
  EXPECT_EQ(layout.pushConstantRanges[0].binding, 2u);
  EXPECT_EQ(layout.pushConstantRanges[0].set, 1u);
  EXPECT_EQ(layout.pushConstantRanges[0].offset, 0u);
  EXPECT_EQ(layout.pushConstantRanges[0].size, 64u);
  ASSERT_EQ(layout.rootDescriptorDescsCount, 1u);
  EXPECT_EQ(layout.rootDescriptorDescs[0].registerSpace, 6u);

  // Without push constants the layout names none.
  builder.begin();
  builder.end();
  // The first round left one push constant and two sets behind, so a null pointer and zero counts
  // show that begin() dropped them.
  EXPECT_EQ(builder.layoutDesc.pushConstantRanges, nullptr);
  EXPECT_EQ(builder.layoutDesc.pushConstantRangesCount, 0u);
  EXPECT_EQ(builder.layoutDesc.descriptorSetDescsCount, 0u);
}

TEST(BuilderDeathTest, AddingOutsideBeginAndEndStopsLoudly) {
  // The threadsafe style starts the test program afresh for each death check instead of continuing
  // in a forked copy, so the lines before the check run again in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  facet::RenderDescriptorSetBuilder sets;
  // The text is a pattern matched against what the dying process writes to stderr. This builder
  // was never begun, while the one below was begun and ended; both states must refuse an add.
  EXPECT_DEATH(sets.addRange(RenderDescriptorRangeType::TEXTURE, 0), "addRange called while the builder is not open");
  facet::RenderPipelineLayoutBuilder layouts;
  layouts.begin();
  layouts.end();
  EXPECT_DEATH(layouts.addPushConstant(0, 0, 4, 0), "addPushConstant called while the builder is not open");
}

TEST(ContractRecords, FixedLayoutsAndDefaults) {
  // Sample locations are 16 pairs of signed bytes right after the count.
  static_assert(sizeof(facet::RenderSampleLocation) == 2);
  static_assert(offsetof(facet::RenderMultisampling, sampleLocations) == 4);
  // Sixteen pairs of two bytes take 32 bytes, so the flag follows at 4 + 32 with no padding.
  static_assert(offsetof(facet::RenderMultisampling, sampleLocationsEnabled) == 4 + 32);
  // The clear value's colour and depth share storage after the format.
  static_assert(offsetof(facet::RenderClearValue, color) == 4);
  static_assert(offsetof(facet::RenderClearValue, depth) == 4);
  // Depth takes the four bytes from offset 4, so the stencil comes next at 8, inside the storage
  // it shares with the colour.
  static_assert(offsetof(facet::RenderClearValue, stencil) == 8);
  static_assert(std::is_trivially_copyable_v<facet::RenderBufferReference>);
  static_assert(sizeof(facet::RenderComponentMapping) == 4);
  // Callers own these objects through base class pointers, so deleting one must reach the back
  // end's own destructor.
  static_assert(std::has_virtual_destructor_v<facet::RenderDevice>);
  static_assert(std::has_virtual_destructor_v<facet::RenderSampler>);

  facet::RenderClearValue clear;
  // Depth and red are the same four bytes, so 0.5 written here must read back as red, and the
  // stencil written after it must leave those bytes alone.
  clear.depth = 0.5f;
  clear.stencil = 7;
  EXPECT_EQ(clear.color.r, 0.5f);
  EXPECT_EQ(facet::RenderDeviceDescription().name, "Unknown");
  EXPECT_EQ(facet::RenderInterfaceCapabilities().shaderFormat, facet::RenderShaderFormat::UNKNOWN);
}

}  // namespace
