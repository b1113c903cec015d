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

constexpr uint32_t Invalid = 0x7FFFFFFF;

TEST(VulkanFormats, EveryRenderFormatMapsToItsVulkanFormat) {
  // Indexed by RenderFormat value; TYPELESS values take their typed sibling.
  const VkFormat expected[] = {
      VK_FORMAT_UNDEFINED,
      VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32G32B32A32_UINT,
      VK_FORMAT_R32G32B32A32_SINT,
      VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32_UINT, VK_FORMAT_R32G32B32_SINT,
      VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R16G16B16A16_UNORM,
      VK_FORMAT_R16G16B16A16_UINT, VK_FORMAT_R16G16B16A16_SNORM, VK_FORMAT_R16G16B16A16_SINT,
      VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_UNDEFINED, VK_FORMAT_UNDEFINED,
      VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UINT, VK_FORMAT_R8G8B8A8_SNORM,
      VK_FORMAT_R8G8B8A8_SINT, VK_FORMAT_B8G8R8A8_UNORM,
      VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16_UINT,
      VK_FORMAT_R16G16_SNORM, VK_FORMAT_R16G16_SINT,
      VK_FORMAT_R32_SFLOAT, VK_FORMAT_D32_SFLOAT, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_R32_SFLOAT,
      VK_FORMAT_R32_UINT, VK_FORMAT_R32_SINT,
      VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_UINT, VK_FORMAT_R8G8_SNORM, VK_FORMAT_R8G8_SINT,
      VK_FORMAT_R16_SFLOAT, VK_FORMAT_R16_SFLOAT, VK_FORMAT_D16_UNORM, VK_FORMAT_R16_UNORM, VK_FORMAT_R16_UINT,
      VK_FORMAT_R16_SNORM, VK_FORMAT_R16_SINT,
      VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UINT, VK_FORMAT_R8_SNORM, VK_FORMAT_R8_SINT,
      VK_FORMAT_BC1_RGBA_UNORM_BLOCK, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, VK_FORMAT_BC1_RGBA_SRGB_BLOCK,
      VK_FORMAT_BC2_UNORM_BLOCK, VK_FORMAT_BC2_UNORM_BLOCK, VK_FORMAT_BC2_SRGB_BLOCK,
      VK_FORMAT_BC3_UNORM_BLOCK, VK_FORMAT_BC3_UNORM_BLOCK, VK_FORMAT_BC3_SRGB_BLOCK,
      VK_FORMAT_BC4_UNORM_BLOCK, VK_FORMAT_BC4_UNORM_BLOCK, VK_FORMAT_BC4_SNORM_BLOCK,
      VK_FORMAT_BC5_UNORM_BLOCK, VK_FORMAT_BC5_UNORM_BLOCK, VK_FORMAT_BC5_SNORM_BLOCK,
      VK_FORMAT_BC6H_UFLOAT_BLOCK, VK_FORMAT_BC6H_UFLOAT_BLOCK, VK_FORMAT_BC6H_SFLOAT_BLOCK,
      VK_FORMAT_BC7_UNORM_BLOCK, VK_FORMAT_BC7_UNORM_BLOCK, VK_FORMAT_BC7_SRGB_BLOCK,
  };
  static_assert(sizeof(expected) / sizeof(expected[0]) == RenderFormatCount);
  for (uint32_t value = 0; value < RenderFormatCount; value++) {
    EXPECT_EQ(toVk(RenderFormat(value)), expected[value]) << "format " << value;
  }
  for (uint32_t value : {75u, 76u, 1000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(toVk(RenderFormat(value)), VK_FORMAT_UNDEFINED) << "format " << value;
  }
}

TEST(VulkanFormats, TextureLayoutsMapInOrderAndOutOfRangeIsUndefined) {
  const VkImageLayout expected[] = {
      VK_IMAGE_LAYOUT_UNDEFINED,
      VK_IMAGE_LAYOUT_GENERAL,
      VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
      VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
      VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
      VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
      VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
      VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
      VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
  };
  for (uint32_t value = 0; value <= 10; value++) {
    EXPECT_EQ(toVk(RenderTextureLayout(value)), expected[value]) << "layout " << value;
  }
  EXPECT_EQ(toVk(RenderTextureLayout(11)), VK_IMAGE_LAYOUT_UNDEFINED);
  EXPECT_EQ(toVk(RenderTextureLayout(0x80000000u)), VK_IMAGE_LAYOUT_UNDEFINED);
}

TEST(VulkanFormats, DescriptorRangeTypes) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, Invalid},
      {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
      {2, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER},
      {3, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER},
      {4, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
      {5, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE},
      {6, VK_DESCRIPTOR_TYPE_SAMPLER},
      {7, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
      {8, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
      {9, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
      {10, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
      {11, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR},
      {12, Invalid},
  };
  for (auto [value, vulkan] : cases) {
    EXPECT_EQ(uint32_t(toVk(RenderDescriptorRangeType(value))), vulkan) << "range type " << value;
  }
}

// Blend weights follow the interface's order without the gap of the other
// API, so they are not an offset of the Vulkan numbers.
TEST(VulkanFormats, BlendWeightsAndOperations) {
  const uint32_t weights[] = {Invalid, 0, 1, 2, 3, 6, 7, 8, 9, 4, 5, 14, 10, 11, 15, 16, 17, 18, Invalid};
  for (uint32_t value = 0; value < sizeof(weights) / sizeof(weights[0]); value++) {
    EXPECT_EQ(uint32_t(toVk(RenderBlend(value))), weights[value]) << "blend " << value;
  }
  const uint32_t operations[] = {Invalid,
                                 VK_BLEND_OP_ADD,
                                 VK_BLEND_OP_SUBTRACT,
                                 VK_BLEND_OP_REVERSE_SUBTRACT,
                                 VK_BLEND_OP_MIN,
                                 VK_BLEND_OP_MAX,
                                 Invalid};
  for (uint32_t value = 0; value < sizeof(operations) / sizeof(operations[0]); value++) {
    EXPECT_EQ(uint32_t(toVk(RenderBlendOperation(value))), operations[value]) << "blend operation " << value;
  }
}

TEST(VulkanFormats, LogicOperations) {
  const uint32_t expected[] = {Invalid, 0, 15, 3, 12, 5, 10, 1, 14, 7, 8, 6, 9, 2, 4, 11, 13, Invalid};
  for (uint32_t value = 0; value < sizeof(expected) / sizeof(expected[0]); value++) {
    EXPECT_EQ(uint32_t(toVk(RenderLogicOperation(value))), expected[value]) << "logic operation " << value;
  }
}

// Stencil operations, comparisons and topologies are the Vulkan value plus one.
TEST(VulkanFormats, OffsetByOneEnumerations) {
  for (uint32_t value = 1; value <= 8; value++) {
    EXPECT_EQ(uint32_t(toVk(RenderStencilOp(value))), value - 1);
    EXPECT_EQ(uint32_t(toVk(RenderComparisonFunction(value))), value - 1);
  }
  EXPECT_EQ(toVk(RenderStencilOp::DECREMENT_AND_WRAP), VK_STENCIL_OP_DECREMENT_AND_WRAP);
  EXPECT_EQ(toVk(RenderComparisonFunction::ALWAYS), VK_COMPARE_OP_ALWAYS);
  EXPECT_EQ(toVk(RenderPrimitiveTopology::POINT_LIST), VK_PRIMITIVE_TOPOLOGY_POINT_LIST);
  EXPECT_EQ(toVk(RenderPrimitiveTopology::TRIANGLE_FAN), VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN);
  for (uint32_t value : {0u, 9u}) {
    EXPECT_EQ(uint32_t(toVk(RenderStencilOp(value))), Invalid);
    EXPECT_EQ(uint32_t(toVk(RenderComparisonFunction(value))), Invalid);
  }
  EXPECT_EQ(uint32_t(toVk(RenderPrimitiveTopology(0))), Invalid);
  EXPECT_EQ(uint32_t(toVk(RenderPrimitiveTopology(7))), Invalid);
}

TEST(VulkanFormats, RasterStateEnumerations) {
  EXPECT_EQ(toVk(RenderCullMode::NONE), VkCullModeFlags(VK_CULL_MODE_NONE));
  EXPECT_EQ(toVk(RenderCullMode::FRONT), VkCullModeFlags(VK_CULL_MODE_FRONT_BIT));
  EXPECT_EQ(toVk(RenderCullMode::BACK), VkCullModeFlags(VK_CULL_MODE_BACK_BIT));
  EXPECT_EQ(toVk(RenderCullMode(0)), Invalid);
  EXPECT_EQ(toVk(RenderCullMode(4)), Invalid);
  // Every front face but counter-clockwise is clockwise.
  EXPECT_EQ(toVk(RenderFrontFace::COUNTER_CLOCKWISE), VK_FRONT_FACE_COUNTER_CLOCKWISE);
  for (uint32_t value : {0u, 1u, 3u}) {
    EXPECT_EQ(toVk(RenderFrontFace(value)), VK_FRONT_FACE_CLOCKWISE);
  }
  EXPECT_EQ(toVk(RenderInputSlotClassification::PER_VERTEX_DATA), VK_VERTEX_INPUT_RATE_VERTEX);
  EXPECT_EQ(toVk(RenderInputSlotClassification::PER_INSTANCE_DATA), VK_VERTEX_INPUT_RATE_INSTANCE);
  EXPECT_EQ(uint32_t(toVk(RenderInputSlotClassification(3))), Invalid);
}

TEST(VulkanFormats, ShaderStageBits) {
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
  VkSamplerCreateInfo info = toVkSamplerCreateInfo(desc);
  EXPECT_EQ(info.minFilter, VK_FILTER_NEAREST);
  EXPECT_EQ(info.magFilter, VK_FILTER_LINEAR);
  EXPECT_EQ(info.mipmapMode, VK_SAMPLER_MIPMAP_MODE_NEAREST);
  EXPECT_EQ(info.addressModeU, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT);
  EXPECT_EQ(info.addressModeV, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
  EXPECT_EQ(info.addressModeW, VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE);
  EXPECT_EQ(info.mipLodBias, -0.5f);
  EXPECT_EQ(info.maxAnisotropy, 8.0f);
  EXPECT_TRUE(info.anisotropyEnable);
  EXPECT_EQ(info.compareOp, VK_COMPARE_OP_GREATER_OR_EQUAL);
  EXPECT_TRUE(info.compareEnable);
  EXPECT_EQ(info.borderColor, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE);
  EXPECT_EQ(info.minLod, 1.0f);
  EXPECT_EQ(info.maxLod, 4.0f);
  EXPECT_FALSE(info.unnormalizedCoordinates);

  desc.addressU = RenderTextureAddressMode::WRAP;
  desc.addressV = RenderTextureAddressMode::CLAMP;
  desc.addressW = RenderTextureAddressMode(6);
  info = toVkSamplerCreateInfo(desc);
  EXPECT_EQ(info.addressModeU, VK_SAMPLER_ADDRESS_MODE_REPEAT);
  EXPECT_EQ(info.addressModeV, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
  EXPECT_EQ(uint32_t(info.addressModeW), Invalid);
}

TEST(VulkanFormats, SamplerValuesOutOfRangeBecomeInvalid) {
  for (uint32_t border : {0u, 4u}) {
    RenderSamplerDesc desc;
    desc.borderColor = RenderBorderColor(border);
    desc.minFilter = RenderFilter(0);
    desc.mipmapMode = RenderMipmapMode(3);
    desc.comparisonFunc = RenderComparisonFunction(0);
    VkSamplerCreateInfo info = toVkSamplerCreateInfo(desc);
    EXPECT_EQ(uint32_t(info.borderColor), Invalid) << "border colour " << border;
    EXPECT_EQ(uint32_t(info.minFilter), Invalid);
    EXPECT_EQ(uint32_t(info.mipmapMode), Invalid);
    EXPECT_EQ(uint32_t(info.compareOp), Invalid);
  }
  RenderSamplerDesc desc;
  desc.borderColor = RenderBorderColor::TRANSPARENT_BLACK;
  EXPECT_EQ(toVkSamplerCreateInfo(desc).borderColor, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK);
  desc.borderColor = RenderBorderColor::OPAQUE_BLACK;
  EXPECT_EQ(toVkSamplerCreateInfo(desc).borderColor, VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK);
}

}  // namespace
