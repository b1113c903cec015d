// The Vulkan interface: loads the loader, creates the instance with the
// extensions a window surface needs, and lists the usable physical devices.
#include <SDL3/SDL.h>
#include <SDL3/SDL_vulkan.h>

#include <cstdio>

#include "facet_vulkan.h"

namespace facet {

const VulkanExtensionSet& RequiredInstanceExtensions() {
  // SDL names the window system's surface extensions only once its video
  // subsystem is running; a process without it renders offscreen only.
  static const VulkanExtensionSet extensions = [] {
    VulkanExtensionSet set = {VK_KHR_SURFACE_EXTENSION_NAME};
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
      Uint32 count = 0;
      const char* const* names = SDL_Vulkan_GetInstanceExtensions(&count);
      for (Uint32 i = 0; names != nullptr && i < count; i++) {
        set.insert(names[i]);
      }
    }
    return set;
  }();
  return extensions;
}

const VulkanExtensionSet& OptionalInstanceExtensions() {
  static const VulkanExtensionSet extensions;
  return extensions;
}

std::unique_ptr<RenderInterface> CreateVulkanInterface() {
  auto renderInterface = std::make_unique<VulkanInterface>();
  if (!renderInterface->isValid()) {
    return nullptr;
  }
  return renderInterface;
}

VulkanInterface::VulkanInterface() {
  // The loader stays loaded for the whole process once it has been found.
  if (vkGetInstanceProcAddr == nullptr) {
    VkResult result = volkInitialize();
    if (result != VK_SUCCESS) {
      vulkanReportFailure("volkInitialize", result);
      return;
    }
  }

  appInfo.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  appInfo.pApplicationName = "facet";
  appInfo.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
  appInfo.pEngineName = "facet";
  appInfo.engineVersion = VK_MAKE_VERSION(1, 0, 0);
  appInfo.apiVersion = VK_API_VERSION_1_2;

  uint32_t extensionCount = 0;
  VkResult result = vkEnumerateInstanceExtensionProperties(nullptr, &extensionCount, nullptr);
  std::vector<VkExtensionProperties> available(extensionCount);
  if (result == VK_SUCCESS && extensionCount > 0) {
    result = vkEnumerateInstanceExtensionProperties(nullptr, &extensionCount, available.data());
    available.resize(extensionCount);
  }
  if (result != VK_SUCCESS && result != VK_INCOMPLETE) {
    vulkanReportFailure("vkEnumerateInstanceExtensionProperties", result);
    return;
  }

  VulkanExtensionSet missing = RequiredInstanceExtensions();
  VulkanExtensionSet supportedOptional;
  for (const VkExtensionProperties& extension : available) {
    missing.erase(extension.extensionName);
    if (OptionalInstanceExtensions().count(extension.extensionName) != 0) {
      supportedOptional.insert(extension.extensionName);
    }
  }
  if (!missing.empty()) {
    for (const std::string& name : missing) {
      std::fprintf(stderr, "Missing required extension: %s.\n", name.c_str());
    }
    std::fprintf(stderr, "Unable to create instance. Required extensions are missing.\n");
    return;
  }

  std::vector<const char*> enabled;
  for (const std::string& name : RequiredInstanceExtensions()) enabled.push_back(name.c_str());
  for (const std::string& name : supportedOptional) enabled.push_back(name.c_str());

  VkInstanceCreateInfo createInfo = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  createInfo.pApplicationInfo = &appInfo;
  createInfo.enabledExtensionCount = uint32_t(enabled.size());
  createInfo.ppEnabledExtensionNames = enabled.data();
  result = vkCreateInstance(&createInfo, nullptr, &instance);
  if (result != VK_SUCCESS) {
    instance = VK_NULL_HANDLE;
    vulkanReportFailure("vkCreateInstance", result);
    return;
  }

  // Device entry points go through the loader's dispatch, so one table
  // serves every device of the process.
  volkLoadInstance(instance);
  capabilities.shaderFormat = RenderShaderFormat::SPIRV;

  uint32_t deviceCount = 0;
  result = vkEnumeratePhysicalDevices(instance, &deviceCount, nullptr);
  std::vector<VkPhysicalDevice> devices(deviceCount);
  if (result == VK_SUCCESS && deviceCount > 0) {
    result = vkEnumeratePhysicalDevices(instance, &deviceCount, devices.data());
    devices.resize(deviceCount);
  }
  if (result != VK_SUCCESS && result != VK_INCOMPLETE) {
    vulkanReportFailure("vkEnumeratePhysicalDevices", result);
    return;
  }
  for (VkPhysicalDevice device : devices) {
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(device, &properties);
    if (uint32_t(properties.deviceType) <= uint32_t(VK_PHYSICAL_DEVICE_TYPE_CPU)) {
      deviceNames.emplace_back(properties.deviceName);
    }
  }
}

VulkanInterface::~VulkanInterface() {
  if (instance != VK_NULL_HANDLE) {
    vkDestroyInstance(instance, nullptr);
  }
}

std::unique_ptr<RenderDevice> VulkanInterface::createDevice(const std::string& preferredDeviceName) {
  auto device = std::make_unique<VulkanDevice>(this, preferredDeviceName);
  if (!device->isValid()) {
    return nullptr;
  }
  return device;
}

const std::vector<std::string>& VulkanInterface::getDeviceNames() const { return deviceNames; }

const RenderInterfaceCapabilities& VulkanInterface::getCapabilities() const { return capabilities; }

}  // namespace facet
