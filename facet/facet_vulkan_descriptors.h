// Vulkan descriptor sets: layouts built from descriptor ranges, the mapping of
// flat descriptor indices to bindings, and descriptor pools shared by every
// set of the same shape on one device.
#pragma once

#include <volk.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "facet.h"
#include "facet_vulkan.h"

namespace facet {

struct VulkanDevice;

// Sets per shared descriptor pool.
constexpr uint32_t VulkanSharedPoolSetCount = 512;

VkDescriptorType toVk(RenderDescriptorRangeType type);

// The descriptor count of a boundless set's last range: its boundless size,
// at least 1.
inline uint32_t vulkanBoundlessCount(const RenderDescriptorSetDesc& desc) {
  return desc.boundlessRangeSize > 0 ? desc.boundlessRangeSize : 1;
}

// Descriptor counts per Vulkan type; the last range of a boundless set counts
// with the boundless size (at least 1) instead of its own count.
std::map<VkDescriptorType, uint32_t> vulkanDescriptorCounts(const RenderDescriptorSetDesc& desc);

// The shape of a set: "type:count," per Vulkan type, sorted. Sets of one shape
// share pools.
std::string vulkanDescriptorShapeKey(const std::map<VkDescriptorType, uint32_t>& counts);

// Whether sets share pools: read once per process from QAVO_DESC_SHARED.
bool qavoSharedEnabled();

struct VulkanDescriptorSetLayout {
  VkDescriptorSetLayout vk = VK_NULL_HANDLE;
  std::vector<VkDescriptorSetLayoutBinding> setBindings;
  // Per flat index: the flat index of its range's first descriptor, and the
  // position of its range's binding record.
  std::vector<uint32_t> descriptorIndexBases;
  std::vector<uint32_t> descriptorBindingIndices;
  VulkanDevice* device = nullptr;

  VulkanDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetDesc& desc);
  ~VulkanDescriptorSetLayout();
  VulkanDescriptorSetLayout(const VulkanDescriptorSetLayout&) = delete;
  VulkanDescriptorSetLayout& operator=(const VulkanDescriptorSetLayout&) = delete;
};

struct VulkanDescriptorSet : RenderDescriptorSet {
  VkDescriptorSet vk = VK_NULL_HANDLE;
  std::unique_ptr<VulkanDescriptorSetLayout> setLayout;
  VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
  bool sharedPool = false;
  VulkanDevice* device = nullptr;

  VulkanDescriptorSet(VulkanDevice* device, const RenderDescriptorSetDesc& desc);
  ~VulkanDescriptorSet() override;
  void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                 const RenderBufferStructuredView* bufferStructuredView,
                 const RenderBufferFormattedView* bufferFormattedView) override;
  void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                  const RenderTextureView* textureView) override;
  void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) override;
  void setAccelerationStructure(uint32_t descriptorIndex,
                                const RenderAccelerationStructure* accelerationStructure) override;

  void setDescriptor(uint32_t descriptorIndex, const VkDescriptorBufferInfo* bufferInfo,
                     const VkDescriptorImageInfo* imageInfo, const VkBufferView* texelBufferView,
                     const void* next);

  // A pool for this one set; null on failure.
  static VkDescriptorPool createDescriptorPool(VulkanDevice* device,
                                               const std::map<VkDescriptorType, uint32_t>& typeCounts,
                                               bool boundless);
};

}  // namespace facet
