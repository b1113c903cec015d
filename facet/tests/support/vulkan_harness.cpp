/*
 * Brings up a Vulkan render interface and device for each test and turns validation output into
 * test failures. The debug callback feeds one process-wide log, which is drained when a test ends.
 * Two messengers share that callback: one chained into instance creation, and a persistent one for
 * the calls made in between. Setup goes interface, messenger, device; teardown runs in reverse and
 * reads the log last, so messages from destruction count too.
 */
#include "vulkan_harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace facet_test {

namespace {

// Guards logMessages, since a debug callback runs on whichever thread made the Vulkan call.
std::mutex logMutex;
std::vector<std::string> logMessages;

VKAPI_ATTR VkBool32 VKAPI_CALL onDebugMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                              VkDebugUtilsMessageTypeFlagsEXT types,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  // The loader's own notices (such as the layer being forced on) are not
  // validation findings; its errors still count.
  const bool validation = (types & VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT) != 0;
  const bool error = (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0;
  // A general warning is dropped, while a general error or a validation warning passes on to the
  // log.
  if (!validation && !error) return VK_FALSE;
  ValidationLog::record(data->pMessage != nullptr ? data->pMessage : "(no message)");
  // VK_FALSE lets the Vulkan call that triggered the message carry on; VK_TRUE would ask the layer
  // to abort it.
  return VK_FALSE;
}

VkDebugUtilsMessengerCreateInfoEXT messengerInfo() {
  VkDebugUtilsMessengerCreateInfoEXT info = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  info.messageSeverity =
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
  info.pfnUserCallback = onDebugMessage;
  return info;
}

// Set by createValidatedInterface before the wrapper below is installed; the wrapper calls through
// it unchecked.
PFN_vkCreateInstance loaderCreateInstance = nullptr;

// Works on a copy because the caller's create info is const. The extension list and messenger info
// are locals, which is enough as the loader reads them only during the call.
VKAPI_ATTR VkResult VKAPI_CALL createInstanceWithMessenger(const VkInstanceCreateInfo* createInfo,
                                                           const VkAllocationCallbacks* allocator,
                                                           VkInstance* instance) {
  VkInstanceCreateInfo info = *createInfo;
  // With a count of zero the range is empty, so the list then holds just the debug-utils name; two
  // requested extensions become three.
  std::vector<const char*> extensions(info.ppEnabledExtensionNames,
                                      info.ppEnabledExtensionNames + info.enabledExtensionCount);
  extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  info.enabledExtensionCount = uint32_t(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  VkDebugUtilsMessengerCreateInfoEXT messenger = messengerInfo();
  // The caller's own pNext chain is hung behind the messenger, so its structures still reach the
  // loader. A messenger chained here covers only vkCreateInstance and vkDestroyInstance, hence the
  // separate ValidationMessenger.
  messenger.pNext = info.pNext;
  info.pNext = &messenger;
  return loaderCreateInstance(&info, allocator, instance);
}

}  // namespace

void ValidationLog::record(const std::string& message) {
  // Printed at once as well, so a message that precedes a crash is not lost.
  std::fprintf(stderr, "validation: %s\n", message.c_str());
  std::lock_guard<std::mutex> lock(logMutex);
  logMessages.push_back(message);
}

std::vector<std::string> ValidationLog::take() {
  std::lock_guard<std::mutex> lock(logMutex);
  std::vector<std::string> messages;
  // Swapping with an empty vector empties the log under the same lock, so each message is handed
  // out once.
  messages.swap(logMessages);
  return messages;
}

bool validationLayerEnabled() {
  for (const char* variable : {"VK_LOADER_LAYERS_ENABLE", "VK_INSTANCE_LAYERS"}) {
    const char* value = std::getenv(variable);
    // A substring match, so both "*validation*" and "VK_LAYER_KHRONOS_validation" count. Only the
    // environment is examined, not whether the layer was found.
    if (value != nullptr && std::strstr(value, "validation") != nullptr) return true;
  }
  return false;
}

std::unique_ptr<facet::RenderInterface> createValidatedInterface() {
  // volk's function pointers stay null until volkInitialize succeeds, so this must precede saving
  // vkCreateInstance.
  if (vkGetInstanceProcAddr == nullptr && volkInitialize() != VK_SUCCESS) {
    return nullptr;
  }
  // Saved before the swap; the other way round the wrapper would call itself without end.
  loaderCreateInstance = vkCreateInstance;
  vkCreateInstance = createInstanceWithMessenger;
  std::unique_ptr<facet::RenderInterface> renderInterface = facet::CreateVulkanInterface();
  // Put back whether or not creation succeeded, so later instances are made without the wrapper.
  vkCreateInstance = loaderCreateInstance;
  return renderInterface;
}

ValidationMessenger::ValidationMessenger(facet::RenderInterface* renderInterface)
    : instance(static_cast<facet::VulkanInterface*>(renderInterface)->instance) {
  VkDebugUtilsMessengerCreateInfoEXT info = messengerInfo();
  // The entry point is null if the extension's functions were not loaded. Failure is recorded
  // without stopping, and the null handle tells the destructor to skip its call.
  if (vkCreateDebugUtilsMessengerEXT == nullptr ||
      vkCreateDebugUtilsMessengerEXT(instance, &info, nullptr, &messenger) != VK_SUCCESS) {
    ADD_FAILURE() << "the debug messenger could not be created";
    messenger = VK_NULL_HANDLE;
  }
}

ValidationMessenger::~ValidationMessenger() {
  if (messenger != VK_NULL_HANDLE) {
    vkDestroyDebugUtilsMessengerEXT(instance, messenger, nullptr);
  }
}

void expectNoValidationMessages() {
  for (const std::string& message : ValidationLog::take()) {
    ADD_FAILURE() << "validation: " << message;
  }
}

void FacetVulkanTest::SetUp() {
  ASSERT_TRUE(validationLayerEnabled()) << "tests must run with the validation layer (VK_LOADER_LAYERS_ENABLE)";
  renderInterface = createValidatedInterface();
  ASSERT_NE(renderInterface, nullptr);
  // Made before the device, so messages from device creation are caught as well.
  messenger = std::make_unique<ValidationMessenger>(renderInterface.get());
  device = renderInterface->createDevice("");
  ASSERT_NE(device, nullptr);
}

// GoogleTest calls this even after a failed assertion in SetUp, so any of these pointers may be
// null; reset accepts that.
void FacetVulkanTest::TearDown() {
  device.reset();
  messenger.reset();
  renderInterface.reset();
  expectNoValidationMessages();
}

std::unique_ptr<facet::RenderBuffer> FacetVulkanTest::createBuffer(uint64_t size, facet::RenderHeapType heapType,
                                                                   uint32_t flags) {
  facet::RenderBufferDesc desc;
  desc.size = size;
  desc.heapType = heapType;
  desc.flags = flags;
  return device->createBuffer(desc);
}

std::unique_ptr<facet::RenderFramebuffer> FacetVulkanTest::createFramebuffer(const facet::RenderTexture* color) {
  facet::RenderFramebufferDesc desc;
  // Points at the by-value parameter, so the description is valid only until this function
  // returns.
  desc.colorAttachments = &color;
  desc.colorAttachmentsCount = 1;
  return device->createFramebuffer(desc);
}

void FacetVulkanTest::writeBuffer(facet::RenderBuffer* buffer, const void* data, size_t size) {
  void* mapped = buffer->map(0, nullptr);
  // A fatal assertion leaves only this function; the calling test goes on unless it checks for the
  // failure itself.
  ASSERT_NE(mapped, nullptr);
  std::memcpy(mapped, data, size);
  buffer->unmap(0, nullptr);
}

std::vector<uint8_t> FacetVulkanTest::readBuffer(facet::RenderBuffer* buffer, size_t size) {
  std::vector<uint8_t> bytes(size);
  void* mapped = buffer->map(0, nullptr);
  if (mapped == nullptr) {
    // ASSERT macros need a void function, so a failed map is recorded here and the caller gets
    // `size` zero bytes.
    ADD_FAILURE() << "the buffer could not be mapped";
    return bytes;
  }
  std::memcpy(bytes.data(), mapped, size);
  buffer->unmap(0, nullptr);
  return bytes;
}

facet::RenderTextureDesc texture2D(uint32_t width, uint32_t height, facet::RenderFormat format, uint32_t flags,
                                   uint32_t mipLevels, uint32_t arraySize) {
  facet::RenderTextureDesc desc;
  desc.dimension = facet::RenderTextureDimension::TEXTURE_2D;
  desc.width = width;
  desc.height = height;
  desc.depth = 1;
  desc.mipLevels = mipLevels;
  desc.arraySize = arraySize;
  desc.format = format;
  desc.flags = flags;
  return desc;
}

facet::RenderTextureCopyLocation footprintLocation(const facet::RenderBuffer* buffer, facet::RenderFormat format,
                                                   uint32_t width, uint32_t height, uint32_t rowWidth,
                                                   uint64_t offset) {
  facet::RenderTextureCopyLocation location;
  location.buffer = buffer;
  location.type = facet::RenderTextureCopyType::PLACED_FOOTPRINT;
  // Order matters: several neighbouring fields are plain integers, so swapped values would still
  // compile.
  location.placedFootprint = {format, width, height, 1, rowWidth, offset};
  return location;
}

facet::RenderTextureCopyLocation subresourceLocation(const facet::RenderTexture* texture, uint32_t level) {
  facet::RenderTextureCopyLocation location;
  location.texture = texture;
  location.type = facet::RenderTextureCopyType::SUBRESOURCE;
  location.subresource = {level, 0};
  return location;
}

}  // namespace facet_test
