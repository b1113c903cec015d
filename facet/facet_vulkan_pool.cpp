// Vulkan memory pools: a pool of the allocator on one memory type.
#include "facet_vulkan.h"
#include "facet_vulkan_resources.h"

namespace facet {

// Picks one memory type for the requested heap and creates an allocator pool on it, from which
// buffers and textures are then made. The type has to be found first, because an allocator pool is
// tied to a single memory type index. Resources get a pointer to this pool, and the allocator
// requires their memory to be freed before the pool is destroyed.
VulkanPool::VulkanPool(VulkanDevice* device, const RenderPoolDesc& desc) : device(device) {
  VmaAllocationCreateInfo allocationInfo = {};
  allocationInfo.usage = VMA_MEMORY_USAGE_UNKNOWN;
  switch (desc.heapType) {
    case RenderHeapType::UPLOAD:
      allocationInfo.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT;
      break;
    case RenderHeapType::READBACK:
      allocationInfo.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
      break;
    case RenderHeapType::DEFAULT:
      // This is a preference, not a requirement: a type without device-local memory is still
      // accepted if nothing better exists.
      allocationInfo.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
      break;
    default:
      break;
  }

  uint32_t memoryTypeIndex = 0;
  // UINT32_MAX leaves every memory type as a candidate, since no particular resource is known yet.
  VkResult result = vmaFindMemoryTypeIndex(device->allocator, UINT32_MAX, &allocationInfo, &memoryTypeIndex);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vmaFindMemoryTypeIndex", result);
    return;
  }

  VmaPoolCreateInfo createInfo = {};
  createInfo.memoryTypeIndex = memoryTypeIndex;
  // Zero lets the allocator choose the block size itself.
  createInfo.blockSize = 0;
  createInfo.minBlockCount = desc.minBlockCount;
  createInfo.maxBlockCount = desc.maxBlockCount;
  if (desc.useLinearAlgorithm) {
    createInfo.flags |= VMA_POOL_CREATE_LINEAR_ALGORITHM_BIT;
  }
  result = vmaCreatePool(device->allocator, &createInfo, &vk);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vmaCreatePool", result);
    vk = VK_NULL_HANDLE;
  }
}

VulkanPool::~VulkanPool() {
  if (vk != VK_NULL_HANDLE) {
    vmaDestroyPool(device->allocator, vk);
  }
}

// Passes this pool to the new buffer; the caller owns the buffer.
std::unique_ptr<RenderBuffer> VulkanPool::createBuffer(const RenderBufferDesc& desc) {
  return std::make_unique<VulkanBuffer>(device, this, desc);
}

std::unique_ptr<RenderTexture> VulkanPool::createTexture(const RenderTextureDesc& desc) {
  return std::make_unique<VulkanTexture>(device, this, desc);
}

std::unique_ptr<RenderPool> VulkanDevice::createPool(const RenderPoolDesc& desc) {
  return std::make_unique<VulkanPool>(this, desc);
}

}  // namespace facet
