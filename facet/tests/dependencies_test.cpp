// The dependency path of the renderer: SDL3, Dear ImGui, the Vulkan loader
// through volk, the software device and the memory allocator all link and run.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <volk.h>

#define VMA_IMPLEMENTATION
// volk declares the Vulkan functions as pointers rather than linked symbols, so the allocator must
// fetch its own through the two lookup functions it is given below. These settings must come
// before the include.
#define VMA_STATIC_VULKAN_FUNCTIONS 0
#define VMA_DYNAMIC_VULKAN_FUNCTIONS 1
#include <vk_mem_alloc.h>

#include <cstring>
#include <vector>

TEST(Dependencies, SdlAndImguiInitialise) {
  // SDL packs its version as major * 1000000 + minor * 1000 + patch, so the division drops the
  // patch and 3.2.x gives 3002.
  ASSERT_EQ(SDL_GetVersion() / 1000, 3002);
  IMGUI_CHECKVERSION();
  ImGuiContext* context = ImGui::CreateContext();
  ASSERT_NE(context, nullptr);
  ImGui::DestroyContext(context);
}

TEST(Dependencies, VulkanDeviceAndAllocator) {
  // This finds the loader; until it succeeds vkCreateInstance is a null pointer.
  ASSERT_EQ(volkInitialize(), VK_SUCCESS);
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.apiVersion = VK_API_VERSION_1_2;
  VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ici.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateInstance(&ici, nullptr, &instance), VK_SUCCESS);
  // Instance functions such as the device enumeration become callable here.
  volkLoadInstance(instance);

  uint32_t count = 0;
  // The first call fetches the count, the second fills the array sized from it.
  vkEnumeratePhysicalDevices(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(instance, &count, devices.data());
  VkPhysicalDevice chosen = VK_NULL_HANDLE;
  for (VkPhysicalDevice d : devices) {
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(d, &props);
    // The loop does not stop at a match, so the last matching device is chosen.
    if (std::strstr(props.deviceName, "llvmpipe")) chosen = d;
  }
  ASSERT_NE(chosen, VK_NULL_HANDLE) << "the software device is missing";

  float priority = 1.0f;
  VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qci.queueFamilyIndex = 0;
  qci.queueCount = 1;
  qci.pQueuePriorities = &priority;
  VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &qci;
  VkDevice device = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateDevice(chosen, &dci, nullptr, &device), VK_SUCCESS);
  // From here the global device functions point straight at this device and must not be used with
  // another.
  volkLoadDevice(device);

  VmaVulkanFunctions functions{};
  functions.vkGetInstanceProcAddr = vkGetInstanceProcAddr;
  functions.vkGetDeviceProcAddr = vkGetDeviceProcAddr;
  VmaAllocatorCreateInfo aci{};
  aci.physicalDevice = chosen;
  aci.device = device;
  aci.instance = instance;
  aci.vulkanApiVersion = VK_API_VERSION_1_2;
  aci.pVulkanFunctions = &functions;
  VmaAllocator allocator = VK_NULL_HANDLE;
  ASSERT_EQ(vmaCreateAllocator(&aci, &allocator), VK_SUCCESS);

  VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bci.size = 4096;
  bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  VmaAllocationCreateInfo alloc{};
  alloc.usage = VMA_MEMORY_USAGE_AUTO;
  VkBuffer buffer;
  VmaAllocation allocation;
  EXPECT_EQ(vmaCreateBuffer(allocator, &bci, &alloc, &buffer, &allocation, nullptr), VK_SUCCESS);
  vmaDestroyBuffer(allocator, buffer, allocation);

  // Teardown runs backwards, because the allocator needs the device and the device needs the
  // instance.
  vmaDestroyAllocator(allocator);
  vkDestroyDevice(device, nullptr);
  vkDestroyInstance(instance, nullptr);
}
