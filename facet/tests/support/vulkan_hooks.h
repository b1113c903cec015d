// Replaces one entry of the loader's function table for the life of the hook,
// so a test can watch the native calls a facet object makes, or make one fail.
#pragma once

namespace facet_test {

template <typename Function>
class VulkanHook {
 public:
  VulkanHook(Function& entry, Function replacement) : entry(entry), original(entry) { entry = replacement; }
  ~VulkanHook() { entry = original; }
  VulkanHook(const VulkanHook&) = delete;
  VulkanHook& operator=(const VulkanHook&) = delete;

  Function forward() const { return original; }

 private:
  Function& entry;
  Function original;
};

}  // namespace facet_test
