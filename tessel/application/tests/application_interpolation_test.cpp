// Interpolated frames through the whole application on the software Vulkan
// driver, in the window on the test command's X display: a game drawing a
// moving shaded rectangle, shown at twice its own rate, presents a frame with
// the rectangle in between, twice as many frames as without
// interpolation, and ends cleanly while interpolated frames are in flight.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "dlist_commands.h"
#include "dlist_rdram.h"
#include "dlist_records.h"
#include "support/display_ready.h"
#include "support/vulkan_harness.h"
#include "support/window_harness.h"
#include "tessel_application.h"
#include "tessel_raster_shader_uber.h"
#include "tessel_walk_settings.h"
#include "support/guest_machine.h"
#include "support/test_application.h"

namespace {

using namespace Tessel;
using namespace std::chrono_literals;
namespace rdpc = dlist::rdp;
namespace f3d = dlist::f3dex2;

// Two framebuffers shown in turn, as a double-buffered game does.
constexpr uint32_t kColor[2] = {0x200000, 0x260000};
constexpr uint32_t W = 320, H = 240;
// The rectangle spans x 20 to 60 in game frame 0 and moves this far right
// with each frame.
constexpr float kStep = 20.0f;

struct Pixel {
  uint8_t r, g, b;
};

class ApplicationInterpolation : public ::testing::Test, protected application_test::GuestMachine {
 protected:
  ApplicationInterpolation() : GuestMachine(0x300000) {}
  void SetUp() override {
    APPLICATION_TEST_NEEDS_WINDOW();
    resetWalkSettingsForTests();
    viewport = rdram.alloc(16);
    dlist::writeViewport(rdram, viewport, dlist::screenViewport(W, H));
    projection = rdram.alloc(64);
    dlist::writeFixedMatrix(rdram, projection, dlist::orthoMatrix(0, float(W), float(H), 0, -1, 1));
    vertices = rdram.alloc(16 * 4);
    dlist::writeVertices(rdram, vertices, {{20, 100, 0, 0, 0, 0, 255, 0, 0, 255},
                                           {60, 100, 0, 0, 0, 0, 255, 0, 0, 255},
                                           {60, 140, 0, 0, 0, 0, 255, 0, 0, 255},
                                           {20, 140, 0, 0, 0, 0, 255, 0, 0, 255}});
  }

  void TearDown() override {
    if (app) {
      // The raster pipelines this test built go before the device does.
      if (ubershader) {
        app->workloadQueue->waitForIdle();
        app->presentQueue->waitForIdle();
        app->rasterPipelines = {};
      }
      ubershader.reset();
      app->end();
    }
    app.reset();
    EXPECT_TRUE(facet_test::ValidationLog::take().empty());
  }

  // interpolate: a target of `target` frames a second, else the game's own
  // rate. Without the raster pipelines only the clears draw.
  void start(bool interpolate, bool pipelines = true, int32_t target = 120,
             UserConfiguration::Antialiasing antialiasing = UserConfiguration::Antialiasing::None) {
    ApplicationConfiguration configuration = application_test::testConfiguration();
    app = application_test::testApplication(core, configuration);
    app->userConfig.filtering = UserConfiguration::Filtering::Nearest;
    app->userConfig.resolution = UserConfiguration::Resolution::Original;
    app->userConfig.refreshRate =
        interpolate ? UserConfiguration::RefreshRate::Manual : UserConfiguration::RefreshRate::Original;
    app->userConfig.refreshRateTarget = target;
    app->userConfig.antialiasing = antialiasing;
    app->enhancementConfig.removeBlackBorders = false;
    app->emulatorConfig.renderToRAM = false;
    ASSERT_EQ(app->setup(0), Application::SetupOK);
    app->state->emulatorConfig.renderToRAM = false;
    // The display may report a lower rate than the target; this test shows
    // its frames at the target it asks for.
    {
      std::lock_guard<std::mutex> lock(app->sharedQueueResources->configMutex);
      app->sharedQueueResources->displayRefreshRate = 0;
    }
    if (pipelines && app->rasterPipelines.layout == nullptr) {
      ubershader = std::make_unique<RasterShaderUber>(app->device.get(), facet::RenderShaderFormat::SPIRV,
                                                      app->multisampling, *app->shaderLibrary, 4);
      ubershader->waitForPipelineCreation();
      app->rasterPipelines = rasterPipelinesOf(*ubershader);
    }
    application_test::useF3DEX2(*app);
  }

  void showOnVI(uint32_t address) {
    const dlist::ViRegisters r = dlist::visibleFrame(address, W, H, 2);
    showFrame(r);
  }

  // Game frame n: clears its framebuffer, draws the rectangle moved n steps
  // to the right, and shows it on the next retrace.
  void gameFrame(uint32_t n) {
    const uint32_t color = kColor[n % 2];
    const uint32_t model = rdram.alloc(64);
    dlist::writeFixedMatrix(rdram, model, dlist::translationMatrix(kStep * float(n), 0, 0));
    const rdpc::CombineCycle shade = {15, 15, 31, 4, 7, 7, 7, 4};
    const dlist::Commands list = {rdpc::setColorImage(0, 2, W, color), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
                                  rdpc::setOtherMode(3u << 20, 0), rdpc::setFillColor(0x00010001),
                                  rdpc::fillRect(0, 0, (W - 1) * 4, (H - 1) * 4), f3d::viewport(viewport),
                                  f3d::matrix(projection, true, true, false), f3d::matrix(model, false, true, false),
                                  f3d::geometryMode(~0u, f3d::kShadeSmooth), rdpc::setOtherMode(rdpc::kCycle1, 0),
                                  rdpc::setCombine(shade, shade), f3d::vertex(vertices, 4, 0), f3d::tri2(0, 1, 2, 0, 2, 3),
                                  rdpc::fullSync(), f3d::endDl()};
    const uint32_t a = dlist::placeCommands(rdram, list);
    app->processDisplayLists(rdram.data(), a, a + uint32_t(list.size()) * 8, true);
    showOnVI(color);
  }

  // Waits until the workload thread and the present thread have handled
  // everything handed to them.
  void settle() {
    app->workloadQueue->waitForWorkloadId(app->frameSealing->workloadCounter());
    app->workloadQueue->waitForIdle();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (app->presentQueue->lastPresentId() < app->frameSealing->presentCounter() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    app->presentQueue->waitForIdle();
  }

  // Game frames first .. first + count - 1, each on screen for `retraces`
  // retraces of 60 a second (the rate the renderer derives once three
  // frames agree), presented and shown to the end before the next starts.
  void play(uint32_t first, uint32_t count, uint32_t retraces = 1) {
    for (uint32_t n = first; n < first + count; n++) {
      gameFrame(n);
      for (uint32_t r = 0; r < retraces; r++) app->updateScreen();
      settle();
    }
  }

  Pixel at(uint32_t x, uint32_t y) const {
    const uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
    return {p[2], p[1], p[0]};
  }
  // The output position of the centre of framebuffer pixel (x, y).
  Pixel atPicture(uint32_t x, uint32_t y) const {
    VI v;
    v.status = vi[0], v.origin = vi[1], v.width = vi[2], v.vSync = vi[6], v.hStart = vi[9], v.vStart = vi[10];
    v.xScale = vi[12], v.yScale = vi[13];
    facet::RenderViewport view;
    facet::RenderRect scissor;
    VIRenderer::getViewportAndScissor(width, height, v, {1.0f, 1.0f}, 1, false, view, scissor);
    return at(uint32_t(view.x + (x + 0.5) * view.width / W), uint32_t(view.y + (y + 0.5) * view.height / H));
  }

  uint32_t viewport = 0, projection = 0, vertices = 0;
  std::unique_ptr<Application> app;
  std::unique_ptr<RasterShaderUber> ubershader;
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
};

// Single-sampled, the first frame of a game frame renders into the normal
// targets; multisampled, every frame renders into them and resolves into an
// interpolation target.
class InBetween : public ApplicationInterpolation,
                  public ::testing::WithParamInterface<UserConfiguration::Antialiasing> {};

TEST_P(InBetween, TheFrameBetweenTwoGameFramesShowsTheRectangleInBetween) {
  // The game runs at 10 frames a second, shown at 20: the in-between frame
  // has 50 ms to be rendered, so a busy machine does not make the workload
  // thread skip it for lateness (at 60 shown at 120 it has about 8 ms).
  start(true, true, 20, GetParam());
  ASSERT_EQ(app->userConfig.antialiasing, GetParam()) << "the device offers the sample count";
  // Three frames to learn the game's rate, two more to see the rectangle
  // move steadily.
  play(0, 5, 6);
  // Game frame 5 puts the rectangle at x 120 to 160, frame 4 had it at 100
  // to 140: the first of the two frames presented for it lies halfway.
  gameFrame(5);
  settle();
  const uint64_t sequence = app->presentedCaptureSeq();
  app->requestPresentedCapture();
  app->updateScreen();
  ASSERT_TRUE(app->waitPresentedCapture(sequence, pixels, width, height, 20000));
  EXPECT_GE(app->frameRendering->interpolatedFramesRendered, 1u);
  EXPECT_EQ(app->viPresentation->lastSource, VIPresentation::Source::Rendered);
  struct Case {
    uint32_t x;
    bool inside;
    const char* what;
  };
  for (const Case& c : {Case{115, true, "left edge of the in-between rectangle"},
                        Case{130, true, "inside all three"},
                        Case{145, true, "right edge of the in-between rectangle"},
                        Case{105, false, "only where game frame 4 had it"},
                        Case{155, false, "only where game frame 5 has it"}}) {
    const Pixel p = atPicture(c.x, 120);
    if (c.inside) {
      EXPECT_GE(p.r, 200) << c.what;
    } else {
      EXPECT_LE(p.r, 16) << c.what;
    }
    EXPECT_LE(p.g + p.b, 32) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Interpolation, InBetween,
                         ::testing::Values(UserConfiguration::Antialiasing::None,
                                           UserConfiguration::Antialiasing::MSAA4X),
                         [](const auto& info) {
                           return info.param == UserConfiguration::Antialiasing::None ? "SingleSampled"
                                                                                       : "FourSamples";
                         });

TEST_F(ApplicationInterpolation, GoesOnAfterTheRenderTargetsAreDiscarded) {
  start(true);
  play(0, 5);
  // What a window resize or a new configuration does: every render target
  // and interpolation target goes, and with them what was built on them.
  {
    std::lock_guard<std::mutex> lock(app->sharedQueueResources->configMutex);
    app->sharedQueueResources->discardRenderTargets = true;
  }
  play(5, 2);
  gameFrame(7);
  settle();
  const uint64_t sequence = app->presentedCaptureSeq();
  app->requestPresentedCapture();
  app->updateScreen();
  ASSERT_TRUE(app->waitPresentedCapture(sequence, pixels, width, height, 20000));
  // Frame 6 at x 140 to 180, frame 7 at 160 to 200: halfway is 150 to 190.
  EXPECT_LE(atPicture(145, 120).r, 16);
  EXPECT_GE(atPicture(155, 120).r, 200);
  EXPECT_GE(atPicture(185, 120).r, 200);
  EXPECT_LE(atPicture(195, 120).r, 16);
}

// Presented frames per game frame with and without a target rate. The game
// runs at 10 frames a second here and is shown at 20, which leaves every
// frame far more time than the software driver needs to render it.
class PresentedCount : public ApplicationInterpolation, public ::testing::WithParamInterface<bool> {};

TEST_P(PresentedCount, DoublesWithInterpolationAndIsOnePerGameFrameWithout) {
  const bool interpolate = GetParam();
  start(interpolate, true, 20);
  constexpr uint32_t kRetraces = 6, kFrames = 4;
  // Until the rate is known and the picture marked, frames are shown once.
  play(0, 5, kRetraces);
  const uint64_t presentedBefore = app->presentedFrameCount();
  const uint64_t interpolatedBefore = app->frameRendering->interpolatedFramesRendered;
  play(5, kFrames, kRetraces);
  const uint64_t presented = app->presentedFrameCount() - presentedBefore;
  const uint64_t interpolated = app->frameRendering->interpolatedFramesRendered - interpolatedBefore;
  EXPECT_EQ(presented, interpolate ? 2 * kFrames : kFrames);
  EXPECT_EQ(interpolated, interpolate ? kFrames : 0u);
}

INSTANTIATE_TEST_SUITE_P(Interpolation, PresentedCount, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

// The end while the game hands over frames as fast as the rings take them,
// after a few or after many: it never hangs in a wait of either ring or of
// the progress of interpolated frames.
class EndInFlight : public ApplicationInterpolation, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(EndInFlight, EndsWhileInterpolatedFramesAreInFlight) {
  start(true, false);
  for (uint32_t n = 0; n < GetParam(); n++) {
    gameFrame(n);
    app->updateScreen();
  }
  app->end();
  app.reset();
}

INSTANTIATE_TEST_SUITE_P(Interpolation, EndInFlight, ::testing::Values(2u, 5u, 9u));

}  // namespace
