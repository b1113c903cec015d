// Vulkan buffers and their typed views; memory comes from the device's
// allocator.
#include "facet_vulkan.h"
#include "facet_vulkan_resources.h"

namespace facet {

// Creates Vulkan buffers and typed views from the renderer's own descriptions. A buffer's flags
// and heap type become usage bits and a memory request, the allocator makes buffer and memory
// together, and the destructor gives both back. The CPU reaches the contents through map and
// unmap, with one unmap for each successful map; the GPU reaches them through the handle, a view
// or the device address. A view keeps a plain pointer to its buffer and uses it again when
// destroyed, so the view has to go first.
VkBufferUsageFlags toVkBufferUsage(uint32_t bufferFlags, RenderHeapType heapType, bool bufferDeviceAddress) {
  VkBufferUsageFlags usage = 0;
  if (bufferFlags & RenderBufferFlag::VERTEX) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (bufferFlags & RenderBufferFlag::INDEX) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (bufferFlags & RenderBufferFlag::STORAGE) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  if (bufferFlags & RenderBufferFlag::CONSTANT) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  if (bufferFlags & RenderBufferFlag::FORMATTED) {
    usage |= VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
    if (bufferFlags & RenderBufferFlag::STORAGE) usage |= VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
  }
  if (bufferFlags & RenderBufferFlag::ACCELERATION_STRUCTURE) {
    usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR;
  }
  if (bufferFlags & RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT) {
    usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
  }
  if (bufferFlags & RenderBufferFlag::UNORDERED_ACCESS) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  if (bufferFlags & RenderBufferFlag::SHADER_BINDING_TABLE) usage |= VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR;

  // Buffers with one of these flags can be asked for their GPU address. A VERTEX or INDEX buffer
  // gets one only if it also carries a flag from this list, such as ACCELERATION_STRUCTURE_INPUT
  // for ray tracing meshes.
  constexpr uint32_t AddressedFlags = RenderBufferFlag::CONSTANT | RenderBufferFlag::ACCELERATION_STRUCTURE |
                                      RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT |
                                      RenderBufferFlag::UNORDERED_ACCESS | RenderBufferFlag::SHADER_BINDING_TABLE;
  // Vulkan allows the address bit only when the device feature is enabled.
  if (bufferDeviceAddress && (bufferFlags & AddressedFlags)) {
    usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
  }

  // Copies follow the direction of the heap: upload memory is only a copy source, read-back memory
  // only a destination.
  switch (heapType) {
    case RenderHeapType::DEFAULT:
    case RenderHeapType::GPU_UPLOAD:
      usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
      break;
    case RenderHeapType::UPLOAD:
      usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
      break;
    case RenderHeapType::READBACK:
      usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
      break;
    default:
      break;
  }
  return usage;
}

VmaAllocationCreateInfo toVmaBufferAllocation(RenderHeapType heapType, bool committed) {
  VmaAllocationCreateInfo info = {};
  // With automatic usage the allocator promises mappable memory only when a host access flag is
  // given, so DEFAULT buffers, which have none, are not for mapping.
  info.usage = VMA_MEMORY_USAGE_AUTO;
  switch (heapType) {
    case RenderHeapType::DEFAULT:
      info.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
      break;
    case RenderHeapType::UPLOAD:
      info.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT;
      break;
    case RenderHeapType::READBACK:
      info.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
      break;
    case RenderHeapType::GPU_UPLOAD:
      info.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT;
      // Required rather than preferred: without memory that is both device-local and host-visible
      // the creation fails instead of falling back to system memory.
      info.requiredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
      break;
    default:
      break;
  }
  if (committed) {
    info.flags |= VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT;
  }
  return info;
}

// Buffers made by a pool are not placed in the pool's memory; the pool is
// only recorded.
VulkanBuffer::VulkanBuffer(VulkanDevice* device, VulkanPool* pool, const RenderBufferDesc& desc)
    : device(device), pool(pool), desc(desc) {
  VkBufferCreateInfo createInfo = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  createInfo.size = desc.size;
  createInfo.usage = toVkBufferUsage(desc.flags, desc.heapType, device->capabilities.bufferDeviceAddress);
  createInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VmaAllocationCreateInfo allocationCreateInfo = toVmaBufferAllocation(desc.heapType, desc.committed);

  VkResult result;
  // Shader binding table addresses have to be multiples of this value, which ordinary placement
  // inside a larger memory block does not promise. A value of 0 takes the ordinary path.
  VkDeviceSize alignment = device->rtPipelineProperties.shaderGroupBaseAlignment;
  if ((desc.flags & RenderBufferFlag::SHADER_BINDING_TABLE) && alignment > 0) {
    result = vmaCreateBufferWithAlignment(device->allocator, &createInfo, &allocationCreateInfo, alignment, &vk,
                                          &allocation, &allocationInfo);
  } else {
    result = vmaCreateBuffer(device->allocator, &createInfo, &allocationCreateInfo, &vk, &allocation,
                             &allocationInfo);
  }
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vmaCreateBuffer", result);
    // The null handle makes the destructor skip this buffer, and the command list's barriers test
    // for it too.
    vk = VK_NULL_HANDLE;
    allocation = VK_NULL_HANDLE;
  }
}

VulkanBuffer::~VulkanBuffer() {
  if (vk != VK_NULL_HANDLE) {
    vmaDestroyBuffer(device->allocator, vk, allocation);
  }
}

// Mapped memory may be non-coherent (read-back memory is usually cached), so
// the allocation is invalidated on map and flushed on unmap; the allocator
// skips both for coherent memory.
void* VulkanBuffer::map(uint32_t subresource, const RenderRange* readRange) {
  // The whole allocation is mapped and invalidated; subresource and readRange are not used.
  void* data = nullptr;
  VkResult result = vmaMapMemory(device->allocator, allocation, &data);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vmaMapMemory", result);
    return nullptr;
  }
  // The mapping stands even when the invalidation fails, so the address is
  // still returned and still needs its unmap.
  result = vmaInvalidateAllocation(device->allocator, allocation, 0, VK_WHOLE_SIZE);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vmaInvalidateAllocation", result);
  }
  return data;
}

void VulkanBuffer::unmap(uint32_t subresource, const RenderRange* writtenRange) {
  // The flush comes before the unmap because Vulkan flushes only memory that is still mapped.
  VkResult result = vmaFlushAllocation(device->allocator, allocation, 0, VK_WHOLE_SIZE);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vmaFlushAllocation", result);
  }
  vmaUnmapMemory(device->allocator, allocation);
}

std::unique_ptr<RenderBufferFormattedView> VulkanBuffer::createBufferFormattedView(RenderFormat format) {
  return std::make_unique<VulkanBufferFormattedView>(this, format);
}

void VulkanBuffer::setName(const std::string& name) {}

// Gives the address of the buffer's first byte; callers add their own offset. It is valid only for
// buffers that got the device address usage in toVkBufferUsage.
uint64_t VulkanBuffer::getDeviceAddress() const {
  VkBufferDeviceAddressInfo info = {VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
  info.buffer = vk;
  return vkGetBufferDeviceAddress(device->vk, &info);
}

// The view covers the whole buffer from offset 0. The buffer has to carry the FORMATTED flag,
// which brings the texel buffer usage a view needs.
VulkanBufferFormattedView::VulkanBufferFormattedView(VulkanBuffer* buffer, RenderFormat format) : buffer(buffer) {
  VkBufferViewCreateInfo createInfo = {VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
  createInfo.buffer = buffer->vk;
  createInfo.format = toVk(format);
  createInfo.offset = 0;
  createInfo.range = buffer->desc.size;
  VkResult result = vkCreateBufferView(buffer->device->vk, &createInfo, nullptr, &vk);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkCreateBufferView", result);
    vk = VK_NULL_HANDLE;
  }
}

VulkanBufferFormattedView::~VulkanBufferFormattedView() {
  if (vk != VK_NULL_HANDLE) {
    vkDestroyBufferView(buffer->device->vk, vk, nullptr);
  }
}

std::unique_ptr<RenderBuffer> VulkanDevice::createBuffer(const RenderBufferDesc& desc) {
  return std::make_unique<VulkanBuffer>(this, nullptr, desc);
}

}  // namespace facet
