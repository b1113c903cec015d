// Descriptor-set positions, root-signature layouts and root-constant spans.
#include <gtest/gtest.h>

#include "d3d12_descriptor_layout.h"
#include "d3d12_root_layout.h"
#include "d3d12_sampler.h"

namespace facet {
namespace {

// The result keeps the `immutable` pointer as given, so the array behind it must outlive every use
// of the range.
RenderDescriptorRange range(RenderDescriptorRangeType type, uint32_t count, uint32_t binding = 0,
                            const RenderSampler* const* immutable = nullptr) {
  RenderDescriptorRange r;
  r.type = type;
  r.count = count;
  r.binding = binding;
  r.immutableSampler = immutable;
  return r;
}

// The description points into the vector's storage and copies nothing, so the vector must live as
// long as the description is read. A temporary empty vector is fine because the count of zero
// means no range is read.
RenderDescriptorSetDesc setOf(const std::vector<RenderDescriptorRange>& ranges, bool boundless = false,
                              uint32_t boundlessSize = 0) {
  RenderDescriptorSetDesc desc;
  desc.descriptorRanges = ranges.data();
  desc.descriptorRangesCount = uint32_t(ranges.size());
  desc.lastRangeIsBoundless = boundless;
  desc.boundlessRangeSize = boundlessSize;
  return desc;
}

TEST(DescriptorLayout, ViewsAndSamplersTakeTheirOwnPositions) {
  const std::vector<RenderDescriptorRange> ranges = {range(RenderDescriptorRangeType::TEXTURE, 4),
                                                     range(RenderDescriptorRangeType::SAMPLER, 2)};
  const D3D12DescriptorLayout layout(setOf(ranges));
  EXPECT_EQ(layout.viewCount, 4u);
  EXPECT_EQ(layout.samplerCount, 2u);
  // Descriptor indices run on through all ranges, 0 to 3 for the textures and 4 to 5 for the
  // samplers, though the two kinds are counted apart.
  EXPECT_EQ(layout.lastValidIndex, 5u);
  EXPECT_EQ(layout.typeAt(5), RenderDescriptorRangeType::SAMPLER);
  // Index 5 is the second sampler, so its position is 5 - 4 = 1 among the samplers, not 5.
  EXPECT_EQ(layout.heapPositionAt(5), 1u);
  EXPECT_EQ(layout.typeAt(3), RenderDescriptorRangeType::TEXTURE);
  EXPECT_EQ(layout.heapPositionAt(3), 3u);
}

TEST(DescriptorLayout, ABoundlessLastRangeIsOneEntryThatLaterIndicesContinue) {
  const std::vector<RenderDescriptorRange> ranges = {range(RenderDescriptorRangeType::CONSTANT_BUFFER, 2),
                                                     range(RenderDescriptorRangeType::TEXTURE, 1)};
  const D3D12DescriptorLayout layout(setOf(ranges, true, 1000));
  // The boundless size replaces the last range's own count of 1: 2 + 1000 views.
  EXPECT_EQ(layout.viewCount, 1002u);
  // The type list holds 2 + 1 entries however large the boundless range is, so lastValidIndex is 2
  // although higher indices can be used.
  EXPECT_EQ(layout.descriptorTypes.size(), 3u);
  EXPECT_EQ(layout.lastValidIndex, 2u);
  // Index 12 lies beyond the list and takes the type of the last entry, index 2. Its position is
  // that entry's position plus the distance, 2 + (12 - 2).
  EXPECT_EQ(layout.typeAt(12), RenderDescriptorRangeType::TEXTURE);
  EXPECT_EQ(layout.heapPositionAt(12), 12u);  // 10 slots after the boundless range's first
}

TEST(DescriptorLayout, ImmutableSamplersTakeViewPositionsAndEmptySetsNothing) {
  D3D12Sampler sampler(nullptr, RenderSamplerDesc());
  const RenderSampler* samplers[] = {&sampler};
  const std::vector<RenderDescriptorRange> ranges = {range(RenderDescriptorRangeType::SAMPLER, 1, 0, samplers),
                                                     range(RenderDescriptorRangeType::SAMPLER, 1)};
  const D3D12DescriptorLayout layout(setOf(ranges));
  // Both ranges are samplers, but only the one without an immutable sampler is counted in
  // samplerCount.
  EXPECT_EQ(layout.viewCount, 1u);
  EXPECT_EQ(layout.samplerCount, 1u);

  const D3D12DescriptorLayout empty(setOf({}));
  EXPECT_EQ(empty.viewCount, 0u);
  EXPECT_EQ(empty.samplerCount, 0u);
  // A set with a single descriptor would also have 0 here, so lastValidIndex alone does not show
  // that a set is empty. typeAt() answers UNKNOWN for it.
  EXPECT_EQ(empty.lastValidIndex, 0u);
  EXPECT_EQ(empty.typeAt(3), RenderDescriptorRangeType::UNKNOWN);
}

// The expected parameters are 0 and 1 for the constants, 2 and 3 for set 0's views and samplers, 4
// for set 1's views and 5 for the root descriptor. Command recording binds by these numbers, so a
// change in the order must reach both index lists.
TEST(RootLayout, ConstantsThenTablesPerSetThenRootDescriptors) {
  RenderPushConstantRange constants[2];
  constants[0].binding = 0;
  constants[0].size = 16;
  constants[1].binding = 1;
  constants[1].set = 2;
  // Six bytes need two 32-bit values, since a partly used value still takes a whole one.
  constants[1].size = 6;
  const std::vector<RenderDescriptorRange> set0 = {range(RenderDescriptorRangeType::TEXTURE, 4, 3),
                                                   range(RenderDescriptorRangeType::SAMPLER, 1, 1)};
  const std::vector<RenderDescriptorRange> set1 = {range(RenderDescriptorRangeType::CONSTANT_BUFFER, 1)};
  const RenderDescriptorSetDesc sets[] = {setOf(set0), setOf(set1)};
  RenderRootDescriptorDesc root;
  root.type = RenderRootDescriptorType::UNORDERED_ACCESS;
  root.shaderRegister = 7;

  RenderPipelineLayoutDesc desc;
  desc.pushConstantRanges = constants;
  desc.pushConstantRangesCount = 2;
  desc.descriptorSetDescs = sets;
  desc.descriptorSetDescsCount = 2;
  desc.rootDescriptorDescs = &root;
  desc.rootDescriptorDescsCount = 1;
  desc.allowInputLayout = true;
  const D3D12RootLayout layout(desc);

  EXPECT_EQ(layout.viewRootIndices, (std::vector<uint32_t>{2, 4}));
  // Set 1 has no samplers, yet it records 5, the number the next parameter gets, which here is the
  // root descriptor. A sampler index may therefore be used only for a set that has samplers.
  EXPECT_EQ(layout.samplerRootIndices, (std::vector<uint32_t>{3, 5}));
  ASSERT_EQ(layout.rootParameters.size(), 6u);
  EXPECT_EQ(layout.rootParameters[1].ParameterType, D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS);
  EXPECT_EQ(layout.rootParameters[1].Constants.Num32BitValues, 2u);
  EXPECT_EQ(layout.rootParameters[1].Constants.RegisterSpace, 2u);
  const D3D12_ROOT_PARAMETER& views0 = layout.rootParameters[2];
  ASSERT_EQ(views0.ParameterType, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE);
  // One range, although the set has two: Direct3D 12 does not allow samplers in the same table as
  // other descriptors.
  ASSERT_EQ(views0.DescriptorTable.NumDescriptorRanges, 1u);
  EXPECT_EQ(views0.DescriptorTable.pDescriptorRanges[0].RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_SRV);
  EXPECT_EQ(views0.DescriptorTable.pDescriptorRanges[0].NumDescriptors, 4u);
  EXPECT_EQ(views0.DescriptorTable.pDescriptorRanges[0].BaseShaderRegister, 3u);
  EXPECT_EQ(layout.rootParameters[3].DescriptorTable.pDescriptorRanges[0].RangeType,
            D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER);
  const D3D12_DESCRIPTOR_RANGE& cbv = layout.rootParameters[4].DescriptorTable.pDescriptorRanges[0];
  EXPECT_EQ(cbv.RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_CBV);
  // The position of a set in descriptorSetDescs becomes its register space, while push constants
  // take theirs from their own `set` field.
  EXPECT_EQ(cbv.RegisterSpace, 1u);
  EXPECT_EQ(layout.rootParameters[5].ParameterType, D3D12_ROOT_PARAMETER_TYPE_UAV);
  EXPECT_EQ(layout.rootParameters[5].Descriptor.ShaderRegister, 7u);
  ASSERT_EQ(layout.rootDescriptors.size(), 1u);
  EXPECT_EQ(layout.rootDescriptors[0].rootParameterIndex, 5u);
  EXPECT_EQ(layout.flags, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
}

TEST(RootLayout, RangeKindsOffsetsAndBoundlessCounts) {
  const std::vector<RenderDescriptorRange> ranges = {
      range(RenderDescriptorRangeType::READ_WRITE_TEXTURE, 2), range(RenderDescriptorRangeType::STRUCTURED_BUFFER, 3),
      range(RenderDescriptorRangeType::SAMPLER, 2), range(RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER, 1),
      range(RenderDescriptorRangeType::TEXTURE, 8)};
  // The flag applies to the final TEXTURE range, so its count of 8 should not appear in the
  // signature.
  const RenderDescriptorSetDesc set = setOf(ranges, true, 100);
  RenderPipelineLayoutDesc desc;
  desc.descriptorSetDescs = &set;
  desc.descriptorSetDescsCount = 1;
  const D3D12RootLayout layout(desc);
  ASSERT_EQ(layout.viewRanges.size(), 4u);
  const D3D12_DESCRIPTOR_RANGE_TYPE types[] = {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, D3D12_DESCRIPTOR_RANGE_TYPE_SRV,
                                               D3D12_DESCRIPTOR_RANGE_TYPE_UAV, D3D12_DESCRIPTOR_RANGE_TYPE_SRV};
  // Running sums over the view ranges alone: 0, 2, 2 + 3 = 5, 5 + 1 = 6. The two samplers between
  // them do not move the view offsets, because they sit in a table of their own.
  const uint32_t offsets[] = {0, 2, 5, 6};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(layout.viewRanges[i].RangeType, types[i]) << i;
    EXPECT_EQ(layout.viewRanges[i].OffsetInDescriptorsFromTableStart, offsets[i]) << i;
  }
  // UINT_MAX is how Direct3D 12 marks an unbounded range. Neither 8 nor the set's size of 100 is
  // written here.
  EXPECT_EQ(layout.viewRanges[3].NumDescriptors, UINT_MAX);
  EXPECT_EQ(layout.samplerRanges[0].OffsetInDescriptorsFromTableStart, 0u);
}

TEST(RootLayout, AnImmutableSamplerBecomesAStaticSamplerAndNoTable) {
  RenderSamplerDesc samplerDesc;
  samplerDesc.borderColor = RenderBorderColor::OPAQUE_WHITE;
  samplerDesc.shaderVisibility = 4;
  D3D12Sampler sampler(nullptr, samplerDesc);
  const RenderSampler* samplers[] = {&sampler};
  const std::vector<RenderDescriptorRange> ranges = {range(RenderDescriptorRangeType::SAMPLER, 1, 5, samplers)};
  // The empty set in front moves the sampler's set to index 1, so the register space checked below
  // differs from the default of 0.
  const RenderDescriptorSetDesc sets[] = {setOf({}), setOf(ranges)};
  RenderPipelineLayoutDesc desc;
  desc.descriptorSetDescs = sets;
  desc.descriptorSetDescsCount = 2;
  const D3D12RootLayout layout(desc);
  EXPECT_TRUE(layout.rootParameters.empty());
  // Neither set adds a parameter, so both record 0, the number the next parameter would have had.
  EXPECT_EQ(layout.samplerRootIndices, (std::vector<uint32_t>{0, 0}));
  ASSERT_EQ(layout.staticSamplers.size(), 1u);
  EXPECT_EQ(layout.staticSamplers[0].ShaderRegister, 5u);
  EXPECT_EQ(layout.staticSamplers[0].RegisterSpace, 1u);
  EXPECT_EQ(layout.staticSamplers[0].BorderColor, D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE);
  // The 4 given above must be translated, not cast: the native enumeration has geometry at 4 and
  // pixel at 5.
  EXPECT_EQ(layout.staticSamplers[0].ShaderVisibility, D3D12_SHADER_VISIBILITY_PIXEL);
}

TEST(RootLayout, AnEmptyLocalLayout) {
  RenderPipelineLayoutDesc desc;
  desc.isLocal = true;
  const D3D12RootLayout layout(desc);
  const D3D12_ROOT_SIGNATURE_DESC signature = layout.signatureDesc();
  EXPECT_EQ(signature.NumParameters, 0u);
  // With no parameters the pointer must be null, not the address of an empty array.
  EXPECT_EQ(signature.pParameters, nullptr);
  EXPECT_EQ(signature.Flags, D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE);
}

TEST(RootLayout, RootConstantSpans) {
  struct Case {
    // The first three are in bytes, the last two in 32-bit values.
    uint32_t rangeSize, offset, size, values, destOffset;
  };
  // In the third case 4 bytes at offset 8 make one value at position 8 / 4 = 2. In the last one
  // the offset is past the end of the range, so the remainder is held at 0 where 16 - 20 would
  // wrap to a huge unsigned count.
  const Case cases[] = {
      {16, 0, 0, 4, 0},  // size 0 is the whole range
      {16, 0, 8, 2, 0},
      {16, 8, 4, 1, 2},
      {6, 0, 0, 2, 0},   // partial constants round up
      {16, 8, 0, 2, 2},  // size 0 from an offset is the rest of the range
      {16, 20, 0, 0, 5},
  };
  for (const Case& c : cases) {
    const D3D12RootConstantSpan span = rootConstantSpan(c.rangeSize, c.offset, c.size);
    EXPECT_EQ(span.valueCount, c.values) << c.rangeSize << " " << c.offset << " " << c.size;
    EXPECT_EQ(span.destOffset, c.destOffset) << c.rangeSize << " " << c.offset << " " << c.size;
  }
}

}  // namespace
}  // namespace facet
