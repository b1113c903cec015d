// Frame time through the whole application on the machine's Vulkan device,
// run by hand under an X display: a game frame (a display list with a fill
// rectangle, sealed by its full sync) until its presented image is read back
// by offline capture, against the reference of presenting a frame that draws
// nothing in the same run.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "dlist_commands.h"
#include "dlist_rdram.h"
#include "dlist_records.h"
#include "tessel_application.h"
#include "support/guest_machine.h"
#include "support/test_application.h"

namespace {

using namespace Tessel;
namespace rdpc = dlist::rdp;

constexpr uint32_t kColor = 0x200000, W = 320, H = 240;

struct Harness : application_test::GuestMachine {
  Harness() {
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "x11");
    ApplicationConfiguration configuration = application_test::testConfiguration();
    configuration.offlineCapture = true;
    app = application_test::testApplication(core, configuration);
    app->userConfig.resolution = UserConfiguration::Resolution::Original;
    app->emulatorConfig.renderToRAM = false;
    ok = app->setup(0) == Application::SetupOK;
    if (!ok) return;
    application_test::useF3DEX2(*app);
    const dlist::ViRegisters r = dlist::visibleFrame(kColor, W, H, 2);
    showFrame(r);
    list = dlist::placeCommands(rdram, {rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
                                        rdpc::setOtherMode(3u << 20, 0), rdpc::setFillColor(0xF801F801),
                                        rdpc::fillRect(80 * 4, 60 * 4, 239 * 4, 179 * 4), rdpc::fullSync(),
                                        dlist::f3dex2::endDl()});
  }
  ~Harness() {
    if (app) app->end();
  }
  bool present() {
    const uint64_t sequence = app->offlineCaptureSeq();
    app->requestOfflineCapture();
    app->updateScreen();
    uint32_t w = 0, h = 0;
    return app->waitOfflineCapture(sequence, pixels, w, h, 20000);
  }

  std::unique_ptr<Application> app;
  std::vector<uint8_t> pixels;
  uint32_t list = 0;
  bool ok = false;
};

Harness& harness() {
  static Harness h;
  return h;
}

void BM_FrameToPresentedImage(benchmark::State& s) {
  Harness& h = harness();
  if (!h.ok) return s.SkipWithError("no application (a display and a Vulkan device are needed)");
  for (auto _ : s) {
    h.app->processDisplayLists(h.rdram.data(), h.list, h.list + 7 * 8, true);
    if (!h.present()) return s.SkipWithError("no capture");
  }
}
BENCHMARK(BM_FrameToPresentedImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the same present and read-back with no new frame to render.
void BM_PresentWithoutDraws(benchmark::State& s) {
  Harness& h = harness();
  if (!h.ok) return s.SkipWithError("no application (a display and a Vulkan device are needed)");
  for (auto _ : s) {
    if (!h.present()) return s.SkipWithError("no capture");
  }
}
BENCHMARK(BM_PresentWithoutDraws)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
