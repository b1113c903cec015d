// Swap chains on an SDL window. Construction prepares the surface and the
// choices; the native swap chain is made by the first resize and remade by
// every later one.
#include <SDL3/SDL.h>
#include <SDL3/SDL_vulkan.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "facet_vulkan.h"
#include "facet_vulkan_resources.h"

namespace facet {

namespace {
// Puts rendered images on a window through a Vulkan surface and a native swap chain. The
// constructor picks the format, alpha mode and image count, and resize turns those choices into a
// chain with one texture per image. A frame then goes through acquireTexture and present, while
// wait holds the caller back when too many presents are pending. Acquire and present set outOfDate
// when the surface has changed, needsResize passes that on, and the next successful resize clears
// it. A step that fails leaves a null handle or an undefined format, which the later calls test
// before they touch Vulkan.
constexpr uint64_t PresentWaitTimeoutNs = 100000000;  // 100 ms
}  // namespace

// Raises a maximum below the minimum up to the minimum, because std::clamp needs its bounds in
// order. Vulkan reports a maximum of 0 when there is no upper limit, and that case takes this path
// too: wanted 3 with minimum 2 and maximum 0 gives 2, while with maximum 8 it stays 3.
uint32_t clampSwapChainImageCount(uint32_t wanted, uint32_t minImageCount, uint32_t maxImageCount) {
  const uint32_t maximum = maxImageCount < minImageCount ? minImageCount : maxImageCount;
  return std::clamp(wanted, minImageCount, maximum);
}

std::unique_ptr<RenderSwapChain> VulkanCommandQueue::createSwapChain(const RenderSwapChainDesc& desc) {
  // The object comes back even if its construction stopped early; isEmpty stays true until a
  // resize has succeeded.
  return std::make_unique<VulkanSwapChain>(this, desc);
}

// Each failing query reports itself and returns, leaving a partly built object that can still be
// destroyed. pickedSurfaceFormat is assigned only after the last check, which is how resize tells
// a finished construction from an abandoned one.
VulkanSwapChain::VulkanSwapChain(VulkanCommandQueue* commandQueue, const RenderSwapChainDesc& desc)
    : desc(desc), commandQueue(commandQueue) {
  VulkanDevice* device = commandQueue->device;
  if (!SDL_Vulkan_CreateSurface(desc.renderWindow, device->renderInterface->instance, nullptr, &surface)) {
    // SDL reports no Vulkan result code, only its own message.
    std::fprintf(stderr, "SDL_Vulkan_CreateSurface failed: %s.\n", SDL_GetError());
    // Null keeps the destructor from destroying a surface that was never made, and makes resize
    // refuse.
    surface = VK_NULL_HANDLE;
    return;
  }

  VkBool32 presentSupported = VK_FALSE;
  // Present support belongs to the pair of queue family and surface, so it can't be asked before
  // the surface exists.
  VkResult result = vkGetPhysicalDeviceSurfaceSupportKHR(device->physicalDevice, commandQueue->familyIndex, surface,
                                                         &presentSupported);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkGetPhysicalDeviceSurfaceSupportKHR", result);
    return;
  }
  if (!presentSupported) {
    std::fprintf(stderr, "Command queue does not support present.\n");
    return;
  }

  VkSurfaceCapabilitiesKHR surfaceCapabilities;
  result = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &surfaceCapabilities);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", result);
    return;
  }
  // Opaque is preferred because the window system then ignores the alpha that rendering leaves in
  // the image. Inherit is the fallback, where the window system's own setting decides.
  if (surfaceCapabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) {
    pickedAlphaFlag = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  } else if (surfaceCapabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) {
    pickedAlphaFlag = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
  } else {
    std::fprintf(stderr, "No known supported alpha compositing mode\n");
    return;
  }
  // The parameter hides the member of the same name, so this-> is needed to store the adjusted
  // count. The later reads of desc.format use the parameter, whose format is the same.
  this->desc.textureCount = clampSwapChainImageCount(desc.textureCount, surfaceCapabilities.minImageCount,
                                                     surfaceCapabilities.maxImageCount);

  std::vector<VkSurfaceFormatKHR> formats;
  result = vulkanEnumerate(formats, [&](uint32_t* count, VkSurfaceFormatKHR* surfaceFormats) {
    return vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, count, surfaceFormats);
  });
  // VK_INCOMPLETE means the list was cut short, yet the entries received are valid and can still
  // be searched.
  if (result != VK_SUCCESS && result != VK_INCOMPLETE) {
    vulkanReportFailure("vkGetPhysicalDeviceSurfaceFormatsKHR", result);
    return;
  }
  std::vector<VkPresentModeKHR> modes;
  result = vulkanEnumerate(modes, [&](uint32_t* count, VkPresentModeKHR* presentModes) {
    return vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, count, presentModes);
  });
  if (result != VK_SUCCESS && result != VK_INCOMPLETE) {
    vulkanReportFailure("vkGetPhysicalDeviceSurfacePresentModesKHR", result);
    return;
  }
  // Vulkan guarantees FIFO on every surface that can present but not IMMEDIATE, so setVsyncEnabled
  // needs to know whether it may ask for it.
  immediatePresentModeSupported =
      std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_IMMEDIATE_KHR) != modes.end();

  const VkFormat wanted = toVk(desc.format);
  // Only an exact format match will do. The first match also brings its colour space along, and
  // resize passes the two on together.
  auto match = std::find_if(formats.begin(), formats.end(),
                            [wanted](const VkSurfaceFormatKHR& format) { return format.format == wanted; });
  if (match == formats.end()) {
    std::fprintf(stderr, "No compatible surface formats were found.\n");
    return;
  }
  pickedSurfaceFormat = *match;
  requestedPresentMode = VK_PRESENT_MODE_FIFO_KHR;
  commandQueue->swapChains.insert(this);
}

// Goes from the dependent objects to what they depend on: image views, then the chain, then the
// surface, which Vulkan requires to outlive its swap chain. Nothing here waits for the GPU, so
// work that uses the images must have finished. The queue must still exist, since it supplies the
// device and holds the registration erased at the end.
VulkanSwapChain::~VulkanSwapChain() {
  VulkanDevice* device = commandQueue->device;
  releaseTextures();
  if (vk != VK_NULL_HANDLE) {
    vkDestroySwapchainKHR(device->vk, vk, nullptr);
  }
  if (surface != VK_NULL_HANDLE) {
    vkDestroySurfaceKHR(device->renderInterface->instance, surface, nullptr);
  }
  commandQueue->swapChains.erase(this);
}

void VulkanSwapChain::releaseTextures() {
  // The textures wrap the swap chain's images; destroying them destroys only
  // their views.
  textures.clear();
}

// Measures in pixels, not window coordinates, because the two differ on high-density displays and
// the images need pixels. A null window or a failed query gives 0 by 0, which resize treats like a
// minimised window.
void VulkanSwapChain::getWindowSize(uint32_t& windowWidth, uint32_t& windowHeight) const {
  int w = 0;
  int h = 0;
  if (desc.renderWindow == nullptr || !SDL_GetWindowSizeInPixels(desc.renderWindow, &w, &h)) {
    w = 0;
    h = 0;
  }
  // A negative value cast straight to unsigned would turn into a huge size: -1 would become
  // 4294967295.
  windowWidth = uint32_t(std::max(w, 0));
  windowHeight = uint32_t(std::max(h, 0));
}

// Replaces the native chain with one that fits the window and the requested present mode, and
// returns true once its textures are in place. The old chain is destroyed here without a wait, so
// the GPU must be done with its images and callers must drop texture pointers taken from it.
bool VulkanSwapChain::resize() {
  getWindowSize(width, height);
  // The zero size is already stored in the members while the old chain is kept. isEmpty therefore
  // reports true, and needsResize stays quiet until the window has a size again.
  if (width == 0 || height == 0) {
    return false;
  }
  // A construction that stopped early left nothing to present to.
  if (surface == VK_NULL_HANDLE || pickedSurfaceFormat.format == VK_FORMAT_UNDEFINED) {
    return false;
  }
  VulkanDevice* device = commandQueue->device;

  VkSurfaceCapabilitiesKHR surfaceCapabilities;
  VkResult result = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &surfaceCapabilities);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", result);
    return false;
  }
  // Vulkan rejects an extent outside the surface's limits, and the surface can disagree with the
  // size SDL just gave. A width of 1000 with a maximum of 800 becomes 800.
  width = std::clamp(width, surfaceCapabilities.minImageExtent.width, surfaceCapabilities.maxImageExtent.width);
  height = std::clamp(height, surfaceCapabilities.minImageExtent.height, surfaceCapabilities.maxImageExtent.height);

  createInfo = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  createInfo.surface = surface;
  createInfo.minImageCount = desc.textureCount;
  createInfo.imageFormat = pickedSurfaceFormat.format;
  createInfo.imageColorSpace = pickedSurfaceFormat.colorSpace;
  createInfo.imageExtent = {width, height};
  createInfo.imageArrayLayers = 1;
  createInfo.imageUsage =
      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  // Reading back from the images is an extra usage, requested only when the description asks for
  // it.
  if (desc.copySourceEnabled) {
    createInfo.imageUsage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  }
  createInfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  createInfo.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  createInfo.compositeAlpha = pickedAlphaFlag;
  createInfo.presentMode = requestedPresentMode;
  // Lets the driver skip pixels hidden behind other windows, so reading those pixels back gives
  // undefined contents.
  createInfo.clipped = VK_TRUE;
  // Null on the first resize. Later it lets the driver hand resources from the old chain to the
  // new one while both exist.
  createInfo.oldSwapchain = vk;

  // The old chain and its textures stay whole until the new chain exists, and
  // every way out below leaves either a working chain or none at all, never
  // handles that were already destroyed.
  VkSwapchainKHR newSwapChain = VK_NULL_HANDLE;
  result = vkCreateSwapchainKHR(device->vk, &createInfo, nullptr, &newSwapChain);
  // The views must go before the chain that owns their images.
  releaseTextures();
  if (vk != VK_NULL_HANDLE) {
    // Retired by the creation call whether or not it succeeded.
    vkDestroySwapchainKHR(device->vk, vk, nullptr);
    vk = VK_NULL_HANDLE;
  }
  // createInfo is a member and outlives this call, so it must not keep the handle of the destroyed
  // chain.
  createInfo.oldSwapchain = VK_NULL_HANDLE;
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkCreateSwapchainKHR", result);
    return false;
  }
  vk = newSwapChain;
  // Recorded only once the chain exists, so after a failed creation a changed vsync setting still
  // counts as pending in needsResize.
  currentPresentMode = requestedPresentMode;
  outOfDate = false;

  uint32_t imageCount = 0;
  result = vkGetSwapchainImagesKHR(device->vk, vk, &imageCount, nullptr);
  // The count requested was a minimum. The driver may make more images, but fewer would break the
  // count promised to the caller.
  if (result != VK_SUCCESS || imageCount < desc.textureCount) {
    vkDestroySwapchainKHR(device->vk, vk, nullptr);
    vk = VK_NULL_HANDLE;
    if (result != VK_SUCCESS) {
      vulkanReportFailure("vkGetSwapchainImagesKHR", result);
    } else {
      std::fprintf(stderr, "Image count differs from the texture count.\n");
    }
    return false;
  }
  // Adopts the real number: if 2 were requested and 3 made, getTextureCount now says 3 and the
  // next resize asks for at least 3.
  desc.textureCount = imageCount;

  std::vector<VkImage> images(imageCount);
  result = vkGetSwapchainImagesKHR(device->vk, vk, &imageCount, images.data());
  if (result != VK_SUCCESS) {
    vkDestroySwapchainKHR(device->vk, vk, nullptr);
    vk = VK_NULL_HANDLE;
    vulkanReportFailure("vkGetSwapchainImagesKHR", result);
    return false;
  }

  textures.resize(imageCount);
  for (uint32_t i = 0; i < imageCount; i++) {
    auto texture = std::make_unique<VulkanTexture>(device, images[i]);
    texture->desc.dimension = RenderTextureDimension::TEXTURE_2D;
    texture->desc.width = width;
    texture->desc.height = height;
    texture->desc.depth = 1;
    texture->desc.mipLevels = 1;
    texture->desc.arraySize = 1;
    texture->desc.multisampling.sampleCount = 1;
    texture->desc.format = desc.format;
    texture->desc.flags = RenderTextureFlag::RENDER_TARGET;
    texture->imageFormat = pickedSurfaceFormat.format;
    // Reads the description filled in above, and createImageView in turn uses the resulting range,
    // so the order of these steps matters.
    texture->fillSubresourceRange();
    texture->createImageView(pickedSurfaceFormat.format);
    textures[i] = std::move(texture);
  }
  return true;
}

// Compares what the chain was built with against what is wanted now. After a minimise, 800 by 600
// against 0 by 0 asks for one resize, which stores the zeros; the sizes then agree until the
// window is restored.
bool VulkanSwapChain::needsResize() const {
  if (vk == VK_NULL_HANDLE) return true;
  uint32_t windowWidth = 0;
  uint32_t windowHeight = 0;
  getWindowSize(windowWidth, windowHeight);
  if (windowWidth != width || windowHeight != height || currentPresentMode != requestedPresentMode) return true;
  // A minimised window cannot have a new chain made for it, however out of
  // date the old one is; asking for a resize would only repeat a no-op.
  return outOfDate && width != 0 && height != 0;
}

// Tells the caller to skip the frame. A minimised window counts as empty even though its old chain
// still exists.
bool VulkanSwapChain::isEmpty() const { return vk == VK_NULL_HANDLE || width == 0 || height == 0; }

// Changes only the request. The mode of a live chain is fixed, so needsResize notices the
// difference and the next resize applies it. Without support for IMMEDIATE the request stays FIFO.
void VulkanSwapChain::setVsyncEnabled(bool vsyncEnabled) {
  requestedPresentMode =
      (vsyncEnabled || !immediatePresentModeSupported) ? VK_PRESENT_MODE_FIFO_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
}

// Answers for the chain in use, not for the latest request, so it can lag behind setVsyncEnabled
// until the next resize.
bool VulkanSwapChain::isVsyncEnabled() const {
  return currentPresentMode == VK_PRESENT_MODE_MAILBOX_KHR || currentPresentMode == VK_PRESENT_MODE_FIFO_KHR;
}

// Blocks without a time limit until an image is free, then writes its index. The semaphore must
// not be null, and rendering to the image has to wait on it, because the index can arrive before
// the image is ready.
bool VulkanSwapChain::acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) {
  if (vk == VK_NULL_HANDLE || commandQueue->device->isLost()) return false;
  const VkSemaphore semaphore = static_cast<const VulkanCommandSemaphore*>(signalSemaphore)->vk;
  VkResult result = vkAcquireNextImageKHR(commandQueue->device->vk, vk, UINT64_MAX, semaphore, VK_NULL_HANDLE,
                                          textureIndex);
  if (result == VK_ERROR_OUT_OF_DATE_KHR) outOfDate = true;
  commandQueue->device->noteResult(result);
  // A suboptimal chain still delivers a usable image and signals the semaphore, so it counts as
  // acquired and does not set outOfDate.
  const bool acquired = result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
  if (acquired && *textureIndex < textures.size()) {
    // The present engine hands the image over at the stage its semaphore is
    // waited at, the colour output of a graphics submission. The image's next
    // barrier must start from there, whatever stages named it last (none on
    // its first use), or its layout transition races the present engine.
    textures[*textureIndex]->barrierStages |= RenderBarrierStage::GRAPHICS;
  }
  return acquired;
}

// Queues the image for display after the given semaphores are signalled. The image must have been
// acquired from the current chain. As in acquireTexture, a suboptimal result counts as success.
bool VulkanSwapChain::present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                              uint32_t waitSemaphoreCount) {
  if (vk == VK_NULL_HANDLE || commandQueue->device->isLost()) return false;
  const std::vector<VkSemaphore> waits = toVkSemaphores(waitSemaphores, waitSemaphoreCount);
  VkPresentInfoKHR presentInfo = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  presentInfo.waitSemaphoreCount = waitSemaphoreCount;
  presentInfo.pWaitSemaphores = waits.empty() ? nullptr : waits.data();
  presentInfo.swapchainCount = 1;
  presentInfo.pSwapchains = &vk;
  presentInfo.pImageIndices = &textureIndex;

  VkPresentIdKHR presentId = {VK_STRUCTURE_TYPE_PRESENT_ID_KHR};
  // Declared outside the branch because presentInfo points to it through presentId until the
  // present call returns.
  uint64_t presentIdValue = 0;
  if (desc.presentWaitEnabled) {
    // Increments first, so ids start above the count's old value; Vulkan wants them to rise within
    // a chain and reads 0 as no id.
    presentIdValue = ++presentCount;
    presentId.swapchainCount = 1;
    presentId.pPresentIds = &presentIdValue;
    presentInfo.pNext = &presentId;
  }

  VkResult result;
  {
    // Vulkan requires that one thread at a time uses a queue, so presents take the queue's mutex.
    // The lock covers the native call alone.
    std::lock_guard<std::mutex> lock(*commandQueue->queue->mutex);
    result = vkQueuePresentKHR(commandQueue->queue->vk, &presentInfo);
  }
  if (result == VK_ERROR_OUT_OF_DATE_KHR) outOfDate = true;
  commandQueue->device->noteResult(result);
  return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}

// Waits until the present that lies latency - 1 behind the newest has reached the display. With 10
// presents and a latency of 2 it waits for id 9, so at most one newer frame is pending. With fewer
// presents than the latency there is nothing to wait for. The timeout keeps a stalled display from
// blocking the caller forever.
void VulkanSwapChain::wait() {
  const uint64_t latency = desc.maxFrameLatency;
  if (vk == VK_NULL_HANDLE || latency == 0 || presentCount < latency || commandQueue->device->isLost()) return;
  commandQueue->device->noteResult(
      vkWaitForPresentKHR(commandQueue->device->vk, vk, presentCount - (latency - 1), PresentWaitTimeoutNs));
}

uint32_t VulkanSwapChain::getRefreshRate() const {
  // The loader hands out an entry point for the extension even when the device
  // did not enable it, and calling that one crashes: ask the device instead.
  if (vk == VK_NULL_HANDLE || !commandQueue->device->capabilities.displayTiming) return 0;
  VkRefreshCycleDurationGOOGLE duration = {};
  VkResult result = vkGetRefreshCycleDurationGOOGLE(commandQueue->device->vk, vk, &duration);
  if (result != VK_SUCCESS || duration.refreshDuration == 0) {
    if (result != VK_SUCCESS) vulkanReportFailure("vkGetRefreshCycleDurationGOOGLE", result);
    return 0;
  }
  // The duration is in nanoseconds, and rounding absorbs its fraction: 16666667 gives 59.9999999
  // and so 60. The check for 0 above keeps this division valid.
  return uint32_t(std::lround(1e9 / double(duration.refreshDuration)));
}

uint32_t VulkanSwapChain::getWidth() const { return width; }

uint32_t VulkanSwapChain::getHeight() const { return height; }

RenderTexture* VulkanSwapChain::getTexture(uint32_t textureIndex) {
  // A failed resize drops every texture while the count stays, so an index
  // below the count can still have no texture.
  return textureIndex < textures.size() ? textures[textureIndex].get() : nullptr;
}

// Before the first successful resize this is only the planned count; afterwards it is the number
// of images the driver made.
uint32_t VulkanSwapChain::getTextureCount() const { return desc.textureCount; }

RenderWindow VulkanSwapChain::getWindow() const { return desc.renderWindow; }

}  // namespace facet
