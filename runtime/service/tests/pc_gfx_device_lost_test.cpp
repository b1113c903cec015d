// The renderer bridge when the graphics device is lost mid-run (the driver's
// submissions answer that the device was lost): the renderer says so once,
// the bridge tells the run to stop as a quit would and remembers the
// failure for the exit status, and shutdown still ends the renderer.
#include <gtest/gtest.h>
#include <volk.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dlist_commands.h"
#include "dlist_records.h"
#include "pc_gfx_tessel.h"
#include "pc_guestmem.h"
#include "pc_run_state.h"
#include "support/vulkan_hooks.h"

namespace {

VKAPI_ATTR VkResult VKAPI_CALL lostSubmit(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) {
  return VK_ERROR_DEVICE_LOST;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
  return n;
}

TEST(GfxBridgeDeviceLost, StopsTheRunAndRemembersTheFailure) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') {
    const char* required = std::getenv("DOV_REQUIRE_DISPLAY");
    if (required != nullptr && std::strcmp(required, "1") == 0) FAIL() << "no X display";
    GTEST_SKIP() << "the renderer's window needs an X display";
  }
  setenv("SDL_VIDEO_DRIVER", "x11", 1);
  setenv("QAVO_PC_CONFIG", "off", 1);
  setenv("QAVO_FORCE_GBI", "F3DEX2", 1);
  // Every list is presented, so each submit reaches the driver.
  setenv("QAVO_TESSEL_PRESENT", "1", 1);
  ASSERT_EQ(pc_guestmem_init(), 0);
  ASSERT_EQ(pc_gfx_init(), 0);
  // A frame that fills a rectangle of a framebuffer the VI shows: its full
  // sync and its present both submit work.
  constexpr uint32_t kColor = 0x300000, W = 320, H = 240;
  namespace rdpc = dlist::rdp;
  const dlist::Commands commands = {rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
                                    rdpc::setOtherMode(3u << 20, 0), rdpc::setFillColor(0xF801F801),
                                    rdpc::fillRect(0, 0, 99 * 4, 49 * 4), rdpc::fullSync(), dlist::f3dex2::endDl()};
  uint32_t* list = reinterpret_cast<uint32_t*>(uintptr_t(0x80200000));
  for (size_t i = 0; i < commands.size(); i++) list[2 * i] = commands[i].w0, list[2 * i + 1] = commands[i].w1;
  const dlist::ViRegisters vi = dlist::visibleFrame(kColor, W, H, 2);
  const uint32_t registers[14] = {vi.status, vi.origin, vi.width,  vi.intr,   vi.current, vi.burst,  vi.vSync,
                                  vi.hSync,  vi.leap,   vi.hStart, vi.vStart, vi.vBurst,  vi.xScale, vi.yScale};
  for (uint32_t i = 0; i < 14; i++) *reinterpret_cast<uint32_t*>(uintptr_t(0xA4400000 + 4 * i)) = registers[i];
  const uint32_t length = uint32_t(commands.size()) * 8;
  EXPECT_EQ(pc_gfx_failed(), 0);
  g_run = 1;

  testing::internal::CaptureStderr();
  {
    facet_test::VulkanHook<PFN_vkQueueSubmit> hook(vkQueueSubmit, lostSubmit);
    // The loss is met on the game's thread or a render thread; the bridge
    // sees it after the submit that met it or a later one.
    for (int i = 0; i < 200 && pc_gfx_failed() == 0; i++) pc_gfx_submit_dl(0x200000, length);
    for (int i = 0; i < 3; i++) pc_gfx_submit_dl(0x200000, length);
    EXPECT_EQ(pc_gfx_shutdown(), 0);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(pc_gfx_failed(), 1);
  EXPECT_EQ(g_run.load(), 0);
  EXPECT_EQ(occurrences(err, "The graphics device was lost; the game ends.\n"), 1u) << err;
  EXPECT_EQ(occurrences(err, "[pc_gfx] renderer device lost after "), 1u) << err;
}

}  // namespace
