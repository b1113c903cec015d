// Vulkan shader modules, pipeline layouts, and compute and graphics pipelines.
// Viewports and scissors (and depth bias on request) stay dynamic: the
// command list sets them.
#include <algorithm>

#include "facet_vulkan.h"
#include "facet_vulkan_pipelines.h"
#include "facet_vulkan_resources.h"

namespace facet {

// Turns interface descriptions into native shader modules, pipeline layouts and pipelines, each
// made in a constructor and destroyed in the matching destructor. The device's factory functions
// at the end only wrap these constructors, so they return an object even when the native call
// failed; a null vk is then the sign of failure. Pipeline constructors read the native handles of
// the shaders and layout named in their description, so those must be created first. Each object
// that owns a native handle keeps a plain pointer to the device and uses it on destruction, so the
// device must outlive it.
VulkanShader::VulkanShader(VulkanDevice* device, const void* data, uint64_t size, const char* entryPointName,
                           RenderShaderFormat format)
    : entryPointName(entryPointName != nullptr ? entryPointName : ""), device(device), format(format) {
  VkShaderModuleCreateInfo createInfo = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  createInfo.codeSize = size_t(size);
  // Vulkan reads the code as 32-bit words: data must be aligned to 4 bytes and size must be a
  // multiple of 4.
  createInfo.pCode = static_cast<const uint32_t*>(data);
  VkResult result = vkCreateShaderModule(device->vk, &createInfo, nullptr, &vk);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkCreateShaderModule", result);
    vk = VK_NULL_HANDLE;
  }
}

VulkanShader::~VulkanShader() {
  // A null handle means that creation failed, so there is nothing to release.
  if (vk != VK_NULL_HANDLE) {
    vkDestroyShaderModule(device->vk, vk, nullptr);
  }
}

void VulkanShader::setName(const std::string& name) {}

// The returned pointer belongs either to a constant or to this shader's string, so it must not be
// kept beyond the shader's life. A null name given to the constructor was stored as an empty
// string and therefore gets the default here.
const char* VulkanShader::stageEntryPoint() const {
  return entryPointName.empty() ? VulkanDefaultShaderEntryPoint : entryPointName.c_str();
}

VulkanPipelineLayout::VulkanPipelineLayout(VulkanDevice* device, const RenderPipelineLayoutDesc& desc)
    : device(device) {
  // The translated ranges are kept in a member, so they stay readable after the layout is made.
  for (uint32_t i = 0; i < desc.pushConstantRangesCount; i++) {
    const RenderPushConstantRange& range = desc.pushConstantRanges[i];
    pushConstantRanges.push_back({toVkShaderStages(range.stageFlags), range.offset, range.size});
  }
  // Vulkan wants a contiguous array of raw handles, while the member vector holds owning pointers.
  // This copy is needed only until vkCreatePipelineLayout returns. The position in the array is
  // the set number: the description at index 2 becomes set 2.
  std::vector<VkDescriptorSetLayout> setLayouts;
  for (uint32_t i = 0; i < desc.descriptorSetDescsCount; i++) {
    descriptorSetLayouts.push_back(std::make_unique<VulkanDescriptorSetLayout>(device, desc.descriptorSetDescs[i]));
    setLayouts.push_back(descriptorSetLayouts.back()->vk);
  }

  VkPipelineLayoutCreateInfo createInfo = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  createInfo.setLayoutCount = uint32_t(setLayouts.size());
  createInfo.pSetLayouts = setLayouts.data();
  createInfo.pushConstantRangeCount = uint32_t(pushConstantRanges.size());
  createInfo.pPushConstantRanges = pushConstantRanges.data();
  VkResult result = vkCreatePipelineLayout(device->vk, &createInfo, nullptr, &vk);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkCreatePipelineLayout", result);
    vk = VK_NULL_HANDLE;
  }
}

// The native layout goes first, in the body; the descriptor set layouts it was built from are
// released afterwards, when the member vector is destroyed.
VulkanPipelineLayout::~VulkanPipelineLayout() {
  if (vk != VK_NULL_HANDLE) {
    vkDestroyPipelineLayout(device->vk, vk, nullptr);
  }
}

void VulkanPipeline::setName(const std::string& name) {}

// Gives 0 for every name; neither pipeline type here overrides it.
RenderPipelineProgram VulkanPipeline::getProgram(const std::string& name) const { return 0; }

VulkanComputePipeline::VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineDesc& desc)
    : VulkanPipeline(device, Type::Compute) {
  // The compute shader is dereferenced without a null test, so the description must supply one.
  // The graphics pipeline differs: it skips null stages.
  const VulkanShader* shader = static_cast<const VulkanShader*>(desc.computeShader);
  // Must stay in scope until the create call below returns, because the stage information points
  // into it.
  VulkanSpecialization specialization(desc.specConstants, desc.specConstantsCount);
  VkComputePipelineCreateInfo createInfo = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  createInfo.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  createInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  createInfo.stage.module = shader->vk;
  createInfo.stage.pName = shader->stageEntryPoint();
  createInfo.stage.pSpecializationInfo = specialization.get();
  createInfo.layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout)->vk;
  // No pipeline cache is passed, so nothing is reused through one between calls.
  VkResult result = vkCreateComputePipelines(device->vk, VK_NULL_HANDLE, 1, &createInfo, nullptr, &vk);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkCreateComputePipelines", result);
    vk = VK_NULL_HANDLE;
  }
}

VulkanComputePipeline::~VulkanComputePipeline() {
  if (vk != VK_NULL_HANDLE) {
    vkDestroyPipeline(device->vk, vk, nullptr);
  }
}

VulkanGraphicsPipeline::VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineDesc& desc)
    : VulkanPipeline(device, Type::Graphics) {
  // One specialisation record serves all the stages. Vulkan ignores entries whose constant a stage
  // does not declare, so constants for a single stage can be in the shared list.
  VulkanSpecialization specialization(desc.specConstants, desc.specConstantsCount);
  std::vector<VkPipelineShaderStageCreateInfo> stages;
  auto addStage = [&](const RenderShader* renderShader, VkShaderStageFlagBits stage) {
    // Null stages are left out, which permits pipelines without a geometry shader or, for
    // depth-only work, without a pixel shader.
    if (renderShader == nullptr) {
      return;
    }
    const VulkanShader* shader = static_cast<const VulkanShader*>(renderShader);
    VkPipelineShaderStageCreateInfo info = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    info.stage = stage;
    info.module = shader->vk;
    info.pName = shader->stageEntryPoint();
    info.pSpecializationInfo = specialization.get();
    stages.push_back(info);
  };
  addStage(desc.vertexShader, VK_SHADER_STAGE_VERTEX_BIT);
  addStage(desc.geometryShader, VK_SHADER_STAGE_GEOMETRY_BIT);
  addStage(desc.pixelShader, VK_SHADER_STAGE_FRAGMENT_BIT);

  // The create info below takes pointers to members of this record, so it must live until
  // vkCreateGraphicsPipelines has returned.
  VulkanGraphicsState state(desc, device->capabilities.sampleLocations,
                            device->sampleLocationProperties.sampleLocationCoordinateRange);

  // The clamp keeps the loop below within the fixed-size colorFormats array; targets past the
  // maximum get no attachment in the render pass.
  uint32_t renderTargetCount = std::min(desc.renderTargetCount, RenderMaxRenderTargets);
  VkFormat colorFormats[RenderMaxRenderTargets];
  for (uint32_t i = 0; i < renderTargetCount; i++) {
    colorFormats[i] = toVk(desc.renderTargetFormat[i]);
  }
  // The sample count can be cast directly because Vulkan's flag bits equal the counts: 4 samples
  // is VK_SAMPLE_COUNT_4_BIT, whose value is 4.
  renderPass = createRenderPass(device, colorFormats, renderTargetCount, toVk(desc.depthTargetFormat),
                                VkSampleCountFlagBits(desc.multisampling.sampleCount));
  // Without a render pass no pipeline can be built; vk keeps its initial null, and the destructor
  // then has nothing to destroy.
  if (renderPass == VK_NULL_HANDLE) {
    return;
  }

  VkGraphicsPipelineCreateInfo createInfo = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  createInfo.stageCount = uint32_t(stages.size());
  createInfo.pStages = stages.data();
  createInfo.pVertexInputState = &state.vertexInput;
  createInfo.pInputAssemblyState = &state.inputAssembly;
  createInfo.pViewportState = &state.viewport;
  createInfo.pRasterizationState = &state.rasterization;
  createInfo.pMultisampleState = &state.multisample;
  createInfo.pDepthStencilState = &state.depthStencil;
  createInfo.pColorBlendState = &state.colorBlend;
  createInfo.pDynamicState = &state.dynamic;
  createInfo.layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout)->vk;
  // The pipeline may be used with any compatible render pass, not just this one, so a
  // framebuffer's own pass works if its formats and sample count match.
  createInfo.renderPass = renderPass;
  createInfo.subpass = 0;
  VkResult result = vkCreateGraphicsPipelines(device->vk, VK_NULL_HANDLE, 1, &createInfo, nullptr, &vk);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkCreateGraphicsPipelines", result);
    vk = VK_NULL_HANDLE;
  }
}

// The two handles are tested separately because a failed pipeline creation leaves vk null while
// the render pass exists and still has to be destroyed.
VulkanGraphicsPipeline::~VulkanGraphicsPipeline() {
  if (vk != VK_NULL_HANDLE) {
    vkDestroyPipeline(device->vk, vk, nullptr);
  }
  if (renderPass != VK_NULL_HANDLE) {
    vkDestroyRenderPass(device->vk, renderPass, nullptr);
  }
}

std::unique_ptr<RenderShader> VulkanDevice::createShader(const void* data, uint64_t size, const char* entryPointName,
                                                         RenderShaderFormat format) {
  return std::make_unique<VulkanShader>(this, data, size, entryPointName, format);
}

std::unique_ptr<RenderPipelineLayout> VulkanDevice::createPipelineLayout(const RenderPipelineLayoutDesc& desc) {
  return std::make_unique<VulkanPipelineLayout>(this, desc);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createComputePipeline(const RenderComputePipelineDesc& desc) {
  return std::make_unique<VulkanComputePipeline>(this, desc);
}

// The caller owns the result and should not take a non-null pointer as proof that the native
// pipeline exists.
std::unique_ptr<RenderPipeline> VulkanDevice::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) {
  return std::make_unique<VulkanGraphicsPipeline>(this, desc);
}

}  // namespace facet
