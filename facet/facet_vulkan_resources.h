// Vulkan memory resources: buffers, typed buffer views, textures, texture
// views, memory pools and samplers, plus the format and layout tables that the
// whole Vulkan back end shares.
#pragma once

#include <volk.h>
#include <vk_mem_alloc.h>

#include <cstdint>
#include <memory>
#include <string>

#include "facet.h"
#include "facet_vulkan.h"

namespace facet {

struct VulkanDevice;
struct VulkanPool;

// Value written where a translated enumeration has no Vulkan counterpart, so
// that the native call rejects it instead of silently using a default.
constexpr uint32_t VulkanInvalidEnum = 0x7FFFFFFF;

// The native requests a resource description turns into. Kept apart from the
// creation itself so the translation rules can be checked on their own.
VkBufferUsageFlags toVkBufferUsage(uint32_t bufferFlags, RenderHeapType heapType, bool bufferDeviceAddress);
VmaAllocationCreateInfo toVmaBufferAllocation(RenderHeapType heapType, bool committed);
VkImageCreateInfo toVkImageCreateInfo(const RenderTextureDesc& desc, bool sampleLocationsSupported);
VkImageViewType toVkDefaultViewType(RenderTextureDimension dimension, uint32_t arraySize);
VkImageViewType toVkViewType(RenderTextureViewDimension dimension, uint32_t layerCount);
VkComponentMapping toVk(const RenderComponentMapping& mapping);
VkSamplerCreateInfo toVkSamplerCreateInfo(const RenderSamplerDesc& desc);

// Subresource range of a view: the requested mips and layers, clamped to what
// the texture has past the view's first mip and layer.
VkImageSubresourceRange toVkViewSubresourceRange(const RenderTextureDesc& texture, const RenderTextureViewDesc& view);

struct VulkanBuffer : RenderBuffer {
  VkBuffer vk = VK_NULL_HANDLE;
  VulkanDevice* device = nullptr;
  VulkanPool* pool = nullptr;
  VmaAllocation allocation = VK_NULL_HANDLE;
  VmaAllocationInfo allocationInfo = {};
  RenderBufferDesc desc;
  uint32_t barrierStages = RenderBarrierStage::NONE;

  VulkanBuffer(VulkanDevice* device, VulkanPool* pool, const RenderBufferDesc& desc);
  ~VulkanBuffer() override;
  void* map(uint32_t subresource, const RenderRange* readRange) override;
  void unmap(uint32_t subresource, const RenderRange* writtenRange) override;
  std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
  void setName(const std::string& name) override;
  uint64_t getDeviceAddress() const override;
};

struct VulkanBufferFormattedView : RenderBufferFormattedView {
  VkBufferView vk = VK_NULL_HANDLE;
  VulkanBuffer* buffer = nullptr;

  VulkanBufferFormattedView(VulkanBuffer* buffer, RenderFormat format);
  ~VulkanBufferFormattedView() override;
};

struct VulkanTexture : RenderTexture {
  VkImage vk = VK_NULL_HANDLE;
  VkImageView imageView = VK_NULL_HANDLE;
  VkFormat imageFormat = VK_FORMAT_UNDEFINED;
  VkImageSubresourceRange imageSubresourceRange = {};
  VulkanDevice* device = nullptr;
  VulkanPool* pool = nullptr;
  VmaAllocation allocation = VK_NULL_HANDLE;
  VmaAllocationInfo allocationInfo = {};
  RenderTextureLayout textureLayout = RenderTextureLayout::UNKNOWN;
  uint32_t barrierStages = RenderBarrierStage::NONE;
  bool ownsImage = false;
  RenderTextureDesc desc;

  // Wraps an image something else owns (a swap chain): no memory and no view;
  // the creator fills the description and the range and makes the view.
  VulkanTexture(VulkanDevice* device, VkImage image);
  VulkanTexture(VulkanDevice* device, VulkanPool* pool, const RenderTextureDesc& desc);
  ~VulkanTexture() override;
  std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) override;
  void setName(const std::string& name) override;

  void fillSubresourceRange();
  void createImageView(VkFormat format);
};

struct VulkanTextureView : RenderTextureView {
  VkImageView vk = VK_NULL_HANDLE;
  VulkanTexture* texture = nullptr;
  RenderTextureViewDesc desc;

  VulkanTextureView(VulkanTexture* texture, const RenderTextureViewDesc& desc);
  ~VulkanTextureView() override;
};

struct VulkanPool : RenderPool {
  VmaPool vk = VK_NULL_HANDLE;
  VulkanDevice* device = nullptr;

  VulkanPool(VulkanDevice* device, const RenderPoolDesc& desc);
  ~VulkanPool() override;
  std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
  std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
};

struct VulkanSampler : RenderSampler {
  VkSampler vk = VK_NULL_HANDLE;
  VulkanDevice* device = nullptr;

  VulkanSampler(VulkanDevice* device, const RenderSamplerDesc& desc);
  ~VulkanSampler() override;
};

}  // namespace facet
