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
#include <string>
#include <thread>

#include "support/boot_scene.h"
#include "support/vulkan_hooks.h"

namespace {

using namespace Tessel;
using Clock = std::chrono::steady_clock;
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

struct BootScene : application_bench::BootScene {
  BootScene() : application_bench::BootScene(false) {
    // The first frame waits for the ubershader; the timed ones do not.
    if (ok) ok = frame();
  }
  // One game frame, returning once its image was presented in the window.
  bool frame() {
    const uint64_t presented = app->presentedFrameCount();
    submitFrame();
    app->updateScreen();
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (app->presentedFrameCount() <= presented) {
      if (Clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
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
