// A Vulkan layer for tests of whole programs: once the number of queue
// submissions that DOV_TEST_LOST_AFTER_SUBMITS gives (0 when unset) have
// gone through, every later submission answers VK_ERROR_DEVICE_LOST, as a
// driver does after it lost its device. A test enables it through the
// loader (VK_ADD_LAYER_PATH naming the folder of its manifest and
// VK_INSTANCE_LAYERS naming the layer); the program is not changed.
#define VK_NO_PROTOTYPES
#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Filled in by layerCreateInstance. Until then it is null, and layerGetInstanceProcAddr answers
// null for names the layer does not handle itself.
PFN_vkGetInstanceProcAddr g_nextInstanceProcAddr = nullptr;
PFN_vkGetDeviceProcAddr g_nextDeviceProcAddr = nullptr;
// One slot for the whole process, set by the latest successful vkCreateDevice, so the layer
// expects a program that uses one device at a time.
PFN_vkQueueSubmit g_nextQueueSubmit = nullptr;
// Counts vkQueueSubmit calls over all queues together, not the batches inside a call. Atomic
// because different queues may submit from different threads.
std::atomic<long> g_submits{0};

// The variable is read once, at the first submission; changing it later has no effect. Text that
// does not start with a number gives 0 through strtol, the same as unset.
long lostAfter() {
  static const long count = [] {
    const char* text = std::getenv("DOV_TEST_LOST_AFTER_SUBMITS");
    return text != nullptr ? std::strtol(text, nullptr, 10) : 0L;
  }();
  return count;
}

// Walks the pNext chain for the loader's link entry. The loader uses the same sType for entries
// with other functions, so both fields must match. The const is cast away because the callers
// advance the list inside the entry.
template <typename Info>
Info* linkInfo(const void* next, VkStructureType type) {
  for (auto* info = static_cast<const Info*>(next); info != nullptr; info = static_cast<const Info*>(info->pNext)) {
    if (info->sType == type && info->function == VK_LAYER_LINK_INFO) return const_cast<Info*>(info);
  }
  return nullptr;
}

VKAPI_ATTR VkResult VKAPI_CALL layerCreateInstance(const VkInstanceCreateInfo* createInfo,
                                                   const VkAllocationCallbacks* allocator, VkInstance* instance) {
  auto* link = linkInfo<VkLayerInstanceCreateInfo>(createInfo->pNext, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO);
  if (link == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
  // Must be read before the next line moves the list on, since the head entry is the one meant for
  // this layer.
  g_nextInstanceProcAddr = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  // Moves the list on so that the next layer finds its own entry at the head. Without this it
  // would read this layer's entry and call back into itself.
  link->u.pLayerInfo = link->u.pLayerInfo->pNext;
  auto create = reinterpret_cast<PFN_vkCreateInstance>(g_nextInstanceProcAddr(VK_NULL_HANDLE, "vkCreateInstance"));
  return create(createInfo, allocator, instance);
}

VKAPI_ATTR VkResult VKAPI_CALL layerCreateDevice(VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo* createInfo,
                                                 const VkAllocationCallbacks* allocator, VkDevice* device) {
  auto* link = linkInfo<VkLayerDeviceCreateInfo>(createInfo->pNext, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO);
  if (link == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
  // Both pointers are taken from the head entry before it is advanced, as in layerCreateInstance.
  PFN_vkGetInstanceProcAddr instanceProcAddr = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  g_nextDeviceProcAddr = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
  link->u.pLayerInfo = link->u.pLayerInfo->pNext;
  auto create = reinterpret_cast<PFN_vkCreateDevice>(instanceProcAddr(VK_NULL_HANDLE, "vkCreateDevice"));
  const VkResult result = create(physicalDevice, createInfo, allocator, device);
  // The device handle is only valid after success. Looking up the real submit here saves
  // layerQueueSubmit a lookup per call.
  if (result == VK_SUCCESS) {
    g_nextQueueSubmit = reinterpret_cast<PFN_vkQueueSubmit>(g_nextDeviceProcAddr(*device, "vkQueueSubmit"));
  }
  return result;
}

VKAPI_ATTR VkResult VKAPI_CALL layerQueueSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* submits,
                                                VkFence fence) {
  // fetch_add returns the count before this call: with a limit of 2, calls see 0 and 1 and pass,
  // the third sees 2 and is lost. The count only grows, so the device stays lost. A lost call does
  // not reach the driver, so its fence is not signalled.
  if (g_submits.fetch_add(1) >= lostAfter()) return VK_ERROR_DEVICE_LOST;
  return g_nextQueueSubmit(queue, count, submits, fence);
}

// Declared ahead because layerGetInstanceProcAddr hands out this function before its definition.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL layerGetDeviceProcAddr(VkDevice device, const char* name);

// Returns the layer's own functions for the names it intercepts and passes every other name down
// the chain. Handing out the lookup functions themselves keeps later lookups passing through the
// layer.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL layerGetInstanceProcAddr(VkInstance instance, const char* name) {
  if (std::strcmp(name, "vkGetInstanceProcAddr") == 0)
    return reinterpret_cast<PFN_vkVoidFunction>(layerGetInstanceProcAddr);
  if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) return reinterpret_cast<PFN_vkVoidFunction>(layerGetDeviceProcAddr);
  if (std::strcmp(name, "vkCreateInstance") == 0) return reinterpret_cast<PFN_vkVoidFunction>(layerCreateInstance);
  if (std::strcmp(name, "vkCreateDevice") == 0) return reinterpret_cast<PFN_vkVoidFunction>(layerCreateDevice);
  if (std::strcmp(name, "vkQueueSubmit") == 0) return reinterpret_cast<PFN_vkVoidFunction>(layerQueueSubmit);
  return g_nextInstanceProcAddr != nullptr ? g_nextInstanceProcAddr(instance, name) : nullptr;
}

// Programs often fetch device functions here rather than through the instance, so vkQueueSubmit
// has to be intercepted in both lookups.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL layerGetDeviceProcAddr(VkDevice device, const char* name) {
  if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) return reinterpret_cast<PFN_vkVoidFunction>(layerGetDeviceProcAddr);
  if (std::strcmp(name, "vkQueueSubmit") == 0) return reinterpret_cast<PFN_vkVoidFunction>(layerQueueSubmit);
  return g_nextDeviceProcAddr != nullptr ? g_nextDeviceProcAddr(device, name) : nullptr;
}

}  // namespace

// The loader finds this symbol by name, so it is exported even when the build hides symbols by
// default. The rest of the layer is reached through the pointers filled in here.
extern "C" __attribute__((visibility("default"))) VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* version) {
  if (version->loaderLayerInterfaceVersion < 2) return VK_ERROR_INITIALIZATION_FAILED;
  // The loader passes in the highest version it supports, and the layer answers with the one it
  // will use.
  version->loaderLayerInterfaceVersion = 2;
  version->pfnGetInstanceProcAddr = layerGetInstanceProcAddr;
  version->pfnGetDeviceProcAddr = layerGetDeviceProcAddr;
  // Null tells the loader that the layer adds no physical device functions of its own.
  version->pfnGetPhysicalDeviceProcAddr = nullptr;
  return VK_SUCCESS;
}
