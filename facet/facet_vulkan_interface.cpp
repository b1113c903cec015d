// The Vulkan interface: loads the loader, creates the instance with the
// extensions a window surface needs, and lists the usable physical devices.
#include <SDL3/SDL.h>
#include <SDL3/SDL_vulkan.h>

#include <cstdio>

#include "facet_vulkan.h"

namespace facet {

// Brings up Vulkan for the process: it finds the loader, checks the instance extensions, creates
// the instance and collects the names of the devices that may be chosen. CreateVulkanInterface is
// the entry point and createDevice the next step, each returning null if its object is not valid.
// The required extensions are worked out once, on first use, so SDL's video subsystem has to be
// running before then if window surfaces are wanted. The extension check is shared with the device
// code.
const VulkanExtensionSet& RequiredInstanceExtensions() {
  // SDL names the window system's surface extensions only once its video
  // subsystem is running; a process without it renders offscreen only.
  static const VulkanExtensionSet extensions = [] {
    VulkanExtensionSet set = {VK_KHR_SURFACE_EXTENSION_NAME};
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
      Uint32 count = 0;
      const char* const* names = SDL_Vulkan_GetInstanceExtensions(&count);
      // SDL returns null on failure; the set then holds just the surface extension. A name SDL
      // repeats is merged by the set.
      for (Uint32 i = 0; names != nullptr && i < count; i++) {
        set.insert(names[i]);
      }
    }
    return set;
  }();
  return extensions;
}

// Empty, so the check below never adds to the instance's supported set.
const VulkanExtensionSet& OptionalInstanceExtensions() {
  static const VulkanExtensionSet extensions;
  return extensions;
}

// Strikes each available name from a copy of the required set; whatever remains is missing and
// printed. Optional names that are found go into supported, even when the result is false. With A
// required, B and C optional, and A, C and D available, supported gains C and the result is true.
bool checkVulkanExtensions(const std::vector<VkExtensionProperties>& available, const VulkanExtensionSet& required,
                           const VulkanExtensionSet& optional, const char* what, VulkanExtensionSet& supported) {
  VulkanExtensionSet missing = required;
  for (const VkExtensionProperties& extension : available) {
    missing.erase(extension.extensionName);
    if (optional.count(extension.extensionName) != 0) {
      supported.insert(extension.extensionName);
    }
  }
  if (missing.empty()) {
    return true;
  }
  for (const std::string& name : missing) {
    std::fprintf(stderr, "Missing required extension: %s.\n", name.c_str());
  }
  std::fprintf(stderr, "Unable to create %s. Required extensions are missing.\n", what);
  return false;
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
  // The device's allocator is told the same version, so the two must be changed together.
  appInfo.apiVersion = VK_API_VERSION_1_2;

  std::vector<VkExtensionProperties> available;
  VkResult result = vulkanEnumerate(available, [](uint32_t* count, VkExtensionProperties* properties) {
    return vkEnumerateInstanceExtensionProperties(nullptr, count, properties);
  });
  if (result != VK_SUCCESS && result != VK_INCOMPLETE) {
    vulkanReportFailure("vkEnumerateInstanceExtensionProperties", result);
    return;
  }

  VulkanExtensionSet supportedOptional;
  if (!checkVulkanExtensions(available, RequiredInstanceExtensions(), OptionalInstanceExtensions(), "instance",
                             supportedOptional)) {
    return;
  }

  // The names are borrowed from the static set and from supportedOptional, which both outlive
  // vkCreateInstance.
  std::vector<const char*> enabled;
  for (const std::string& name : RequiredInstanceExtensions()) enabled.push_back(name.c_str());
  for (const std::string& name : supportedOptional) enabled.push_back(name.c_str());

  VkInstanceCreateInfo createInfo = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  createInfo.pApplicationInfo = &appInfo;
  createInfo.enabledExtensionCount = uint32_t(enabled.size());
  createInfo.ppEnabledExtensionNames = enabled.data();
  result = vkCreateInstance(&createInfo, nullptr, &instance);
  if (result != VK_SUCCESS) {
    // The destructor tests this handle, so it must not keep a leftover value after a failure.
    instance = VK_NULL_HANDLE;
    vulkanReportFailure("vkCreateInstance", result);
    return;
  }

  // Device entry points go through the loader's dispatch, so one table
  // serves every device of the process.
  volkLoadInstance(instance);
  capabilities.shaderFormat = RenderShaderFormat::SPIRV;

  std::vector<VkPhysicalDevice> devices;
  result = vulkanEnumerate(devices, [this](uint32_t* count, VkPhysicalDevice* physicalDevices) {
    return vkEnumeratePhysicalDevices(instance, count, physicalDevices);
  });
  // A failure here leaves the instance in place, only with an empty name list.
  if (result != VK_SUCCESS && result != VK_INCOMPLETE) {
    vulkanReportFailure("vkEnumeratePhysicalDevices", result);
    return;
  }
  for (VkPhysicalDevice device : devices) {
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(device, &properties);
    // The same limit as in chooseVulkanPhysicalDevice, so each name listed is one that
    // createDevice can match.
    if (uint32_t(properties.deviceType) <= uint32_t(VK_PHYSICAL_DEVICE_TYPE_CPU)) {
      deviceNames.emplace_back(properties.deviceName);
    }
  }
}

// Vulkan requires all devices of an instance to be destroyed before the instance itself.
VulkanInterface::~VulkanInterface() {
  if (instance != VK_NULL_HANDLE) {
    vkDestroyInstance(instance, nullptr);
  }
}

// The device keeps a pointer to this interface. The preferred name must match a reported name
// exactly; otherwise the highest-scoring device is used. An invalid device is destroyed here,
// which works on a half-built one because release() skips null handles.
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
