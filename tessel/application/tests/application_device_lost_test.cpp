// A graphics device lost in the middle of a run, through the whole
// application in its window on the software Vulkan driver: whichever native
// call first reports the loss (a submission, a fence wait, an acquisition or
// a present), the application says so once, hands no more work to its
// threads, still answers the game's tasks, reads nothing back, and ends
// without hanging.
#include <gtest/gtest.h>
#include <volk.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dlist_commands.h"
#include "dlist_rdram.h"
#include "dlist_records.h"
#include "support/display_ready.h"
#include "support/guest_machine.h"
#include "support/test_application.h"
#include "support/vulkan_hooks.h"
#include "support/window_harness.h"
#include "tessel_application.h"
#include "tessel_walk_settings.h"

namespace {

using namespace Tessel;
using namespace std::chrono_literals;
namespace rdpc = dlist::rdp;
using facet_test::VulkanHook;

constexpr uint32_t kColor = 0x200000, W = 320, H = 240;
constexpr char kLine[] = "The graphics device was lost; the game ends.\n";

// The hooked entry answers as the driver does for its first `passCalls`
// calls, then reports the device lost.
std::atomic<int> g_calls{0};
int g_passCalls = 0;
bool lostNow() { return g_calls.fetch_add(1) >= g_passCalls; }

PFN_vkQueueSubmit g_submit = nullptr;
PFN_vkWaitForFences g_wait = nullptr;
PFN_vkAcquireNextImageKHR g_acquire = nullptr;
PFN_vkQueuePresentKHR g_present = nullptr;

VKAPI_ATTR VkResult VKAPI_CALL losingSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* submits,
                                            VkFence fence) {
  return lostNow() ? VK_ERROR_DEVICE_LOST : g_submit(queue, count, submits, fence);
}
VKAPI_ATTR VkResult VKAPI_CALL losingWait(VkDevice device, uint32_t count, const VkFence* fences, VkBool32 all,
                                          uint64_t timeout) {
  // The work had finished; the driver then reports the loss.
  const VkResult result = g_wait(device, count, fences, all, timeout);
  return lostNow() ? VK_ERROR_DEVICE_LOST : result;
}
VKAPI_ATTR VkResult VKAPI_CALL losingAcquire(VkDevice device, VkSwapchainKHR swapChain, uint64_t timeout,
                                             VkSemaphore semaphore, VkFence fence, uint32_t* index) {
  return lostNow() ? VK_ERROR_DEVICE_LOST : g_acquire(device, swapChain, timeout, semaphore, fence, index);
}
VKAPI_ATTR VkResult VKAPI_CALL losingPresent(VkQueue queue, const VkPresentInfoKHR* info) {
  return lostNow() ? VK_ERROR_DEVICE_LOST : g_present(queue, info);
}

enum class Point { Submit, FenceWait, Acquire, Present };
struct Case {
  const char* name;
  Point point;
  int passCalls;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ApplicationDeviceLost : public ::testing::TestWithParam<Case>, protected application_test::GuestMachine {
 protected:
  void SetUp() override {
    APPLICATION_TEST_NEEDS_WINDOW();
    resetWalkSettingsForTests();
    ApplicationConfiguration configuration = application_test::testConfiguration();
    // The frames fill only: the raster shaders are not built.
    configuration.deferRasterShaders = true;
    app = application_test::testApplication(core, configuration);
    ASSERT_EQ(app->setup(0), Application::SetupOK);
    application_test::useF3DEX2(*app);
    showFrame(dlist::visibleFrame(kColor, W, H, 2));
  }
  void TearDown() override {
    if (app) app->end();
    app.reset();
  }

  // One game frame: a filled rectangle, sealed, then the retrace that shows it.
  void frame() {
    const dlist::Commands commands = {rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
                                      rdpc::setOtherMode(3u << 20, 0), rdpc::setFillColor(0xF801F801),
                                      rdpc::fillRect(80 * 4, 60 * 4, 239 * 4, 179 * 4), rdpc::fullSync(),
                                      dlist::f3dex2::endDl()};
    const uint32_t a = dlist::placeCommands(rdram, commands);
    app->processDisplayLists(rdram.data(), a, a + uint32_t(commands.size()) * 8, true);
    app->updateScreen();
  }

  std::unique_ptr<Application> app;
};

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
  return n;
}

TEST_P(ApplicationDeviceLost, IsReportedOnceAndTheApplicationEndsInOrder) {
  const Case& c = GetParam();
  g_calls = 0;
  g_passCalls = c.passCalls;
  std::unique_ptr<VulkanHook<PFN_vkQueueSubmit>> submit;
  std::unique_ptr<VulkanHook<PFN_vkWaitForFences>> wait;
  std::unique_ptr<VulkanHook<PFN_vkAcquireNextImageKHR>> acquire;
  std::unique_ptr<VulkanHook<PFN_vkQueuePresentKHR>> present;
  switch (c.point) {
    case Point::Submit:
      submit = std::make_unique<VulkanHook<PFN_vkQueueSubmit>>(vkQueueSubmit, losingSubmit);
      g_submit = submit->forward();
      break;
    case Point::FenceWait:
      wait = std::make_unique<VulkanHook<PFN_vkWaitForFences>>(vkWaitForFences, losingWait);
      g_wait = wait->forward();
      break;
    case Point::Acquire:
      acquire = std::make_unique<VulkanHook<PFN_vkAcquireNextImageKHR>>(vkAcquireNextImageKHR, losingAcquire);
      g_acquire = acquire->forward();
      break;
    case Point::Present:
      present = std::make_unique<VulkanHook<PFN_vkQueuePresentKHR>>(vkQueuePresentKHR, losingPresent);
      g_present = present->forward();
      break;
  }

  testing::internal::CaptureStderr();
  // The loss happens on a render thread; the game's thread sees it at its
  // next display list or retrace.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int frames = 0;
  while (!app->checkDeviceLost() && std::chrono::steady_clock::now() < deadline) {
    frame();
    frames++;
    std::this_thread::sleep_for(2ms);
  }
  const bool lost = app->checkDeviceLost();
  // Later frames queue nothing, yet the game still hears its tasks finish.
  mi = 0;
  const uint64_t workloads = app->frameSealing->workloadCounter();
  for (int i = 0; i < 3; i++) frame();
  EXPECT_EQ(app->frameSealing->workloadCounter(), workloads);
  EXPECT_EQ(mi & 0x21u, 0x21u) << "the SP and DP interrupts";
  // The frames' framebuffer cannot be read back any more, and nothing is
  // written where it was asked for.
  std::vector<uint16_t> pixels(W * H, 0x1234);
  EXPECT_FALSE(app->readbackFramebufferToRDRAM(kColor, 0, W, H, pixels.data()));
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0x1234), long(W * H));
  app->end();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(lost) << "after " << frames << " frames";
  EXPECT_EQ(occurrences(err, kLine), 1u) << err;
  // A failed submission or wait prints its call's line (once for each call
  // already under way on another thread when the loss came); acquisitions
  // and presents fail silently.
  const size_t callLines = occurrences(err, "failed with error code 0xFFFFFFFC");
  if (c.point == Point::Submit || c.point == Point::FenceWait) {
    EXPECT_GE(callLines, 1u) << err;
  } else {
    EXPECT_EQ(callLines, 0u) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(HookPoints, ApplicationDeviceLost,
                         testing::Values(Case{"FirstSubmission", Point::Submit, 0},
                                         Case{"LaterSubmission", Point::Submit, 4},
                                         Case{"FenceWait", Point::FenceWait, 3},
                                         Case{"Acquisition", Point::Acquire, 1},
                                         Case{"Present", Point::Present, 2}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
