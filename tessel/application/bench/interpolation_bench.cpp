// Presented frames per second of a small scene (a clear and a moving shaded
// rectangle at 1x scale) in the window, run by hand under an X display: the
// game hands over 60 frames a second (a new picture every retrace) and the
// renderer shows them interpolated to 120, against the same game shown
// without interpolation in the same run. Each iteration is one game frame,
// from its display list to its last presented frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "dlist_commands.h"
#include "dlist_rdram.h"
#include "dlist_records.h"
#include "tessel_application.h"
#include "tessel_raster_shader_uber.h"
#include "support/guest_machine.h"
#include "support/test_application.h"

namespace {

using namespace Tessel;
namespace rdpc = dlist::rdp;
namespace f3d = dlist::f3dex2;

// The two framebuffers that gameFrame alternates between. A 320 x 240 picture at 2 bytes a pixel
// takes 0x25800 bytes, so the first ends at 0x225800, clear of the second at 0x260000.
constexpr uint32_t kColor[2] = {0x200000, 0x260000};
constexpr uint32_t W = 320, H = 240;

struct Harness : application_test::GuestMachine {
  Harness() : GuestMachine(0x300000) {
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "x11");
    ApplicationConfiguration configuration = application_test::testConfiguration();
    app = application_test::testApplication(core, configuration);
    app->userConfig.resolution = UserConfiguration::Resolution::Original;
    app->userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
    app->userConfig.refreshRateTarget = 120;
    app->emulatorConfig.renderToRAM = false;
    ok = app->setup(0) == Application::SetupOK;
    if (!ok) return;
    app->state->emulatorConfig.renderToRAM = false;
    // Setup leaves rasterPipelines empty until the application's own wait fills them in. The
    // harness fills them from its own ubershader, and waits for its pipelines first because they
    // are copied out on the next line.
    if (app->rasterPipelines.layout == nullptr) {
      ubershader = std::make_unique<RasterShaderUber>(app->device.get(), facet::RenderShaderFormat::SPIRV,
                                                      facet::RenderMultisampling(), *app->shaderLibrary, 4);
      ubershader->waitForPipelineCreation();
      app->rasterPipelines = rasterPipelinesOf(*ubershader);
    }
    application_test::useF3DEX2(*app);
    viewport = rdram.alloc(16);
    dlist::writeViewport(rdram, viewport, dlist::screenViewport(W, H));
    projection = rdram.alloc(64);
    dlist::writeFixedMatrix(rdram, projection, dlist::orthoMatrix(0, float(W), float(H), 0, -1, 1));
    vertices = rdram.alloc(64);
    dlist::writeVertices(rdram, vertices, {{20, 100, 0, 0, 0, 0, 255, 0, 0, 255},
                                           {60, 100, 0, 0, 0, 0, 255, 0, 0, 255},
                                           {60, 140, 0, 0, 0, 0, 255, 0, 0, 255},
                                           {20, 140, 0, 0, 0, 0, 255, 0, 0, 255}});
    for (int i = 0; i < 2; i++) models[i] = rdram.alloc(64);
  }
  // The order matters: settle lets the frames in flight finish, then the application's pipelines
  // are cleared before the ubershader they came from is freed, and end() comes last because it
  // frees the device that ubershader was built on.
  ~Harness() {
    if (!app) return;
    settle();
    app->rasterPipelines = {};
    ubershader.reset();
    app->end();
  }

  // The target rate the next workloads take up: 0 shows the game's frames
  // as they come.
  void setTarget(bool interpolate) {
    // Writes the shared copy directly and leaves app->userConfig as it was, so a later
    // updateUserConfig would replace this choice. The fields are changed together under
    // configMutex, with newConfig raised last.
    SharedQueueResources& shared = *app->sharedQueueResources;
    std::lock_guard<std::mutex> lock(shared.configMutex);
    shared.userConfig.refreshRate =
        interpolate ? UserConfiguration::RefreshRate::Manual : UserConfiguration::RefreshRate::Original;
    shared.displayRefreshRate = 0;  // a virtual display's rate does not cap the target
    shared.newConfig = true;
  }

  // Hands over one picture. The parity of n picks the framebuffer, the model matrix and the
  // display list, so two successive frames share none of the three.
  void gameFrame() {
    const uint32_t color = kColor[n % 2];
    const uint32_t model = models[n % 2];
    // The rectangle moves one pixel a frame and starts over after 200: its right edge runs from 60
    // to 259, inside the 320-pixel width.
    dlist::writeFixedMatrix(rdram, model, dlist::translationMatrix(float(n % 200), 0, 0));
    const rdpc::CombineCycle shade = {15, 15, 31, 4, 7, 7, 7, 4};
    const dlist::Commands list = {rdpc::setColorImage(0, 2, W, color), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
                                  rdpc::setOtherMode(3u << 20, 0), rdpc::setFillColor(0x00010001),
                                  rdpc::fillRect(0, 0, (W - 1) * 4, (H - 1) * 4), f3d::viewport(viewport),
                                  f3d::matrix(projection, true, true, false), f3d::matrix(model, false, true, false),
                                  f3d::geometryMode(~0u, f3d::kShadeSmooth), rdpc::setOtherMode(rdpc::kCycle1, 0),
                                  rdpc::setCombine(shade, shade), f3d::vertex(vertices, 4, 0),
                                  f3d::tri2(0, 1, 2, 0, 2, 3), rdpc::fullSync(), f3d::endDl()};
    // Each list is placed once, 0 meaning not yet. It can be reused because its commands name
    // fixed addresses for its parity; only the matrix contents behind them change. A command that
    // varied with n would be stuck at its first value.
    if (listAddress[n % 2] == 0) listAddress[n % 2] = dlist::placeCommands(rdram, list);
    const uint32_t a = listAddress[n % 2];
    app->processDisplayLists(rdram.data(), a, a + uint32_t(list.size()) * 8, true);
    const dlist::ViRegisters r = dlist::visibleFrame(color, W, H, 2);
    showFrame(r);
    app->updateScreen();
    n++;
  }

  // Waits for the sealed workloads first, then polls until the last sealed present has been
  // reached. There is no timeout, so a present that does not arrive keeps this looping.
  void settle() {
    app->workloadQueue->waitForWorkloadId(app->frameSealing->workloadCounter());
    app->workloadQueue->waitForIdle();
    while (app->presentQueue->lastPresentId() < app->frameSealing->presentCounter()) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    app->presentQueue->waitForIdle();
  }

  uint32_t viewport = 0, projection = 0, vertices = 0, models[2] = {}, listAddress[2] = {};
  uint32_t n = 0;
  std::unique_ptr<Application> app;
  std::unique_ptr<RasterShaderUber> ubershader;
  bool ok = false;
};

Harness& harness() {
  static Harness h;
  return h;
}

void run(benchmark::State& s, bool interpolate) {
  Harness& h = harness();
  if (!h.ok) return s.SkipWithError("no application (a display and a Vulkan device are needed)");
  h.setTarget(interpolate);
  // Frames to learn the rate and mark the picture.
  for (int i = 0; i < 6; i++) {
    h.gameFrame();
    h.settle();
  }
  // Read after the warm-up frames have settled, so the differences below count just the timed
  // iterations.
  const uint64_t presentedBefore = h.app->presentedFrameCount();
  const uint64_t interpolatedBefore = h.app->frameRendering->interpolatedFramesRendered;
  for (auto _ : s) {
    h.gameFrame();
    h.settle();
  }
  const double presented = double(h.app->presentedFrameCount() - presentedBefore);
  // A rate counter is divided by the elapsed time, which UseRealTime makes wall time. For example,
  // 240 presented frames over 120 iterations in 2 seconds give 120 a second and 2 per game frame.
  s.counters["presented_fps"] = benchmark::Counter(presented, benchmark::Counter::kIsRate);
  s.counters["presented_per_game_frame"] = presented / double(s.iterations());
  s.counters["interpolated"] = double(h.app->frameRendering->interpolatedFramesRendered - interpolatedBefore);
}

void BM_InterpolatedTo120(benchmark::State& s) { run(s, true); }
void BM_WithoutInterpolation(benchmark::State& s) { run(s, false); }
BENCHMARK(BM_WithoutInterpolation)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_InterpolatedTo120)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
