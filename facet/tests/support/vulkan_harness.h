// Shared test harness of the render interface: a Vulkan interface and device
// on the software driver under the Khronos validation layer. Every
// validation warning or error seen while a test runs fails that test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "facet.h"
#include "facet_vulkan.h"

namespace facet_test {

// Validation messages collected by the debug messenger.
class ValidationLog {
 public:
  static void record(const std::string& message);
  static std::vector<std::string> take();
};

// Creates a Vulkan interface whose instance also reports validation
// messages to the log: the instance creation is seen through a wrapper of
// the loader's vkCreateInstance that adds the debug-utils extension and a
// messenger. Returns null when the interface could not be made.
std::unique_ptr<facet::RenderInterface> createValidatedInterface();

// The persistent messenger of an interface made by createValidatedInterface;
// destroy it before the interface.
class ValidationMessenger {
 public:
  explicit ValidationMessenger(facet::RenderInterface* renderInterface);
  ~ValidationMessenger();

 private:
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
};

// A device under validation. Tests create everything they need from
// `device` and must destroy it before TearDown runs.
class FacetVulkanTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  facet::VulkanDevice* vulkanDevice() const { return static_cast<facet::VulkanDevice*>(device.get()); }

  // Records `record` into a fresh list of `queue`, submits it and waits.
  template <typename Record>
  void submitAndWait(facet::RenderCommandQueue* queue, Record record) {
    std::unique_ptr<facet::RenderCommandList> list = queue->createCommandList();
    std::unique_ptr<facet::RenderCommandFence> fence = device->createCommandFence();
    list->begin();
    record(list.get());
    list->end();
    const facet::RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
  }

  std::unique_ptr<facet::RenderBuffer> createBuffer(uint64_t size, facet::RenderHeapType heapType, uint32_t flags = 0);
  // A framebuffer with `color` as its only attachment.
  std::unique_ptr<facet::RenderFramebuffer> createFramebuffer(const facet::RenderTexture* color);
  void writeBuffer(facet::RenderBuffer* buffer, const void* data, size_t size);
  std::vector<uint8_t> readBuffer(facet::RenderBuffer* buffer, size_t size);

  std::unique_ptr<facet::RenderInterface> renderInterface;
  std::unique_ptr<ValidationMessenger> messenger;
  std::unique_ptr<facet::RenderDevice> device;
};

// The description of a single-sampled 2D texture of depth 1.
facet::RenderTextureDesc texture2D(uint32_t width, uint32_t height, facet::RenderFormat format, uint32_t flags = 0,
                                   uint32_t mipLevels = 1, uint32_t arraySize = 1);

// Copy locations: a placed footprint of depth 1 in `buffer`, and one
// subresource (mip level, array layer 0) of `texture`.
facet::RenderTextureCopyLocation footprintLocation(const facet::RenderBuffer* buffer, facet::RenderFormat format,
                                                   uint32_t width, uint32_t height, uint32_t rowWidth,
                                                   uint64_t offset = 0);
facet::RenderTextureCopyLocation subresourceLocation(const facet::RenderTexture* texture, uint32_t level = 0);

// Validation messages must not be left over when a test ends.
void expectNoValidationMessages();

// Whether the loader has the validation layer switched on for this process.
bool validationLayerEnabled();

}  // namespace facet_test
