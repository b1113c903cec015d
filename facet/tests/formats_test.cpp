// The translation tables of the Vulkan back end: formats, layouts, descriptor
// types and the fixed-function enumerations of pipelines and samplers.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "facet_vulkan_descriptors.h"
#include "facet_vulkan_pipelines.h"
#include "facet_vulkan_resources.h"

using namespace facet;

namespace {

// This is the value of the `MAX_ENUM` members that the Vulkan headers give their enumerations.
// Failed translations are expected to return it, and results are cast to `uint32_t` so that one
// constant can be compared across many enum types.
constexpr uint32_t Invalid = 0x7FFFFFFF;

// Which sibling a TYPELESS format takes depends on its width: 16-bit and 32-bit channels become
// SFLOAT, 8-bit channels and most block formats become UNORM, and BC6H becomes UFLOAT. BC1 takes
// the RGBA variant of its Vulkan format, not the RGB one.
TEST(VulkanFormats, EveryRenderFormatMapsToItsVulkanFormat) {
  // TYPELESS formats take their typed sibling; two 32-bit pairs have none.
  const std::pair<RenderFormat, VkFormat> cases[] = {
      {RenderFormat::UNKNOWN, VK_FORMAT_UNDEFINED},
      {RenderFormat::R32G32B32A32_TYPELESS, VK_FORMAT_R32G32B32A32_SFLOAT},
      {RenderFormat::R32G32B32A32_FLOAT, VK_FORMAT_R32G32B32A32_SFLOAT},
      {RenderFormat::R32G32B32A32_UINT, VK_FORMAT_R32G32B32A32_UINT},
      {RenderFormat::R32G32B32A32_SINT, VK_FORMAT_R32G32B32A32_SINT},
      {RenderFormat::R32G32B32_TYPELESS, VK_FORMAT_R32G32B32_SFLOAT},
      {RenderFormat::R32G32B32_FLOAT, VK_FORMAT_R32G32B32_SFLOAT},
      {RenderFormat::R32G32B32_UINT, VK_FORMAT_R32G32B32_UINT},
      {RenderFormat::R32G32B32_SINT, VK_FORMAT_R32G32B32_SINT},
      {RenderFormat::R16G16B16A16_TYPELESS, VK_FORMAT_R16G16B16A16_SFLOAT},
      {RenderFormat::R16G16B16A16_FLOAT, VK_FORMAT_R16G16B16A16_SFLOAT},
      {RenderFormat::R16G16B16A16_UNORM, VK_FORMAT_R16G16B16A16_UNORM},
      {RenderFormat::R16G16B16A16_UINT, VK_FORMAT_R16G16B16A16_UINT},
      {RenderFormat::R16G16B16A16_SNORM, VK_FORMAT_R16G16B16A16_SNORM},
      {RenderFormat::R16G16B16A16_SINT, VK_FORMAT_R16G16B16A16_SINT},
      {RenderFormat::R32G32_TYPELESS, VK_FORMAT_R32G32_SFLOAT},
      {RenderFormat::R32G32_FLOAT, VK_FORMAT_R32G32_SFLOAT},
      {RenderFormat::R32G32_UINT, VK_FORMAT_UNDEFINED},
      {RenderFormat::R32G32_SINT, VK_FORMAT_UNDEFINED},
      {RenderFormat::R8G8B8A8_TYPELESS, VK_FORMAT_R8G8B8A8_UNORM},
      {RenderFormat::R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM},
      {RenderFormat::R8G8B8A8_UINT, VK_FORMAT_R8G8B8A8_UINT},
      {RenderFormat::R8G8B8A8_SNORM, VK_FORMAT_R8G8B8A8_SNORM},
      {RenderFormat::R8G8B8A8_SINT, VK_FORMAT_R8G8B8A8_SINT},
      {RenderFormat::B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM},
      {RenderFormat::R16G16_TYPELESS, VK_FORMAT_R16G16_SFLOAT},
      {RenderFormat::R16G16_FLOAT, VK_FORMAT_R16G16_SFLOAT},
      {RenderFormat::R16G16_UNORM, VK_FORMAT_R16G16_UNORM},
      {RenderFormat::R16G16_UINT, VK_FORMAT_R16G16_UINT},
      {RenderFormat::R16G16_SNORM, VK_FORMAT_R16G16_SNORM},
      {RenderFormat::R16G16_SINT, VK_FORMAT_R16G16_SINT},
      {RenderFormat::R32_TYPELESS, VK_FORMAT_R32_SFLOAT},
      {RenderFormat::D32_FLOAT, VK_FORMAT_D32_SFLOAT},
      {RenderFormat::D32_FLOAT_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT},
      {RenderFormat::R32_FLOAT, VK_FORMAT_R32_SFLOAT},
      {RenderFormat::R32_UINT, VK_FORMAT_R32_UINT},
      {RenderFormat::R32_SINT, VK_FORMAT_R32_SINT},
      {RenderFormat::R8G8_TYPELESS, VK_FORMAT_R8G8_UNORM},
      {RenderFormat::R8G8_UNORM, VK_FORMAT_R8G8_UNORM},
      {RenderFormat::R8G8_UINT, VK_FORMAT_R8G8_UINT},
      {RenderFormat::R8G8_SNORM, VK_FORMAT_R8G8_SNORM},
      {RenderFormat::R8G8_SINT, VK_FORMAT_R8G8_SINT},
      {RenderFormat::R16_TYPELESS, VK_FORMAT_R16_SFLOAT},
      {RenderFormat::R16_FLOAT, VK_FORMAT_R16_SFLOAT},
      {RenderFormat::D16_UNORM, VK_FORMAT_D16_UNORM},
      {RenderFormat::R16_UNORM, VK_FORMAT_R16_UNORM},
      {RenderFormat::R16_UINT, VK_FORMAT_R16_UINT},
      {RenderFormat::R16_SNORM, VK_FORMAT_R16_SNORM},
      {RenderFormat::R16_SINT, VK_FORMAT_R16_SINT},
      {RenderFormat::R8_TYPELESS, VK_FORMAT_R8_UNORM},
      {RenderFormat::R8_UNORM, VK_FORMAT_R8_UNORM},
      {RenderFormat::R8_UINT, VK_FORMAT_R8_UINT},
      {RenderFormat::R8_SNORM, VK_FORMAT_R8_SNORM},
      {RenderFormat::R8_SINT, VK_FORMAT_R8_SINT},
      {RenderFormat::BC1_TYPELESS, VK_FORMAT_BC1_RGBA_UNORM_BLOCK},
      {RenderFormat::BC1_UNORM, VK_FORMAT_BC1_RGBA_UNORM_BLOCK},
      {RenderFormat::BC1_UNORM_SRGB, VK_FORMAT_BC1_RGBA_SRGB_BLOCK},
      {RenderFormat::BC2_TYPELESS, VK_FORMAT_BC2_UNORM_BLOCK},
      {RenderFormat::BC2_UNORM, VK_FORMAT_BC2_UNORM_BLOCK},
      {RenderFormat::BC2_UNORM_SRGB, VK_FORMAT_BC2_SRGB_BLOCK},
      {RenderFormat::BC3_TYPELESS, VK_FORMAT_BC3_UNORM_BLOCK},
      {RenderFormat::BC3_UNORM, VK_FORMAT_BC3_UNORM_BLOCK},
      {RenderFormat::BC3_UNORM_SRGB, VK_FORMAT_BC3_SRGB_BLOCK},
      {RenderFormat::BC4_TYPELESS, VK_FORMAT_BC4_UNORM_BLOCK},
      {RenderFormat::BC4_UNORM, VK_FORMAT_BC4_UNORM_BLOCK},
      {RenderFormat::BC4_SNORM, VK_FORMAT_BC4_SNORM_BLOCK},
      {RenderFormat::BC5_TYPELESS, VK_FORMAT_BC5_UNORM_BLOCK},
      {RenderFormat::BC5_UNORM, VK_FORMAT_BC5_UNORM_BLOCK},
      {RenderFormat::BC5_SNORM, VK_FORMAT_BC5_SNORM_BLOCK},
      {RenderFormat::BC6H_TYPELESS, VK_FORMAT_BC6H_UFLOAT_BLOCK},
      {RenderFormat::BC6H_UF16, VK_FORMAT_BC6H_UFLOAT_BLOCK},
      {RenderFormat::BC6H_SF16, VK_FORMAT_BC6H_SFLOAT_BLOCK},
      {RenderFormat::BC7_TYPELESS, VK_FORMAT_BC7_UNORM_BLOCK},
      {RenderFormat::BC7_UNORM, VK_FORMAT_BC7_UNORM_BLOCK},
      {RenderFormat::BC7_UNORM_SRGB, VK_FORMAT_BC7_SRGB_BLOCK},
  };
  // A new format without a row here stops the build. The check compares only the number of rows,
  // so a duplicated row could still hide a missing one.
  static_assert(sizeof(cases) / sizeof(cases[0]) == RenderFormatCount);
  for (auto [format, vulkan] : cases) {
    EXPECT_EQ(toVk(format), vulkan) << "format " << uint32_t(format);
  }
  // The first value is the first one past the enumeration, so an off-by-one in the upper bound
  // shows here. The largest 32-bit value would turn into -1 if it were handled as a signed index.
  for (uint32_t value : {RenderFormatCount, RenderFormatCount + 1, 1000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(toVk(RenderFormat(value)), VK_FORMAT_UNDEFINED) << "format " << value;
  }
}

TEST(VulkanFormats, TextureLayoutsMapToTheirImageLayoutsAndOutOfRangeIsUndefined) {
  // The mapping is not reversible: copy and resolve layouts share the two transfer layouts, so
  // COPY_SOURCE and RESOLVE_SOURCE both give TRANSFER_SRC_OPTIMAL.
  const std::pair<RenderTextureLayout, VkImageLayout> cases[] = {
      {RenderTextureLayout::UNKNOWN, VK_IMAGE_LAYOUT_UNDEFINED},
      {RenderTextureLayout::GENERAL, VK_IMAGE_LAYOUT_GENERAL},
      {RenderTextureLayout::SHADER_READ, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
      {RenderTextureLayout::COLOR_WRITE, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
      {RenderTextureLayout::DEPTH_WRITE, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL},
      {RenderTextureLayout::DEPTH_READ, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL},
      {RenderTextureLayout::COPY_SOURCE, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL},
      {RenderTextureLayout::COPY_DEST, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL},
      {RenderTextureLayout::RESOLVE_SOURCE, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL},
      {RenderTextureLayout::RESOLVE_DEST, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL},
      {RenderTextureLayout::PRESENT, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR},
  };
  for (auto [layout, vulkan] : cases) {
    EXPECT_EQ(toVk(layout), vulkan) << "layout " << uint32_t(layout);
  }
  // PRESENT is taken as the last layout. One appended after it would make this value valid, and
  // both the table and this line would need to move on.
  EXPECT_EQ(toVk(RenderTextureLayout(uint32_t(RenderTextureLayout::PRESENT) + 1)), VK_IMAGE_LAYOUT_UNDEFINED);
  // As a signed 32-bit number this value is negative, so a signed check of the upper bound alone
  // would let it through.
  EXPECT_EQ(toVk(RenderTextureLayout(0x80000000u)), VK_IMAGE_LAYOUT_UNDEFINED);
}

TEST(VulkanFormats, DescriptorRangeTypes) {
  using T = RenderDescriptorRangeType;
  // Structured and byte-address buffers, read-only or read-write, all become STORAGE_BUFFER, so
  // the Vulkan type no longer tells whether a shader may write. UNKNOWN has to give the invalid
  // value and not 0, because 0 is VK_DESCRIPTOR_TYPE_SAMPLER. The second member is a plain integer
  // so that the invalid value fits beside the real types.
  const std::pair<T, uint32_t> cases[] = {
      {T::UNKNOWN, Invalid},
      {T::CONSTANT_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
      {T::FORMATTED_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER},
      {T::READ_WRITE_FORMATTED_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER},
      {T::TEXTURE, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
      {T::READ_WRITE_TEXTURE, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE},
      {T::SAMPLER, VK_DESCRIPTOR_TYPE_SAMPLER},
      {T::STRUCTURED_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
      {T::READ_WRITE_STRUCTURED_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
      {T::BYTE_ADDRESS_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
      {T::READ_WRITE_BYTE_ADDRESS_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
      {T::ACCELERATION_STRUCTURE, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR},
      {T(uint32_t(T::ACCELERATION_STRUCTURE) + 1), Invalid},
  };
  // The acceleration structure type comes from an extension and is numbered far above the core
  // types, so no fixed offset could cover the whole table.
  for (auto [type, vulkan] : cases) {
    EXPECT_EQ(uint32_t(toVk(type)), vulkan) << "range type " << uint32_t(type);
  }
}

// Blend weights follow the interface's order without the gap of the other
// API, so they are not an offset of the Vulkan numbers.
TEST(VulkanFormats, BlendWeightsAndOperations) {
  // Vulkan numbers DST_COLOR 4 and SRC_ALPHA 6, while the interface lists source alpha before
  // destination colour, so subtracting a constant would swap factors. BLEND_FACTOR becomes the
  // constant colour; no weight here yields Vulkan's separate constant alpha factors. UNKNOWN must
  // not become 0, which is VK_BLEND_FACTOR_ZERO and would blend without any sign of trouble.
  const std::pair<RenderBlend, uint32_t> weights[] = {
      {RenderBlend::UNKNOWN, Invalid},
      {RenderBlend::ZERO, VK_BLEND_FACTOR_ZERO},
      {RenderBlend::ONE, VK_BLEND_FACTOR_ONE},
      {RenderBlend::SRC_COLOR, VK_BLEND_FACTOR_SRC_COLOR},
      {RenderBlend::INV_SRC_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR},
      {RenderBlend::SRC_ALPHA, VK_BLEND_FACTOR_SRC_ALPHA},
      {RenderBlend::INV_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
      {RenderBlend::DEST_ALPHA, VK_BLEND_FACTOR_DST_ALPHA},
      {RenderBlend::INV_DEST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA},
      {RenderBlend::DEST_COLOR, VK_BLEND_FACTOR_DST_COLOR},
      {RenderBlend::INV_DEST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR},
      {RenderBlend::SRC_ALPHA_SAT, VK_BLEND_FACTOR_SRC_ALPHA_SATURATE},
      {RenderBlend::BLEND_FACTOR, VK_BLEND_FACTOR_CONSTANT_COLOR},
      {RenderBlend::INV_BLEND_FACTOR, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR},
      {RenderBlend::SRC1_COLOR, VK_BLEND_FACTOR_SRC1_COLOR},
      {RenderBlend::INV_SRC1_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR},
      {RenderBlend::SRC1_ALPHA, VK_BLEND_FACTOR_SRC1_ALPHA},
      {RenderBlend::INV_SRC1_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA},
      {RenderBlend(uint32_t(RenderBlend::INV_SRC1_ALPHA) + 1), Invalid},
  };
  for (auto [blend, vulkan] : weights) {
    EXPECT_EQ(uint32_t(toVk(blend)), vulkan) << "blend " << uint32_t(blend);
  }
  // In Vulkan 0 is ADD, so an unset operation that came out as 0 would look like a valid addition.
  // The last row takes the value just past MAX to test the upper bound.
  const std::pair<RenderBlendOperation, uint32_t> operations[] = {
      {RenderBlendOperation::UNKNOWN, Invalid},
      {RenderBlendOperation::ADD, VK_BLEND_OP_ADD},
      {RenderBlendOperation::SUBTRACT, VK_BLEND_OP_SUBTRACT},
      {RenderBlendOperation::REV_SUBTRACT, VK_BLEND_OP_REVERSE_SUBTRACT},
      {RenderBlendOperation::MIN, VK_BLEND_OP_MIN},
      {RenderBlendOperation::MAX, VK_BLEND_OP_MAX},
      {RenderBlendOperation(uint32_t(RenderBlendOperation::MAX) + 1), Invalid},
  };
  for (auto [operation, vulkan] : operations) {
    EXPECT_EQ(uint32_t(toVk(operation)), vulkan) << "blend operation " << uint32_t(operation);
  }
}

TEST(VulkanFormats, LogicOperations) {
  using L = RenderLogicOperation;
  // The two orders differ widely: SET has its row right after CLEAR here, but Vulkan numbers CLEAR
  // 0 and SET 15. Each operation therefore needs its own row. 0 being CLEAR is also why UNKNOWN
  // has to be reported as invalid.
  const std::pair<L, uint32_t> cases[] = {
      {L::UNKNOWN, Invalid},
      {L::CLEAR, VK_LOGIC_OP_CLEAR},
      {L::SET, VK_LOGIC_OP_SET},
      {L::COPY, VK_LOGIC_OP_COPY},
      {L::COPY_INVERTED, VK_LOGIC_OP_COPY_INVERTED},
      {L::NOOP, VK_LOGIC_OP_NO_OP},
      {L::INVERT, VK_LOGIC_OP_INVERT},
      {L::AND, VK_LOGIC_OP_AND},
      {L::NAND, VK_LOGIC_OP_NAND},
      {L::OR, VK_LOGIC_OP_OR},
      {L::NOR, VK_LOGIC_OP_NOR},
      {L::XOR, VK_LOGIC_OP_XOR},
      {L::EQUIV, VK_LOGIC_OP_EQUIVALENT},
      {L::AND_REVERSE, VK_LOGIC_OP_AND_REVERSE},
      {L::AND_INVERTED, VK_LOGIC_OP_AND_INVERTED},
      {L::OR_REVERSE, VK_LOGIC_OP_OR_REVERSE},
      {L::OR_INVERTED, VK_LOGIC_OP_OR_INVERTED},
      {L(uint32_t(L::OR_INVERTED) + 1), Invalid},
  };
  for (auto [operation, vulkan] : cases) {
    EXPECT_EQ(uint32_t(toVk(operation)), vulkan) << "logic operation " << uint32_t(operation);
  }
}

// Stencil operations, comparisons and topologies are the Vulkan value plus one.
TEST(VulkanFormats, OffsetByOneEnumerations) {
  // Both enumerations have eight values, numbered from 1, so 1 gives 0 and 8 gives 7. The loop
  // proves the arithmetic but not the names.
  for (uint32_t value = 1; value <= 8; value++) {
    EXPECT_EQ(uint32_t(toVk(RenderStencilOp(value))), value - 1);
    EXPECT_EQ(uint32_t(toVk(RenderComparisonFunction(value))), value - 1);
  }
  // The named checks tie the numbers to their meaning at the ends of the ranges.
  // DECREMENT_AND_WRAP and ALWAYS are both 7 in Vulkan, so their interface value must be 8.
  // Topologies are not in the loop above; only their first and last members are checked.
  EXPECT_EQ(toVk(RenderStencilOp::DECREMENT_AND_WRAP), VK_STENCIL_OP_DECREMENT_AND_WRAP);
  EXPECT_EQ(toVk(RenderComparisonFunction::ALWAYS), VK_COMPARE_OP_ALWAYS);
  EXPECT_EQ(toVk(RenderPrimitiveTopology::POINT_LIST), VK_PRIMITIVE_TOPOLOGY_POINT_LIST);
  EXPECT_EQ(toVk(RenderPrimitiveTopology::TRIANGLE_FAN), VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN);
  // A bare subtraction would wrap 0 round to 0xFFFFFFFF and turn 9 into 8, and neither equals the
  // invalid value, so both bounds need an explicit test in the translation.
  for (uint32_t value : {0u, 9u}) {
    EXPECT_EQ(uint32_t(toVk(RenderStencilOp(value))), Invalid);
    EXPECT_EQ(uint32_t(toVk(RenderComparisonFunction(value))), Invalid);
  }
  EXPECT_EQ(uint32_t(toVk(RenderPrimitiveTopology(0))), Invalid);
  // Topologies end at 6, the triangle fan, which Vulkan numbers 5. This makes 7 the first value
  // out of range, whereas for the two enumerations above it is 9.
  EXPECT_EQ(uint32_t(toVk(RenderPrimitiveTopology(7))), Invalid);
}

TEST(VulkanFormats, RasterStateEnumerations) {
  // `VkCullModeFlags` is a plain 32-bit integer and not an enumeration. This is why the expected
  // bits are cast to it, while the invalid value below compares without a cast.
  EXPECT_EQ(toVk(RenderCullMode::NONE), VkCullModeFlags(VK_CULL_MODE_NONE));
  EXPECT_EQ(toVk(RenderCullMode::FRONT), VkCullModeFlags(VK_CULL_MODE_FRONT_BIT));
  EXPECT_EQ(toVk(RenderCullMode::BACK), VkCullModeFlags(VK_CULL_MODE_BACK_BIT));
  // An unset cull mode must not pass as "no culling", even though VK_CULL_MODE_NONE is itself 0.
  EXPECT_EQ(toVk(RenderCullMode(0)), Invalid);
  EXPECT_EQ(toVk(RenderCullMode(4)), Invalid);
  // Every front face but counter-clockwise is clockwise.
  EXPECT_EQ(toVk(RenderFrontFace::COUNTER_CLOCKWISE), VK_FRONT_FACE_COUNTER_CLOCKWISE);
  // The front face has no invalid result: 0 and 3, which name no winding, also come out as
  // clockwise. Code that needs to detect a bad value cannot rely on this translation.
  for (uint32_t value : {0u, 1u, 3u}) {
    EXPECT_EQ(toVk(RenderFrontFace(value)), VK_FRONT_FACE_CLOCKWISE);
  }
  EXPECT_EQ(toVk(RenderInputSlotClassification::PER_VERTEX_DATA), VK_VERTEX_INPUT_RATE_VERTEX);
  EXPECT_EQ(toVk(RenderInputSlotClassification::PER_INSTANCE_DATA), VK_VERTEX_INPUT_RATE_INSTANCE);
  // A bad input rate, unlike a bad front face, is reported as invalid and not folded into one of
  // the two valid rates.
  EXPECT_EQ(uint32_t(toVk(RenderInputSlotClassification(3))), Invalid);
}

TEST(VulkanFormats, ShaderStageBits) {
  // Flags are translated bit by bit, so a combination gives the union of its stages. A bit without
  // a stage adds nothing and gives 0, not the invalid value. 0x100 is a telling choice, because in
  // Vulkan that bit is the ray generation stage: passing the flags through unchanged would fail
  // this row.
  const std::pair<uint32_t, VkShaderStageFlags> cases[] = {
      {RenderShaderStageFlag::VERTEX, VK_SHADER_STAGE_VERTEX_BIT},
      {RenderShaderStageFlag::GEOMETRY, VK_SHADER_STAGE_GEOMETRY_BIT},
      {RenderShaderStageFlag::PIXEL, VK_SHADER_STAGE_FRAGMENT_BIT},
      {RenderShaderStageFlag::COMPUTE, VK_SHADER_STAGE_COMPUTE_BIT},
      {RenderShaderStageFlag::RAYGEN, VK_SHADER_STAGE_RAYGEN_BIT_KHR},
      {RenderShaderStageFlag::ANY_HIT, VK_SHADER_STAGE_ANY_HIT_BIT_KHR},
      {RenderShaderStageFlag::CLOSEST_HIT, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR},
      {RenderShaderStageFlag::MISS, VK_SHADER_STAGE_MISS_BIT_KHR},
      {RenderShaderStageFlag::CALLABLE, VK_SHADER_STAGE_CALLABLE_BIT_KHR},
      {0x100, 0},
      {RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL,
       VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT},
  };
  for (auto [flags, stages] : cases) {
    EXPECT_EQ(toVkShaderStages(flags), stages) << "stage flags 0x" << std::hex << flags;
  }
}

TEST(VulkanFormats, SamplerFields) {
  // Neighbouring fields get different values so that a mix-up shows: the two filters differ, the
  // three address modes differ, and the minimum and maximum LOD are 1 and 4. Had U and V been the
  // same, swapping them would go unnoticed.
  RenderSamplerDesc desc;
  desc.minFilter = RenderFilter::NEAREST;
  desc.magFilter = RenderFilter::LINEAR;
  desc.mipmapMode = RenderMipmapMode::NEAREST;
  desc.addressU = RenderTextureAddressMode::MIRROR;
  desc.addressV = RenderTextureAddressMode::BORDER;
  desc.addressW = RenderTextureAddressMode::MIRROR_ONCE;
  desc.mipLODBias = -0.5f;
  desc.maxAnisotropy = 8;
  desc.anisotropyEnabled = true;
  desc.comparisonFunc = RenderComparisonFunction::GREATER_EQUAL;
  desc.comparisonEnabled = true;
  desc.borderColor = RenderBorderColor::OPAQUE_WHITE;
  desc.minLOD = 1.0f;
  desc.maxLOD = 4.0f;
  // The translation only fills a struct and creates no Vulkan object, so the test needs no device,
  // not even for the mirror-once mode, which depends on an optional device feature.
  VkSamplerCreateInfo info = toVkSamplerCreateInfo(desc);
  EXPECT_EQ(info.minFilter, VK_FILTER_NEAREST);
  EXPECT_EQ(info.magFilter, VK_FILTER_LINEAR);
  EXPECT_EQ(info.mipmapMode, VK_SAMPLER_MIPMAP_MODE_NEAREST);
  EXPECT_EQ(info.addressModeU, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT);
  EXPECT_EQ(info.addressModeV, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
  EXPECT_EQ(info.addressModeW, VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE);
  // Exact comparison of floats works here because -0.5, 1, 4 and 8 have exact binary
  // representations and are passed on without arithmetic.
  EXPECT_EQ(info.mipLodBias, -0.5f);
  EXPECT_EQ(info.maxAnisotropy, 8.0f);
  EXPECT_TRUE(info.anisotropyEnable);
  EXPECT_EQ(info.compareOp, VK_COMPARE_OP_GREATER_OR_EQUAL);
  EXPECT_TRUE(info.compareEnable);
  EXPECT_EQ(info.borderColor, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE);
  EXPECT_EQ(info.minLod, 1.0f);
  EXPECT_EQ(info.maxLod, 4.0f);
  EXPECT_FALSE(info.unnormalizedCoordinates);

  // The same description is translated again for the two address modes still missing, with one
  // value out of range on W. Since each axis is translated by itself, the bad W must leave the
  // results for U and V intact.
  desc.addressU = RenderTextureAddressMode::WRAP;
  desc.addressV = RenderTextureAddressMode::CLAMP;
  desc.addressW = RenderTextureAddressMode(6);
  info = toVkSamplerCreateInfo(desc);
  EXPECT_EQ(info.addressModeU, VK_SAMPLER_ADDRESS_MODE_REPEAT);
  EXPECT_EQ(info.addressModeV, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
  EXPECT_EQ(uint32_t(info.addressModeW), Invalid);
}

TEST(VulkanFormats, SamplerValuesOutOfRangeBecomeInvalid) {
  // The three border colours lie between these two values, so the loop tests just below and just
  // above the range.
  for (uint32_t border : {0u, 4u}) {
    // A fresh description in each round keeps everything not set here at its default, so the
    // second border value is not tested on top of leftovers from the first.
    RenderSamplerDesc desc;
    desc.borderColor = RenderBorderColor(border);
    // The fields leave their ranges on different sides: the filter and the comparison from below
    // with 0, the mipmap mode from above with 3. For each of them 0 is a valid Vulkan value, such
    // as VK_FILTER_NEAREST or VK_COMPARE_OP_NEVER, so a result of 0 would hide the mistake.
    desc.minFilter = RenderFilter(0);
    desc.mipmapMode = RenderMipmapMode(3);
    desc.comparisonFunc = RenderComparisonFunction(0);
    VkSamplerCreateInfo info = toVkSamplerCreateInfo(desc);
    EXPECT_EQ(uint32_t(info.borderColor), Invalid) << "border colour " << border;
    EXPECT_EQ(uint32_t(info.minFilter), Invalid);
    EXPECT_EQ(uint32_t(info.mipmapMode), Invalid);
    EXPECT_EQ(uint32_t(info.compareOp), Invalid);
  }
  // These are the two border colours that SamplerFields leaves out, as it covers opaque white. All
  // three are expected as Vulkan's FLOAT variants, not the INT ones that integer formats use.
  RenderSamplerDesc desc;
  desc.borderColor = RenderBorderColor::TRANSPARENT_BLACK;
  EXPECT_EQ(toVkSamplerCreateInfo(desc).borderColor, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK);
  desc.borderColor = RenderBorderColor::OPAQUE_BLACK;
  EXPECT_EQ(toVkSamplerCreateInfo(desc).borderColor, VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK);
}

}  // namespace
