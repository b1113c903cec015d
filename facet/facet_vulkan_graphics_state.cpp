// The fixed-function state of graphics pipelines and the specialisation
// data of all pipelines, translated from their descriptions.
#include <algorithm>

#include "facet_vulkan_pipelines.h"
#include "facet_vulkan_resources.h"

namespace facet {

// Translates pipeline descriptions into the structures Vulkan's pipeline creation reads. The
// values are copied into member vectors, and the create-info members then point into those vectors
// or at each other. Each vector is therefore filled completely before its data() is taken, and an
// object has to stay alive and in place until the pipeline has been created. The description
// itself is not needed after the constructor.
VulkanSpecialization::VulkanSpecialization(const RenderSpecConstant* constants, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    // Values are packed four bytes apart in input order, while the ID comes from the constant
    // itself. IDs 7 and 3 get offsets 0 and 4.
    entries.push_back({constants[i].index, uint32_t(i * sizeof(uint32_t)), sizeof(uint32_t)});
    data.push_back(constants[i].value);
  }
  info.mapEntryCount = uint32_t(entries.size());
  info.pMapEntries = entries.data();
  info.dataSize = data.size() * sizeof(uint32_t);
  info.pData = data.data();
}

// sampleLocationRange holds the lowest and highest coordinate the device accepts, and is read only
// when custom sample locations are both wanted and supported.
VulkanGraphicsState::VulkanGraphicsState(const RenderGraphicsPipelineDesc& desc, bool sampleLocationsSupported,
                                         const float sampleLocationRange[2]) {
  for (uint32_t i = 0; i < desc.inputSlotsCount; i++) {
    const RenderInputSlot& slot = desc.inputSlots[i];
    vertexBindings.push_back({slot.index, slot.stride, toVk(slot.classification)});
  }
  for (uint32_t i = 0; i < desc.inputElementsCount; i++) {
    const RenderInputElement& element = desc.inputElements[i];
    vertexAttributes.push_back({element.location, element.slotIndex, toVk(element.format), element.alignedByteOffset});
  }
  vertexInput = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vertexInput.vertexBindingDescriptionCount = uint32_t(vertexBindings.size());
  vertexInput.pVertexBindingDescriptions = vertexBindings.data();
  vertexInput.vertexAttributeDescriptionCount = uint32_t(vertexAttributes.size());
  vertexInput.pVertexAttributeDescriptions = vertexAttributes.data();

  inputAssembly = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  inputAssembly.topology = toVk(desc.primitiveTopology);
  // Restart is on for the two strip topologies, where a special index value ends one strip and
  // begins the next. For the others that index value has no such meaning.
  inputAssembly.primitiveRestartEnable = desc.primitiveTopology == RenderPrimitiveTopology::LINE_STRIP ||
                                         desc.primitiveTopology == RenderPrimitiveTopology::TRIANGLE_STRIP;

  // One viewport per render target. A pipeline without render targets still
  // rasterises (into its depth target, or for its side effects) and Vulkan
  // needs at least one viewport for that.
  uint32_t renderTargetCount = std::min(desc.renderTargetCount, RenderMaxRenderTargets);
  viewport = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  viewport.viewportCount = std::max(renderTargetCount, 1u);
  // Vulkan wants both counts equal. The rectangles themselves are left null because viewport and
  // scissor are dynamic states here, to be set while recording.
  viewport.scissorCount = viewport.viewportCount;

  rasterization = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  // Without an extra extension, Vulkan has no separate switch for depth clipping: turning clamping
  // on is what turns clipping off, hence the negation.
  rasterization.depthClampEnable = !desc.depthClipEnabled;
  rasterization.rasterizerDiscardEnable = VK_FALSE;
  rasterization.polygonMode = VK_POLYGON_MODE_FILL;
  rasterization.cullMode = toVk(desc.cullMode);
  rasterization.frontFace = toVk(desc.frontFace);
  rasterization.lineWidth = 1.0f;
  // The factors stay zero in the dynamic case, since the command buffer supplies them; the
  // matching dynamic state is added at the end of this constructor.
  if (desc.dynamicDepthBiasEnabled) {
    rasterization.depthBiasEnable = VK_TRUE;
  } else {
    // A NaN compares unequal to zero, so it enables the bias too.
    rasterization.depthBiasEnable =
        desc.depthBias != 0 || desc.depthBiasClamp != 0.0f || desc.slopeScaledDepthBias != 0.0f;
    rasterization.depthBiasConstantFactor = float(desc.depthBias);
    rasterization.depthBiasClamp = desc.depthBiasClamp;
    rasterization.depthBiasSlopeFactor = desc.slopeScaledDepthBias;
  }

  multisample = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  // The cast works because each Vulkan sample-count bit has the value of its count: 4 samples is
  // the bit with value 4.
  multisample.rasterizationSamples = VkSampleCountFlagBits(desc.multisampling.sampleCount);
  multisample.alphaToCoverageEnable = desc.alphaToCoverageEnabled;
  // Custom sample locations belong to an extension; without it the pipeline
  // keeps the standard locations.
  if (desc.multisampling.sampleLocationsEnabled && sampleLocationsSupported) {
    uint32_t count = std::min(desc.multisampling.sampleCount, RenderMaxSampleLocations);
    float low = sampleLocationRange[0];
    float high = sampleLocationRange[1];
    for (uint32_t i = 0; i < count; i++) {
      const RenderSampleLocation& location = desc.multisampling.sampleLocations[i];
      // Maps a grid position from -8 to 7 linearly onto the device's range. With a range of 0 to
      // 0.9375, -8 gives 0, 0 gives 8 * 0.9375 / 15 = 0.5, and 7 gives 0.9375.
      sampleLocations.push_back({low + float(location.x + 8) * (high - low) / 15.0f,
                                 low + float(location.y + 8) * (high - low) / 15.0f});
    }
    sampleLocationsState = {VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT};
    sampleLocationsState.sampleLocationsEnable = VK_TRUE;
    sampleLocationsState.sampleLocationsInfo = {VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT};
    sampleLocationsState.sampleLocationsInfo.sampleLocationsPerPixel = VkSampleCountFlagBits(count);
    // A grid of one pixel repeats the same pattern in every pixel, so the number of locations
    // equals the samples per pixel, as Vulkan requires.
    sampleLocationsState.sampleLocationsInfo.sampleLocationGridSize = {1, 1};
    sampleLocationsState.sampleLocationsInfo.sampleLocationsCount = uint32_t(sampleLocations.size());
    sampleLocationsState.sampleLocationsInfo.pSampleLocations = sampleLocations.data();
    multisample.pNext = &sampleLocationsState;
  }

  // Uses the clamped count, so the loop stays within RenderMaxRenderTargets. With no render
  // targets the attachment list is empty, although there is still one viewport.
  for (uint32_t i = 0; i < renderTargetCount; i++) {
    const RenderBlendDesc& blend = desc.renderTargetBlend[i];
    VkPipelineColorBlendAttachmentState state = {};
    state.blendEnable = blend.blendEnabled;
    state.srcColorBlendFactor = toVk(blend.srcBlend);
    state.dstColorBlendFactor = toVk(blend.dstBlend);
    state.colorBlendOp = toVk(blend.blendOp);
    state.srcAlphaBlendFactor = toVk(blend.srcBlendAlpha);
    state.dstAlphaBlendFactor = toVk(blend.dstBlendAlpha);
    state.alphaBlendOp = toVk(blend.blendOpAlpha);
    // The mask is passed on untranslated, so its bits must be laid out as Vulkan's: red 1, green
    // 2, blue 4, alpha 8.
    state.colorWriteMask = blend.renderTargetWriteMask;
    blendAttachments.push_back(state);
  }
  colorBlend = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  colorBlend.logicOpEnable = desc.logicOpEnabled;
  colorBlend.logicOp = toVk(desc.logicOp);
  colorBlend.attachmentCount = uint32_t(blendAttachments.size());
  colorBlend.pAttachments = blendAttachments.data();

  depthStencil = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  depthStencil.depthTestEnable = desc.depthEnabled;
  depthStencil.depthWriteEnable = desc.depthWriteEnabled;
  depthStencil.depthCompareOp = toVk(desc.depthFunction);
  depthStencil.depthBoundsTestEnable = VK_FALSE;
  depthStencil.minDepthBounds = 0.0f;
  depthStencil.maxDepthBounds = 1.0f;
  depthStencil.stencilTestEnable = desc.stencilEnabled;
  // The operations differ per face, but both faces share one read mask, write mask and reference.
  // The values follow the member order of VkStencilOpState.
  auto stencilFace = [&](const RenderStencilFaceDesc& face) {
    return VkStencilOpState{toVk(face.failOp),   toVk(face.passOp),     toVk(face.depthFailOp),
                            toVk(face.function), desc.stencilReadMask,  desc.stencilWriteMask,
                            desc.stencilReference};
  };
  depthStencil.front = stencilFace(desc.stencilFrontFace);
  depthStencil.back = stencilFace(desc.stencilBackFace);

  dynamicStates = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  // Declared only on request: a state listed here ignores the pipeline's own values and must be
  // set in the command buffer before drawing.
  if (desc.dynamicDepthBiasEnabled) {
    dynamicStates.push_back(VK_DYNAMIC_STATE_DEPTH_BIAS);
  }
  dynamic = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = uint32_t(dynamicStates.size());
  dynamic.pDynamicStates = dynamicStates.data();
}

}  // namespace facet
