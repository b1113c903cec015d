// Vulkan descriptor-set layouts: one binding record per range, and per flat
// index the binding record and the flat index of its range's first
// descriptor. Also the shape of a set, by which sets share pools.
#include "facet_vulkan.h"
#include "facet_vulkan_descriptors.h"
#include "facet_vulkan_resources.h"

namespace facet {

namespace {

// The last binding of a boundless set: a variable-length array, not all of
// it written, and written also while bound.
constexpr VkDescriptorBindingFlags BoundlessBindingFlags = VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT |
                                                           VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT |
                                                           VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT;

}  // namespace

// All four structured and byte-address kinds, read-only or writable, become the storage buffer
// type, so later counting and pooling cannot tell them apart. A kind with no case here yields the
// VulkanInvalidEnum value instead of failing.
VkDescriptorType toVk(RenderDescriptorRangeType type) {
  switch (type) {
    case RenderDescriptorRangeType::CONSTANT_BUFFER: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case RenderDescriptorRangeType::FORMATTED_BUFFER: return VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER: return VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
    case RenderDescriptorRangeType::TEXTURE: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case RenderDescriptorRangeType::READ_WRITE_TEXTURE: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case RenderDescriptorRangeType::SAMPLER: return VK_DESCRIPTOR_TYPE_SAMPLER;
    case RenderDescriptorRangeType::STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case RenderDescriptorRangeType::ACCELERATION_STRUCTURE: return VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
    default: return VkDescriptorType(VulkanInvalidEnum);
  }
}

// Counts add up per Vulkan type, not per range: texture ranges of 3 and 5 give one sampled-image
// entry of 8, and a structured buffer range of 2 with a byte-address range of 1 gives 3 storage
// buffers.
std::map<VkDescriptorType, uint32_t> vulkanDescriptorCounts(const RenderDescriptorSetDesc& desc) {
  std::map<VkDescriptorType, uint32_t> counts;
  for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
    const RenderDescriptorRange& range = desc.descriptorRanges[i];
    uint32_t count = range.count;
    // Only the last range can be boundless. Its count comes from the same function that later
    // supplies the variable count at allocation, so the pool has room for what the set requests.
    if (desc.lastRangeIsBoundless && i + 1 == desc.descriptorRangesCount) {
      count = vulkanBoundlessCount(desc);
    }
    counts[toVk(range.type)] += count;
  }
  return counts;
}

// The map iterates in ascending type order, so equal counts give the same key whatever order the
// ranges came in. One sampler (type 0) and eight sampled images (type 2) give "0:1,2:8,".
std::string vulkanDescriptorShapeKey(const std::map<VkDescriptorType, uint32_t>& counts) {
  std::string key;
  for (const auto& [type, count] : counts) {
    key += std::to_string(uint32_t(type)) + ":" + std::to_string(count) + ",";
  }
  return key;
}

VulkanDescriptorSetLayout::VulkanDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetDesc& desc)
    : device(device) {
  // All sampler handles are gathered before any binding is built, because the bindings keep
  // pointers into this vector and a later push_back could move its storage.
  std::vector<VkSampler> immutableSamplers;
  for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
    const RenderDescriptorRange& range = desc.descriptorRanges[i];
    if (range.immutableSampler != nullptr) {
      for (uint32_t j = 0; j < range.count; j++) {
        immutableSamplers.push_back(static_cast<const VulkanSampler*>(range.immutableSampler[j])->vk);
      }
    }
  }

  size_t samplerCursor = 0;
  for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
    const RenderDescriptorRange& range = desc.descriptorRanges[i];
    VkDescriptorSetLayoutBinding binding = {};
    binding.binding = range.binding;
    binding.descriptorType = toVk(range.type);
    binding.descriptorCount = range.count;
    binding.stageFlags = VK_SHADER_STAGE_ALL;
    // The count check keeps an empty range from taking the address of an element past the end of
    // the list.
    if (range.immutableSampler != nullptr && range.count > 0) {
      binding.pImmutableSamplers = &immutableSamplers[samplerCursor];
      samplerCursor += range.count;
    }
    // The base is read before the range's entries are added. Ranges of 2 and 3 descriptors give
    // bases 0, 0, 2, 2, 2 and binding indices 0, 0, 1, 1, 1.
    uint32_t indexBase = uint32_t(descriptorIndexBases.size());
    for (uint32_t j = 0; j < range.count; j++) {
      descriptorIndexBases.push_back(indexBase);
      descriptorBindingIndices.push_back(uint32_t(setBindings.size()));
    }
    setBindings.push_back(binding);
  }

  VkDescriptorSetLayoutCreateInfo createInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  createInfo.bindingCount = uint32_t(setBindings.size());
  createInfo.pBindings = setBindings.data();
  // Both the flags and their info struct are declared outside the branch because createInfo points
  // at them until the create call returns.
  std::vector<VkDescriptorBindingFlags> bindingFlags;
  VkDescriptorSetLayoutBindingFlagsCreateInfo flagsInfo = {
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO};
  if (desc.lastRangeIsBoundless && desc.descriptorRangesCount > 0) {
    // Vulkan wants one flags entry per binding, so the earlier ones get zero.
    bindingFlags.assign(setBindings.size(), 0);
    bindingFlags.back() = BoundlessBindingFlags;
    flagsInfo.bindingCount = uint32_t(bindingFlags.size());
    flagsInfo.pBindingFlags = bindingFlags.data();
    // A layout with this flag needs a pool created for update after bind, which
    // createDescriptorPool makes when its boundless argument is true.
    createInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
    createInfo.pNext = &flagsInfo;
  }
  VkResult result = vkCreateDescriptorSetLayout(device->vk, &createInfo, nullptr, &vk);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkCreateDescriptorSetLayout", result);
    vk = VK_NULL_HANDLE;
  }
  // The sampler list was only needed by the create call.
  for (VkDescriptorSetLayoutBinding& binding : setBindings) {
    // The binding records outlive this constructor because setDescriptor reads them, while the
    // sampler vector does not, so these pointers would dangle.
    binding.pImmutableSamplers = nullptr;
  }
}

VulkanDescriptorSetLayout::~VulkanDescriptorSetLayout() {
  if (vk != VK_NULL_HANDLE) {
    vkDestroyDescriptorSetLayout(device->vk, vk, nullptr);
  }
}

}  // namespace facet
