// Timestamp query pools, with results converted from device ticks to
// nanoseconds.
#include "facet_vulkan.h"

namespace facet {

// Creates timestamp query pools and reads them back, converting device ticks to nanoseconds with
// truncation. The results vector links the steps: the constructor sizes it, queryResults refills
// it, and getResults and getCount only read it, so queryResults must run before the values mean
// anything. For a period of 0.5, the multiplier is 32768 and 1000 ticks become 500 ns.
uint64_t timestampTicksToNanoseconds(uint64_t ticks, float timestampPeriod) {
  // The period (nanoseconds per tick) in 16.16 fixed point keeps the
  // conversion in integers; the 128-bit product cannot overflow.
  const uint64_t multiplier = uint64_t(double(timestampPeriod) * 65536.0);
  return uint64_t((unsigned __int128)ticks * multiplier >> 16);
}

std::unique_ptr<RenderQueryPool> VulkanDevice::createQueryPool(uint32_t queryCount) {
  return std::make_unique<VulkanQueryPool>(this, queryCount);
}

VulkanQueryPool::VulkanQueryPool(VulkanDevice* device, uint32_t queryCount) : device(device) {
  VkQueryPoolCreateInfo createInfo = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  createInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
  createInfo.queryCount = queryCount;
  VkResult result = vkCreateQueryPool(device->vk, &createInfo, nullptr, &vk);
  if (result != VK_SUCCESS) {
    vk = VK_NULL_HANDLE;
    vulkanReportFailure("vkCreateQueryPool", result);
    return;
  }
  // Sized only after success, so a failed pool reports a count of 0 and queryResults returns
  // before touching the null handle.
  results.assign(queryCount, 0);
}

VulkanQueryPool::~VulkanQueryPool() {
  if (vk != VK_NULL_HANDLE) {
    vkDestroyQueryPool(device->vk, vk, nullptr);
  }
}

void VulkanQueryPool::queryResults() {
  if (results.empty()) return;
  std::vector<uint64_t> ticks(results.size());
  // No wait flag is given, so if any query is still unavailable the call returns VK_NOT_READY.
  // That takes the failure path below, and the previous results stay unchanged.
  VkResult result = vkGetQueryPoolResults(device->vk, vk, 0, uint32_t(ticks.size()), ticks.size() * sizeof(uint64_t),
                                          ticks.data(), sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkGetQueryPoolResults", result);
    return;
  }
  const float period = device->physicalDeviceProperties.limits.timestampPeriod;
  for (size_t i = 0; i < ticks.size(); i++) {
    results[i] = timestampTicksToNanoseconds(ticks[i], period);
  }
}

// The pointer refers to the pool's own storage: later queryResults calls overwrite the values in
// place, and it dies with the pool.
const uint64_t* VulkanQueryPool::getResults() const { return results.data(); }

uint32_t VulkanQueryPool::getCount() const { return uint32_t(results.size()); }

}  // namespace facet
