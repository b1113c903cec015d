// Shaders, pipeline layouts and pipelines of the Vulkan back end: the
// translated fixed-function state, and real pipelines built and run on the
// software device under validation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "facet_vulkan_pipelines.h"
#include "facet_vulkan_resources.h"
#include "res_fill_comp.h"
#include "res_position_vert.h"
#include "res_triangle_frag.h"
#include "res_triangle_vert.h"
#include "res_two_targets_frag.h"
#include "support/vulkan_harness.h"

using namespace facet;
using facet_test::FacetVulkanTest;

namespace {

// Passed as the device's sample coordinate range wherever sample location support is passed as
// false, so no check in those cases depends on its values.
constexpr float NoRange[2] = {0.0f, 0.0f};

// Formats are set for the first count entries only and everything else keeps its default, so a
// test sees just the state it changes. The count is not checked against the size of
// renderTargetFormat; callers must stay within it.
RenderGraphicsPipelineDesc colorTargets(uint32_t count) {
  RenderGraphicsPipelineDesc desc;
  desc.renderTargetCount = count;
  for (uint32_t i = 0; i < count; i++) desc.renderTargetFormat[i] = RenderFormat::R8G8B8A8_UNORM;
  return desc;
}

// The depth format is varied to show that it has no say in the count: no colour target gives one
// viewport with or without depth, and three colour targets give three with D16_UNORM.
TEST(VulkanGraphicsState, ViewportCountFollowsTheTargetsAndIsNeverZero) {
  struct Case {
    uint32_t targets;
    RenderFormat depth;
    uint32_t viewports;
  };
  // Without any target Vulkan still needs one viewport to rasterise.
  const Case cases[] = {{0, RenderFormat::UNKNOWN, 1}, {0, RenderFormat::D32_FLOAT, 1},
                        {1, RenderFormat::UNKNOWN, 1}, {3, RenderFormat::D16_UNORM, 3}};
  for (const Case& c : cases) {
    RenderGraphicsPipelineDesc desc = colorTargets(c.targets);
    desc.depthTargetFormat = c.depth;
    VulkanGraphicsState state(desc, false, NoRange);
    EXPECT_EQ(state.viewport.viewportCount, c.viewports) << c.targets << " targets";
    EXPECT_EQ(state.viewport.scissorCount, c.viewports);
    // Viewports are dynamic state, so the create info carries a count and no array. The command
    // list must supply the rectangles before drawing.
    EXPECT_EQ(state.viewport.pViewports, nullptr);
    // Blend attachments follow the real target count, without the minimum of one that viewports
    // have. With zero targets the vector is empty while viewportCount is 1.
    EXPECT_EQ(state.blendAttachments.size(), c.targets);
  }
}

// Restart must stay off for the list topologies, because core Vulkan rejects it there unless an
// extra feature is enabled. It is derived from the topology alone; the description asks for
// nothing else here.
TEST(VulkanGraphicsState, StripsRestartPrimitives) {
  const std::pair<RenderPrimitiveTopology, bool> cases[] = {
      {RenderPrimitiveTopology::POINT_LIST, false},    {RenderPrimitiveTopology::LINE_LIST, false},
      {RenderPrimitiveTopology::LINE_STRIP, true},     {RenderPrimitiveTopology::TRIANGLE_LIST, false},
      {RenderPrimitiveTopology::TRIANGLE_STRIP, true}, {RenderPrimitiveTopology::TRIANGLE_FAN, false}};
  for (auto [topology, restart] : cases) {
    RenderGraphicsPipelineDesc desc;
    desc.primitiveTopology = topology;
    VulkanGraphicsState state(desc, false, NoRange);
    EXPECT_EQ(bool(state.inputAssembly.primitiveRestartEnable), restart) << "topology " << uint32_t(topology);
    // The two enumerations run in the same order but ours starts one higher, so the translation is
    // a subtraction. TRIANGLE_STRIP is 4 in Vulkan and must therefore be 5 here; inserting or
    // reordering a topology on our side breaks this.
    EXPECT_EQ(uint32_t(state.inputAssembly.topology), uint32_t(topology) - 1);
  }
}

// Each of the three bias values is tried alone, so dropping one of them from the enabling
// condition fails a row. The first two rows differ only in the dynamic flag, which is enough by
// itself to enable the bias.
TEST(VulkanGraphicsState, DepthBiasIsOnForAnyNonZeroValueOrWhenDynamic) {
  struct Case {
    int32_t bias;
    float clamp, slope;
    bool dynamic, enabled;
  };
  // NaN differs from zero, so it must enable the bias; a test written as "greater than zero" would
  // miss it, as it would miss the -3 row. It sits in the clamp because a NaN slope could not pass
  // the EXPECT_EQ on the slope below: NaN is not equal even to itself.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {{0, 0.0f, 0.0f, false, false}, {0, 0.0f, 0.0f, true, true}, {-3, 0.0f, 0.0f, false, true},
                        {0, 0.5f, 0.0f, false, true},  {0, 0.0f, 2.0f, false, true}, {0, nan, 0.0f, false, true},
                        {5, 1.0f, 2.0f, true, true}};
  for (const Case& c : cases) {
    RenderGraphicsPipelineDesc desc;
    desc.depthBias = c.bias;
    desc.depthBiasClamp = c.clamp;
    desc.slopeScaledDepthBias = c.slope;
    desc.dynamicDepthBiasEnabled = c.dynamic;
    VulkanGraphicsState state(desc, false, NoRange);
    EXPECT_EQ(bool(state.rasterization.depthBiasEnable), c.enabled) << c.bias << " " << c.clamp << " " << c.slope;
    // In the dynamic case the static factors must be zero even if the description has values: the
    // last row gives bias 5 and slope 2 and still expects 0 for both.
    if (c.dynamic) {
      // The command list sets the values.
      EXPECT_EQ(state.rasterization.depthBiasConstantFactor, 0.0f);
      EXPECT_EQ(state.rasterization.depthBiasSlopeFactor, 0.0f);
      // The depth bias state is appended after the others, so back() finds it. The static branch
      // compares the whole list, which also proves that nothing is appended when the bias is not
      // dynamic.
      EXPECT_EQ(state.dynamicStates.back(), VK_DYNAMIC_STATE_DEPTH_BIAS);
    } else {
      EXPECT_EQ(state.rasterization.depthBiasConstantFactor, float(c.bias));
      EXPECT_EQ(state.rasterization.depthBiasSlopeFactor, c.slope);
      EXPECT_EQ(state.dynamicStates, (std::vector<VkDynamicState>{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR}));
    }
  }
}

// Only the translation is checked and no pipeline is created, so the description may combine
// states freely, such as blending and a logic operation on the same targets. Nearly every field
// gets a value of its own, so that two swapped fields cannot go unnoticed.
TEST(VulkanGraphicsState, RasterBlendAndDepthStencilState) {
  RenderGraphicsPipelineDesc desc = colorTargets(2);
  // The description speaks of clipping and Vulkan of clamping, so the flag is inverted: clip off
  // must give depthClampEnable on.
  desc.depthClipEnabled = false;
  desc.cullMode = RenderCullMode::BACK;
  desc.frontFace = RenderFrontFace::COUNTER_CLOCKWISE;
  // Only target 1 is changed. Target 0 keeps its defaults and must come out unblended with a full
  // write mask, which shows that state does not leak from one attachment to another.
  desc.renderTargetBlend[1].blendEnabled = true;
  desc.renderTargetBlend[1].srcBlend = RenderBlend::SRC_ALPHA;
  desc.renderTargetBlend[1].dstBlend = RenderBlend::INV_SRC_ALPHA;
  desc.renderTargetBlend[1].blendOp = RenderBlendOperation::REV_SUBTRACT;
  // Colour factors are used for alpha on purpose. They pass through unchanged, with no switch to
  // the alpha variants: in Vulkan's alpha equation DST_COLOR and CONSTANT_COLOR already mean the
  // alpha component.
  desc.renderTargetBlend[1].srcBlendAlpha = RenderBlend::DEST_COLOR;
  desc.renderTargetBlend[1].dstBlendAlpha = RenderBlend::BLEND_FACTOR;
  desc.renderTargetBlend[1].blendOpAlpha = RenderBlendOperation::MAX;
  // 0x5 is bits 0 and 2, red and blue in Vulkan's mask. The bits are carried over as they are, so
  // both sides must keep the same channel order.
  desc.renderTargetBlend[1].renderTargetWriteMask = 0x5;
  desc.logicOpEnabled = true;
  desc.logicOp = RenderLogicOperation::XOR;
  desc.depthEnabled = true;
  desc.depthWriteEnabled = true;
  desc.depthFunction = RenderComparisonFunction::GREATER_EQUAL;
  desc.stencilEnabled = true;
  desc.stencilReadMask = 0x0F;
  desc.stencilWriteMask = 0xF0;
  desc.stencilReference = 7;
  // The operations are listed as pass, fail, depth fail, then the comparison. Vulkan's own struct
  // starts with failOp, so a plain member by member copy would swap the first two.
  desc.stencilFrontFace = {RenderStencilOp::REPLACE, RenderStencilOp::ZERO, RenderStencilOp::INVERT,
                           RenderComparisonFunction::EQUAL};
  // The 9 lies outside the operations the translation knows. Such a value must become 0x7FFFFFFF,
  // Vulkan's MAX_ENUM, instead of passing for some valid operation.
  desc.stencilBackFace = {RenderStencilOp::INCREMENT_AND_WRAP, RenderStencilOp::DECREMENT_AND_CLAMP,
                          RenderStencilOp(9), RenderComparisonFunction::NEVER};
  desc.multisampling.sampleCount = 4;
  desc.alphaToCoverageEnabled = true;
  VulkanGraphicsState state(desc, false, NoRange);

  EXPECT_TRUE(state.rasterization.depthClampEnable);
  EXPECT_EQ(state.rasterization.cullMode, VkCullModeFlags(VK_CULL_MODE_BACK_BIT));
  EXPECT_EQ(state.rasterization.frontFace, VK_FRONT_FACE_COUNTER_CLOCKWISE);
  // Vulkan accepts only a width of 1.0 unless the wideLines feature is enabled, so a zero left
  // from clearing the struct would be invalid.
  EXPECT_EQ(state.rasterization.lineWidth, 1.0f);
  EXPECT_EQ(state.multisample.rasterizationSamples, VK_SAMPLE_COUNT_4_BIT);
  EXPECT_TRUE(state.multisample.alphaToCoverageEnable);
  // Four samples alone must not chain anything; the sample location struct is attached only when
  // custom locations are asked for and supported.
  EXPECT_EQ(state.multisample.pNext, nullptr);

  ASSERT_EQ(state.colorBlend.attachmentCount, 2u);
  EXPECT_FALSE(state.blendAttachments[0].blendEnable);
  EXPECT_EQ(state.blendAttachments[0].colorWriteMask, 0xFu);
  const VkPipelineColorBlendAttachmentState& blend = state.blendAttachments[1];
  EXPECT_TRUE(blend.blendEnable);
  EXPECT_EQ(blend.srcColorBlendFactor, VK_BLEND_FACTOR_SRC_ALPHA);
  EXPECT_EQ(blend.dstColorBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(blend.colorBlendOp, VK_BLEND_OP_REVERSE_SUBTRACT);
  EXPECT_EQ(blend.srcAlphaBlendFactor, VK_BLEND_FACTOR_DST_COLOR);
  EXPECT_EQ(blend.dstAlphaBlendFactor, VK_BLEND_FACTOR_CONSTANT_COLOR);
  EXPECT_EQ(blend.alphaBlendOp, VK_BLEND_OP_MAX);
  EXPECT_EQ(blend.colorWriteMask, 0x5u);
  EXPECT_TRUE(state.colorBlend.logicOpEnable);
  EXPECT_EQ(state.colorBlend.logicOp, VK_LOGIC_OP_XOR);

  EXPECT_TRUE(state.depthStencil.depthTestEnable);
  EXPECT_TRUE(state.depthStencil.depthWriteEnable);
  EXPECT_EQ(state.depthStencil.depthCompareOp, VK_COMPARE_OP_GREATER_OR_EQUAL);
  EXPECT_FALSE(state.depthStencil.depthBoundsTestEnable);
  EXPECT_EQ(state.depthStencil.maxDepthBounds, 1.0f);
  EXPECT_TRUE(state.depthStencil.stencilTestEnable);
  const VkStencilOpState& front = state.depthStencil.front;
  EXPECT_EQ(front.passOp, VK_STENCIL_OP_REPLACE);
  EXPECT_EQ(front.failOp, VK_STENCIL_OP_ZERO);
  EXPECT_EQ(front.depthFailOp, VK_STENCIL_OP_INVERT);
  EXPECT_EQ(front.compareOp, VK_COMPARE_OP_EQUAL);
  const VkStencilOpState& back = state.depthStencil.back;
  EXPECT_EQ(back.passOp, VK_STENCIL_OP_INCREMENT_AND_WRAP);
  EXPECT_EQ(back.failOp, VK_STENCIL_OP_DECREMENT_AND_CLAMP);
  EXPECT_EQ(uint32_t(back.depthFailOp), 0x7FFFFFFFu);
  EXPECT_EQ(back.compareOp, VK_COMPARE_OP_NEVER);
  // The description has one read mask, one write mask and one reference, while Vulkan keeps them
  // per face. They have to be copied to both, or back faces would be tested with different masks.
  for (const VkStencilOpState* face : {&front, &back}) {
    EXPECT_EQ(face->compareMask, 0x0Fu);
    EXPECT_EQ(face->writeMask, 0xF0u);
    EXPECT_EQ(face->reference, 7u);
  }

  // Depth clip on means no clamp; every front face but counter-clockwise is clockwise.
  desc.depthClipEnabled = true;
  desc.frontFace = RenderFrontFace(0);
  VulkanGraphicsState clipped(desc, false, NoRange);
  EXPECT_FALSE(clipped.rasterization.depthClampEnable);
  EXPECT_EQ(clipped.rasterization.frontFace, VK_FRONT_FACE_CLOCKWISE);
}

// Slot index 3 at array position 1, and location 4 at position 2, leave gaps on purpose: bindings
// and locations must come from the fields and not from the position in the array.
TEST(VulkanGraphicsState, VertexInputFromSlotsAndElements) {
  // 28 bytes are three position floats (12) and four colour floats (16), which is why COLOR starts
  // at offset 12 below.
  RenderInputSlot slots[] = {{0, 28, RenderInputSlotClassification::PER_VERTEX_DATA},
                             {3, 16, RenderInputSlotClassification::PER_INSTANCE_DATA}};
  RenderInputElement elements[] = {{"POSITION", 0, 0, RenderFormat::R32G32B32_FLOAT, 0, 0},
                                   {"COLOR", 0, 1, RenderFormat::R32G32B32A32_FLOAT, 0, 12},
                                   {"OFFSET", 0, 4, RenderFormat::R16G16_UNORM, 3, 8}};
  RenderGraphicsPipelineDesc desc;
  // The description stores bare pointers and counts. The arrays must stay alive until the state
  // has been built from them.
  desc.inputSlots = slots;
  desc.inputSlotsCount = 2;
  desc.inputElements = elements;
  desc.inputElementsCount = 3;
  VulkanGraphicsState state(desc, false, NoRange);
  ASSERT_EQ(state.vertexInput.vertexBindingDescriptionCount, 2u);
  EXPECT_EQ(state.vertexBindings[1].binding, 3u);
  EXPECT_EQ(state.vertexBindings[1].stride, 16u);
  EXPECT_EQ(state.vertexBindings[0].inputRate, VK_VERTEX_INPUT_RATE_VERTEX);
  EXPECT_EQ(state.vertexBindings[1].inputRate, VK_VERTEX_INPUT_RATE_INSTANCE);
  ASSERT_EQ(state.vertexInput.vertexAttributeDescriptionCount, 3u);
  EXPECT_EQ(state.vertexAttributes[2].location, 4u);
  EXPECT_EQ(state.vertexAttributes[2].binding, 3u);
  EXPECT_EQ(state.vertexAttributes[2].format, VK_FORMAT_R16G16_UNORM);
  EXPECT_EQ(state.vertexAttributes[2].offset, 8u);
  EXPECT_EQ(state.vertexAttributes[1].format, VK_FORMAT_R32G32B32A32_SFLOAT);
}

// Coordinates run from -8 to 7 and are spread linearly over the device range: (value + 8) / 15 *
// 0.9375 with a range starting at 0, or 1/16 per step. So -8 gives 0, 0 gives 8/16 = 0.5, -1 gives
// 7/16 = 0.4375 and 3 gives 11/16 = 0.6875.
TEST(VulkanGraphicsState, SampleLocationsSpanTheDeviceRangeWhenSupported) {
  RenderGraphicsPipelineDesc desc;
  desc.multisampling.sampleCount = 4;
  desc.multisampling.sampleLocationsEnabled = true;
  desc.multisampling.sampleLocations[0] = {-8, 7};
  desc.multisampling.sampleLocations[1] = {7, -8};
  desc.multisampling.sampleLocations[2] = {0, 0};
  desc.multisampling.sampleLocations[3] = {-1, 3};
  const float range[2] = {0.0f, 0.9375f};

  // Without device support the request is dropped silently: nothing is chained and the standard
  // locations apply.
  VulkanGraphicsState unsupported(desc, false, range);
  EXPECT_EQ(unsupported.multisample.pNext, nullptr);

  VulkanGraphicsState state(desc, true, range);
  // The chain points at a member of the state object itself, so the object has to stay at its
  // address for as long as the create info is in use.
  ASSERT_EQ(state.multisample.pNext, &state.sampleLocationsState);
  const VkSampleLocationsInfoEXT& info = state.sampleLocationsState.sampleLocationsInfo;
  EXPECT_TRUE(state.sampleLocationsState.sampleLocationsEnable);
  EXPECT_EQ(info.sampleLocationsPerPixel, VK_SAMPLE_COUNT_4_BIT);
  EXPECT_EQ(info.sampleLocationGridSize.width, 1u);
  EXPECT_EQ(info.sampleLocationGridSize.height, 1u);
  // Vulkan requires the count to equal samples per pixel times grid width times grid height, here
  // 4 * 1 * 1.
  ASSERT_EQ(info.sampleLocationsCount, 4u);
  EXPECT_FLOAT_EQ(info.pSampleLocations[0].x, 0.0f);
  EXPECT_FLOAT_EQ(info.pSampleLocations[0].y, 0.9375f);
  EXPECT_FLOAT_EQ(info.pSampleLocations[1].x, 0.9375f);
  EXPECT_FLOAT_EQ(info.pSampleLocations[1].y, 0.0f);
  EXPECT_FLOAT_EQ(info.pSampleLocations[2].x, 0.5f);
  EXPECT_FLOAT_EQ(info.pSampleLocations[3].x, 0.4375f);
  EXPECT_FLOAT_EQ(info.pSampleLocations[3].y, 0.6875f);
}

// The IDs are given in falling order to show that entries are neither sorted nor used as indices.
// Constant 5 takes bytes 0 to 3 and constant 2 bytes 4 to 7, so the second data word must be
// 0xBBBB.
TEST(VulkanSpecializationInfo, OneWordPerConstantInOrder) {
  RenderSpecConstant constants[] = {{5, 0xAAAA}, {2, 0xBBBB}};
  VulkanSpecialization specialization(constants, 2);
  const VkSpecializationInfo* info = specialization.get();
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->mapEntryCount, 2u);
  EXPECT_EQ(info->pMapEntries[0].constantID, 5u);
  EXPECT_EQ(info->pMapEntries[0].offset, 0u);
  EXPECT_EQ(info->pMapEntries[0].size, 4u);
  EXPECT_EQ(info->pMapEntries[1].constantID, 2u);
  EXPECT_EQ(info->pMapEntries[1].offset, 4u);
  EXPECT_EQ(info->dataSize, 8u);
  EXPECT_EQ(static_cast<const uint32_t*>(info->pData)[1], 0xBBBBu);

  // With no constants the result is a null pointer, which Vulkan accepts as "no specialization",
  // so callers can pass get() on without a check.
  EXPECT_EQ(VulkanSpecialization(nullptr, 0).get(), nullptr);
}

using VulkanPipelines = FacetVulkanTest;

// Three inputs meet in the result: the descriptor names the buffer, the specialization constant is
// the factor and the push constant is the addend. A mistake in any one of them changes the values
// read back.
TEST_F(VulkanPipelines, ComputeDispatchWritesAStorageBufferWithConstants) {
  // Four bytes, just enough for the one uint32_t offset pushed before the dispatch.
  RenderPushConstantRange push = {0, 0, 0, 4, RenderShaderStageFlag::COMPUTE};
  RenderDescriptorRange output;
  output.type = RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER;
  output.count = 1;
  // The same set description builds the pipeline layout and, further down, the descriptor set
  // itself. Binding one to the other is valid only while the two match.
  RenderDescriptorSetDesc set;
  set.descriptorRanges = &output;
  set.descriptorRangesCount = 1;
  RenderPipelineLayoutDesc layoutDesc;
  layoutDesc.pushConstantRanges = &push;
  layoutDesc.pushConstantRangesCount = 1;
  layoutDesc.descriptorSetDescs = &set;
  layoutDesc.descriptorSetDescsCount = 1;
  std::unique_ptr<RenderPipelineLayout> layout = device->createPipelineLayout(layoutDesc);
  VulkanPipelineLayout* vulkanLayout = static_cast<VulkanPipelineLayout*>(layout.get());
  ASSERT_NE(vulkanLayout->vk, VK_NULL_HANDLE);
  ASSERT_EQ(vulkanLayout->pushConstantRanges.size(), 1u);
  EXPECT_EQ(vulkanLayout->pushConstantRanges[0].stageFlags, VkShaderStageFlags(VK_SHADER_STAGE_COMPUTE_BIT));
  EXPECT_EQ(vulkanLayout->descriptorSetLayouts.size(), 1u);

  // Without a name the shader's entry is the system's default one.
  std::unique_ptr<RenderShader> shader =
      device->createShader(res_fill_comp, sizeof(res_fill_comp), nullptr, RenderShaderFormat::SPIRV);
  VulkanShader* vulkanShader = static_cast<VulkanShader*>(shader.get());
  ASSERT_NE(vulkanShader->vk, VK_NULL_HANDLE);
  EXPECT_EQ(vulkanShader->entryPointName, "");
  EXPECT_EQ(vulkanShader->format, RenderShaderFormat::SPIRV);

  // Constant ID 5 with the value 3, the factor expected in the final loop.
  RenderSpecConstant scale = {5, 3};
  RenderComputePipelineDesc pipelineDesc;
  pipelineDesc.pipelineLayout = layout.get();
  pipelineDesc.computeShader = shader.get();
  pipelineDesc.specConstants = &scale;
  pipelineDesc.specConstantsCount = 1;
  std::unique_ptr<RenderPipeline> pipeline = device->createComputePipeline(pipelineDesc);
  VulkanComputePipeline* vulkanPipeline = static_cast<VulkanComputePipeline*>(pipeline.get());
  ASSERT_NE(vulkanPipeline->vk, VK_NULL_HANDLE);
  EXPECT_EQ(vulkanPipeline->type, VulkanPipeline::Type::Compute);
  // Shader programs by name do not exist in this back end, so any name gives 0.
  EXPECT_EQ(pipeline->getProgram("anything"), 0u);

  const uint32_t count = 256;
  std::unique_ptr<RenderBuffer> buffer = createBuffer(count * 4, RenderHeapType::READBACK, RenderBufferFlag::STORAGE);
  std::unique_ptr<RenderDescriptorSet> descriptors = device->createDescriptorSet(set);
  descriptors->setBuffer(0, buffer.get(), 0, nullptr, nullptr);
  // Not zero, so a push constant that never arrives shows in every element.
  const uint32_t offset = 1000;
  std::unique_ptr<RenderCommandQueue> queue = device->createCommandQueue(RenderCommandListType::COMPUTE);
  submitAndWait(queue.get(), [&](RenderCommandList* list) {
    // The barrier before the dispatch prepares the buffer for shader writes. The one after it
    // makes those writes available to the later read; without it the values seen by the CPU would
    // not be guaranteed.
    RenderBufferBarrier write = {buffer.get(), RenderBufferAccess::WRITE};
    list->barriers(RenderBarrierStage::COMPUTE, &write, 1, nullptr, 0);
    list->setPipeline(pipeline.get());
    list->setComputePipelineLayout(layout.get());
    list->setComputeDescriptorSet(descriptors.get(), 0);
    list->setComputePushConstants(0, &offset, 0, 0);
    // 256 / 64 gives 4 groups, which fill the buffer if each group writes 64 elements. The
    // division rounds down, so a count that is no multiple of 64 would leave the tail unwritten.
    list->dispatch(count / 64, 1, 1);
    RenderBufferBarrier read = {buffer.get(), RenderBufferAccess::READ};
    list->barriers(RenderBarrierStage::COPY, &read, 1, nullptr, 0);
  });
  std::vector<uint8_t> bytes = readBuffer(buffer.get(), count * 4);
  std::vector<uint32_t> values(count);
  std::memcpy(values.data(), bytes.data(), bytes.size());
  for (uint32_t i = 0; i < count; i++) {
    // Element 0 is 1000, element 2 is 1006 and the last one, 255, is 1765.
    ASSERT_EQ(values[i], i * 3 + offset) << "element " << i;
  }
}

// The descriptions are collected first and then built in one loop. Each one covers a combination
// of states that the driver has to accept as a whole, which the checks of the translated structs
// alone cannot show.
TEST_F(VulkanPipelines, GraphicsPipelinesOfVariedStatesAreBuilt) {
  RenderPushConstantRange push = {0, 0, 0, 16, RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL};
  RenderPipelineLayoutDesc layoutDesc;
  layoutDesc.pushConstantRanges = &push;
  layoutDesc.pushConstantRangesCount = 1;
  layoutDesc.allowInputLayout = true;
  std::unique_ptr<RenderPipelineLayout> layout = device->createPipelineLayout(layoutDesc);
  // Both stages must end up in a single Vulkan range. A lost stage bit would leave that shader
  // without access to the constants.
  EXPECT_EQ(static_cast<VulkanPipelineLayout*>(layout.get())->pushConstantRanges[0].stageFlags,
            VkShaderStageFlags(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT));

  // The size is in bytes, as sizeof gives it, although the code is passed as 32-bit words.
  auto shader = [&](const uint32_t* code, size_t size) {
    return device->createShader(code, size, "main", RenderShaderFormat::SPIRV);
  };
  std::unique_ptr<RenderShader> vertex = shader(res_triangle_vert, sizeof(res_triangle_vert));
  std::unique_ptr<RenderShader> position = shader(res_position_vert, sizeof(res_position_vert));
  std::unique_ptr<RenderShader> pixel = shader(res_triangle_frag, sizeof(res_triangle_frag));
  std::unique_ptr<RenderShader> twoTargets = shader(res_two_targets_frag, sizeof(res_two_targets_frag));

  RenderInputSlot slot = {0, 28, RenderInputSlotClassification::PER_VERTEX_DATA};
  RenderInputElement elements[] = {{"POSITION", 0, 0, RenderFormat::R32G32B32_FLOAT, 0, 0},
                                   {"COLOR", 0, 1, RenderFormat::R32G32B32A32_FLOAT, 0, 12}};
  // The returned description points at the layout, slot and elements of this test, so they must
  // outlive the loop that creates the pipelines.
  auto base = [&](const RenderShader* vs, const RenderShader* ps, uint32_t targets) {
    RenderGraphicsPipelineDesc desc = colorTargets(targets);
    desc.pipelineLayout = layout.get();
    desc.vertexShader = vs;
    desc.pixelShader = ps;
    desc.inputSlots = &slot;
    desc.inputSlotsCount = 1;
    desc.inputElements = elements;
    // The position shader gets the first element only. The slot keeps its stride of 28, so the
    // same vertex data would still fit, with the colour stepped over.
    desc.inputElementsCount = vs == position.get() ? 1 : 2;
    return desc;
  };

  std::vector<RenderGraphicsPipelineDesc> descs;
  descs.push_back(base(vertex.get(), pixel.get(), 1));

  // The two targets differ in format and in blending. Different blend states per attachment are
  // valid in Vulkan only with the independentBlend feature, so this also depends on how the device
  // was created.
  RenderGraphicsPipelineDesc blended = base(vertex.get(), twoTargets.get(), 2);
  blended.renderTargetFormat[1] = RenderFormat::R16G16B16A16_FLOAT;
  blended.renderTargetBlend[0] = {true,
                                  RenderBlend::SRC_ALPHA,
                                  RenderBlend::INV_SRC_ALPHA,
                                  RenderBlendOperation::ADD,
                                  RenderBlend::ONE,
                                  RenderBlend::ZERO,
                                  RenderBlendOperation::ADD,
                                  0xF};
  // MIN ignores its factors, but they must still translate to valid values. The mask 0x7 leaves
  // alpha unwritten.
  blended.renderTargetBlend[1] = {true,
                                  RenderBlend::BLEND_FACTOR,
                                  RenderBlend::INV_DEST_COLOR,
                                  RenderBlendOperation::MIN,
                                  RenderBlend::SRC_ALPHA_SAT,
                                  RenderBlend::INV_BLEND_FACTOR,
                                  RenderBlendOperation::SUBTRACT,
                                  0x7};
  blended.cullMode = RenderCullMode::BACK;
  blended.frontFace = RenderFrontFace::COUNTER_CLOCKWISE;
  descs.push_back(blended);

  // The format has a stencil part, which the stencil test needs. Only the front face is set, so
  // the defaults of the back face have to be valid as well.
  RenderGraphicsPipelineDesc depthStencil = base(vertex.get(), pixel.get(), 1);
  depthStencil.depthTargetFormat = RenderFormat::D32_FLOAT_S8_UINT;
  depthStencil.depthEnabled = true;
  depthStencil.depthWriteEnabled = true;
  depthStencil.depthFunction = RenderComparisonFunction::LESS_EQUAL;
  depthStencil.stencilEnabled = true;
  depthStencil.stencilFrontFace = {RenderStencilOp::INCREMENT_AND_CLAMP, RenderStencilOp::KEEP,
                                   RenderStencilOp::DECREMENT_AND_WRAP, RenderComparisonFunction::NOT_EQUAL};
  depthStencil.depthBias = 4;
  depthStencil.slopeScaledDepthBias = 1.5f;
  depthStencil.depthClipEnabled = true;
  descs.push_back(depthStencil);

  // A null pixel shader is allowed here: depth is written by the fixed-function stages, so the
  // pipeline has a vertex stage only.
  RenderGraphicsPipelineDesc depthOnly = base(position.get(), nullptr, 0);
  depthOnly.depthTargetFormat = RenderFormat::D32_FLOAT;
  depthOnly.depthEnabled = true;
  depthOnly.depthWriteEnabled = true;
  depthOnly.dynamicDepthBiasEnabled = true;
  descs.push_back(depthOnly);

  // No target at all: rasterises for nothing but must still be valid.
  descs.push_back(base(position.get(), nullptr, 0));

  RenderGraphicsPipelineDesc multisampled = base(vertex.get(), pixel.get(), 1);
  multisampled.multisampling.sampleCount = 4;
  multisampled.alphaToCoverageEnabled = true;
  multisampled.depthTargetFormat = RenderFormat::D16_UNORM;
  multisampled.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_STRIP;
  // The device has no custom sample locations; the pipeline keeps the standard ones.
  multisampled.multisampling.sampleLocationsEnabled = true;
  descs.push_back(multisampled);

  RenderGraphicsPipelineDesc logic = base(vertex.get(), pixel.get(), 1);
  logic.logicOpEnabled = true;
  logic.logicOp = RenderLogicOperation::AND_INVERTED;
  logic.primitiveTopology = RenderPrimitiveTopology::LINE_STRIP;
  descs.push_back(logic);

  RenderGraphicsPipelineDesc fan = base(vertex.get(), pixel.get(), 1);
  fan.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_FAN;
  fan.cullMode = RenderCullMode::FRONT;
  // Vulkan ignores specialization entries whose ID the shader does not declare, so a constant left
  // over must not make the creation fail.
  RenderSpecConstant unused = {9, 1};
  fan.specConstants = &unused;
  fan.specConstantsCount = 1;
  descs.push_back(fan);

  // The index in a failure message follows the order of the push_back calls: 0 is the plain
  // pipeline, 1 blended, 2 depth and stencil, 3 depth only, 4 no target, 5 multisampled, 6 logic
  // operation and 7 the fan.
  for (size_t i = 0; i < descs.size(); i++) {
    std::unique_ptr<RenderPipeline> pipeline = device->createGraphicsPipeline(descs[i]);
    VulkanGraphicsPipeline* vulkan = static_cast<VulkanGraphicsPipeline*>(pipeline.get());
    EXPECT_NE(vulkan->renderPass, VK_NULL_HANDLE) << "description " << i;
    EXPECT_NE(vulkan->vk, VK_NULL_HANDLE) << "description " << i;
    EXPECT_EQ(vulkan->type, VulkanPipeline::Type::Graphics);
    EXPECT_EQ(pipeline->getProgram(""), 0u);
  }
}

// A driver that refuses render passes and counts pipeline creations.
class RenderPassFailureGuard {
 public:
  // The Vulkan entry points are global function pointers, so they can be swapped for the guard's
  // lifetime. Only one guard may exist at a time: a second would save the first one's replacement
  // as the real function, and the counting function would then call itself without end.
  RenderPassFailureGuard() {
    realCreateRenderPass = vkCreateRenderPass;
    realCreatePipelines = vkCreateGraphicsPipelines;
    // The counter is static and outlives each guard, so it has to be reset here.
    pipelineCalls = 0;
    // The output handle is left untouched, as a failing driver may do. The caller has to go by the
    // result code and keep its own handle null.
    vkCreateRenderPass = [](VkDevice, const VkRenderPassCreateInfo*, const VkAllocationCallbacks*, VkRenderPass*) {
      return VK_ERROR_OUT_OF_HOST_MEMORY;
    };
    // A lambda converts to a plain function pointer only without captures, which is why the
    // counter and the saved pointers are static members.
    vkCreateGraphicsPipelines = [](VkDevice device, VkPipelineCache cache, uint32_t count,
                                   const VkGraphicsPipelineCreateInfo* infos, const VkAllocationCallbacks* allocator,
                                   VkPipeline* pipelines) {
      pipelineCalls++;
      return realCreatePipelines(device, cache, count, infos, allocator, pipelines);
    };
  }
  ~RenderPassFailureGuard() {
    vkCreateRenderPass = realCreateRenderPass;
    vkCreateGraphicsPipelines = realCreatePipelines;
  }

  static inline int pipelineCalls = 0;

 private:
  static inline PFN_vkCreateRenderPass realCreateRenderPass = nullptr;
  static inline PFN_vkCreateGraphicsPipelines realCreatePipelines = nullptr;
};

// Vulkan needs a valid render pass to create a graphics pipeline, so after the failure the second
// call must not be made at all. Counting the calls proves this; a null pipeline handle alone could
// also come from a call that failed.
TEST_F(VulkanPipelines, AFailedRenderPassMeansNoPipelineIsTried) {
  std::unique_ptr<RenderPipelineLayout> layout = device->createPipelineLayout({});
  std::unique_ptr<RenderShader> vertex =
      device->createShader(res_position_vert, sizeof(res_position_vert), "main", RenderShaderFormat::SPIRV);
  RenderInputSlot slot = {0, 12, RenderInputSlotClassification::PER_VERTEX_DATA};
  RenderInputElement element = {"POSITION", 0, 0, RenderFormat::R32G32B32_FLOAT, 0, 0};
  RenderGraphicsPipelineDesc desc;
  desc.pipelineLayout = layout.get();
  desc.vertexShader = vertex.get();
  desc.depthTargetFormat = RenderFormat::D32_FLOAT;
  desc.inputSlots = &slot;
  desc.inputSlotsCount = 1;
  desc.inputElements = &element;
  desc.inputElementsCount = 1;
  std::unique_ptr<RenderPipeline> pipeline;
  // Capturing starts before the guard, so that the message written during creation is caught.
  testing::internal::CaptureStderr();
  {
    // The inner scope puts the real functions back before anything else runs, including the
    // destruction of the pipeline, shader and layout.
    RenderPassFailureGuard guard;
    pipeline = device->createGraphicsPipeline(desc);
    EXPECT_EQ(RenderPassFailureGuard::pipelineCalls, 0);
  }
  std::string output = testing::internal::GetCapturedStderr();
  // VK_ERROR_OUT_OF_HOST_MEMORY is -1, printed as an unsigned 32-bit value. The exact comparison
  // also rules out a second message from a later step.
  EXPECT_EQ(output, "vkCreateRenderPass failed with error code 0xFFFFFFFF.\n");
  // Creation still returns an object after a failure; the null handles inside it are the sign of
  // the error, not a null pointer.
  VulkanGraphicsPipeline* vulkan = static_cast<VulkanGraphicsPipeline*>(pipeline.get());
  EXPECT_EQ(vulkan->renderPass, VK_NULL_HANDLE);
  EXPECT_EQ(vulkan->vk, VK_NULL_HANDLE);
}

}  // namespace
