// Device choice, queue-family choice and what the software device reports.
#include <gtest/gtest.h>

#include <cstring>

#include "facet_vulkan_resources.h"
#include "support/vulkan_harness.h"
#include "support/vulkan_hooks.h"

namespace {

using facet::VulkanDeviceCandidate;
using facet_test::FacetVulkanTest;

// Vulkan numbers these five types 0 to 4 in this order, which is not the order of preference: the
// expected results below put discrete above integrated and virtual above CPU.
constexpr VkPhysicalDeviceType Other = VK_PHYSICAL_DEVICE_TYPE_OTHER;
constexpr VkPhysicalDeviceType Integrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr VkPhysicalDeviceType Discrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr VkPhysicalDeviceType Virtual = VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU;
constexpr VkPhysicalDeviceType Cpu = VK_PHYSICAL_DEVICE_TYPE_CPU;

// `expected` is an index into `candidates`, signed because -1 means that no device qualifies.
struct DeviceChoiceCase {
  const char* what;
  std::vector<VulkanDeviceCandidate> candidates;
  std::string preferred;
  int32_t expected;
};

TEST(VulkanDeviceChoice, NameWinsThenTypeThenEnumerationOrder) {
  // The rows separate the two rules. With "iGPU" preferred, index 0 wins although the discrete GPU
  // at index 1 ranks higher by type. With "iGP" no name is equal, so the choice falls back to type
  // and the discrete GPU at index 0 wins. OTHER can be reached only by name, while a type above
  // CPU, here 7, is refused even then.
  const DeviceChoiceCase cases[] = {
      {"two discrete GPUs: the first", {{"A", Discrete}, {"B", Discrete}}, "", 0},
      {"integrated then discrete: discrete", {{"iGPU", Integrated}, {"dGPU", Discrete}}, "", 1},
      {"named integrated beats discrete", {{"iGPU", Integrated}, {"dGPU", Discrete}}, "iGPU", 0},
      {"an unknown name ranks by type", {{"iGPU", Integrated}, {"dGPU", Discrete}}, "nothing", 1},
      {"a name must match exactly", {{"dGPU", Discrete}, {"iGPU", Integrated}}, "iGP", 0},
      {"virtual beats CPU", {{"cpu", Cpu}, {"virt", Virtual}}, "", 1},
      {"only other: none", {{"odd", Other}}, "", -1},
      {"other chosen by name", {{"cpu", Cpu}, {"odd", Other}}, "odd", 1},
      {"types above CPU are skipped even by name", {{"weird", VkPhysicalDeviceType(7)}}, "weird", -1},
      {"no devices", {}, "", -1},
  };
  for (const DeviceChoiceCase& c : cases) {
    EXPECT_EQ(facet::chooseVulkanPhysicalDevice(c.candidates, c.preferred), c.expected) << c.what;
  }
}

// `expectedSlots` holds one family index for each of the direct, compute and copy slots, in that
// order. `expectedCounts` has one entry per family instead, the number of queues to create from
// it, and 0 marks a family that no slot chose.
struct FamilyChoiceCase {
  const char* what;
  std::vector<VkQueueFamilyProperties> families;
  std::array<uint32_t, 3> expectedSlots;
  std::vector<uint32_t> expectedCounts;
};

// Zeroing the struct first leaves the timestamp bits and transfer granularity at 0, so a case
// differs from another only in flags and queue count.
VkQueueFamilyProperties family(VkQueueFlags flags, uint32_t count) {
  VkQueueFamilyProperties properties = {};
  properties.queueFlags = flags;
  properties.queueCount = count;
  return properties;
}

TEST(VulkanQueueFamilyChoice, FewestCapabilitiesWithTieRules) {
  constexpr VkQueueFlags G = VK_QUEUE_GRAPHICS_BIT, C = VK_QUEUE_COMPUTE_BIT, T = VK_QUEUE_TRANSFER_BIT,
                         S = VK_QUEUE_SPARSE_BINDING_BIT;
  // Queue counts are capped: families offering 16 or 8 queues are expected to give 4, while 2 and
  // 1 stay as they are. In the row with two equal families of one queue, direct takes family 0,
  // compute prefers the unused family 1, and copy finds both used and stays with the first, giving
  // {0, 1, 0}.
  const FamilyChoiceCase cases[] = {
      {"one universal family with one queue", {family(G | C | T, 1)}, {0, 0, 0}, {1}},
      {"dedicated compute and copy families",
       {family(G | C | T | S, 16), family(C | T, 2), family(T, 1)},
       {0, 1, 2},
       {4, 2, 1}},
      {"a copy family with sparse binding still has fewer bits than compute",
       {family(G | C | T, 1), family(C | T, 8), family(T | S, 2)},
       {0, 1, 2},
       {1, 4, 2}},
      {"equal bits: the later family with more queues wins, even when used",
       {family(G | C | T, 1), family(G | C | T, 2)},
       {1, 1, 1},
       {0, 2}},
      {"equal bits and queues: an unused family beats the used one",
       {family(G | C | T, 1), family(G | C | T, 1)},
       {0, 1, 0},
       {1, 1}},
      {"no queue families at all", {}, {0, 0, 0}, {}},
  };
  for (const FamilyChoiceCase& c : cases) {
    // With an empty family list the slots are still 0 but the counts are empty, so a slot index is
    // meaningful only when `queueCounts` has an entry for it.
    const facet::VulkanQueueFamilyChoice choice = facet::chooseVulkanQueueFamilies(c.families);
    EXPECT_EQ(choice.familyIndices, c.expectedSlots) << c.what;
    EXPECT_EQ(choice.queueCounts, c.expectedCounts) << c.what;
  }
}

class SoftwareDevice : public FacetVulkanTest {};

TEST_F(SoftwareDevice, ReportsWhatTheDriverOffers) {
  facet::VulkanDevice* vulkan = vulkanDevice();
  const facet::RenderDeviceDescription& description = device->getDescription();
  // `rfind` with position 0 can match only at the start, which makes this a prefix test; the rest
  // of the driver's name may vary.
  EXPECT_EQ(description.name.rfind("llvmpipe", 0), 0u) << description.name;
  EXPECT_EQ(description.type, facet::RenderDeviceType::CPU);
  EXPECT_EQ(description.vendor, vulkan->physicalDeviceProperties.vendorID);
  EXPECT_GT(description.dedicatedVideoMemory, 0u);

  // One universal family with one queue carries all three slots.
  EXPECT_EQ(vulkan->queueFamilyIndices, (std::array<uint32_t, 3>{0, 0, 0}));
  // This one is an ASSERT because the next lines index element 0, which would be out of bounds in
  // an empty list.
  ASSERT_EQ(vulkan->queueFamilies.size(), 1u);
  EXPECT_EQ(vulkan->queueFamilies[0].queues.size(), 1u);
  EXPECT_NE(vulkan->queueFamilies[0].queues[0].vk, VK_NULL_HANDLE);
  EXPECT_NE(vulkan->allocator, VK_NULL_HANDLE);

  const facet::RenderDeviceCapabilities& capabilities = device->getCapabilities();
  EXPECT_TRUE(capabilities.geometryShader);
  EXPECT_TRUE(capabilities.descriptorIndexing);
  EXPECT_TRUE(capabilities.scalarBlockLayout);
  EXPECT_TRUE(capabilities.bufferDeviceAddress);
  EXPECT_TRUE(capabilities.samplerMirrorClampToEdge);
  EXPECT_TRUE(capabilities.resolveModes);
  EXPECT_TRUE(capabilities.triangleFan);
  EXPECT_TRUE(capabilities.dynamicDepthBias);
  EXPECT_FALSE(capabilities.raytracingStateUpdate);
  EXPECT_FALSE(capabilities.presentWait);
  EXPECT_FALSE(capabilities.displayTiming);
  EXPECT_FALSE(capabilities.sampleLocations);
  EXPECT_FALSE(capabilities.uma) << "a CPU device is not an integrated GPU";
  EXPECT_EQ(capabilities.maxTextureSize, vulkan->physicalDeviceProperties.limits.maxImageDimension2D);
  // The comparison is strict: memory of exactly 0x20000000 does not make the device prefer HDR.
  EXPECT_EQ(capabilities.preferHDR, description.dedicatedVideoMemory > 0x20000000u);
  EXPECT_TRUE(vulkan->loadStoreOpNoneSupported);

  // The driver has null descriptors, so no stand-in vertex buffer is made.
  EXPECT_TRUE(vulkan->nullDescriptorSupported);
  EXPECT_EQ(vulkan->nullBuffer, nullptr);

  EXPECT_FALSE(device->beginCapture());
  EXPECT_FALSE(device->endCapture());
}

// The expected answer is a limit of the whole device, not a property of the single format, so
// UNKNOWN and the block-compressed BC1 get the colour mask as well. D32_FLOAT_S8_UINT is held to
// the depth limit alone, not the separate stencil limit.
TEST_F(SoftwareDevice, SampleCountsComeFromTheDepthOrColourLimit) {
  const VkPhysicalDeviceLimits& limits = vulkanDevice()->physicalDeviceProperties.limits;
  using F = facet::RenderFormat;
  for (F format : {F::D32_FLOAT, F::D32_FLOAT_S8_UINT, F::D16_UNORM}) {
    EXPECT_EQ(device->getSampleCountsSupported(format), limits.framebufferDepthSampleCounts) << uint32_t(format);
  }
  for (F format : {F::UNKNOWN, F::R8G8B8A8_UNORM, F::R32_FLOAT, F::BC1_UNORM}) {
    EXPECT_EQ(device->getSampleCountsSupported(format), limits.framebufferColorSampleCounts) << uint32_t(format);
  }
  // 1x and 4x only on this driver.
  EXPECT_EQ(device->getSampleCountsSupported(F::R8G8B8A8_UNORM), 0x1u | 0x4u);
}

TEST_F(SoftwareDevice, NamedDeviceIsChosenAndADeviceCanBeMadeTwice) {
  // The name is copied into a string because `getDescription` returns a reference, which must not
  // be used after the device is destroyed on the next line.
  const std::string name = device->getDescription().name;
  // Resetting first destroys the old device before the new one is created. Assigning directly
  // would have both alive at once.
  device.reset();
  device = renderInterface->createDevice(name);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->getDescription().name, name);
}

TEST_F(SoftwareDevice, CommandListTypesUseTheirSlots) {
  facet::VulkanDevice* vulkan = vulkanDevice();
  // The software device has 0 in all three slots, which could not show which slot was read, so
  // three different values are planted. Type 9 and UNKNOWN must fall back to the direct slot.
  vulkan->queueFamilyIndices = {5, 6, 7};
  EXPECT_EQ(vulkan->familyIndexFor(facet::RenderCommandListType::DIRECT), 5u);
  EXPECT_EQ(vulkan->familyIndexFor(facet::RenderCommandListType::UNKNOWN), 5u);
  EXPECT_EQ(vulkan->familyIndexFor(facet::RenderCommandListType(9)), 5u);
  EXPECT_EQ(vulkan->familyIndexFor(facet::RenderCommandListType::COMPUTE), 6u);
  EXPECT_EQ(vulkan->familyIndexFor(facet::RenderCommandListType::COPY), 7u);
  // The real indices go back before the device is used or torn down again; the checks above are
  // EXPECTs, so a failure still reaches this line.
  vulkan->queueFamilyIndices = {0, 0, 0};
}

// The replacement has to be a plain function without captured state, so the pointer to the real
// entry point lives at namespace scope.
PFN_vkEnumerateDeviceExtensionProperties realEnumerateDeviceExtensions;

// The driver's extension list without robustness 2.
VKAPI_ATTR VkResult VKAPI_CALL withoutRobustness2(VkPhysicalDevice physicalDevice, const char* layer, uint32_t* count,
                                                  VkExtensionProperties* properties) {
  // The count query passes the unfiltered number on, so the caller may allocate one element too
  // many; the second call corrects the count.
  if (properties == nullptr) return realEnumerateDeviceExtensions(physicalDevice, layer, count, nullptr);
  // The whole list is read into a local vector first, so the dropped extension does not take up
  // room in the caller's array.
  uint32_t all = 0;
  realEnumerateDeviceExtensions(physicalDevice, layer, &all, nullptr);
  std::vector<VkExtensionProperties> extensions(all);
  realEnumerateDeviceExtensions(physicalDevice, layer, &all, extensions.data());
  uint32_t kept = 0;
  // On entry `*count` is the capacity of the caller's array, and it bounds the writes until it is
  // overwritten with the number kept.
  for (uint32_t i = 0; i < all && kept < *count; i++) {
    if (std::strcmp(extensions[i].extensionName, "VK_EXT_robustness2") != 0) properties[kept++] = extensions[i];
  }
  *count = kept;
  return VK_SUCCESS;
}

TEST_F(SoftwareDevice, WithoutNullDescriptorsMissingVertexBuffersBindAStandIn) {
  device.reset();
  {
    facet_test::VulkanHook<PFN_vkEnumerateDeviceExtensionProperties> hook(vkEnumerateDeviceExtensionProperties,
                                                                          withoutRobustness2);
    // This must be set before `createDevice`, since the replacement calls through it while the
    // device looks up its extensions.
    realEnumerateDeviceExtensions = hook.forward();
    device = renderInterface->createDevice("");
  }
  ASSERT_NE(device, nullptr);
  facet::VulkanDevice* vulkan = vulkanDevice();
  EXPECT_FALSE(vulkan->nullDescriptorSupported);
  ASSERT_NE(vulkan->nullBuffer, nullptr);
  EXPECT_NE(vulkan->nullBuffer->vk, VK_NULL_HANDLE);
  EXPECT_EQ(vulkan->nullBuffer->desc.size, 16u);
  EXPECT_EQ(vulkan->nullBuffer->desc.flags, uint32_t(facet::RenderBufferFlag::VERTEX));

  // A view without a buffer is recorded as a binding of the stand-in.
  auto queue = device->createCommandQueue(facet::RenderCommandListType::DIRECT);
  auto list = queue->createCommandList();
  const facet::RenderVertexBufferView views[1] = {};
  list->begin();
  list->setVertexBuffers(0, views, 1, nullptr);
  list->end();
}

}  // namespace
