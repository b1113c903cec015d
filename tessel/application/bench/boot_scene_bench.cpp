// Frame time of the synthetic cartridge's boot picture through the whole
// application at 1x scale, run by hand under an X display: a game frame (a
// filled 320 x 240 background and an 8 x 8 texture drawn 64 x 64 with the
// ubershader, sealed by its full sync) until its presented image is read
// back by offline capture, against presenting alone in the same run.
#include <benchmark/benchmark.h>

#include <vector>

#include "support/boot_scene.h"

namespace {

struct BootScene : application_bench::BootScene {
  BootScene() : application_bench::BootScene(true) {
    if (!ok) return;
    // The first frame waits for the ubershader; the timed ones do not.
    frame();
    ok = present();
  }
  void frame() { submitFrame(); }
  bool present() {
    const uint64_t sequence = app->offlineCaptureSeq();
    app->requestOfflineCapture();
    app->updateScreen();
    uint32_t w = 0, h = 0;
    return app->waitOfflineCapture(sequence, pixels, w, h, 60000);
  }

  std::vector<uint8_t> pixels;
};

BootScene& scene() {
  static BootScene s;
  return s;
}

void BM_BootSceneToPresentedImage(benchmark::State& s) {
  BootScene& b = scene();
  if (!b.ok) return s.SkipWithError("no application (a display and a Vulkan device are needed)");
  for (auto _ : s) {
    b.frame();
    if (!b.present()) return s.SkipWithError("no capture");
  }
}
BENCHMARK(BM_BootSceneToPresentedImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the same present and read-back with no new frame to render.
void BM_PresentAlone(benchmark::State& s) {
  BootScene& b = scene();
  if (!b.ok) return s.SkipWithError("no application (a display and a Vulkan device are needed)");
  for (auto _ : s) {
    if (!b.present()) return s.SkipWithError("no capture");
  }
}
BENCHMARK(BM_PresentAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
