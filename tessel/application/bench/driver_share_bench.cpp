// The share of the boot picture's frame time spent inside the Vulkan driver,
// run by hand under an X display at 1x scale: each game frame (a filled
// 320 x 240 background and an 8 x 8 texture drawn 64 x 64 with the
// ubershader, sealed by its full sync) is timed from its display list to its
// image presented in the window, and the driver entry points the renderer
// calls per frame (queue submissions, fence waits, swap-chain acquisitions
// and presents) are timed through the loader's function table in the same
// run. The counters give the time inside each entry as a share of the frame
// wall time (threads add up: the workload and present threads both call the
// driver, so the sum may exceed 1). Buffer maps go through the memory
// allocator's own function table, which these hooks do not see.
#include <benchmark/benchmark.h>
#include <volk.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dlist_commands.h"
#include "dlist_rdram.h"
#include "dlist_records.h"
#include "support/guest_machine.h"
#include "support/vulkan_hooks.h"
#include "tessel_application.h"

namespace {

using namespace Tessel;
using Clock = std::chrono::steady_clock;
namespace rdpc = dlist::rdp;

constexpr uint32_t kColor = 0x200000, W = 320, H = 240;

enum Entry { Submit, FenceWait, Acquire, Present, EntryCount };
std::atomic<uint64_t> g_entryNs[EntryCount];
std::atomic<uint64_t> g_entryCalls[EntryCount];

PFN_vkQueueSubmit g_submit = nullptr;
PFN_vkWaitForFences g_wait = nullptr;
PFN_vkAcquireNextImageKHR g_acquire = nullptr;
PFN_vkQueuePresentKHR g_present = nullptr;

// Times one driver call into its entry's total.
template <typename Call>
VkResult timed(Entry entry, Call call) {
  const Clock::time_point start = Clock::now();
  const VkResult result = call();
  g_entryNs[entry] += uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
  g_entryCalls[entry]++;
  return result;
}

VKAPI_ATTR VkResult VKAPI_CALL timedSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* submits, VkFence fence) {
  return timed(Submit, [&] { return g_submit(queue, count, submits, fence); });
}
VKAPI_ATTR VkResult VKAPI_CALL timedWait(VkDevice device, uint32_t count, const VkFence* fences, VkBool32 all,
                                         uint64_t timeout) {
  return timed(FenceWait, [&] { return g_wait(device, count, fences, all, timeout); });
}
VKAPI_ATTR VkResult VKAPI_CALL timedAcquire(VkDevice device, VkSwapchainKHR swapChain, uint64_t timeout,
                                            VkSemaphore semaphore, VkFence fence, uint32_t* index) {
  return timed(Acquire, [&] { return g_acquire(device, swapChain, timeout, semaphore, fence, index); });
}
VKAPI_ATTR VkResult VKAPI_CALL timedPresent(VkQueue queue, const VkPresentInfoKHR* info) {
  return timed(Present, [&] { return g_present(queue, info); });
}

struct BootScene : application_test::GuestMachine {
  BootScene() {
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "x11");
    ApplicationConfiguration configuration;
    configuration.detectDataPath = false;
    configuration.useConfigurationFile = false;
    app = std::make_unique<Application>(core, configuration);
    app->userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
    app->userConfig.idleWorkActive = false;
    app->userConfig.resolution = UserConfiguration::Resolution::Original;
    app->emulatorConfig.renderToRAM = false;
    ok = app->setup(0) == Application::SetupOK;
    if (!ok) return;
    GBI* gbi = app->interpreter->manager.setupGBI(GBIUCode::F3DEX2);
    app->interpreter->currentGBI = gbi;
    app->state->setGBI(gbi);
    showFrame(dlist::visibleFrame(kColor, W, H, 2));

    const uint16_t quadrant[4] = {0xF801, 0x07C1, 0x003F, 0xFFC1};
    const uint32_t texels = rdram.alloc(8 * 8 * 2);
    for (uint32_t y = 0; y < 8; y++)
      for (uint32_t x = 0; x < 8; x++) rdram.write16(texels + 2 * (y * 8 + x), quadrant[(y / 4) * 2 + x / 4]);
    const rdpc::CombineCycle texel = {15, 15, 31, 1, 7, 7, 7, 1};
    dlist::Commands commands = {rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
                                rdpc::setOtherMode(rdpc::kCycleFill, 0), rdpc::setFillColor(0x129D129D),
                                rdpc::fillRect(0, 0, (W - 1) * 4, (H - 1) * 4), rdpc::pipeSync(),
                                rdpc::setOtherMode(rdpc::kCycle1, 0), rdpc::setCombine(texel, texel),
                                rdpc::setTextureImage(0, 2, 8, texels), rdpc::setTile(7, 0, 2, 2, 0), rdpc::loadSync(),
                                rdpc::loadTile(7, 0, 0, 7 * 4, 7 * 4), rdpc::setTile(0, 0, 2, 2, 0),
                                rdpc::setTileSize(0, 0, 0, 7 * 4, 7 * 4)};
    dlist::append(commands, rdpc::texRect(128 * 4, 88 * 4, 192 * 4, 152 * 4, 0, 0, 0, 1 << 7, 1 << 7));
    dlist::append(commands, {rdpc::fullSync(), dlist::f3dex2::endDl()});
    listBytes = uint32_t(commands.size()) * 8;
    list = dlist::placeCommands(rdram, commands);
    // The first frame waits for the ubershader; the timed ones do not.
    ok = frame();
  }
  ~BootScene() {
    if (app) app->end();
  }
  // One game frame, returning once its image was presented in the window.
  bool frame() {
    const uint64_t presented = app->presentedFrameCount();
    app->processDisplayLists(rdram.data(), list, list + listBytes, true);
    app->updateScreen();
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (app->presentedFrameCount() <= presented) {
      if (Clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  std::unique_ptr<Application> app;
  uint32_t list = 0, listBytes = 0;
  bool ok = false;
};

BootScene& scene() {
  static BootScene s;
  return s;
}

void BM_BootSceneDriverShare(benchmark::State& s) {
  BootScene& b = scene();
  if (!b.ok) return s.SkipWithError("no application (a display and a Vulkan device are needed)");
  facet_test::VulkanHook<PFN_vkQueueSubmit> submit(vkQueueSubmit, timedSubmit);
  facet_test::VulkanHook<PFN_vkWaitForFences> wait(vkWaitForFences, timedWait);
  facet_test::VulkanHook<PFN_vkAcquireNextImageKHR> acquire(vkAcquireNextImageKHR, timedAcquire);
  facet_test::VulkanHook<PFN_vkQueuePresentKHR> present(vkQueuePresentKHR, timedPresent);
  g_submit = submit.forward();
  g_wait = wait.forward();
  g_acquire = acquire.forward();
  g_present = present.forward();
  // The frame before the timed ones lets no work of earlier runs count.
  if (!b.frame()) return s.SkipWithError("no presented frame");
  for (int e = 0; e < EntryCount; e++) g_entryNs[e] = 0, g_entryCalls[e] = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : s) {
    if (!b.frame()) return s.SkipWithError("no presented frame");
  }
  const double wallNs = double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
  const char* names[EntryCount] = {"submit", "fence_wait", "acquire", "present"};
  double driverNs = 0;
  for (int e = 0; e < EntryCount; e++) {
    driverNs += double(g_entryNs[e].load());
    s.counters[std::string(names[e]) + "_share"] = double(g_entryNs[e].load()) / wallNs;
    s.counters[std::string(names[e]) + "_calls"] =
        benchmark::Counter(double(g_entryCalls[e].load()), benchmark::Counter::kAvgIterations);
  }
  s.counters["driver_share"] = driverNs / wallNs;
  s.counters["frame_ms"] = wallNs / 1e6 / double(s.iterations());
}
BENCHMARK(BM_BootSceneDriverShare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
