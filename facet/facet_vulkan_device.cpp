// The Vulkan device: chooses a physical device, enables the optional features
// it offers, opens its queues and creates the memory allocator.
#include "facet_vulkan.h"

// The portability-subset feature record lives with the provisional extensions.
#include <vulkan/vulkan_beta.h>

#include <algorithm>
#include <bit>
#include <cstdio>

#include "facet_vulkan_resources.h"

namespace facet {

namespace {

// Opens a Vulkan device in one long constructor and closes it again in release(). The physical
// device is picked by name or score, its extensions decide which feature records are queried, and
// the queried bits decide which of those records go into device creation. Queue families are
// chosen before the device is created; the allocator, the capabilities and the fallback null
// buffer come after, since they need the open device or the results of the queries. Command lists
// later find their family through the indices stored here, and noteResult() keeps a lost flag that
// isLost() reads.
constexpr const char* DescriptorIndexingExtension = "VK_EXT_descriptor_indexing";
constexpr const char* ScalarBlockLayoutExtension = "VK_EXT_scalar_block_layout";
constexpr const char* Robustness2Extension = "VK_EXT_robustness2";
constexpr const char* BufferDeviceAddressExtension = "VK_KHR_buffer_device_address";
constexpr const char* SamplerMirrorClampToEdgeExtension = "VK_KHR_sampler_mirror_clamp_to_edge";
constexpr const char* AccelerationStructureExtension = "VK_KHR_acceleration_structure";
constexpr const char* RayTracingPipelineExtension = "VK_KHR_ray_tracing_pipeline";
constexpr const char* SampleLocationsExtension = "VK_EXT_sample_locations";
constexpr const char* LoadStoreOpNoneExtension = "VK_EXT_load_store_op_none";
constexpr const char* PresentIdExtension = "VK_KHR_present_id";
constexpr const char* PresentWaitExtension = "VK_KHR_present_wait";
constexpr const char* DisplayTimingExtension = "VK_GOOGLE_display_timing";
constexpr const char* PortabilitySubsetExtension = "VK_KHR_portability_subset";

// The core header names this structure type only with the provisional
// extensions switched on; the value is fixed by the registry.
constexpr VkStructureType PortabilitySubsetFeaturesType = VkStructureType(1000163000);

// Heaps larger than this make the renderer prefer an HDR colour format.
constexpr VkDeviceSize PreferHDRMemoryThreshold = 0x20000000;

// Ranks device kinds for chooseVulkanPhysicalDevice. A score of 0 cannot beat the starting best
// score of 0, so a device of kind OTHER is chosen only when its name is the preferred one.
uint32_t deviceTypeScore(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_OTHER: return 0;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 3;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 4;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 1;
    default: return 0;
  }
}

// Links records into a pNext chain in the order they are added.
class FeatureChain {
 public:
  explicit FeatureChain(void** head) : tail(head) {}
  template <typename T>
  void add(T& record) {
    // Clearing the old link lets one record serve in two chains in turn, first the query and then
    // device creation. Without it, a record kept for creation would pull in the records that
    // followed it in the query, even those left out on purpose.
    record.pNext = nullptr;
    *tail = &record;
    // The chain holds addresses, so a record must stay in place until the Vulkan call that reads
    // the chain has returned.
    tail = &record.pNext;
  }

 private:
  // The pNext slot the next record is written to: the root's at first, then that of the record
  // added last.
  void** tail;
};

}  // namespace

const VulkanExtensionSet& RequiredDeviceExtensions() {
  static const VulkanExtensionSet extensions = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  return extensions;
}

// Whatever the device offers from this list gets enabled. The constructor's has() knows only these
// names, so an extension tested there must be listed here.
const VulkanExtensionSet& OptionalDeviceExtensions() {
  static const VulkanExtensionSet extensions = {
      DescriptorIndexingExtension, ScalarBlockLayoutExtension, Robustness2Extension,
      BufferDeviceAddressExtension, SamplerMirrorClampToEdgeExtension, AccelerationStructureExtension,
      RayTracingPipelineExtension, "VK_KHR_pipeline_library", "VK_KHR_deferred_host_operations",
      SampleLocationsExtension, LoadStoreOpNoneExtension, PresentIdExtension, PresentWaitExtension,
      DisplayTimingExtension, PortabilitySubsetExtension,
  };
  return extensions;
}

// Returns the index of the first candidate with the preferred name, whatever its score, else the
// index of the highest score, else -1. With an integrated and two discrete devices and no name
// match, the scores 3, 4, 4 give index 1.
int32_t chooseVulkanPhysicalDevice(const std::vector<VulkanDeviceCandidate>& candidates,
                                   const std::string& preferredName) {
  int32_t chosen = -1;
  uint32_t bestScore = 0;
  for (size_t i = 0; i < candidates.size(); i++) {
    const VulkanDeviceCandidate& candidate = candidates[i];
    // This test comes before the name test, so a kind numbered above CPU (4) is not selected even
    // by name. VulkanInterface lists device names by the same limit.
    if (uint32_t(candidate.type) > uint32_t(VK_PHYSICAL_DEVICE_TYPE_CPU)) {
      continue;
    }
    if (candidate.name == preferredName) {
      return int32_t(i);
    }
    const uint32_t score = deviceTypeScore(candidate.type);
    // The strict comparison keeps the earlier of two devices with equal scores.
    if (score > bestScore) {
      bestScore = score;
      chosen = int32_t(i);
    }
  }
  return chosen;
}

// Picks a family each for graphics, compute and copy work, in that order, preferring the one with
// the fewest capabilities beyond those needed. Say family 0 has graphics, compute, transfer and
// sparse binding, family 1 transfer and sparse binding, family 2 compute, transfer and sparse
// binding: the indices become 0, 2, 1. Two roles may share a family, whose queues are then counted
// once.
VulkanQueueFamilyChoice chooseVulkanQueueFamilies(const std::vector<VkQueueFamilyProperties>& families) {
  VulkanQueueFamilyChoice choice;
  choice.queueCounts.assign(families.size(), 0);
  std::vector<bool> used(families.size(), false);
  // search marks an entry of used even when nothing matches, so it needs at least one family.
  if (families.empty()) {
    return choice;
  }

  // Returns the family that has all required flags and the fewest flags in total. If no family
  // qualifies, best is still 0 and family 0 is returned.
  auto search = [&](VkQueueFlags required) -> uint32_t {
    uint32_t best = 0;
    uint32_t bestBits = 32;
    bool found = false;
    for (uint32_t i = 0; i < families.size(); i++) {
      const VkQueueFlags flags = families[i].queueFlags;
      if ((flags & required) != required) {
        continue;
      }
      const uint32_t bits = uint32_t(std::popcount(uint32_t(flags)));
      bool take = !found || bits < bestBits;
      // On a tie, more queues win, or a family no earlier search has taken. With two equal compute
      // and transfer families, the compute search takes the first and the copy search moves on to
      // the second.
      if (found && bits == bestBits) {
        take = families[i].queueCount > families[best].queueCount || (!used[i] && used[best]);
      }
      if (take) {
        best = i;
        bestBits = bits;
        found = true;
      }
    }
    used[best] = true;
    return best;
  };

  choice.familyIndices[0] = search(VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT);
  choice.familyIndices[1] = search(VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT);
  choice.familyIndices[2] = search(VK_QUEUE_TRANSFER_BIT);
  for (size_t i = 0; i < families.size(); i++) {
    if (used[i]) {
      // The cap keeps each count within the priority array that the device constructor passes to
      // Vulkan. Families nobody chose stay at 0 and get no queues.
      choice.queueCounts[i] = std::min(families[i].queueCount, VulkanMaxQueuesPerFamily);
    }
  }
  return choice;
}

// Keeps renderInterface as a plain pointer and uses its instance, so the interface has to outlive
// the device. A step that fails up to vkCreateDevice prints a message and ends the constructor; if
// the allocator fails, the capabilities are still filled in.
VulkanDevice::VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName)
    : renderInterface(renderInterface) {
  std::vector<VkPhysicalDevice> physicalDevices;
  VkResult result = vulkanEnumerate(physicalDevices, [renderInterface](uint32_t* count, VkPhysicalDevice* devices) {
    return vkEnumeratePhysicalDevices(renderInterface->instance, count, devices);
  });
  if (physicalDevices.empty()) {
    std::fprintf(stderr, "Unable to find devices that support Vulkan.\n");
    return;
  }

  std::vector<VulkanDeviceCandidate> candidates;
  std::vector<VkPhysicalDeviceProperties> candidateProperties(physicalDevices.size());
  for (size_t i = 0; i < physicalDevices.size(); i++) {
    vkGetPhysicalDeviceProperties(physicalDevices[i], &candidateProperties[i]);
    candidates.push_back({candidateProperties[i].deviceName, candidateProperties[i].deviceType});
  }
  const int32_t chosen = chooseVulkanPhysicalDevice(candidates, preferredDeviceName);
  if (chosen < 0) {
    std::fprintf(stderr, "Unable to find a device with the required features.\n");
    return;
  }
  physicalDevice = physicalDevices[chosen];
  const VkPhysicalDeviceProperties& chosenProperties = candidateProperties[chosen];
  description.name = chosenProperties.deviceName;
  const uint32_t type = uint32_t(chosenProperties.deviceType);
  // The cast carries Vulkan's numbers over unchanged, from 1 (integrated) to 4 (CPU), so
  // RenderDeviceType has to number its kinds the same way. Kind 0 (other) becomes UNKNOWN.
  description.type = (type >= 1 && type <= 4) ? RenderDeviceType(type) : RenderDeviceType::UNKNOWN;
  description.vendor = chosenProperties.vendorID;
  description.driverVersion = chosenProperties.driverVersion;

  // Extensions.
  std::vector<VkExtensionProperties> available;
  result = vulkanEnumerate(available, [this](uint32_t* count, VkExtensionProperties* properties) {
    return vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, count, properties);
  });
  // VK_INCOMPLETE means the list was cut short; the part received is still good enough to check
  // against.
  if (result != VK_SUCCESS && result != VK_INCOMPLETE) {
    vulkanReportFailure("vkEnumerateDeviceExtensionProperties", result);
    return;
  }
  VulkanExtensionSet supported;
  if (!checkVulkanExtensions(available, RequiredDeviceExtensions(), OptionalDeviceExtensions(), "device",
                             supported)) {
    return;
  }
  // supported holds only optional extensions, so this answers false for a required name.
  auto has = [&](const char* name) { return supported.count(name) != 0; };
  // Both members of a pair are needed. If the device offers just one of them, neither feature
  // record of that pair is queried.
  const bool rtExtensions = has(RayTracingPipelineExtension) && has(AccelerationStructureExtension);
  const bool presentExtensions = has(PresentIdExtension) && has(PresentWaitExtension);

  physicalDeviceProperties = chosenProperties;

  // One chained query for every feature record the extensions offer.
  VkPhysicalDeviceDescriptorIndexingFeatures indexingFeatures = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES};
  VkPhysicalDeviceScalarBlockLayoutFeatures scalarBlockFeatures = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES};
  VkPhysicalDevicePresentIdFeaturesKHR presentIdFeatures = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR};
  VkPhysicalDevicePresentWaitFeaturesKHR presentWaitFeatures = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR};
  VkPhysicalDeviceRobustness2FeaturesEXT robustnessFeatures = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
  VkPhysicalDeviceBufferDeviceAddressFeatures addressFeatures = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES};
  VkPhysicalDevicePortabilitySubsetFeaturesKHR portabilityFeatures = {PortabilitySubsetFeaturesType};
  VkPhysicalDeviceRayTracingPipelineFeaturesKHR rtPipelineFeatures = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR};
  VkPhysicalDeviceAccelerationStructureFeaturesKHR accelerationFeatures = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR};

  VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  {
    // Only records whose extension is offered may be linked in. The others keep their zeroed
    // fields, which read as feature not available.
    FeatureChain query(&features.pNext);
    if (has(DescriptorIndexingExtension)) query.add(indexingFeatures);
    if (has(ScalarBlockLayoutExtension)) query.add(scalarBlockFeatures);
    if (presentExtensions) {
      query.add(presentIdFeatures);
      query.add(presentWaitFeatures);
    }
    if (has(Robustness2Extension)) query.add(robustnessFeatures);
    if (has(BufferDeviceAddressExtension)) query.add(addressFeatures);
    if (has(PortabilitySubsetExtension)) query.add(portabilityFeatures);
    if (rtExtensions) {
      query.add(rtPipelineFeatures);
      query.add(accelerationFeatures);
    }
    vkGetPhysicalDeviceFeatures2(physicalDevice, &features);
  }

  VkPhysicalDeviceProperties2 properties2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  {
    FeatureChain query(&properties2.pNext);
    rtPipelineProperties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR};
    sampleLocationProperties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLE_LOCATIONS_PROPERTIES_EXT};
    if (rtExtensions) query.add(rtPipelineProperties);
    if (has(SampleLocationsExtension)) query.add(sampleLocationProperties);
    if (properties2.pNext != nullptr) {
      vkGetPhysicalDeviceProperties2(physicalDevice, &properties2);
    }
    // These two records are members and outlive the query, so the links made for it are cut.
    rtPipelineProperties.pNext = nullptr;
    sampleLocationProperties.pNext = nullptr;
  }

  // The creation chain holds only the records whose key features are there;
  // each is enabled with every bit the query returned.
  VkPhysicalDeviceFeatures2 enabledFeatures = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  // The core features travel in this chained structure, and Vulkan then requires pEnabledFeatures
  // in the create info to be null, which is how it stays below.
  enabledFeatures.features = features.features;
  FeatureChain create(&enabledFeatures.pNext);
  // Each block below records its capability only together with adding the record, so a capability
  // that reads true was really enabled on the device.
  if (rtExtensions && rtPipelineFeatures.rayTracingPipeline && accelerationFeatures.accelerationStructure) {
    create.add(rtPipelineFeatures);
    create.add(accelerationFeatures);
    capabilities.raytracing = true;
  }
  // All three bits are needed for arrays that are sized per set and only partly filled; if one is
  // missing, none of the indexing features is enabled.
  if (has(DescriptorIndexingExtension) && indexingFeatures.descriptorBindingPartiallyBound &&
      indexingFeatures.descriptorBindingVariableDescriptorCount && indexingFeatures.runtimeDescriptorArray) {
    create.add(indexingFeatures);
    capabilities.descriptorIndexing = true;
  }
  if (has(ScalarBlockLayoutExtension) && scalarBlockFeatures.scalarBlockLayout) {
    create.add(scalarBlockFeatures);
    capabilities.scalarBlockLayout = true;
  }
  if (presentExtensions && presentIdFeatures.presentId && presentWaitFeatures.presentWait) {
    create.add(presentIdFeatures);
    create.add(presentWaitFeatures);
    capabilities.presentWait = true;
  }
  // Without this feature a null handle may not be written to a descriptor, which is why nullBuffer
  // is created at the end of the constructor instead.
  if (has(Robustness2Extension) && robustnessFeatures.nullDescriptor) {
    create.add(robustnessFeatures);
    nullDescriptorSupported = true;
  }
  if (has(BufferDeviceAddressExtension) && addressFeatures.bufferDeviceAddress) {
    create.add(addressFeatures);
    capabilities.bufferDeviceAddress = true;
  }
  // No key feature is tested here: the record lists what a not fully conformant device can do, and
  // all bits it reported are enabled.
  if (has(PortabilitySubsetExtension)) {
    create.add(portabilityFeatures);
  }

  // Queue families.
  uint32_t familyCount = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, nullptr);
  std::vector<VkQueueFamilyProperties> familyProperties(familyCount);
  vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, familyProperties.data());
  familyProperties.resize(familyCount);
  const VulkanQueueFamilyChoice familyChoice = chooseVulkanQueueFamilies(familyProperties);
  queueFamilyIndices = familyChoice.familyIndices;
  queueFamilies.resize(familyProperties.size());

  // All requests share this array, which is long enough because chooseVulkanQueueFamilies caps
  // each count at the same constant.
  static const float queuePriorities[VulkanMaxQueuesPerFamily] = {1.0f, 1.0f, 1.0f, 1.0f};
  std::vector<VkDeviceQueueCreateInfo> queueRequests;
  for (uint32_t i = 0; i < familyProperties.size(); i++) {
    const uint32_t count = familyChoice.queueCounts[i];
    if (count == 0) continue;
    VkDeviceQueueCreateInfo request = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    request.queueFamilyIndex = i;
    request.queueCount = count;
    request.pQueuePriorities = queuePriorities;
    queueRequests.push_back(request);
    // Sized before the device exists so that the loop after vkCreateDevice can fetch one handle
    // per element. Families without a request keep an empty list, and queueFamilies can still be
    // indexed by Vulkan's family index.
    queueFamilies[i].queues.resize(count);
  }

  std::vector<const char*> enabledExtensions;
  // The pointers refer to strings held by the static set and by supported, both of which live past
  // vkCreateDevice.
  for (const std::string& name : RequiredDeviceExtensions()) enabledExtensions.push_back(name.c_str());
  for (const std::string& name : supported) enabledExtensions.push_back(name.c_str());

  VkDeviceCreateInfo createInfo = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  createInfo.pNext = &enabledFeatures;
  createInfo.queueCreateInfoCount = uint32_t(queueRequests.size());
  createInfo.pQueueCreateInfos = queueRequests.data();
  createInfo.enabledExtensionCount = uint32_t(enabledExtensions.size());
  createInfo.ppEnabledExtensionNames = enabledExtensions.data();
  result = vkCreateDevice(physicalDevice, &createInfo, nullptr, &vk);
  if (result != VK_SUCCESS) {
    // Vulkan does not promise a usable handle after a failure, and release() decides by this value
    // whether there is a device to destroy.
    vk = VK_NULL_HANDLE;
    vulkanReportFailure("vkCreateDevice", result);
    return;
  }

  for (uint32_t family = 0; family < queueFamilies.size(); family++) {
    std::vector<VulkanQueue>& queues = queueFamilies[family].queues;
    for (uint32_t index = 0; index < queues.size(); index++) {
      vkGetDeviceQueue(vk, family, index, &queues[index].vk);
    }
  }

  VmaVulkanFunctions functions = {};
  // VMA looks up the other entry points it needs through these two.
  functions.vkGetInstanceProcAddr = vkGetInstanceProcAddr;
  functions.vkGetDeviceProcAddr = vkGetDeviceProcAddr;
  VmaAllocatorCreateInfo allocatorInfo = {};
  allocatorInfo.physicalDevice = physicalDevice;
  allocatorInfo.device = vk;
  allocatorInfo.instance = renderInterface->instance;
  allocatorInfo.vulkanApiVersion = VK_API_VERSION_1_2;
  allocatorInfo.pVulkanFunctions = &functions;
  // VMA may be given this flag only when the bufferDeviceAddress feature was enabled on the
  // device.
  if (capabilities.bufferDeviceAddress) {
    allocatorInfo.flags |= VMA_ALLOCATOR_CREATE_BUFFER_DEVICE_ADDRESS_BIT;
  }
  result = vmaCreateAllocator(&allocatorInfo, &allocator);
  if (result != VK_SUCCESS) {
    allocator = VK_NULL_HANDLE;
    vulkanReportFailure("vmaCreateAllocator", result);
  }

  bool unifiedMemory = false;
  if (allocator != VK_NULL_HANDLE) {
    const VkPhysicalDeviceMemoryProperties* memory = nullptr;
    vmaGetMemoryProperties(allocator, &memory);
    for (uint32_t i = 0; i < memory->memoryHeapCount; i++) {
      if ((memory->memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0) {
        // Takes the largest device-local heap, not the sum: heaps of 8 GiB and 256 MiB give 8 GiB.
        description.dedicatedVideoMemory = std::max(description.dedicatedVideoMemory, memory->memoryHeaps[i].size);
      }
    }
    const VkMemoryPropertyFlags shared = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    for (uint32_t i = 0; i < memory->memoryTypeCount; i++) {
      // Memory counts as unified only on an integrated device with a type that is both
      // device-local and host-visible. A discrete card can have such a type too, so the type alone
      // proves nothing.
      if ((memory->memoryTypes[i].propertyFlags & shared) == shared &&
          description.type == RenderDeviceType::INTEGRATED) {
        unifiedMemory = true;
      }
    }
  }

  capabilities.geometryShader = features.features.geometryShader;
  capabilities.raytracingStateUpdate = false;
  // The record was queried only if the extension is offered; otherwise the mask is still zero and
  // this is false.
  capabilities.sampleLocations = sampleLocationProperties.sampleLocationSampleCounts != 0;
  capabilities.resolveModes = true;
  capabilities.samplerMirrorClampToEdge = has(SamplerMirrorClampToEdgeExtension);
  capabilities.displayTiming = has(DisplayTimingExtension);
  capabilities.maxTextureSize = physicalDeviceProperties.limits.maxImageDimension2D;
  // The comparison is strict: a largest heap of exactly 512 MiB (0x20000000 bytes) does not prefer
  // HDR.
  capabilities.preferHDR = description.dedicatedVideoMemory > PreferHDRMemoryThreshold;
  capabilities.triangleFan = true;
  capabilities.dynamicDepthBias = true;
  capabilities.uma = unifiedMemory;
  capabilities.cacheCoherentUMA = unifiedMemory;
  loadStoreOpNoneSupported = has(LoadStoreOpNoneExtension);

  // This comes last because creating a buffer needs the allocator and the open device.
  if (!nullDescriptorSupported && allocator != VK_NULL_HANDLE) {
    RenderBufferDesc nullDesc;
    nullDesc.size = 16;
    nullDesc.heapType = RenderHeapType::DEFAULT;
    nullDesc.flags = RenderBufferFlag::VERTEX;
    // release() here is unique_ptr's: it hands the new buffer over to nullBuffer, which owns it
    // from then on.
    nullBuffer.reset(static_cast<VulkanBuffer*>(createBuffer(nullDesc).release()));
  }
}

VulkanDevice::~VulkanDevice() { release(); }

// Tears down in reverse order of creation: buffer and pools belong to the device, and VMA needs
// the device alive while its allocator is destroyed. Handles are set to null as they go, so a
// second call, such as the destructor's after an explicit one, does nothing.
void VulkanDevice::release() {
  nullBuffer.reset();
  if (vk != VK_NULL_HANDLE) {
    vulkanReleaseSharedDescriptorPools(this);
  }
  if (allocator != VK_NULL_HANDLE) {
    vmaDestroyAllocator(allocator);
    allocator = VK_NULL_HANDLE;
  }
  if (vk != VK_NULL_HANDLE) {
    vkDestroyDevice(vk, nullptr);
    vk = VK_NULL_HANDLE;
  }
}

// The positions follow the order of the searches in chooseVulkanQueueFamilies: 0 graphics, 1
// compute, 2 copy.
uint32_t VulkanDevice::familyIndexFor(RenderCommandListType type) const {
  switch (type) {
    case RenderCommandListType::COMPUTE: return queueFamilyIndices[1];
    case RenderCommandListType::COPY: return queueFamilyIndices[2];
    default: return queueFamilyIndices[0];
  }
}

const RenderDeviceCapabilities& VulkanDevice::getCapabilities() const { return capabilities; }

const RenderDeviceDescription& VulkanDevice::getDescription() const { return description; }

// Returns a mask in which each bit's value is a sample count: 5 (binary 101) means 1 and 4 samples
// are supported.
uint32_t VulkanDevice::getSampleCountsSupported(RenderFormat format) const {
  if (RenderFormatIsDepth(format)) {
    return physicalDeviceProperties.limits.framebufferDepthSampleCounts;
  }
  return physicalDeviceProperties.limits.framebufferColorSampleCounts;
}

bool VulkanDevice::beginCapture() { return false; }

bool VulkanDevice::endCapture() { return false; }

}  // namespace facet

namespace facet {

bool VulkanDevice::isLost() const { return lost.load(); }

// The flag is sticky: neither function here clears it, so after one VK_ERROR_DEVICE_LOST this
// returns true even for a later VK_SUCCESS.
bool VulkanDevice::noteResult(VkResult result) {
  if (result == VK_ERROR_DEVICE_LOST) lost.store(true);
  return lost.load();
}

}  // namespace facet
