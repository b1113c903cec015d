// Vulkan descriptor sets and their pools. Sets of the same shape on one
// device share pools of 512 sets; boundless sets, and every set when sharing
// is switched off, get a pool of their own.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "facet_vulkan.h"
#include "facet_vulkan_descriptors.h"
#include "facet_vulkan_raytracing.h"
#include "facet_vulkan_resources.h"

namespace facet {

namespace {

// Guards every device's shared pool lists and every allocation from or free
// into a shared pool.
std::mutex qavoSharedPoolMutex;

// Per device, per shape key: the shared pools, oldest first. A device removes
// its entry when it is released, so a later device that happens to take its
// address starts without pools.
std::map<const VulkanDevice*, std::map<std::string, std::vector<VkDescriptorPool>>> qavoSharedPools;

// Only the "[descpool]" trace lines print these.
std::atomic<uint64_t> qavoDescPoolLive{0};
std::atomic<uint64_t> qavoDescPoolSeq{0};
std::atomic<uint64_t> qavoDescSetSeq{0};

// The environment is read once, on the first call. Only the presence of the variable counts, so a
// value of "0" also turns tracing on.
bool descriptorTraceEnabled() {
  static const bool enabled = std::getenv("QAVO_DESC_TRACE") != nullptr;
  return enabled;
}

// Turns per-set counts into the room for a whole pool. With 8 sampled images per set and a
// multiplier of 512, the pool holds 4096 of them.
std::vector<VkDescriptorPoolSize> poolSizes(const std::map<VkDescriptorType, uint32_t>& typeCounts,
                                            uint32_t multiplier) {
  std::vector<VkDescriptorPoolSize> sizes;
  for (const auto& [type, count] : typeCounts) {
    // A pool size of zero descriptors is invalid; a range of no descriptors
    // needs no room.
    if (count > 0) {
      sizes.push_back({type, count * multiplier});
    }
  }
  return sizes;
}

// One set from a shared pool of this shape, creating a pool when every
// existing one is full. Called with the shared-pool lock held.
VkResult allocateShared(VulkanDevice* device, const std::map<VkDescriptorType, uint32_t>& typeCounts,
                        VkDescriptorSetLayout layout, VkDescriptorSet& set, VkDescriptorPool& pool) {
  // Indexing creates the device and shape entries on first use. The key holds counts only, so sets
  // with different layouts but equal totals per type draw from the same pools. The reference stays
  // usable because the caller holds the lock throughout.
  std::vector<VkDescriptorPool>& pools = qavoSharedPools[device][vulkanDescriptorShapeKey(typeCounts)];
  VkDescriptorSetAllocateInfo allocateInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  allocateInfo.descriptorSetCount = 1;
  allocateInfo.pSetLayouts = &layout;
  // Trying the oldest pool first means that room given back by destroyed sets is reused before
  // another pool is made.
  for (VkDescriptorPool candidate : pools) {
    allocateInfo.descriptorPool = candidate;
    VkResult result = vkAllocateDescriptorSets(device->vk, &allocateInfo, &set);
    if (result == VK_SUCCESS) {
      pool = candidate;
      return result;
    }
    // Only a full pool leads on to the next candidate. Any other error goes straight back to the
    // caller, without creating a pool.
    if (result != VK_ERROR_OUT_OF_POOL_MEMORY) {
      return result;
    }
  }

  std::vector<VkDescriptorPoolSize> sizes = poolSizes(typeCounts, VulkanSharedPoolSetCount);
  VkDescriptorPoolCreateInfo createInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  // Sets leave a shared pool one at a time while others in it live on, and Vulkan allows
  // vkFreeDescriptorSets only on pools created with this flag.
  createInfo.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  createInfo.maxSets = VulkanSharedPoolSetCount;
  createInfo.poolSizeCount = uint32_t(sizes.size());
  createInfo.pPoolSizes = sizes.data();
  VkDescriptorPool created = VK_NULL_HANDLE;
  VkResult result = vkCreateDescriptorPool(device->vk, &createInfo, nullptr, &created);
  if (result != VK_SUCCESS) {
    return result;
  }
  // The pool is listed before the allocation is tried, so even if that fails the pool can serve
  // later sets and is destroyed with the others when the device's pools are released.
  pools.push_back(created);
  allocateInfo.descriptorPool = created;
  result = vkAllocateDescriptorSets(device->vk, &allocateInfo, &set);
  if (result == VK_SUCCESS) {
    pool = created;
  }
  return result;
}

}  // namespace

// Sharing is on unless the variable's first character is '0': unset or "1" leaves it on, "0" turns
// it off. The answer is fixed at the first call, so a set cannot find the setting changed midway
// through the run.
bool qavoSharedEnabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("QAVO_DESC_SHARED");
    return !(value != nullptr && value[0] == '0');
  }();
  return enabled;
}

// Destroying a pool also frees the sets in it, so the shared sets of this device must be gone
// before this runs; their destructors would otherwise free into a dead pool. The device handle
// must still be valid here. A device that never used a shared pool has no entry, and nothing
// happens.
void vulkanReleaseSharedDescriptorPools(const VulkanDevice* device) {
  std::lock_guard<std::mutex> lock(qavoSharedPoolMutex);
  auto entry = qavoSharedPools.find(device);
  if (entry == qavoSharedPools.end()) {
    return;
  }
  for (auto& [key, pools] : entry->second) {
    for (VkDescriptorPool pool : pools) {
      vkDestroyDescriptorPool(device->vk, pool, nullptr);
    }
  }
  qavoSharedPools.erase(entry);
}

// Builds a pool for exactly one set, hence the multiplier of 1. It has no free flag because its
// set is never freed singly but goes when the pool is destroyed. Failure is reported and comes
// back as a null handle, which the constructor checks for.
VkDescriptorPool VulkanDescriptorSet::createDescriptorPool(VulkanDevice* device,
                                                           const std::map<VkDescriptorType, uint32_t>& typeCounts,
                                                           bool boundless) {
  std::vector<VkDescriptorPoolSize> sizes = poolSizes(typeCounts, 1);
  VkDescriptorPoolCreateInfo createInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  createInfo.flags = boundless ? VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT : 0;
  createInfo.maxSets = 1;
  createInfo.poolSizeCount = uint32_t(sizes.size());
  createInfo.pPoolSizes = sizes.data();

  bool trace = descriptorTraceEnabled();
  // The number is taken once and kept, so the ENTER and EXIT lines of one creation can be paired
  // even when threads interleave. It advances with tracing off too.
  unsigned long long sequence = ++qavoDescPoolSeq;
  if (trace) {
    fprintf(stderr, "[descpool] CREATE#%llu ENTER maxSets=%u boundless=%d sizes=", sequence, createInfo.maxSets,
            boundless ? 1 : 0);
    for (const VkDescriptorPoolSize& size : sizes) {
      fprintf(stderr, " t%u:%u", uint32_t(size.type), size.descriptorCount);
    }
    fprintf(stderr, " live=%llu\n", (unsigned long long)qavoDescPoolLive.load());
    // Flushing before the driver call gets the ENTER line out even if that call never returns.
    fflush(stderr);
  }

  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkResult result = vkCreateDescriptorPool(device->vk, &createInfo, nullptr, &pool);
  if (trace) {
    fprintf(stderr, "[descpool] CREATE#%llu EXIT res=0x%X\n", sequence, uint32_t(result));
    fflush(stderr);
  }
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkCreateDescriptorPool", result);
    return VK_NULL_HANDLE;
  }
  // Counted only after success, to match the single decrement in the destructor for a set that
  // owns its pool.
  ++qavoDescPoolLive;
  return pool;
}

// The layout is made first because both allocation paths need its handle. After that the set
// either gets its own pool or takes a place in a shared one, and descriptorPool together with
// sharedPool records which, for the destructor to act on.
VulkanDescriptorSet::VulkanDescriptorSet(VulkanDevice* device, const RenderDescriptorSetDesc& desc)
    : device(device) {
  std::map<VkDescriptorType, uint32_t> typeCounts = vulkanDescriptorCounts(desc);
  setLayout = std::make_unique<VulkanDescriptorSetLayout>(device, desc);
  bool boundless = desc.lastRangeIsBoundless;
  bool trace = descriptorTraceEnabled();

  // Boundless sets cannot use the shared pools, which are created without the update-after-bind
  // flag that their layout demands.
  if (boundless || !qavoSharedEnabled()) {
    descriptorPool = createDescriptorPool(device, typeCounts, boundless);
    if (descriptorPool == VK_NULL_HANDLE) {
      return;
    }
    VkDescriptorSetAllocateInfo allocateInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocateInfo.descriptorPool = descriptorPool;
    allocateInfo.descriptorSetCount = 1;
    allocateInfo.pSetLayouts = &setLayout->vk;
    VkDescriptorSetVariableDescriptorCountAllocateInfo countInfo = {
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO};
    // Declared outside the branch below because countInfo keeps its address until the allocate
    // call has read it.
    uint32_t variableCount = vulkanBoundlessCount(desc);
    if (boundless) {
      countInfo.descriptorSetCount = 1;
      countInfo.pDescriptorCounts = &variableCount;
      allocateInfo.pNext = &countInfo;
    }
    VkResult result = vkAllocateDescriptorSets(device->vk, &allocateInfo, &vk);
    if (trace) {
      fprintf(stderr, "[descpool] ALLOCSET#%llu res=0x%X live=%llu\n", (unsigned long long)++qavoDescSetSeq,
              uint32_t(result), (unsigned long long)qavoDescPoolLive.load());
    }
    // The pool handle is kept although the set failed, so the destructor still destroys the pool
    // and lowers the live count.
    if (result != VK_SUCCESS) {
      vulkanReportFailure("vkAllocateDescriptorSets", result);
      vk = VK_NULL_HANDLE;
    }
    return;
  }

  VkResult result;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  {
    // The lock covers the search, any pool creation and the allocation as one step, so two threads
    // cannot use the same pool or change the same list at once. Tracing and error reporting happen
    // after it is released.
    std::lock_guard<std::mutex> lock(qavoSharedPoolMutex);
    result = allocateShared(device, typeCounts, setLayout->vk, vk, pool);
  }
  if (trace) {
    fprintf(stderr, "[descpool] ALLOCSET-SHARED#%llu res=0x%X\n", (unsigned long long)++qavoDescSetSeq,
            uint32_t(result));
  }
  // Returning before descriptorPool is assigned leaves the destructor with nothing to free, since
  // no set was taken from a pool.
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkAllocateDescriptorSets (shared)", result);
    vk = VK_NULL_HANDLE;
    return;
  }
  descriptorPool = pool;
  sharedPool = true;
}

// A shared pool only gets this one set back, under the lock because Vulkan requires access to a
// pool to be serialised. An own pool is destroyed whole, which frees its set too. Either way, the
// GPU must have finished with the set.
VulkanDescriptorSet::~VulkanDescriptorSet() {
  if (descriptorPool != VK_NULL_HANDLE) {
    if (descriptorTraceEnabled()) {
      fprintf(stderr, "[descpool] DESTROY live=%llu shared=%d\n", (unsigned long long)qavoDescPoolLive.load(),
              sharedPool ? 1 : 0);
      fflush(stderr);
    }
    if (sharedPool) {
      std::lock_guard<std::mutex> lock(qavoSharedPoolMutex);
      vkFreeDescriptorSets(device->vk, descriptorPool, 1, &vk);
    } else {
      // Only own pools are counted live, so only they are taken off.
      --qavoDescPoolLive;
      vkDestroyDescriptorPool(device->vk, descriptorPool, nullptr);
    }
  }
}

// All setters end here. The flat index must be below the sum of the range counts. With ranges of 2
// and 3, index 3 finds the second binding and base 2, so it writes array element 1. Vulkan reads
// the info pointer that fits the binding's type, and only during the call, so callers can pass
// addresses of locals.
void VulkanDescriptorSet::setDescriptor(uint32_t descriptorIndex, const VkDescriptorBufferInfo* bufferInfo,
                                        const VkDescriptorImageInfo* imageInfo, const VkBufferView* texelBufferView,
                                        const void* next) {
  const VkDescriptorSetLayoutBinding& binding =
      setLayout->setBindings[setLayout->descriptorBindingIndices[descriptorIndex]];
  VkWriteDescriptorSet write = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.pNext = next;
  write.dstSet = vk;
  write.dstBinding = binding.binding;
  write.dstArrayElement = descriptorIndex - setLayout->descriptorIndexBases[descriptorIndex];
  write.descriptorCount = 1;
  write.descriptorType = binding.descriptorType;
  write.pBufferInfo = bufferInfo;
  write.pImageInfo = imageInfo;
  write.pTexelBufferView = texelBufferView;
  vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

// A null buffer leaves the descriptor as it was; it does not clear it.
void VulkanDescriptorSet::setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                                    const RenderBufferStructuredView* bufferStructuredView,
                                    const RenderBufferFormattedView* bufferFormattedView) {
  if (buffer == nullptr) {
    return;
  }
  const VulkanBuffer* vulkanBuffer = static_cast<const VulkanBuffer*>(buffer);
  VkDescriptorBufferInfo bufferInfo = {};
  bufferInfo.buffer = vulkanBuffer->vk;
  // The view's first element becomes a byte offset: element 10 with a stride of 16 starts at byte
  // 160. The cast comes before the multiplication so that the product is computed in 64 bits. A
  // formatted view carries its own range, so no offset is set when one is given.
  if (bufferStructuredView != nullptr && bufferFormattedView == nullptr) {
    bufferInfo.offset = uint64_t(bufferStructuredView->firstElement) * bufferStructuredView->structureByteStride;
  }
  bufferInfo.range = bufferSize > 0 ? bufferSize : vulkanBuffer->desc.size;
  const VkBufferView* texelBufferView = nullptr;
  // Texel buffer types are written through the view handle, and Vulkan ignores the buffer info for
  // them, so passing both is harmless.
  if (bufferFormattedView != nullptr) {
    texelBufferView = &static_cast<const VulkanBufferFormattedView*>(bufferFormattedView)->vk;
  }
  setDescriptor(descriptorIndex, &bufferInfo, nullptr, texelBufferView, nullptr);
}

void VulkanDescriptorSet::setTexture(uint32_t descriptorIndex, const RenderTexture* texture,
                                     RenderTextureLayout textureLayout, const RenderTextureView* textureView) {
  if (texture == nullptr) {
    return;
  }
  VkDescriptorImageInfo imageInfo = {};
  // Without an explicit view the texture's own image view is used.
  imageInfo.imageView = textureView != nullptr ? static_cast<const VulkanTextureView*>(textureView)->vk
                                               : static_cast<const VulkanTexture*>(texture)->imageView;
  // This has to be the layout the image is in when a shader reads it through the descriptor; the
  // write itself performs no transition.
  imageInfo.imageLayout = toVk(textureLayout);
  setDescriptor(descriptorIndex, nullptr, &imageInfo, nullptr, nullptr);
}

void VulkanDescriptorSet::setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) {
  if (sampler == nullptr) {
    return;
  }
  VkDescriptorImageInfo imageInfo = {};
  imageInfo.sampler = static_cast<const VulkanSampler*>(sampler)->vk;
  // Vulkan uses only the sampler handle for a pure sampler descriptor, so the layout has no
  // effect.
  imageInfo.imageLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  setDescriptor(descriptorIndex, nullptr, &imageInfo, nullptr, nullptr);
}

void VulkanDescriptorSet::setAccelerationStructure(uint32_t descriptorIndex,
                                                   const RenderAccelerationStructure* accelerationStructure) {
  if (accelerationStructure == nullptr) {
    return;
  }
  // Acceleration structures have no pointer field in the basic write and travel in its pNext chain
  // instead. The count here must equal the write's descriptorCount, which setDescriptor fixes at
  // 1.
  VkWriteDescriptorSetAccelerationStructureKHR structureWrite = {
      VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR};
  structureWrite.accelerationStructureCount = 1;
  structureWrite.pAccelerationStructures =
      &static_cast<const VulkanAccelerationStructure*>(accelerationStructure)->vk;
  setDescriptor(descriptorIndex, nullptr, nullptr, nullptr, &structureWrite);
}

// A failed pool or set allocation does not turn into a null result here: the constructor reports
// it and the caller still receives an object.
std::unique_ptr<RenderDescriptorSet> VulkanDevice::createDescriptorSet(const RenderDescriptorSetDesc& desc) {
  return std::make_unique<VulkanDescriptorSet>(this, desc);
}

}  // namespace facet
