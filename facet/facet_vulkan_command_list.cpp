// Command lists over one primary command buffer. The render pass is opened
// lazily: binding a framebuffer only remembers it, the first draw or clear
// begins its pass, and anything that may not run inside a pass ends it.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "facet_vulkan.h"
#include "facet_vulkan_descriptors.h"
#include "facet_vulkan_pipelines.h"
#include "facet_vulkan_raytracing.h"
#include "facet_vulkan_render_pass.h"
#include "facet_vulkan_resources.h"

namespace facet {

namespace {

// Translates renderer commands into Vulkan commands in the list's own command buffer, between
// begin and end. The framebuffer and pipeline layouts are remembered as state: draws and clears
// open a render pass on the framebuffer, while push constants and descriptor sets use the layout
// of their bind point, so these have to be set first. Buffers and textures carry their last
// barrier stages, and textures their layout, which barriers updates and copies and resolves rely
// on. This tracking happens at recording time, so lists touching the same resource have to be
// submitted in recording order.
constexpr VkAccessFlags BarrierAccess = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
// These masks are intersected with a range's declared stages in pushConstants, so each of the
// three push constant setters reaches only its own kind of stage.
constexpr VkShaderStageFlags ComputeStages = VK_SHADER_STAGE_COMPUTE_BIT;
constexpr VkShaderStageFlags GraphicsStages = 0x1F;  // vertex to fragment
constexpr VkShaderStageFlags RaytracingStages = 0x3F00;
// Skips are reported on the 1st, 1025th, 2049th... of each kind.
constexpr uint64_t SkipTraceInterval = 1024;

bool texcacheTraceEnabled() {
  // Read once on first use and kept, so changing the variable later has no effect. Only its
  // presence counts, not its value.
  static const bool enabled = std::getenv("QAVO_TEXCACHE_TRACE") != nullptr;
  return enabled;
}

// Shared by all command lists, hence atomic: lists may be recorded on different threads.
std::atomic<uint64_t> skippedBufferBarriers{0};
std::atomic<uint64_t> skippedTextureBarriers{0};

void traceSkip(std::atomic<uint64_t>& counter, const char* what) {
  if (!texcacheTraceEnabled()) return;
  // fetch_add returns the value before the addition, so the first skip counts as 1 and is printed,
  // as 1 % 1024 is 1. Nothing is counted while tracing is off.
  const uint64_t count = counter.fetch_add(1) + 1;
  if (count % SkipTraceInterval == 1) {
    std::fprintf(stderr, "[texcache] facet barriers SKIP null %s barrier count=%llu\n", what,
                 static_cast<unsigned long long>(count));
    std::fflush(stderr);
  }
}

// A combined depth-stencil image normally needs both aspects in a layout change, so
// D32_FLOAT_S8_UINT gets the stencil bit as well. The DEPTH_TARGET flag is tested first, so a
// texture without it counts as color whatever its format.
VkImageAspectFlags textureAspect(const VulkanTexture* texture) {
  if ((texture->desc.flags & RenderTextureFlag::DEPTH_TARGET) != 0) {
    VkImageAspectFlags aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
    if (texture->desc.format == RenderFormat::D32_FLOAT_S8_UINT) {
      aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
    }
    return aspect;
  }
  return VK_IMAGE_ASPECT_COLOR_BIT;
}

// The size of one mip level; each level halves the one above, down to 1.
VkExtent3D levelExtent(const VulkanTexture* texture, uint32_t level) {
  const RenderTextureDesc& desc = texture->desc;
  // Only 3D textures have a depth that shrinks with the level; for others it is taken as 1.
  const uint32_t depth = desc.dimension == RenderTextureDimension::TEXTURE_3D ? desc.depth : 1;
  // For a 256 x 64 texture, level 7 gives 2 x 1: 64 >> 7 is 0 and is raised to 1, as a copy may
  // not have an empty extent.
  return {std::max(desc.width >> level, 1u), std::max(desc.height >> level, 1u), std::max(depth >> level, 1u)};
}

uint32_t roundUpToBlock(uint32_t value, RenderFormat format) {
  // Adding 3 and clearing the low two bits rounds up to a multiple of 4: 5 becomes 8 and 8 stays
  // 8. Other formats keep their value.
  return RenderFormatIsBlockCompressed(format) ? (value + 3) & ~3u : value;
}

// The buffer side of a buffer-image copy; block-compressed rows and heights
// are whole blocks.
VkBufferImageCopy footprintRegion(const RenderTextureCopyLocation& location) {
  const auto& footprint = location.placedFootprint;
  VkBufferImageCopy region = {};
  region.bufferOffset = footprint.offset;
  // Vulkan counts row length and image height in texels, not bytes, and takes 0 to mean tightly
  // packed by the copy extent.
  region.bufferRowLength = roundUpToBlock(footprint.rowWidth, footprint.format);
  region.bufferImageHeight = roundUpToBlock(footprint.height, footprint.format);
  return region;
}

// right and bottom are exclusive: left 10 and right 30 give a width of 20. They may not be smaller
// than left and top, or the unsigned size becomes huge.
VkRect2D toVkRect(const RenderRect& rect) {
  return {{rect.left, rect.top}, {uint32_t(rect.right - rect.left), uint32_t(rect.bottom - rect.top)}};
}

VkIndexType toVkIndexType(RenderFormat format) {
  switch (format) {
    case RenderFormat::R32_UINT: return VK_INDEX_TYPE_UINT32;
    case RenderFormat::R16_UINT: return VK_INDEX_TYPE_UINT16;
    case RenderFormat::R8_UINT: return VK_INDEX_TYPE_UINT8_EXT;
    default: return VK_INDEX_TYPE_MAX_ENUM;
  }
}

}  // namespace

// Turns the renderer's coarse stage groups into Vulkan stage bits; no group gives 0. The geometry
// and ray tracing bits are added only on request, because naming a stage whose feature is not
// enabled is invalid.
VkPipelineStageFlags toVkPipelineStages(uint32_t barrierStages, bool geometryShader, bool raytracing) {
  VkPipelineStageFlags stages = 0;
  if ((barrierStages & RenderBarrierStage::GRAPHICS) != 0) {
    stages |= VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT |
              VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
              VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
              VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    if (geometryShader) stages |= VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT;
  }
  if ((barrierStages & RenderBarrierStage::COMPUTE) != 0) {
    stages |= VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
    // Acceleration structure builds count as compute work here, so a COMPUTE barrier is what
    // separates a bottom-level build from the top-level build that reads it.
    if (raytracing) {
      stages |= VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR | VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
    }
  }
  if ((barrierStages & RenderBarrierStage::COPY) != 0) {
    // The host stage is included so that CPU access to upload and read-back memory falls under
    // COPY.
    stages |= VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT;
  }
  return stages;
}

// offset counts from the start of the range, the result from the start of the push constant block.
// For a range at 16 with 64 bytes, offset 24 and size 0 give {40, 40}. A nonzero size is taken as
// it is, so the caller has to keep it inside the range.
VulkanPushConstantSpan pushConstantSpan(uint32_t rangeOffset, uint32_t rangeSize, uint32_t offset, uint32_t size) {
  // A whole-range push from an offset stops at the range's end: pushing the
  // full size from there would write past the range.
  if (size == 0) {
    // The test keeps the unsigned subtraction from wrapping when the offset lies past the end; the
    // size is then 0.
    size = offset < rangeSize ? rangeSize - offset : 0;
  }
  return {rangeOffset + offset, size};
}

std::unique_ptr<RenderCommandList> VulkanCommandQueue::createCommandList() {
  return std::make_unique<VulkanCommandList>(this);
}

// Each list has a pool of its own, so the pool needs no locking against other lists. The pool
// belongs to the queue family of commandQueue, and the recorded buffer may be submitted only to
// queues of that family.
VulkanCommandList::VulkanCommandList(const VulkanCommandQueue* commandQueue) : commandQueue(commandQueue) {
  const VulkanDevice* device = commandQueue->device;
  VkCommandPoolCreateInfo poolInfo = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Without this flag begin could not reset the command buffer individually.
  poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  poolInfo.queueFamilyIndex = device->familyIndexFor(commandQueue->type);
  VkResult result = vkCreateCommandPool(device->vk, &poolInfo, nullptr, &commandPool);
  if (result != VK_SUCCESS) {
    commandPool = VK_NULL_HANDLE;
    vulkanReportFailure("vkCreateCommandPool", result);
    return;
  }
  VkCommandBufferAllocateInfo allocateInfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  allocateInfo.commandPool = commandPool;
  allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocateInfo.commandBufferCount = 1;
  result = vkAllocateCommandBuffers(device->vk, &allocateInfo, &vk);
  if (result != VK_SUCCESS) {
    vk = VK_NULL_HANDLE;
    vulkanReportFailure("vkAllocateCommandBuffers", result);
  }
}

// The GPU has to be finished with the command buffer before the list is destroyed. The buffer is
// freed first, while its pool still exists.
VulkanCommandList::~VulkanCommandList() {
  const VulkanDevice* device = commandQueue->device;
  if (vk != VK_NULL_HANDLE) {
    vkFreeCommandBuffers(device->vk, commandPool, 1, &vk);
  }
  if (commandPool != VK_NULL_HANDLE) {
    vkDestroyCommandPool(device->vk, commandPool, nullptr);
  }
}

// Drops the previous recording, so the GPU may no longer be using it when this is called.
void VulkanCommandList::begin() {
  VkResult result = vkResetCommandBuffer(vk, 0);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkResetCommandBuffer", result);
    return;
  }
  VkCommandBufferBeginInfo beginInfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  // A recording may be submitted once; the list has to be begun and recorded again before the next
  // submission.
  beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  result = vkBeginCommandBuffer(vk, &beginInfo);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkBeginCommandBuffer", result);
  }
}

void VulkanCommandList::end() {
  // A command buffer may not be ended inside a render pass, and the last draw or clear may have
  // left one open.
  closeRenderPass();
  VkResult result = vkEndCommandBuffer(vk);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkEndCommandBuffer", result);
    return;
  }
  // Nothing remembered carries over to the next recording: framebuffer and layouts have to be set
  // again after begin.
  targetFramebuffer = nullptr;
  activeComputePipelineLayout = nullptr;
  activeGraphicsPipelineLayout = nullptr;
  activeRaytracingPipelineLayout = nullptr;
}

// Does nothing while a pass is open, so successive draws and clears share one. A framebuffer has
// to be set by then, since targetFramebuffer is read without a check. No clear values are passed;
// clearing is done by commands inside the pass.
void VulkanCommandList::openRenderPass() {
  if (activeRenderPass != VK_NULL_HANDLE) return;
  VkRenderPassBeginInfo beginInfo = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  beginInfo.renderPass = targetFramebuffer->renderPass;
  beginInfo.framebuffer = targetFramebuffer->vk;
  beginInfo.renderArea.extent = {targetFramebuffer->width, targetFramebuffer->height};
  vkCmdBeginRenderPass(vk, &beginInfo, VK_SUBPASS_CONTENTS_INLINE);
  // The handle doubles as the mark that a pass is open, which both this function and
  // closeRenderPass test.
  activeRenderPass = targetFramebuffer->renderPass;
}

// Does nothing without an open pass, so callers need not check. The framebuffer stays remembered,
// and the next draw or clear opens a new pass on it.
void VulkanCommandList::closeRenderPass() {
  if (activeRenderPass == VK_NULL_HANDLE) return;
  vkCmdEndRenderPass(vk);
  activeRenderPass = VK_NULL_HANDLE;
}

// Moves each resource from its recorded stages, and a texture also from its recorded layout, to
// the requested ones, and merges all of it into one native command. The source stages are the
// union over the listed resources, so a call with many entries waits for all their earlier stages.
// Entries without a native handle are skipped and their tracking stays as it was.
void VulkanCommandList::barriers(uint32_t stages, const RenderBufferBarrier* bufferBarriers,
                                 uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                                 uint32_t textureBarriersCount) {
  if (bufferBarriersCount == 0 && textureBarriersCount == 0) return;
  // Inside a render pass a barrier would need a matching subpass self-dependency and could not
  // change layouts freely, so the pass is ended first.
  closeRenderPass();

  const RenderDeviceCapabilities& capabilities = device()->capabilities;
  auto mask = [&](uint32_t bits) {
    return toVkPipelineStages(bits, capabilities.geometryShader, capabilities.raytracing);
  };
  // The bottom-of-pipe bit here and the top-of-pipe bit below keep the masks from being 0, which
  // this command does not accept. A resource with no stages recorded yet would otherwise give an
  // empty source mask.
  const VkPipelineStageFlags dstStages = mask(stages) | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
  VkPipelineStageFlags srcStages = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;

  std::vector<VkBufferMemoryBarrier> nativeBuffers;
  for (uint32_t i = 0; i < bufferBarriersCount; i++) {
    VulkanBuffer* buffer = static_cast<VulkanBuffer*>(bufferBarriers[i].buffer);
    if (buffer == nullptr || buffer->vk == VK_NULL_HANDLE) {
      traceSkip(skippedBufferBarriers, "buffer");
      continue;
    }
    VkBufferMemoryBarrier barrier = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
    barrier.srcAccessMask = BarrierAccess;
    barrier.dstAccessMask = BarrierAccess;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = buffer->vk;
    barrier.offset = 0;
    barrier.size = buffer->desc.size;
    nativeBuffers.push_back(barrier);
    // The stages set by the previous barrier become the wait side of this one, so they are read
    // before being overwritten. If the last barrier was for COMPUTE and this one is for COPY,
    // transfers wait for earlier compute work.
    srcStages |= mask(buffer->barrierStages);
    buffer->barrierStages = stages;
  }

  std::vector<VkImageMemoryBarrier> nativeImages;
  for (uint32_t i = 0; i < textureBarriersCount; i++) {
    VulkanTexture* texture = static_cast<VulkanTexture*>(textureBarriers[i].texture);
    if (texture == nullptr || texture->vk == VK_NULL_HANDLE) {
      traceSkip(skippedTextureBarriers, "texture");
      continue;
    }
    VkImageMemoryBarrier barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.srcAccessMask = BarrierAccess;
    barrier.dstAccessMask = BarrierAccess;
    // The old layout has to be the one the image is really in, or its contents may be lost. That
    // is why the tracked layout changes only together with a barrier added here.
    barrier.oldLayout = toVk(texture->textureLayout);
    barrier.newLayout = toVk(textureBarriers[i].layout);
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = texture->vk;
    barrier.subresourceRange.aspectMask = textureAspect(texture);
    // The barrier starts at level 0 and layer 0 and covers the texture's full counts, because a
    // single layout is tracked for the whole texture.
    barrier.subresourceRange.levelCount = texture->imageSubresourceRange.levelCount;
    barrier.subresourceRange.layerCount = texture->imageSubresourceRange.layerCount;
    nativeImages.push_back(barrier);
    srcStages |= mask(texture->barrierStages);
    texture->textureLayout = textureBarriers[i].layout;
    texture->barrierStages = stages;
  }

  // This happens when each entry was skipped. The render pass has been ended all the same.
  if (nativeBuffers.empty() && nativeImages.empty()) return;
  vkCmdPipelineBarrier(vk, srcStages, dstStages, 0, 0, nullptr, uint32_t(nativeBuffers.size()),
                       nativeBuffers.data(), uint32_t(nativeImages.size()), nativeImages.data());
}

void VulkanCommandList::dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY,
                                 uint32_t threadGroupCountZ) {
  // Dispatches may not be recorded inside a render pass.
  closeRenderPass();
  vkCmdDispatch(vk, threadGroupCountX, threadGroupCountY, threadGroupCountZ);
}

void VulkanCommandList::drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount,
                                      uint32_t startVertexLocation, uint32_t startInstanceLocation) {
  openRenderPass();
  vkCmdDraw(vk, vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation);
}

// baseVertexLocation is signed and is added to each index before the vertex is fetched: index 5
// with base -2 reads vertex 3.
void VulkanCommandList::drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                             uint32_t startIndexLocation, int32_t baseVertexLocation,
                                             uint32_t startInstanceLocation) {
  openRenderPass();
  vkCmdDrawIndexed(vk, indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation,
                   startInstanceLocation);
}

// The type tag decides the downcast, so it has to match the pipeline's real class. Binding a
// pipeline leaves the remembered layouts alone; the layout setters are separate calls.
void VulkanCommandList::setPipeline(const RenderPipeline* pipeline) {
  const VulkanPipeline* vulkanPipeline = static_cast<const VulkanPipeline*>(pipeline);
  switch (vulkanPipeline->type) {
    case VulkanPipeline::Type::Compute:
      vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_COMPUTE,
                        static_cast<const VulkanComputePipeline*>(vulkanPipeline)->vk);
      break;
    case VulkanPipeline::Type::Graphics:
      vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_GRAPHICS,
                        static_cast<const VulkanGraphicsPipeline*>(vulkanPipeline)->vk);
      break;
    case VulkanPipeline::Type::Raytracing:
      vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR,
                        static_cast<const VulkanRaytracingPipeline*>(vulkanPipeline)->vk);
      break;
    default:
      break;
  }
}

// Only remembers the layout and records nothing. The push constant and descriptor set calls for
// compute read it without a null check, so this has to come before them.
void VulkanCommandList::setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) {
  activeComputePipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

void VulkanCommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
  activeGraphicsPipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

void VulkanCommandList::setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
  activeRaytracingPipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

// data points to the first byte pushed, not to the start of the range, because Vulkan copies
// span.size bytes from it whatever the offset. rangeIndex is not checked against the layout.
void VulkanCommandList::pushConstants(const VulkanPipelineLayout* layout, VkShaderStageFlags stageLimit,
                                      uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
  const VkPushConstantRange& range = layout->pushConstantRanges[rangeIndex];
  const VulkanPushConstantSpan span = pushConstantSpan(range.offset, range.size, offset, size);
  vkCmdPushConstants(vk, layout->vk, range.stageFlags & stageLimit, span.offset, span.size, data);
}

void VulkanCommandList::setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                uint32_t size) {
  pushConstants(activeComputePipelineLayout, ComputeStages, rangeIndex, data, offset, size);
}

void VulkanCommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                 uint32_t size) {
  pushConstants(activeGraphicsPipelineLayout, GraphicsStages, rangeIndex, data, offset, size);
}

void VulkanCommandList::setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                   uint32_t size) {
  pushConstants(activeRaytracingPipelineLayout, RaytracingStages, rangeIndex, data, offset, size);
}

// Binds a single set at setIndex and passes no dynamic offsets. Both the layout and the descriptor
// set are dereferenced unchecked, and the set has to match what the layout declares at that index.
void VulkanCommandList::bindDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout* layout,
                                          RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
  const VkDescriptorSet set = static_cast<const VulkanDescriptorSet*>(descriptorSet)->vk;
  vkCmdBindDescriptorSets(vk, bindPoint, layout->vk, setIndex, 1, &set, 0, nullptr);
}

void VulkanCommandList::setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
  bindDescriptorSet(VK_PIPELINE_BIND_POINT_COMPUTE, activeComputePipelineLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
  bindDescriptorSet(VK_PIPELINE_BIND_POINT_GRAPHICS, activeGraphicsPipelineLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
  bindDescriptorSet(VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, activeRaytracingPipelineLayout, descriptorSet,
                    setIndex);
}

void VulkanCommandList::setGraphicsRootDescriptor(RenderBufferReference bufferReference,
                                                  uint32_t rootDescriptorIndex) {
  // Root descriptors exist only in Direct3D 12.
}

void VulkanCommandList::setIndexBuffer(const RenderIndexBufferView* view) {
  // A null view keeps the earlier index buffer binding.
  if (view == nullptr) return;
  const VulkanBuffer* buffer = static_cast<const VulkanBuffer*>(view->buffer.ref);
  vkCmdBindIndexBuffer(vk, buffer != nullptr ? buffer->vk : VK_NULL_HANDLE, view->buffer.offset,
                       toVkIndexType(view->format));
}

// inputSlots is not used: the native call takes only buffers and offsets, and strides are not part
// of it.
void VulkanCommandList::setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                         const RenderInputSlot* inputSlots) {
  if (views == nullptr || viewCount == 0) return;
  const VulkanDevice* vulkanDevice = device();
  // Without the null descriptor feature a vertex binding may not be a null handle, so empty slots
  // get the device's null buffer if there is one. With the feature the null handle itself is
  // bound, and reads from it give zero.
  const VkBuffer missing = (!vulkanDevice->nullDescriptorSupported && vulkanDevice->nullBuffer != nullptr)
                               ? vulkanDevice->nullBuffer->vk
                               : VK_NULL_HANDLE;
  std::vector<VkBuffer> buffers(viewCount);
  std::vector<VkDeviceSize> offsets(viewCount);
  for (uint32_t i = 0; i < viewCount; i++) {
    const VulkanBuffer* buffer = static_cast<const VulkanBuffer*>(views[i].buffer.ref);
    buffers[i] = buffer != nullptr ? buffer->vk : missing;
    offsets[i] = views[i].buffer.offset;
  }
  vkCmdBindVertexBuffers(vk, startSlot, viewCount, buffers.data(), offsets.data());
}

void VulkanCommandList::setViewports(const RenderViewport* viewports, uint32_t count) {
  // A count of 0 is treated as 1, because Vulkan does not accept 0. The array therefore has to
  // hold at least one entry in any case.
  const uint32_t nativeCount = count < 2 ? 1 : count;
  std::vector<VkViewport> native(nativeCount);
  for (uint32_t i = 0; i < nativeCount; i++) {
    const RenderViewport& viewport = viewports[i];
    native[i] = {viewport.x, viewport.y, viewport.width, viewport.height, viewport.minDepth, viewport.maxDepth};
  }
  vkCmdSetViewport(vk, 0, nativeCount, native.data());
}

void VulkanCommandList::setScissors(const RenderRect* scissorRects, uint32_t count) {
  // As with viewports, at least one rectangle is read even for a count of 0.
  const uint32_t nativeCount = count < 2 ? 1 : count;
  std::vector<VkRect2D> native(nativeCount);
  for (uint32_t i = 0; i < nativeCount; i++) {
    native[i] = toVkRect(scissorRects[i]);
  }
  vkCmdSetScissor(vk, 0, nativeCount, native.data());
}

// Ends the current pass even when the same framebuffer is set again. If no draw or clear follows,
// no pass is recorded for the new one.
void VulkanCommandList::setFramebuffer(const RenderFramebuffer* framebuffer) {
  closeRenderPass();
  targetFramebuffer = static_cast<const VulkanFramebuffer*>(framebuffer);
}

// The native order is constant factor, clamp, slope factor. The values matter only to pipelines
// whose depth bias is dynamic state.
void VulkanCommandList::setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) {
  vkCmdSetDepthBias(vk, depthBias, depthBiasClamp, slopeScaledDepthBias);
}

// A count of 0 stands for the whole framebuffer, since the native clear needs at least one
// rectangle. Given rectangles are not clipped, so they have to lie inside the render area.
void VulkanCommandList::fillClearRects(std::vector<VkClearRect>& rects, const RenderRect* clearRects,
                                       uint32_t clearRectsCount) const {
  if (clearRectsCount == 0) {
    VkClearRect whole = {};
    whole.rect.extent = {targetFramebuffer->width, targetFramebuffer->height};
    whole.layerCount = 1;
    rects.push_back(whole);
    return;
  }
  for (uint32_t i = 0; i < clearRectsCount; i++) {
    VkClearRect native = {};
    native.rect = toVkRect(clearRects[i]);
    native.layerCount = 1;
    rects.push_back(native);
  }
}

void VulkanCommandList::clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                                   uint32_t clearRectsCount) {
  // vkCmdClearAttachments is legal only inside a render pass, so a clear opens one just as a draw
  // does.
  openRenderPass();
  VkClearAttachment attachment = {};
  attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
  // This index counts the color attachments of the subpass, not all attachments of the
  // framebuffer.
  attachment.colorAttachment = attachmentIndex;
  attachment.clearValue.color.float32[0] = colorValue.r;
  attachment.clearValue.color.float32[1] = colorValue.g;
  attachment.clearValue.color.float32[2] = colorValue.b;
  attachment.clearValue.color.float32[3] = colorValue.a;
  std::vector<VkClearRect> rects;
  fillClearRects(rects, clearRects, clearRectsCount);
  vkCmdClearAttachments(vk, 1, &attachment, uint32_t(rects.size()), rects.data());
}

void VulkanCommandList::clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue,
                                          uint32_t stencilValue, const RenderRect* clearRects,
                                          uint32_t clearRectsCount) {
  openRenderPass();
  VkClearAttachment attachment = {};
  // At least one of the two flags has to be set, as an empty aspect mask is not a valid clear.
  if (clearDepth) attachment.aspectMask |= VK_IMAGE_ASPECT_DEPTH_BIT;
  if (clearStencil) attachment.aspectMask |= VK_IMAGE_ASPECT_STENCIL_BIT;
  attachment.clearValue.depthStencil.depth = depthValue;
  attachment.clearValue.depthStencil.stencil = stencilValue;
  std::vector<VkClearRect> rects;
  fillClearRects(rects, clearRects, clearRectsCount);
  vkCmdClearAttachments(vk, 1, &attachment, uint32_t(rects.size()), rects.data());
}

// Both references need a buffer. They may name the same one as long as the two ranges do not
// overlap.
void VulkanCommandList::copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                         uint64_t size) {
  closeRenderPass();
  const VulkanBuffer* dst = static_cast<const VulkanBuffer*>(dstBuffer.ref);
  const VulkanBuffer* src = static_cast<const VulkanBuffer*>(srcBuffer.ref);
  VkBufferCopy region = {srcBuffer.offset, dstBuffer.offset, size};
  vkCmdCopyBuffer(vk, src->vk, dst->vk, 1, &region);
}

// The two location types pick the native command: texture to buffer, buffer to texture, and
// texture to texture for the rest. The tracked layouts are passed on, so barriers has to have
// moved each texture to a layout that allows the copy.
void VulkanCommandList::copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                          const RenderTextureCopyLocation& srcLocation, uint32_t dstX,
                                          uint32_t dstY, uint32_t dstZ, const RenderBox* srcBox) {
  closeRenderPass();
  auto boxOffset = [](const RenderBox& box) { return VkOffset3D{box.left, box.top, box.front}; };
  auto boxExtent = [](const RenderBox& box) {
    return VkExtent3D{uint32_t(box.right - box.left), uint32_t(box.bottom - box.top), uint32_t(box.back - box.front)};
  };

  if (dstLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT &&
      srcLocation.type == RenderTextureCopyType::SUBRESOURCE) {
    const VulkanBuffer* dst = static_cast<const VulkanBuffer*>(dstLocation.buffer);
    const VulkanTexture* src = static_cast<const VulkanTexture*>(srcLocation.texture);
    const auto& footprint = dstLocation.placedFootprint;
    // The place in the buffer comes from the footprint alone; dstX, dstY and dstZ are not used in
    // this direction.
    VkBufferImageCopy region = footprintRegion(dstLocation);
    region.imageSubresource = {textureAspect(src), srcLocation.subresource.index, srcLocation.subresource.arrayIndex,
                               1};
    if (srcBox != nullptr) {
      region.imageOffset = boxOffset(*srcBox);
      region.imageExtent = boxExtent(*srcBox);
    } else {
      const VkExtent3D level = levelExtent(src, srcLocation.subresource.index);
      // Taking the smaller of footprint and level keeps the copy inside both: a 64 x 64 footprint
      // against a 32 x 32 level copies 32 x 32.
      region.imageExtent = {std::min(footprint.width, level.width), std::min(footprint.height, level.height),
                            std::min(footprint.depth, level.depth)};
    }
    vkCmdCopyImageToBuffer(vk, src->vk, toVk(src->textureLayout), dst->vk, 1, &region);
    return;
  }

  if (dstLocation.type == RenderTextureCopyType::SUBRESOURCE &&
      srcLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT) {
    const VulkanTexture* dst = static_cast<const VulkanTexture*>(dstLocation.texture);
    const VulkanBuffer* src = static_cast<const VulkanBuffer*>(srcLocation.buffer);
    const auto& footprint = srcLocation.placedFootprint;
    VkBufferImageCopy region = footprintRegion(srcLocation);
    region.imageSubresource = {textureAspect(dst), dstLocation.subresource.index, dstLocation.subresource.arrayIndex,
                               1};
    region.imageOffset = {int32_t(dstX), int32_t(dstY), int32_t(dstZ)};
    // The whole footprint is copied and srcBox is not used. The extent is not rounded to blocks: a
    // 5 x 5 block-compressed level keeps extent 5 while its buffer rows are 8 texels wide, because
    // the extent may not pass the edge of the image.
    region.imageExtent = {footprint.width, footprint.height, footprint.depth};
    vkCmdCopyBufferToImage(vk, src->vk, dst->vk, toVk(dst->textureLayout), 1, &region);
    return;
  }

  const VulkanTexture* dst = static_cast<const VulkanTexture*>(dstLocation.texture);
  const VulkanTexture* src = static_cast<const VulkanTexture*>(srcLocation.texture);
  VkImageCopy region = {};
  region.srcSubresource = {textureAspect(src), srcLocation.subresource.index, srcLocation.subresource.arrayIndex, 1};
  region.dstSubresource = {textureAspect(dst), dstLocation.subresource.index, dstLocation.subresource.arrayIndex, 1};
  region.dstOffset = {int32_t(dstX), int32_t(dstY), int32_t(dstZ)};
  if (srcBox != nullptr) {
    region.srcOffset = boxOffset(*srcBox);
    region.extent = boxExtent(*srcBox);
  } else {
    // The source level's own size: a level above 0 is smaller than the texture.
    region.extent = levelExtent(src, srcLocation.subresource.index);
  }
  vkCmdCopyImage(vk, src->vk, toVk(src->textureLayout), dst->vk, toVk(dst->textureLayout), 1, &region);
}

// The size comes from the destination, so the source has to be at least as large.
void VulkanCommandList::copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) {
  closeRenderPass();
  const VulkanBuffer* dst = static_cast<const VulkanBuffer*>(dstBuffer);
  const VulkanBuffer* src = static_cast<const VulkanBuffer*>(srcBuffer);
  VkBufferCopy region = {0, 0, dst->desc.size};
  vkCmdCopyBuffer(vk, src->vk, dst->vk, 1, &region);
}

// Copies array layer 0 of each mip level the destination has. The source needs at least as many
// levels, each no smaller than the destination's.
void VulkanCommandList::copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
  closeRenderPass();
  const VulkanTexture* dst = static_cast<const VulkanTexture*>(dstTexture);
  const VulkanTexture* src = static_cast<const VulkanTexture*>(srcTexture);
  std::vector<VkImageCopy> regions(dst->imageSubresourceRange.levelCount);
  for (uint32_t level = 0; level < regions.size(); level++) {
    VkImageCopy& region = regions[level];
    region.srcSubresource = {textureAspect(src), level, 0, 1};
    region.dstSubresource = {textureAspect(dst), level, 0, 1};
    // Each level has its own size; the level-0 size would reach past it.
    region.extent = levelExtent(dst, level);
  }
  vkCmdCopyImage(vk, src->vk, toVk(src->textureLayout), dst->vk, toVk(dst->textureLayout), uint32_t(regions.size()),
                 regions.data());
}

void VulkanCommandList::resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
  resolveTextureRegion(dstTexture, 0, 0, srcTexture, nullptr, RenderResolveMode::AVERAGE);
}

void VulkanCommandList::resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                                             const RenderTexture* srcTexture, const RenderRect* srcRect,
                                             RenderResolveMode resolveMode) {
  // Resolves may not be recorded inside a render pass. Vulkan resolves
  // always average, whatever the mode.
  closeRenderPass();
  const VulkanTexture* dst = static_cast<const VulkanTexture*>(dstTexture);
  const VulkanTexture* src = static_cast<const VulkanTexture*>(srcTexture);
  // Only levels both textures have; a multisampled source has one.
  const uint32_t levels = std::min(dst->imageSubresourceRange.levelCount, src->imageSubresourceRange.levelCount);
  std::vector<VkImageResolve> regions(levels);
  for (uint32_t level = 0; level < levels; level++) {
    VkImageResolve& region = regions[level];
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
    region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
    // Positions and sizes given for level 0 are halved for each further level. On level 2 a
    // rectangle with left 100 and width 256 becomes left 25 and width 64.
    region.dstOffset = {int32_t(dstX >> level), int32_t(dstY >> level), 0};
    const VkExtent3D levelSize = levelExtent(dst, level);
    if (srcRect != nullptr) {
      region.srcOffset = {srcRect->left >> level, srcRect->top >> level, 0};
      // A narrow rectangle would shrink to 0 on high levels, which is not a valid extent, so each
      // side stays at least 1.
      region.extent = {std::max(uint32_t(srcRect->right - srcRect->left) >> level, 1u),
                       std::max(uint32_t(srcRect->bottom - srcRect->top) >> level, 1u), levelSize.depth};
    } else {
      // The destination level sets the size here, so the source level has to be at least as large.
      region.extent = levelSize;
    }
  }
  vkCmdResolveImage(vk, src->vk, toVk(src->textureLayout), dst->vk, toVk(dst->textureLayout), uint32_t(regions.size()),
                    regions.data());
}

void VulkanCommandList::discardTexture(const RenderTexture* texture) {
  // Attachments are always loaded and stored, so there is nothing to discard.
}

void VulkanCommandList::resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex,
                                       uint32_t queryCount) {
  // Query resets may not be recorded inside a render pass.
  closeRenderPass();
  // Vulkan wants a query reset before it is written again, so this comes before each new
  // writeTimestamp on the same index.
  vkCmdResetQueryPool(vk, static_cast<const VulkanQueryPool*>(queryPool)->vk, queryFirstIndex, queryCount);
}

// Bottom-of-pipe makes the GPU write the time once the commands recorded before it have finished.
// An open render pass is left open, since timestamps are allowed inside one.
void VulkanCommandList::writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) {
  vkCmdWriteTimestamp(vk, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, static_cast<const VulkanQueryPool*>(queryPool)->vk,
                      queryIndex);
}

}  // namespace facet
