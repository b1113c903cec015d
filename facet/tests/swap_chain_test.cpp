// Swap chains on an SDL window under X: creation, present of a cleared image
// read back from the X server, resize, vsync, and the failure paths of
// construction and resize.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "facet_vulkan_render_pass.h"
#include "facet_vulkan_resources.h"
#include "support/vulkan_harness.h"
#include "support/vulkan_hooks.h"
#include "support/window_harness.h"

namespace {

namespace Stage = facet::RenderBarrierStage;
using facet::RenderFormat;
using facet::RenderTextureLayout;
using facet_test::VulkanHook;
using facet_test::WindowColor;

// Checks the clamp against a small table of wanted, minimum, maximum and expected counts. 9 in [2,
// 8] comes down to 8 and 1 comes up to 2. Where the limits contradict each other the minimum wins:
// 3 in [4, 2] gives 4.
TEST(SwapChainImageCount, ClampsToTheSurfaceLimits) {
  struct Case {
    uint32_t wanted, minimum, maximum, expected;
  };
  for (const Case& c : {Case{3, 2, 8, 3}, Case{3, 2, 0, 2}, Case{1, 2, 8, 2}, Case{9, 2, 8, 8}, Case{3, 4, 2, 4}}) {
    EXPECT_EQ(facet::clampSwapChainImageCount(c.wanted, c.minimum, c.maximum), c.expected)
        << c.wanted << " in [" << c.minimum << ", " << c.maximum << "]";
  }
}

// Fixture that gives each test its own window, device, queue and, once the test creates it, swap
// chain. The helpers below run one whole frame at a time, so a test can read the window back as
// soon as they return.
class SwapChains : public facet_test::FacetVulkanTest {
 protected:
  // FAIL and GTEST_SKIP both return from this method at once. GoogleTest then leaves out the test
  // body but still calls TearDown, which therefore has to cope with members that were never set.
  void SetUp() override {
    if (!facet_test::displayAvailable()) {
      if (facet_test::displayRequired()) {
        FAIL() << "no X display could be opened, and DOV_REQUIRE_DISPLAY=1 says there must be one";
      }
      GTEST_SKIP() << "no X display could be opened: window tests need one, such as Xvfb";
    }
    // The window system must be up before the instance is made, so that the
    // instance gets its surface extensions.
    window = std::make_unique<facet_test::TestWindow>(160, 120);
    ASSERT_TRUE(window->valid()) << SDL_GetError();
    FacetVulkanTest::SetUp();
    // A fatal failure in the base set-up only returns from that call, so it is checked here before
    // the device is used.
    if (HasFatalFailure()) return;
    queue = device->createCommandQueue(facet::RenderCommandListType::DIRECT);
  }

  // The order runs from user to used: the swap chain is registered with its queue, the queue
  // belongs to the device that the base class releases, and the window has to outlive the surface
  // made on it.
  void TearDown() override {
    swapChain.reset();
    queue.reset();
    // After a skip or a failed window neither object exists, and the base class has nothing to
    // take down.
    if (device != nullptr || renderInterface != nullptr) FacetVulkanTest::TearDown();
    window.reset();
  }

  // Two textures are a request, not a promise. The surface limits can raise the number, so the
  // tests ask getTextureCount() instead of assuming 2.
  facet::RenderSwapChainDesc describe(RenderFormat format) const {
    facet::RenderSwapChainDesc desc;
    desc.renderWindow = window->get();
    desc.format = format;
    desc.textureCount = 2;
    return desc;
  }

  // Gives the tests the Vulkan handle, texture list and present mode support, which the general
  // interface does not show.
  facet::VulkanSwapChain* vulkanSwapChain() const { return static_cast<facet::VulkanSwapChain*>(swapChain.get()); }

  // Acquires an image, has `fill` record its frame (barriers included),
  // presents it and waits for the GPU.
  template <typename Fill>
  void presentFrame(Fill fill) {
    // Three objects order a frame: `acquired` holds the GPU work back until the image is free,
    // `rendered` holds the present back until that work is done, and the fence tells the CPU when
    // the command list may go.
    auto acquired = device->createCommandSemaphore();
    auto rendered = device->createCommandSemaphore();
    auto fence = device->createCommandFence();
    uint32_t index = 0;
    // A failed ASSERT leaves only this helper, not the test that called it. A caller that goes on
    // to use the result must check HasFatalFailure().
    ASSERT_TRUE(swapChain->acquireTexture(acquired.get(), &index));
    ASSERT_LT(index, swapChain->getTextureCount());
    facet::RenderTexture* texture = swapChain->getTexture(index);

    auto list = queue->createCommandList();
    list->begin();
    fill(list.get(), texture);
    list->end();
    const facet::RenderCommandList* lists[] = {list.get()};
    facet::RenderCommandSemaphore* waits[] = {acquired.get()};
    facet::RenderCommandSemaphore* signals[] = {rendered.get()};
    queue->executeCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
    EXPECT_TRUE(swapChain->present(index, signals, 1));
    // The list and whatever `fill` recorded into it are still in use until this returns. Both may
    // be destroyed or rewritten afterwards.
    queue->waitForCommandFence(fence.get());
    // The present has consumed the semaphore before the queue goes idle.
    vkQueueWaitIdle(static_cast<facet::VulkanCommandQueue*>(queue.get())->queue->vk);
  }

  // Presents an image cleared to `color`.
  void presentCleared(facet::RenderColor color) {
    // Declared outside the lambda because the GPU uses the framebuffer after recording has ended.
    // It has to live until presentFrame has waited for the fence.
    std::unique_ptr<facet::RenderFramebuffer> framebuffer;
    presentFrame([&](facet::RenderCommandList* list, facet::RenderTexture* texture) {
      framebuffer = createFramebuffer(texture);
      EXPECT_EQ(framebuffer->getWidth(), swapChain->getWidth());
      // The image must be in the colour layout before the clear and in the present layout before
      // it is handed back, so the two barriers enclose the drawing.
      facet::RenderTextureBarrier toColor = {texture, RenderTextureLayout::COLOR_WRITE};
      list->barriers(Stage::GRAPHICS, nullptr, 0, &toColor, 1);
      list->setFramebuffer(framebuffer.get());
      list->clearColor(0, color, nullptr, 0);
      facet::RenderTextureBarrier toPresent = {texture, RenderTextureLayout::PRESENT};
      list->barriers(Stage::GRAPHICS, nullptr, 0, &toPresent, 1);
    });
  }

  std::unique_ptr<facet_test::TestWindow> window;
  std::unique_ptr<facet::RenderCommandQueue> queue;
  std::unique_ptr<facet::RenderSwapChain> swapChain;
};

TEST_F(SwapChains, PresentsAClearedImageAndFollowsAResize) {
  swapChain = queue->createSwapChain(describe(RenderFormat::B8G8R8A8_UNORM));
  // Creation alone makes no images. The chain stays empty and asks for a resize until the first
  // resize() builds it at the window's size.
  EXPECT_TRUE(swapChain->isEmpty());
  EXPECT_TRUE(swapChain->needsResize());
  EXPECT_EQ(swapChain->getWindow(), window->get());
  ASSERT_TRUE(swapChain->resize());
  EXPECT_FALSE(swapChain->isEmpty());
  EXPECT_FALSE(swapChain->needsResize());
  EXPECT_EQ(swapChain->getWidth(), 160u);
  EXPECT_EQ(swapChain->getHeight(), 120u);
  EXPECT_GE(swapChain->getTextureCount(), 2u);
  EXPECT_TRUE(swapChain->isVsyncEnabled());
  // The driver has no display timing, so the refresh rate is unknown.
  ASSERT_FALSE(device->getCapabilities().displayTiming);
  EXPECT_EQ(swapChain->getRefreshRate(), 0u);

  presentCleared({1.0f, 0.0f, 1.0f, 1.0f});
  EXPECT_EQ(window->waitForPixel(80, 60, {255, 0, 255}), (WindowColor{255, 0, 255}));
  {
    // Another window on top does not change what this window holds.
    facet_test::TestWindow cover(300, 300);
    // Both windows sit at the origin and the 300 by 300 cover is larger than 160 by 120, so the
    // pixel at (80, 60) lies beneath it. SDL counts subsystem starts, so destroying the cover does
    // not shut video down for the first window.
    SDL_SetWindowPosition(cover.get(), 0, 0);
    SDL_SetWindowPosition(window->get(), 0, 0);
    SDL_RaiseWindow(cover.get());
    SDL_SyncWindow(cover.get());
    // No frame is presented in between, so the colour can come only from what the server kept for
    // the covered window.
    EXPECT_EQ(window->waitForPixel(80, 60, {255, 0, 255}), (WindowColor{255, 0, 255}));
  }

  window->resize(200, 150);
  // The chain notices the new size by itself; its images keep the old one until resize() is
  // called.
  EXPECT_TRUE(swapChain->needsResize());
  ASSERT_TRUE(swapChain->resize());
  EXPECT_EQ(swapChain->getWidth(), 200u);
  EXPECT_EQ(swapChain->getHeight(), 150u);
  EXPECT_EQ(static_cast<facet::VulkanTexture*>(swapChain->getTexture(0))->desc.width, 200u);
  presentCleared({0.0f, 1.0f, 1.0f, 1.0f});
  // (190, 140) is outside the old 160 by 120 area and inside the new 200 by 150 one, so an image
  // of the old size could not supply this pixel.
  EXPECT_EQ(window->waitForPixel(190, 140, {0, 255, 255}), (WindowColor{0, 255, 255}));
}

// Frames written by a copy alone. The list then never names the colour
// output stage that the acquire semaphore is waited at, so nothing but the
// swap chain's hand-over orders an image's first barrier after the present
// engine is done with it. Each image is shown twice, for its first use and
// for its use after a present; the layer checks both across the
// submissions, the acquires and the presents.
TEST_F(SwapChains, CopiedFramesLeaveThePresentEngineBeforeTheirFirstBarrier) {
  // Checked first because the colours below could come out right even with a missing dependency.
  // Without the layer's check the test would pass and prove nothing.
  const char* enables = std::getenv("VK_LAYER_ENABLES");
  ASSERT_TRUE(enables != nullptr &&
              std::strstr(enables, "VALIDATION_CHECK_ENABLE_SYNCHRONIZATION_VALIDATION_QUEUE_SUBMIT") != nullptr)
      << "the layer must check synchronization between submissions, or it cannot see the present engine";
  swapChain = queue->createSwapChain(describe(RenderFormat::B8G8R8A8_UNORM));
  ASSERT_TRUE(swapChain->resize());
  const uint32_t width = swapChain->getWidth();
  const uint32_t height = swapChain->getHeight();
  // Four bytes for each pixel, tightly packed: 160 by 120 needs 76800 bytes.
  auto upload = createBuffer(uint64_t(width) * height * 4, facet::RenderHeapType::UPLOAD);
  // Red steps by 32 from 64 and wraps at 256: frames 0 to 7 give 64, 96, 128, 160, 192, 224, 0 and
  // 32. Neighbouring frames always differ, so a stale picture cannot pass for the new one.
  for (uint32_t frame = 0; frame < 2 * swapChain->getTextureCount(); frame++) {
    // Blue, green, red, alpha: a colour of its own for every frame.
    const uint8_t red = uint8_t(64 + 32 * frame);
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
      pixels[i] = 0;
      pixels[i + 1] = 128;
      pixels[i + 2] = red;
      pixels[i + 3] = 255;
    }
    // The one upload buffer can be overwritten for each frame because presentFrame has already
    // waited for the copy that read it.
    writeBuffer(upload.get(), pixels.data(), pixels.size());
    presentFrame([&](facet::RenderCommandList* list, facet::RenderTexture* texture) {
      facet::RenderTextureBarrier toCopy = {texture, RenderTextureLayout::COPY_DEST};
      // Both barriers name only the copy stage. Adding a graphics stage here would hide the very
      // dependency that this test is about.
      list->barriers(Stage::COPY, nullptr, 0, &toCopy, 1);
      list->copyTextureRegion(facet_test::subresourceLocation(texture),
                              facet_test::footprintLocation(upload.get(), RenderFormat::B8G8R8A8_UNORM, width,
                                                            height, width),
                              0, 0, 0, nullptr);
      facet::RenderTextureBarrier toPresent = {texture, RenderTextureLayout::PRESENT};
      list->barriers(Stage::COPY, nullptr, 0, &toPresent, 1);
    });
    if (HasFatalFailure()) return;
    // The bytes were written as blue 0, green 128 and red, while WindowColor lists red first.
    EXPECT_EQ(window->waitForPixel(80, 60, {red, 128, 0}), (WindowColor{red, 128, 0})) << "frame " << frame;
  }
}

TEST_F(SwapChains, AFormatTheSurfaceLacksLeavesTheSwapChainEmpty) {
  testing::internal::CaptureStderr();
  // The constructor has no result to return, so an unsupported format shows as a message and an
  // object that stays empty. Calling resize() on it must fail instead of building a chain.
  swapChain = queue->createSwapChain(describe(RenderFormat::R32G32B32A32_FLOAT));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "No compatible surface formats were found.\n");
  EXPECT_TRUE(swapChain->isEmpty());
  EXPECT_TRUE(swapChain->needsResize());
  EXPECT_FALSE(swapChain->resize());
  EXPECT_TRUE(swapChain->isEmpty());
}

TEST_F(SwapChains, VsyncOffSwitchesToImmediatePresentationOnlyWhereOffered) {
  swapChain = queue->createSwapChain(describe(RenderFormat::B8G8R8A8_UNORM));
  ASSERT_TRUE(swapChain->resize());
  swapChain->setVsyncEnabled(false);
  // Support depends on the driver, so both outcomes are covered. Where immediate mode exists the
  // change waits for a rebuild; where it does not, the request leaves the chain as it was.
  if (vulkanSwapChain()->immediatePresentModeSupported) {
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->isVsyncEnabled());
    presentCleared({0.0f, 0.0f, 1.0f, 1.0f});
  } else {
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_TRUE(swapChain->isVsyncEnabled());
  }
  swapChain->setVsyncEnabled(true);
  // After the first branch the chain still presents without vsync and needs another rebuild; after
  // the second vsync never went off and nothing is pending. The two values are therefore opposite
  // in either case.
  EXPECT_EQ(swapChain->needsResize(), !swapChain->isVsyncEnabled());
}

VKAPI_ATTR VkResult VKAPI_CALL failingCreateSwapchain(VkDevice, const VkSwapchainCreateInfoKHR*,
                                                      const VkAllocationCallbacks*, VkSwapchainKHR*) {
  // This code is -2, which the message prints as the unsigned value 0xFFFFFFFE.
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

TEST_F(SwapChains, AFailedResizeLeavesNoDestroyedHandlesBehind) {
  swapChain = queue->createSwapChain(describe(RenderFormat::B8G8R8A8_UNORM));
  ASSERT_TRUE(swapChain->resize());
  window->resize(180, 100);
  {
    // The hook lasts until the closing brace, so the resize further down reaches the real function
    // again.
    VulkanHook<PFN_vkCreateSwapchainKHR> hook(vkCreateSwapchainKHR, failingCreateSwapchain);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(swapChain->resize());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vkCreateSwapchainKHR failed with error code 0xFFFFFFFE.\n");
  }
  // No chain and no textures: nothing refers to the retired chain's images.
  EXPECT_EQ(vulkanSwapChain()->vk, VK_NULL_HANDLE);
  EXPECT_TRUE(vulkanSwapChain()->textures.empty());
  EXPECT_EQ(swapChain->getTexture(0), nullptr);
  EXPECT_TRUE(swapChain->isEmpty());
  EXPECT_TRUE(swapChain->needsResize());
  uint32_t index = 0;
  auto semaphore = device->createCommandSemaphore();
  // Acquiring from a chain that is gone has to report failure to the caller, who can then resize.
  EXPECT_FALSE(swapChain->acquireTexture(semaphore.get(), &index));

  // The next resize recovers.
  ASSERT_TRUE(swapChain->resize());
  EXPECT_EQ(swapChain->getWidth(), 180u);
  presentCleared({1.0f, 1.0f, 0.0f, 1.0f});
  EXPECT_EQ(window->waitForPixel(10, 10, {255, 255, 0}), (WindowColor{255, 255, 0}));
}

// A Vulkan entry point is a plain function and cannot capture, so the real one is kept in a
// global. The test must set it before the hooked call is made.
PFN_vkGetSwapchainImagesKHR realGetSwapchainImages;
VKAPI_ATTR VkResult VKAPI_CALL tooFewSwapchainImages(VkDevice device, VkSwapchainKHR swapchain, uint32_t* count,
                                                     VkImage* images) {
  VkResult result = realGetSwapchainImages(device, swapchain, count, images);
  // Vulkan lists images in two calls, the first with a null array to get the count. Only that
  // answer is changed, to 1, which is below the two textures asked for.
  if (images == nullptr) *count = 1;
  return result;
}

TEST_F(SwapChains, FewerImagesThanAskedForDropTheNewChain) {
  swapChain = queue->createSwapChain(describe(RenderFormat::B8G8R8A8_UNORM));
  ASSERT_TRUE(swapChain->resize());
  const uint32_t count = swapChain->getTextureCount();
  window->resize(170, 90);
  {
    VulkanHook<PFN_vkGetSwapchainImagesKHR> hook(vkGetSwapchainImagesKHR, tooFewSwapchainImages);
    realGetSwapchainImages = hook.forward();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(swapChain->resize());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Image count differs from the texture count.\n");
  }
  EXPECT_EQ(vulkanSwapChain()->vk, VK_NULL_HANDLE);
  EXPECT_TRUE(vulkanSwapChain()->textures.empty());
  EXPECT_TRUE(swapChain->needsResize());
  ASSERT_TRUE(swapChain->resize());
  // The count is back to its earlier value, so the rejected answer of 1 has left no trace in the
  // chain.
  EXPECT_EQ(swapChain->getTextureCount(), count);
}

TEST_F(SwapChains, ASwapChainRegistersWithItsQueueUntilDestroyed) {
  swapChain = queue->createSwapChain(describe(RenderFormat::B8G8R8A8_UNORM));
  auto* vulkanQueue = static_cast<facet::VulkanCommandQueue*>(queue.get());
  // Registration happens at creation, before any resize. The destructor has to undo it, or the
  // queue would keep a pointer to a dead chain.
  EXPECT_EQ(vulkanQueue->swapChains.count(vulkanSwapChain()), 1u);
  swapChain.reset();
  EXPECT_TRUE(vulkanQueue->swapChains.empty());
}

VKAPI_ATTR VkResult VKAPI_CALL outOfDateAcquire(VkDevice, VkSwapchainKHR, uint64_t, VkSemaphore, VkFence,
                                                uint32_t*) {
  return VK_ERROR_OUT_OF_DATE_KHR;
}

// The window keeps its size throughout, so a size comparison alone would find nothing to do. The
// failed acquire must be remembered until a resize has rebuilt the chain.
TEST_F(SwapChains, AnOutOfDateSurfaceAsksForAResizeAtTheSameSize) {
  swapChain = queue->createSwapChain(describe(RenderFormat::B8G8R8A8_UNORM));
  ASSERT_TRUE(swapChain->resize());
  EXPECT_FALSE(swapChain->needsResize());
  auto semaphore = device->createCommandSemaphore();
  uint32_t index = 0;
  {
    VulkanHook<PFN_vkAcquireNextImageKHR> hook(vkAcquireNextImageKHR, outOfDateAcquire);
    EXPECT_FALSE(swapChain->acquireTexture(semaphore.get(), &index));
  }
  EXPECT_TRUE(swapChain->needsResize());
  ASSERT_TRUE(swapChain->resize());
  EXPECT_FALSE(swapChain->needsResize());
  presentCleared({0.0f, 1.0f, 0.0f, 1.0f});
  EXPECT_EQ(window->waitForPixel(80, 60, {0, 255, 0}), (WindowColor{0, 255, 0}));
}

}  // namespace
