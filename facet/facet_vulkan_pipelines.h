// Vulkan shader modules, pipeline layouts, and compute and graphics pipelines.
#pragma once

#include <volk.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "facet.h"
#include "facet_vulkan_descriptors.h"

namespace facet {

struct VulkanDevice;

// Entry point used when a shader is created without a name: Vulkan needs a
// non-empty one, and every shader of this system is compiled with it.
constexpr const char* VulkanDefaultShaderEntryPoint = "main";

VkShaderStageFlags toVkShaderStages(uint32_t stageFlags);
VkBlendFactor toVk(RenderBlend blend);
VkBlendOp toVk(RenderBlendOperation operation);
VkLogicOp toVk(RenderLogicOperation operation);
VkStencilOp toVk(RenderStencilOp operation);
VkCompareOp toVk(RenderComparisonFunction function);
VkPrimitiveTopology toVk(RenderPrimitiveTopology topology);
VkCullModeFlags toVk(RenderCullMode mode);
VkFrontFace toVk(RenderFrontFace face);
VkVertexInputRate toVk(RenderInputSlotClassification classification);

// Specialisation data: one 4-byte entry per constant, in order.
struct VulkanSpecialization {
  std::vector<VkSpecializationMapEntry> entries;
  std::vector<uint32_t> data;
  VkSpecializationInfo info = {};

  VulkanSpecialization(const RenderSpecConstant* constants, uint32_t count);
  VulkanSpecialization(const VulkanSpecialization&) = delete;
  VulkanSpecialization& operator=(const VulkanSpecialization&) = delete;
  // Null without constants.
  const VkSpecializationInfo* get() const { return entries.empty() ? nullptr : &info; }
};

// The fixed-function state of a graphics pipeline, translated from its
// description. The create info's pointers point into this record.
struct VulkanGraphicsState {
  std::vector<VkVertexInputBindingDescription> vertexBindings;
  std::vector<VkVertexInputAttributeDescription> vertexAttributes;
  VkPipelineVertexInputStateCreateInfo vertexInput = {};
  VkPipelineInputAssemblyStateCreateInfo inputAssembly = {};
  VkPipelineViewportStateCreateInfo viewport = {};
  VkPipelineRasterizationStateCreateInfo rasterization = {};
  std::vector<VkSampleLocationEXT> sampleLocations;
  VkPipelineSampleLocationsStateCreateInfoEXT sampleLocationsState = {};
  VkPipelineMultisampleStateCreateInfo multisample = {};
  std::vector<VkPipelineColorBlendAttachmentState> blendAttachments;
  VkPipelineColorBlendStateCreateInfo colorBlend = {};
  VkPipelineDepthStencilStateCreateInfo depthStencil = {};
  std::vector<VkDynamicState> dynamicStates;
  VkPipelineDynamicStateCreateInfo dynamic = {};

  // Sample locations are chained only when the device supports them; the
  // range is the device's sample-location coordinate range.
  VulkanGraphicsState(const RenderGraphicsPipelineDesc& desc, bool sampleLocationsSupported,
                      const float sampleLocationRange[2]);
  VulkanGraphicsState(const VulkanGraphicsState&) = delete;
  VulkanGraphicsState& operator=(const VulkanGraphicsState&) = delete;
};

struct VulkanShader : RenderShader {
  VkShaderModule vk = VK_NULL_HANDLE;
  std::string entryPointName;
  VulkanDevice* device = nullptr;
  RenderShaderFormat format = RenderShaderFormat::UNKNOWN;

  VulkanShader(VulkanDevice* device, const void* data, uint64_t size, const char* entryPointName,
               RenderShaderFormat format);
  ~VulkanShader() override;
  void setName(const std::string& name) override;
  // The name the stage is built with: the given one, or the default entry.
  const char* stageEntryPoint() const;
};

struct VulkanPipelineLayout : RenderPipelineLayout {
  VkPipelineLayout vk = VK_NULL_HANDLE;
  std::vector<VkPushConstantRange> pushConstantRanges;
  std::vector<std::unique_ptr<VulkanDescriptorSetLayout>> descriptorSetLayouts;
  VulkanDevice* device = nullptr;

  VulkanPipelineLayout(VulkanDevice* device, const RenderPipelineLayoutDesc& desc);
  ~VulkanPipelineLayout() override;
};

struct VulkanPipeline : RenderPipeline {
  enum class Type : uint32_t {
    Unknown = 0,
    Compute = 1,
    Graphics = 2,
    Raytracing = 3,
  };

  VulkanDevice* device = nullptr;
  Type type = Type::Unknown;

  VulkanPipeline(VulkanDevice* device, Type type) : device(device), type(type) {}
  ~VulkanPipeline() override = default;
  void setName(const std::string& name) override;
  RenderPipelineProgram getProgram(const std::string& name) const override;
};

struct VulkanComputePipeline : VulkanPipeline {
  VkPipeline vk = VK_NULL_HANDLE;

  VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineDesc& desc);
  ~VulkanComputePipeline() override;
};

struct VulkanGraphicsPipeline : VulkanPipeline {
  VkPipeline vk = VK_NULL_HANDLE;
  VkRenderPass renderPass = VK_NULL_HANDLE;

  VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineDesc& desc);
  ~VulkanGraphicsPipeline() override;

  // A single-subpass render pass for these attachment formats, compatible
  // with the render pass of any framebuffer of the same formats and sample
  // count. The caller owns the result; null on failure.
  static VkRenderPass createRenderPass(VulkanDevice* device, const VkFormat* colorFormats, uint32_t colorCount,
                                       VkFormat depthFormat, VkSampleCountFlagBits samples);
};

}  // namespace facet
