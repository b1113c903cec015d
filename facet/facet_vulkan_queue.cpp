// Command queues: virtual queues spread over the native queues of a family,
// submissions serialised per native queue, fences and semaphores.
#include <cstdio>
#include <cstdlib>

#include "facet_vulkan.h"

namespace facet {

void VulkanQueueFamily::add(VulkanCommandQueue* commandQueue) {
  if (queues.empty()) {
    std::fprintf(stderr, "facet: command queue placed on a queue family without queues.\n");
    std::abort();
  }
  uint32_t chosen = 0;
  for (uint32_t i = 1; i < queues.size(); i++) {
    if (queues[i].virtualQueues.size() < queues[chosen].virtualQueues.size()) {
      chosen = i;
    }
  }
  VulkanQueue& queue = queues[chosen];
  if (queue.mutex == nullptr) {
    queue.mutex = std::make_unique<std::mutex>();
  }
  commandQueue->queue = &queue;
  commandQueue->queueIndex = chosen;
  queue.virtualQueues.insert(commandQueue);
}

void VulkanQueueFamily::remove(VulkanCommandQueue* commandQueue) {
  if (commandQueue->queueIndex < queues.size()) {
    queues[commandQueue->queueIndex].virtualQueues.erase(commandQueue);
  }
}

VkPipelineStageFlags waitStageMaskFor(RenderCommandListType type) {
  // A direct queue waits for a swap-chain image before it writes colour. Copy
  // and compute queues have no colour output stage: their waits must hold
  // back all of their work, or it would race the work it waits for.
  if (type == RenderCommandListType::COMPUTE || type == RenderCommandListType::COPY) {
    return VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  }
  return VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
}

std::unique_ptr<RenderCommandQueue> VulkanDevice::createCommandQueue(RenderCommandListType type) {
  return std::make_unique<VulkanCommandQueue>(this, type);
}

VulkanCommandQueue::VulkanCommandQueue(VulkanDevice* device, RenderCommandListType type)
    : device(device), familyIndex(device->familyIndexFor(type)), type(type) {
  device->queueFamilies[familyIndex].add(this);
}

VulkanCommandQueue::~VulkanCommandQueue() {
  device->queueFamilies[familyIndex].remove(this);
}

void VulkanCommandQueue::executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                                             RenderCommandSemaphore* const* waitSemaphores,
                                             uint32_t waitSemaphoreCount,
                                             RenderCommandSemaphore* const* signalSemaphores,
                                             uint32_t signalSemaphoreCount, RenderCommandFence* signalFence) {
  const std::vector<VkSemaphore> waits = toVkSemaphores(waitSemaphores, waitSemaphoreCount);
  const std::vector<VkPipelineStageFlags> waitStages(waitSemaphoreCount, waitStageMaskFor(type));
  const std::vector<VkSemaphore> signals = toVkSemaphores(signalSemaphores, signalSemaphoreCount);
  std::vector<VkCommandBuffer> buffers(commandListCount);
  for (uint32_t i = 0; i < commandListCount; i++) {
    buffers[i] = static_cast<const VulkanCommandList*>(commandLists[i])->vk;
  }

  VkSubmitInfo submit = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.waitSemaphoreCount = waitSemaphoreCount;
  submit.pWaitSemaphores = waits.empty() ? nullptr : waits.data();
  submit.pWaitDstStageMask = waitStages.empty() ? nullptr : waitStages.data();
  submit.commandBufferCount = commandListCount;
  submit.pCommandBuffers = buffers.empty() ? nullptr : buffers.data();
  submit.signalSemaphoreCount = signalSemaphoreCount;
  submit.pSignalSemaphores = signals.empty() ? nullptr : signals.data();

  VulkanCommandFence* fence = static_cast<VulkanCommandFence*>(signalFence);
  if (device->isLost()) {
    // Nothing runs on a lost device: the submission is dropped and a wait on
    // its fence returns.
    if (fence != nullptr) fence->submissionFailed = true;
    return;
  }
  VkResult result;
  {
    std::lock_guard<std::mutex> lock(*queue->mutex);
    result = vkQueueSubmit(queue->vk, 1, &submit, fence != nullptr ? fence->vk : VK_NULL_HANDLE);
  }
  if (fence != nullptr) {
    // After a failure nothing will ever signal the fence; its wait returns.
    fence->submissionFailed = result != VK_SUCCESS;
  }
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkQueueSubmit", result);
    device->noteResult(result);
  }
}

void VulkanCommandQueue::waitForCommandFence(RenderCommandFence* fence) {
  VulkanCommandFence* vulkanFence = static_cast<VulkanCommandFence*>(fence);
  if (vulkanFence->submissionFailed.exchange(false)) {
    // The fence was never submitted, so it is still unsignalled and reusable.
    return;
  }
  // A fence whose work reached the driver is waited for even on a lost
  // device: the driver then answers in finite time, and the work has ended
  // before anything it uses is released.
  VkResult result = vkWaitForFences(device->vk, 1, &vulkanFence->vk, VK_TRUE, UINT64_MAX);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkWaitForFences", result);
    device->noteResult(result);
    return;
  }
  result = vkResetFences(device->vk, 1, &vulkanFence->vk);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkResetFences", result);
  }
}

std::unique_ptr<RenderCommandFence> VulkanDevice::createCommandFence() {
  return std::make_unique<VulkanCommandFence>(this);
}

std::unique_ptr<RenderCommandSemaphore> VulkanDevice::createCommandSemaphore() {
  return std::make_unique<VulkanCommandSemaphore>(this);
}

VulkanCommandFence::VulkanCommandFence(VulkanDevice* device) : device(device) {
  VkFenceCreateInfo createInfo = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  VkResult result = vkCreateFence(device->vk, &createInfo, nullptr, &vk);
  if (result != VK_SUCCESS) {
    vk = VK_NULL_HANDLE;
    vulkanReportFailure("vkCreateFence", result);
  }
}

VulkanCommandFence::~VulkanCommandFence() {
  if (vk != VK_NULL_HANDLE) {
    vkDestroyFence(device->vk, vk, nullptr);
  }
}

VulkanCommandSemaphore::VulkanCommandSemaphore(VulkanDevice* device) : device(device) {
  VkSemaphoreCreateInfo createInfo = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  VkResult result = vkCreateSemaphore(device->vk, &createInfo, nullptr, &vk);
  if (result != VK_SUCCESS) {
    vk = VK_NULL_HANDLE;
    vulkanReportFailure("vkCreateSemaphore", result);
  }
}

VulkanCommandSemaphore::~VulkanCommandSemaphore() {
  if (vk != VK_NULL_HANDLE) {
    vkDestroySemaphore(device->vk, vk, nullptr);
  }
}

std::vector<VkSemaphore> toVkSemaphores(RenderCommandSemaphore* const* semaphores, uint32_t count) {
  std::vector<VkSemaphore> native(count);
  for (uint32_t i = 0; i < count; i++) {
    native[i] = static_cast<const VulkanCommandSemaphore*>(semaphores[i])->vk;
  }
  return native;
}

}  // namespace facet
