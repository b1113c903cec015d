// Retraces through the whole application on the software Vulkan driver, read
// back by offline capture after the VI pass: what the game's CPU writes into
// a framebuffer the renderer drew reaches the rendered picture, the
// debugger's pause shows the last frame again on every retrace, and what a
// retrace copies and presents follows the VI.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "dlist_commands.h"
#include "dlist_rdram.h"
#include "dlist_records.h"
#include "support/display_ready.h"
#include "support/guest_machine.h"
#include "support/test_application.h"
#include "support/window_harness.h"
#include "tessel_application.h"
#include "tessel_walk_settings.h"

namespace {

using namespace Tessel;
namespace rdpc = dlist::rdp;

constexpr uint32_t kColor = 0x200000, W = 320, H = 240;
constexpr uint16_t kRed = 0xF801, kGreen = 0x07C1, kBlue = 0x003F;

struct Pixel {
  uint8_t r, g, b;
};

class ScreenUpdate : public ::testing::Test, protected application_test::GuestMachine {
 protected:
  void SetUp() override {
    APPLICATION_TEST_NEEDS_WINDOW();
    resetWalkSettingsForTests();
    ApplicationConfiguration configuration = application_test::testConfiguration();
    configuration.offlineCapture = true;
    // These frames fill only: the raster shaders are not built.
    configuration.deferRasterShaders = true;
    app = application_test::testApplication(core, configuration);
    app->userConfig.filtering = UserConfiguration::Filtering::Nearest;
    app->userConfig.resolution = UserConfiguration::Resolution::WindowIntegerScale;
    app->enhancementConfig.removeBlackBorders = false;
    ASSERT_EQ(app->setup(0), Application::SetupOK);
    application_test::useF3DEX2(*app);
  }
  void TearDown() override {
    if (app) app->end();
    app.reset();
  }

  void setRenderToRAM(bool on) {
    app->emulatorConfig.renderToRAM = on;
    app->state->emulatorConfig.renderToRAM = on;
  }
  void showOnVI(uint32_t address, uint32_t siz = 2) { showFrame(dlist::visibleFrame(address, W, H, siz)); }
  void walk(const dlist::Commands& commands) {
    const uint32_t a = dlist::placeCommands(rdram, commands);
    app->processDisplayLists(rdram.data(), a, a + uint32_t(commands.size()) * 8, true);
  }
  // The renderer fills the whole framebuffer with one 5-5-5-1 colour.
  void drawFilled(uint16_t color) {
    walk({rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
          rdpc::setOtherMode(3u << 20, 0), rdpc::setFillColor(uint32_t(color) << 16 | color),
          rdpc::fillRect(0, 0, (W - 1) * 4, (H - 1) * 4), rdpc::fullSync(), dlist::f3dex2::endDl()});
  }
  // The game's CPU paints a square of [from, to) pixels into the framebuffer.
  void cpuSquare(uint32_t from, uint32_t to, uint16_t color) {
    for (uint32_t y = from; y < to; y++)
      for (uint32_t x = from; x < to; x++) rdram.writeImage16(kColor + 2 * (y * W + x), color);
  }
  // One presented image, read back.
  void capture() {
    const uint64_t sequence = app->offlineCaptureSeq();
    app->requestOfflineCapture();
    app->updateScreen();
    ASSERT_TRUE(app->waitOfflineCapture(sequence, pixels, width, height, 20000));
  }
  // The output at the centre of framebuffer pixel (x, y).
  Pixel atPicture(uint32_t x, uint32_t y) const {
    VI v;
    v.status = vi[0], v.origin = vi[1], v.width = vi[2], v.vSync = vi[6], v.hStart = vi[9], v.vStart = vi[10];
    v.xScale = vi[12], v.yScale = vi[13];
    facet::RenderViewport viewport;
    facet::RenderRect scissor;
    VIRenderer::getViewportAndScissor(width, height, v, {1.0f, 1.0f}, 1, false, viewport, scissor);
    const uint32_t px = uint32_t(viewport.x + (x + 0.5) * viewport.width / W);
    const uint32_t py = uint32_t(viewport.y + (y + 0.5) * viewport.height / H);
    const uint8_t* p = &pixels[(size_t(py) * width + px) * 4];
    return {p[2], p[1], p[0]};
  }
  static bool is(const Pixel& p, uint16_t color) {
    auto full = [](uint32_t bits) { return bits != 0; };
    const bool r = full(color >> 11 & 31), g = full(color >> 6 & 31), b = full(color >> 1 & 31);
    return (r ? p.r >= 240 : p.r <= 8) && (g ? p.g >= 240 : p.g <= 8) && (b ? p.b >= 240 : p.b <= 8);
  }
  const Present& lastPresent() const { return app->presentQueue->presents[app->presentQueue->previousWriteCursor()]; }
  const Workload& lastWorkload() const {
    return app->workloadQueue->workloads[app->workloadQueue->previousWriteCursor()];
  }
  void waitUntilShown() {
    app->workloadQueue->waitForWorkloadId(app->frameSealing->workloadCounter());
    app->presentQueue->waitForPresentId(app->frameSealing->presentCounter());
  }

  std::unique_ptr<Application> app;
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
};

// Whether the renderer's frames are written back into RDRAM: either way the
// CPU's pixels join the picture the renderer drew.
class CPUWrittenFramebuffer : public ScreenUpdate, public ::testing::WithParamInterface<bool> {};

TEST_P(CPUWrittenFramebuffer, ReachesTheRenderedPictureEachTimeItsBytesChange) {
  setRenderToRAM(GetParam());
  showOnVI(kColor);
  drawFilled(kRed);
  capture();
  ASSERT_EQ(app->viPresentation->lastSource, VIPresentation::Source::Rendered);
  EXPECT_TRUE(is(atPicture(120, 120), kRed)) << "the renderer's picture stands before any CPU write";
  EXPECT_EQ(app->frameSealing->cpuWrittenUploads(), 0u);

  struct Step {
    const char* name;
    uint32_t from, to;
    uint16_t color;
  };
  uint64_t uploads = 0;
  // Squares from odd columns: each edge pixel shares its 32-bit word with a
  // neighbour of another colour, so a swap of neighbouring pixels shows.
  for (const Step& step : {Step{"a green square", 101, 141, kGreen}, Step{"a blue square over it", 111, 131, kBlue}}) {
    cpuSquare(step.from, step.to, step.color);
    const uint64_t presents = app->frameSealing->presentCounter();
    capture();
    EXPECT_EQ(app->frameSealing->cpuWrittenUploads(), ++uploads) << step.name;
    EXPECT_EQ(app->frameSealing->presentCounter(), presents + 1) << step.name;
    EXPECT_EQ(app->viPresentation->lastSource, VIPresentation::Source::Rendered) << step.name;
    EXPECT_TRUE(is(atPicture(step.from, step.from), step.color)) << step.name;
    EXPECT_TRUE(is(atPicture(step.to - 1, step.to - 1), step.color)) << step.name;
    EXPECT_TRUE(is(atPicture(step.from - 1, step.from), step.from == 101 ? kRed : kGreen)) << step.name;
    EXPECT_TRUE(is(atPicture(200, 60), kRed)) << step.name << ": the rest stays the renderer's";

    // Unchanged bytes: no upload, and with nothing new no present either.
    app->updateScreen();
    EXPECT_EQ(app->frameSealing->cpuWrittenUploads(), uploads) << step.name;
    EXPECT_EQ(app->frameSealing->presentCounter(), presents + 1) << step.name;
  }

  // A VI that shows the image at another width is not that framebuffer.
  showFrame(dlist::visibleFrame(kColor, W / 2, H, 2));
  cpuSquare(0, 10, kGreen);
  app->updateScreen();
  EXPECT_EQ(app->frameSealing->cpuWrittenUploads(), uploads);
}

INSTANTIATE_TEST_SUITE_P(RenderToRAM, CPUWrittenFramebuffer, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("WrittenBack") : std::string("NotWrittenBack");
                         });

TEST_F(ScreenUpdate, AnOvertakenPresentStillWritesWhatTheCPUWrote) {
  showOnVI(kColor);
  drawFilled(kRed);
  capture();
  const uint64_t first = app->offlineCaptureSeq();
  {
    // The present thread stops at the first image it draws, so the upload's
    // present is overtaken by the one queued after it.
    std::unique_lock<std::mutex> hold(app->presentQueue->inspectorMutex);
    app->requestOfflineCapture();
    app->updateScreen();
    cpuSquare(100, 140, kGreen);
    app->updateScreen();
    ASSERT_EQ(app->frameSealing->cpuWrittenUploads(), 1u);
    app->requestOfflineCapture();
    app->updateScreen();
  }
  ASSERT_TRUE(app->waitOfflineCapture(first + 1, pixels, width, height, 20000));
  EXPECT_TRUE(is(atPicture(120, 120), kGreen));
  EXPECT_TRUE(is(atPicture(200, 60), kRed));
}

TEST_F(ScreenUpdate, WhilePausedEachRetraceRepeatsTheLastWorkloadAndPresent) {
  showOnVI(kColor);
  drawFilled(kRed);
  capture();
  waitUntilShown();
  const uint64_t workloads = app->frameSealing->workloadCounter(), presents = app->frameSealing->presentCounter();
  DebuggerInspector& debugger = app->state->debuggerInspector;
  debugger.paused = true;
  debugger.renderer.framebufferIndex = 0;
  debugger.renderer.framebufferAddress = kColor;
  debugger.renderer.interpolationWeight = 0.25f;
  debugger.camera.sceneIndex = 3;
  for (uint64_t i = 1; i <= 3; i++) {
    // What the CPU writes meanwhile waits for the game to go on.
    cpuSquare(0, 10 * i, kGreen);
    app->updateScreen();
    waitUntilShown();
    EXPECT_EQ(app->presentQueue->lastPresentId(), presents + i);
    const Present& p = lastPresent();
    EXPECT_TRUE(p.repeat);
    EXPECT_EQ(p.presentId, presents + i);
    EXPECT_EQ(p.workloadId, workloads + i);
    EXPECT_TRUE(p.hasSelectedAddress);
    EXPECT_EQ(p.selectedAddress, kColor);
    const Workload& w = lastWorkload();
    EXPECT_TRUE(w.paused);
    EXPECT_EQ(w.workloadId, workloads + i);
    EXPECT_EQ(w.presentId, presents + i - 1) << "rendered once the present before it was shown";
    EXPECT_FLOAT_EQ(w.debuggerRenderer.interpolationWeight, 0.25f);
    EXPECT_EQ(w.debuggerCamera.sceneIndex, 3u);
  }
  EXPECT_EQ(app->frameSealing->cpuWrittenUploads(), 0u);

  // Going on: new frames are sealed and presented as before, through every
  // slot of both rings.
  debugger.paused = false;
  debugger.renderer = DebuggerRenderer{};
  debugger.renderer.globalDrawCallIndex = 5;
  debugger.camera.sceneIndex = 7;
  for (uint16_t color : {kGreen, kBlue, kRed, kGreen, kBlue}) {
    drawFilled(color);
    capture();
    EXPECT_FALSE(lastPresent().repeat);
    EXPECT_FALSE(lastPresent().hasSelectedAddress);
    EXPECT_FALSE(lastWorkload().paused);
    EXPECT_EQ(lastWorkload().debuggerRenderer.globalDrawCallIndex, 5) << "each sealed workload carries the view";
    EXPECT_EQ(lastWorkload().debuggerCamera.sceneIndex, 7u);
    EXPECT_TRUE(is(atPicture(160, 120), color));
  }
}

TEST_F(ScreenUpdate, WhilePausedDisplayListsAreNotInterpretedButStillRaiseTheirInterrupts) {
  showOnVI(kColor);
  app->state->debuggerInspector.paused = true;
  const dlist::Commands list = {rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
                                rdpc::setOtherMode(3u << 20, 0), rdpc::setFillColor(0xF801F801),
                                rdpc::fillRect(0, 0, (W - 1) * 4, (H - 1) * 4), rdpc::fullSync(),
                                dlist::f3dex2::endDl()};
  const uint32_t a = dlist::placeCommands(rdram, list);
  for (bool highLevel : {true, false}) {
    mi = 0;
    app->processDisplayLists(rdram.data(), a, a + uint32_t(list.size()) * 8, highLevel);
    EXPECT_EQ(mi, highLevel ? 0x21u : 0x20u) << "high level: " << highLevel;
  }
  EXPECT_EQ(app->frameSealing->workloadCounter(), 0u);
  EXPECT_EQ(rdram.readImage16(kColor), 0u) << "nothing was drawn";
  app->state->debuggerInspector.paused = false;
}

// The editor marks a changed configuration; the file is written only once
// the workload thread has taken the change up.
TEST_F(ScreenUpdate, AChangedConfigurationIsSavedOnceTheRenderThreadsApplyIt) {
  const std::filesystem::path data =
      std::filesystem::temp_directory_path() / ("tessel-config-" + std::to_string(::getpid()));
  app->useConfigurationFile = true;
  app->userPaths.setupPaths(data);
  const std::filesystem::path file = app->userPaths.userConfigPath;
  std::filesystem::remove_all(data);
  app->userConfig.resolutionMultiplier = 3.0;
  app->updateUserConfig(false);
  app->state->configurationChanged = true;
  walk({dlist::f3dex2::endDl()});  // no frame has taken the change up
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(app->state->configurationChanged);

  showOnVI(kColor);
  drawFilled(kRed);
  // The workload thread marks the change applied as it finishes the frame.
  app->workloadQueue->waitForWorkloadId(app->frameSealing->workloadCounter());
  app->workloadQueue->waitForIdle();
  walk({dlist::f3dex2::endDl()});
  EXPECT_FALSE(app->state->configurationChanged);
  ASSERT_TRUE(std::filesystem::exists(file));
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  EXPECT_NE(text.str().find("\"resolutionMultiplier\": 3.0"), std::string::npos) << text.str();
  std::filesystem::remove_all(data);
}

TEST_F(ScreenUpdate, EndsWhilePaused) {
  showOnVI(kColor);
  drawFilled(kRed);
  app->updateScreen();
  app->state->debuggerInspector.paused = true;
  // The repeats are still being rendered and shown when the end comes.
  for (int i = 0; i < 4; i++) app->updateScreen();
  app->end();
  app.reset();
  SUCCEED();
}

TEST_F(ScreenUpdate, PausedBeforeAnyFrameShowsNothingNew) {
  showOnVI(kColor);
  app->state->debuggerInspector.paused = true;
  app->updateScreen();
  app->updateScreen();
  EXPECT_EQ(app->frameSealing->presentCounter(), 0u);
  EXPECT_EQ(app->frameSealing->workloadCounter(), 0u);
}

TEST_F(ScreenUpdate, WithPresentEarlyRetracesOnlyRecordTheVI) {
  app->state->enhancementConfig.presentationMode = EnhancementConfiguration::PresentationMode::PresentEarly;
  showOnVI(kColor);
  app->updateScreen();
  EXPECT_EQ(app->frameSealing->presentCounter(), 0u);
  EXPECT_EQ(app->state->viHistory.top().vi.fbAddress(), kColor);
  // The frame that draws the shown framebuffer is presented by its full sync.
  drawFilled(kRed);
  EXPECT_EQ(app->frameSealing->presentCounter(), 1u);
  EXPECT_FALSE(lastPresent().repeat);
  app->updateScreen();
  EXPECT_EQ(app->frameSealing->presentCounter(), 1u);
}

TEST_F(ScreenUpdate, TheDisplayedBytesFollowThePixelSize) {
  struct Case {
    const char* name;
    uint32_t siz, pixelType;
    size_t bytes;
  };
  for (const Case& c : {Case{"16-bit", 2, 2, W * H * 2}, Case{"32-bit", 3, 3, W * H * 4},
                        Case{"reserved pixel type", 2, 1, 0}}) {
    dlist::ViRegisters r = dlist::visibleFrame(kColor, W, H, c.siz);
    r.status = (r.status & ~3u) | c.pixelType;
    showFrame(r);
    const uint64_t presents = app->frameSealing->presentCounter();
    app->updateScreen();
    ASSERT_EQ(app->frameSealing->presentCounter(), presents + 1) << c.name << ": a changed VI presents";
    waitUntilShown();
    EXPECT_EQ(lastPresent().screenBytes.size(), c.bytes) << c.name;
  }
}

}  // namespace
