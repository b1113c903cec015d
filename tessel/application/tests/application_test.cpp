// The application on the software Vulkan driver under validation, with its
// own window on the test command's X display: set-up, the presents of frames
// without draws in the window and through offline capture, the refused
// graphics APIs, read-back without a rendered target, and the end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "support/vulkan_harness.h"
#include "support/display_ready.h"
#include "support/window_harness.h"
#include "tessel_application.h"
#include "tessel_rdp.h"
#include "tessel_render_hooks.h"
#include "tessel_replacement_database_json.h"

namespace {

using namespace Tessel;
using namespace std::chrono_literals;

// Drives the whole application on a guest machine made of plain arrays: the fixture owns the
// memory and registers, the core only points at them, and a test plays the game by writing VI
// registers and calling updateScreen. Presents complete apart from the calling thread, so tests
// poll the presented frame count up to a deadline. The order is to change the configuration, call
// makeApplication, drive frames, then end and destroy the application, which TearDown does for
// tests that have not. The tests without the fixture feed tables of boundary cases straight to the
// limit, sampling, workaround, rate and scale functions.
class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    APPLICATION_TEST_NEEDS_WINDOW();
    rdram.assign(0x800000, 0);
    // Taken after the assign above, which may allocate. Resizing rdram later would leave the core
    // with a dangling pointer.
    core.rdram = rdram.data();
    core.rdramSize = uint32_t(rdram.size());
    core.miInterruptReg = &mi;
    for (uint32_t i = 0; i < 14; i++) core.viRegs[i] = &vi[i];
    for (uint32_t i = 0; i < 8; i++) core.dpRegs[i] = &dp[i];
    configuration.detectDataPath = false;
    configuration.useConfigurationFile = false;
    // Nothing here shades or textures: the raster shaders are not built.
    configuration.deferRasterShaders = true;
  }

  // A test that ends the application itself also resets app, so the null check keeps end from
  // being called twice. The validation log is read last, so that messages raised during
  // destruction count too.
  void TearDown() override {
    if (app) app->end();
    app.reset();
    EXPECT_TRUE(facet_test::ValidationLog::take().empty());
  }

  // The API is chosen between construction and setup because setup acts on it. The result is
  // returned rather than asserted here, so that a failed set-up stops the calling test and not
  // just this helper.
  uint32_t makeApplication() {
    app = std::make_unique<Application>(core, configuration);
    app->userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
    app->userConfig.idleWorkActive = false;
    return app->setup(0);
  }

  // A visible 16-bit 320 x 240 picture at `origin`.
  void setVisibleVI(uint32_t origin) {
    // Only the origin differs between calls, so passing a new one is what makes the VI count as
    // changed. The width follows from the other registers: 748 - 108 = 640 output columns, stepped
    // at 0x200 / 0x400 = 0.5 texels each, give the 320 in vi[2].
    vi[0] = 0x3202;
    vi[1] = origin;
    vi[2] = 320;
    vi[6] = 525;
    vi[9] = (108u << 16) | 748u;
    vi[10] = (37u << 16) | 511u;
    vi[12] = 0x200;
    vi[13] = 0x400;
  }

  // The core keeps addresses of these arrays, so they are declared before app: members are
  // destroyed in reverse order, and the application goes first.
  std::vector<uint8_t> rdram;
  uint32_t mi = 0, vi[14] = {}, dp[8] = {};
  Application::Core core;
  ApplicationConfiguration configuration;
  std::unique_ptr<Application> app;
};

TEST_F(ApplicationTest, SetsUpItsOwnWindowAndPresentsFramesWithoutDraws) {
  ASSERT_EQ(makeApplication(), Application::SetupOK);
  ASSERT_NE(app->appWindow->sdlWindow, nullptr);
  EXPECT_STREQ(SDL_GetWindowTitle(app->appWindow->sdlWindow), "Tessel");
  EXPECT_FALSE(app->userConfig.idleWorkActive);
  // Each retrace whose VI changed is presented, even with nothing drawn.
  for (uint32_t i = 0; i < 4; i++) {
    // The origins alternate between 0x100000 and 0x140000, so no update repeats the one before it.
    // A picture takes 320 * 240 * 2 = 0x25800 bytes, so the two do not overlap.
    setVisibleVI(0x100000 + 0x40000 * (i % 2));
    app->updateScreen();
  }
  // The presented count rises some time after updateScreen returns, hence the polling. One present
  // is enough here; the test does not require all four.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (app->presentedFrameCount() < 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(app->presentedFrameCount(), 1u);
  // A frame sealed by a full sync is a new workload: it is presented too.
  const uint64_t before = app->frameSealing->presentCounter();
  // The VI still holds the last origin of the loop, so the single step of the counter can come
  // only from the sealed workload. Unlike the presented count, this counter is compared right
  // after updateScreen, without waiting.
  app->frameSealing->fullSync();
  app->updateScreen();
  EXPECT_EQ(app->frameSealing->presentCounter(), before + 1);
  // Unchanged VI and no new workload: nothing to present.
  app->updateScreen();
  EXPECT_EQ(app->frameSealing->presentCounter(), before + 1);
}

// Hooks of an embedding host: init once the device exists, draw on every
// present with the swap chain's framebuffer bound, deinit at the end.
struct HookCalls {
  int init = 0, draw = 0, deinit = 0;
  facet::RenderDevice* device = nullptr;
  bool framebufferGiven = true;
};
// The hooks are lambdas without captures, so what they record has to live outside the test body.
HookCalls g_hooks;

TEST_F(ApplicationTest, RenderHooksRunAtSetUpOnEachPresentAndAtTheEnd) {
  g_hooks = {};
  // Registered before the application is made, since init is expected to have run by the time
  // setup returns.
  SetRenderHooks([](facet::RenderInterface*, facet::RenderDevice* device) { ++g_hooks.init, g_hooks.device = device; },
                 [](facet::RenderCommandList* list, facet::RenderFramebuffer* framebuffer) {
                   ++g_hooks.draw;
                   // The flag is combined with its old value, so one call with a null list or
                   // framebuffer keeps it false for the rest of the test.
                   g_hooks.framebufferGiven = g_hooks.framebufferGiven && list && framebuffer;
                 },
                 [] { ++g_hooks.deinit; });
  ASSERT_EQ(makeApplication(), Application::SetupOK);
  EXPECT_EQ(g_hooks.init, 1);
  EXPECT_EQ(g_hooks.device, app->device.get());
  setVisibleVI(0x100000);
  app->updateScreen();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (app->presentedFrameCount() < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_GE(app->presentedFrameCount(), 1u);
  // The application is ended and destroyed before the counts are read, because deinit is due only
  // at the end.
  app->end();
  app.reset();
  // The hooks are global to the process and would otherwise be called by the applications of later
  // tests.
  SetRenderHooks(nullptr, nullptr, nullptr);
  EXPECT_GE(g_hooks.draw, 1);
  EXPECT_TRUE(g_hooks.framebufferGiven);
  EXPECT_EQ(g_hooks.deinit, 1);
  EXPECT_EQ(g_hooks.init, 1);
}

TEST_F(ApplicationTest, AResizedWindowGetsANewSwapChainAndPresentsGoOn) {
  ASSERT_EQ(makeApplication(), Application::SetupOK);
  // Keeps changing the origin so that there is something new to present, until the total reaches
  // `count` or ten seconds pass. The count is the application's running total, so callers add to
  // an earlier reading.
  auto presentUntil = [&](uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (uint32_t i = 0; app->presentedFrameCount() < count && std::chrono::steady_clock::now() < deadline; i++) {
      setVisibleVI(0x100000 + 0x40000 * (i % 2));
      app->updateScreen();
      std::this_thread::sleep_for(5ms);
    }
    return app->presentedFrameCount() >= count;
  };
  // Presents must work with the first swap chain before the resize, or the later check would say
  // nothing about the new one.
  ASSERT_TRUE(presentUntil(2));
  SDL_SetWindowSize(app->appWindow->sdlWindow, 640, 360);
  // Window systems may apply a size change later; this waits for pending window changes, so the
  // presents counted from here on follow the resize.
  SDL_SyncWindow(app->appWindow->sdlWindow);
  const uint64_t before = app->presentedFrameCount();
  EXPECT_TRUE(presentUntil(before + 3));
  EXPECT_EQ(app->swapChain->getWidth(), 640u);
  EXPECT_EQ(app->swapChain->getHeight(), 360u);
  // The shared width is read under the mutex that guards it, as the queues' threads use the same
  // resources.
  std::lock_guard<std::mutex> lock(app->sharedQueueResources->configMutex);
  EXPECT_EQ(app->sharedQueueResources->swapChainWidth, 640u);
}

TEST_F(ApplicationTest, EndsWhileFramesAndPresentsAreInFlight) {
  // Each round fills both rings as fast as the main thread can and ends at
  // once: every wait of the rings and threads must let go. The window system
  // stays up across the rounds, as it does for a host that runs its own.
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
  for (int round = 0; round < 4; round++) {
    ASSERT_EQ(makeApplication(), Application::SetupOK);
    for (uint32_t i = 0; i < 12; i++) {
      // The full sync seals a workload and the changed origin asks for a present, so both queues
      // have entries when end is called with no wait in between.
      app->frameSealing->fullSync();
      setVisibleVI(0x100000 + 0x40000 * (i % 2));
      app->updateScreen();
    }
    const auto start = std::chrono::steady_clock::now();
    app->end();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "round " << round;
    // Destroyed before the next round, because makeApplication would otherwise construct the new
    // application while the old one still exists.
    app.reset();
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST_F(ApplicationTest, DeveloperKeysAreTakenBeforeAnEarlierFilterSeesThem) {
  static int earlierSeen = 0;
  // SDL picks its video driver during initialisation, so the hint has to come first.
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "x11");
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO));
  // Stands in for a filter the host installed before the application. It lets every event pass and
  // counts key presses, so the count shows which keys were forwarded to it.
  SDL_SetEventFilter([](void*, SDL_Event* e) { earlierSeen += e->type == SDL_EVENT_KEY_DOWN; return true; }, nullptr);
  configuration.forceDeveloperMode = true;
  ASSERT_EQ(makeApplication(), Application::SetupOK);
  app->updateScreen();  // the filter goes in at the next screen update
  // SDL_PushEvent runs the event filter before it returns, so the checks can follow the presses
  // directly without pumping events.
  auto press = [](SDL_Scancode key) {
    SDL_Event e = {};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.scancode = key;
    SDL_PushEvent(&e);
  };
  press(SDL_SCANCODE_F2);
  press(SDL_SCANCODE_F3);
  EXPECT_TRUE(app->workloadQueue->debugFlag.load());
  EXPECT_TRUE(app->presentQueue->skipFramebufferLookup.load());
  EXPECT_EQ(earlierSeen, 0) << "consumed keys stop at the application";
  press(SDL_SCANCODE_A);
  EXPECT_EQ(earlierSeen, 1) << "other keys go on to the earlier filter";
  // The same key switches the flag back off, which shows that F2 toggles it rather than only
  // setting it.
  press(SDL_SCANCODE_F2);
  EXPECT_FALSE(app->workloadQueue->debugFlag.load());
  app->end();
  app.reset();
  // Clears the filter only after the application has gone, so that no filter of this test remains
  // for later ones.
  SDL_SetEventFilter(nullptr, nullptr);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST_F(ApplicationTest, OfflineCaptureReadsThePresentedImage) {
  configuration.offlineCapture = true;
  ASSERT_EQ(makeApplication(), Application::SetupOK);
  setVisibleVI(0x100000);
  // Read before the request, so that the wait below accepts only a capture newer than this point.
  // Reading it after updateScreen could miss a capture that had already finished.
  const uint64_t sequence = app->offlineCaptureSeq();
  app->requestOfflineCapture();
  app->updateScreen();
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(app->waitOfflineCapture(sequence, pixels, width, height, 10000));
  EXPECT_EQ(width, app->swapChain->getWidth());
  EXPECT_EQ(height, app->swapChain->getHeight());
  ASSERT_EQ(pixels.size(), size_t(width) * height * 4);
  // Nothing drawn: opaque black.
  for (size_t i : {size_t(0), size_t(width) * height / 2, size_t(width) * height - 1}) {
    EXPECT_EQ(pixels[4 * i + 0], 0);
    EXPECT_EQ(pixels[4 * i + 1], 0);
    EXPECT_EQ(pixels[4 * i + 2], 0);
    EXPECT_EQ(pixels[4 * i + 3], 255);
  }
  // A retrace without a request presents nothing new to capture.
  EXPECT_FALSE(app->waitOfflineCapture(app->offlineCaptureSeq(), pixels, width, height, 100));
}

TEST_F(ApplicationTest, RefusesGraphicsAPIsItCannotCreate) {
  struct Case {
    UserConfiguration::GraphicsAPI api;
    uint32_t result;
  };
  // Two kinds of refusal are told apart: Metal and the raw value 7 are unsupported, while D3D12 is
  // a known choice for which no interface can be created here. makeApplication is not used because
  // it would force Vulkan.
  for (const Case& c : {Case{UserConfiguration::GraphicsAPI::Metal, Application::SetupUnsupportedAPI},
                        Case{UserConfiguration::GraphicsAPI(7), Application::SetupUnsupportedAPI},
                        Case{UserConfiguration::GraphicsAPI::D3D12, Application::SetupNoInterface}}) {
    app = std::make_unique<Application>(core, configuration);
    app->userConfig.graphicsAPI = c.api;
    EXPECT_EQ(app->setup(0), c.result) << int(c.api);
    // A failed set-up is destroyed without end.
    app.reset();
  }
}

TEST_F(ApplicationTest, ReadBackNeedsARenderedTarget) {
  // The fill value is a marker: if it is still there at the end, the refused calls did not write
  // to the first pixel.
  std::vector<uint16_t> pixels(320 * 240, 0xABCD);
  // This one is never set up, so it covers calls made before setup: read-back is refused and both
  // counters report zero.
  Application before(core, configuration);
  EXPECT_FALSE(before.readbackFramebufferToRDRAM(0x100000, 0, 320, 240, pixels.data()));
  EXPECT_EQ(before.presentedFrameCount(), 0u);
  EXPECT_EQ(before.detectedRefreshRate(), 0u);
  ASSERT_EQ(makeApplication(), Application::SetupOK);
  // After set-up there is still no target, as nothing was drawn. The three calls vary the request:
  // an ordinary address, address zero, and a width of zero.
  EXPECT_FALSE(app->readbackFramebufferToRDRAM(0x100000, 0, 320, 240, pixels.data()));
  EXPECT_FALSE(app->readbackFramebufferToRDRAM(0, 0, 320, 240, pixels.data()));
  EXPECT_FALSE(app->readbackFramebufferToRDRAM(0x100000, 0, 0, 240, pixels.data()));
  EXPECT_EQ(pixels[0], 0xABCD) << "a refused read-back writes nothing";
}

// The texture cache keeps replacements up to the limit the device's video
// memory gives, and background loads ask the packs it has loaded.
TEST_F(ApplicationTest, TheTextureCacheServesReplacementsWithinTheDevicesLimit) {
  ASSERT_EQ(makeApplication(), Application::SetupOK);
  uint64_t used = 0, cached = 0, max = 0;
  app->textureCache->getReplacementPoolStats(used, cached, max);
  EXPECT_EQ(max, replacementPoolLimit(app->device->getDescription().dedicatedVideoMemory));
  EXPECT_GE(max, 0x20000000u);

  // A 32 x 4 16-bit background image: no pack knows it yet.
  for (uint32_t i = 0; i < 32 * 4 * 2; i++) rdram[0x100000 + i] = uint8_t(i * 7 + 3);
  RDP& rdp = app->state->rdp();
  rdp.setTextureImage(0, 2, 32, 0x100000);
  // The tile's line length of 8 counts 64-bit words: 32 texels of 2 bytes are 64 bytes a row.
  rdp.setTile(7, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
  uint64_t hash = 0;
  // Coordinates carry two fraction bits and name the last texel, so 31 << 2 and 3 << 2 cover 32 x
  // 4 texels. The check reports no replacement but still hands back the hash, which the test then
  // uses as the key of its pack.
  EXPECT_FALSE(rdp.loadTileReplacementCheck(7, 0, 0, 31 << 2, 3 << 2, 2, 0, 0, 0, hash));
  ASSERT_NE(hash, 0u);

  // The process id keeps test programs running at the same time out of each other's directories.
  const std::filesystem::path pack =
      std::filesystem::temp_directory_path() / ("tessel-pack-" + std::to_string(::getpid()));
  std::filesystem::create_directories(pack);
  ReplacementDatabase database;
  ReplacementTexture texture;
  texture.path = "background.png";
  texture.hashes.tessel = ReplacementDatabase::hashToString(hash);
  database.textures.push_back(texture);
  // Both streams are temporaries, so the files are flushed and closed at the end of each
  // statement, before the directory is loaded.
  std::ofstream(pack / "tessel.json") << replacementDatabaseText(database);
  // These bytes are not an image. The check succeeds all the same, as it asks only whether a pack
  // lists the hash.
  std::ofstream(pack / "background.png", std::ios::binary) << "streamed only when drawn";
  ASSERT_TRUE(app->textureCache->loadReplacementDirectory({pack.string(), ""}));
  uint64_t again = 0;
  EXPECT_TRUE(rdp.loadTileReplacementCheck(7, 0, 0, 31 << 2, 3 << 2, 2, 0, 0, 0, again));
  EXPECT_EQ(again, hash);
  app->textureCache->clearReplacementDirectories();
  std::filesystem::remove_all(pack);
}

TEST(ApplicationReplacementPool, LimitFollowsTheVideoMemory) {
  struct Case {
    uint64_t videoMemory, limit;
  };
  // The limit steps up at 0x30000000: one byte less still gives the floor of 0x20000000, while
  // that size gives four thirds of itself, 0x40000000. For 8 GiB the expected value divides before
  // it doubles, so the rounding down of the division is part of the result.
  for (const Case& c : {Case{0, 0x20000000}, Case{0x2FFFFFFF, 0x20000000}, Case{0x30000000, 0x40000000},
                        Case{8ull << 30, (16ull << 30) / 3 * 2}}) {
    EXPECT_EQ(replacementPoolLimit(c.videoMemory), c.limit) << std::hex << c.videoMemory;
  }
}

TEST(ApplicationReadback, SamplesTheNearestTexelOfTheScaledTarget) {
  // A 320-wide request of a 640-texel target at scale 2 takes every second
  // texel, the odd ones; at scale 1 the first 320; a narrow target repeats.
  struct Case {
    uint32_t count, maxIndex;
    std::vector<uint32_t> first;
    uint32_t last;
  };
  // The expected indices are those of the texel under the centre of each requested pixel. For
  // pixel 1 of 320 on 640 texels, (1 + 0.5) * 640 / 320 = 3; on 100 texels, 1.5 * 100 / 320 is
  // below 1, so texel 0 repeats. The last pixel must land on maxIndex, never past it.
  for (const Case& c : {Case{320, 639, {1, 3, 5}, 639}, Case{320, 319, {0, 1, 2}, 319}, Case{320, 99, {0, 0, 0}, 99}}) {
    for (uint32_t i = 0; i < c.first.size(); i++) EXPECT_EQ(readbackSourceIndex(i, c.count, c.maxIndex), c.first[i]);
    EXPECT_EQ(readbackSourceIndex(c.count - 1, c.count, c.maxIndex), c.last);
  }
  // Each channel keeps its top five bits and the alpha bit is set: 255 >> 3 = 31, and 31 << 11 | 1
  // = 0xF801. The low bits are dropped, not rounded, so 7 becomes 0 and only the alpha bit remains
  // in the last case.
  EXPECT_EQ(packRGBA5551(255, 0, 0), 0xF801);
  EXPECT_EQ(packRGBA5551(0, 255, 0), 0x07C1);
  EXPECT_EQ(packRGBA5551(0, 0, 255), 0x003F);
  EXPECT_EQ(packRGBA5551(7, 7, 7), 0x0001);
}

TEST(ApplicationWorkarounds, Direct3DDevicesThatFallBackToVulkan) {
  struct Case {
    uint32_t vendor;
    uint64_t driver;
    const char* name;
    UserConfiguration::GraphicsAPI api;
    bool hdr;
    bool vulkan, resolveOff;
  };
  using API = UserConfiguration::GraphicsAPI;
  // Neighbouring driver versions pin both sides of a limit: for 0x10DE, ...5A falls back and ...5B
  // does not, and for 0x8086, ...43 does and ...44 does not. An explicit D3D12 choice overrides
  // some fallbacks, as in the third row, but not others, as in the fifth. The rows for driver
  // 0x300000000000000 turn on the device name, the API choice and HDR instead.
  for (const Case& c : {
           Case{0x10DE, 0x1E0000000E1D5Aull, "NVIDIA", API::Automatic, false, true, false},
           Case{0x10DE, 0x1E0000000E1D5Bull, "NVIDIA", API::Automatic, false, false, false},
           Case{0x10DE, 0x1E0000000E1D5Aull, "NVIDIA", API::D3D12, false, false, false},
           Case{0x10DE, 0x200000000F19BEull, "NVIDIA", API::Automatic, false, false, true},
           Case{0x1002, 0x1800142B080004ull, "AMD Radeon", API::D3D12, false, true, false},
           Case{0x1002, 0x300000000000000ull, "AMD Radeon RX 9070", API::Automatic, false, true, false},
           Case{0x1002, 0x300000000000000ull, "AMD Radeon RX 9070", API::D3D12, false, false, false},
           Case{0x1002, 0x300000000000000ull, "AMD Radeon RX 7900", API::Automatic, true, true, false},
           Case{0x1002, 0x300000000000000ull, "AMD Radeon RX 7900", API::Automatic, false, false, false},
           Case{0x8086, 0x1F000000650843ull, "Intel", API::D3D12, false, true, false},
           Case{0x8086, 0x1F000000650844ull, "Intel", API::D3D12, false, false, false},
       }) {
    facet::RenderDeviceDescription d;
    d.vendor = c.vendor;
    d.driverVersion = c.driver;
    d.name = c.name;
    UserConfiguration config;
    config.graphicsAPI = c.api;
    const DeviceWorkaround w = deviceWorkaround(d, c.hdr, config);
    EXPECT_EQ(w.useVulkan, c.vulkan) << c.name << " " << std::hex << c.driver;
    EXPECT_EQ(w.hardwareResolveOff, c.resolveOff) << c.name << " " << std::hex << c.driver;
  }
}

TEST(ApplicationWindowRates, RoundsRatesOneBelowARoundFigure) {
  struct Case {
    float hertz;
    bool interlaced;
    uint32_t rate;
  };
  // Rates one below a round figure move up, as 59 to 60 and 119 to 120, while 144 stays as it is.
  // An interlaced mode counts fields, so 30 becomes 60.
  for (const Case& c : {Case{59.94f, false, 60}, Case{59.0f, false, 60}, Case{119.0f, false, 120},
                        Case{60.0f, false, 60}, Case{30.0f, true, 60}, Case{144.0f, false, 144}}) {
    EXPECT_EQ(ApplicationWindow::normaliseRefreshRate(c.hertz, c.interlaced), c.rate) << c.hertz;
  }
}

}  // namespace

namespace {

TEST(WorkloadFrameScale, HighResolutionPairsRenderAtHalfTheScale) {
  struct Case {
    const char* name;
    uint32_t nativeHeight, fbHeight;
    float scale;
    uint32_t downsample;
    float expectedScale;
    uint32_t expectedDownsample;
  };
  // A pair with twice the rows of its mode halves both values: scale 4 to 2 and downsample 4 to 2.
  // At 1.5 halving would give 0.75, below native size, so both stay. Without a frame height the
  // row count alone decides, from 360 up, and a downsample of 1 is not halved further.
  for (const Case& c : {Case{"480 rows of a 240-line mode at 4x", 480, 240, 4.0f, 4, 2.0f, 2},
                        Case{"at 1.5x nothing is halved", 480, 240, 1.5f, 4, 1.5f, 4},
                        Case{"240 rows of a 240-line mode", 240, 240, 4.0f, 4, 4.0f, 4},
                        Case{"no frame size: 360 rows", 360, 0, 2.0f, 1, 1.0f, 1},
                        Case{"no frame size: 359 rows", 359, 0, 2.0f, 1, 2.0f, 1}}) {
    WorkloadConfiguration configuration;
    configuration.resolutionScale = {c.scale, c.scale};
    configuration.downsampleMultiplier = c.downsample;
    uint32_t downsample = 0;
    // The scale is returned and the downsample comes back through the last argument, so both need
    // checking: a halved scale with the old downsample would shrink the picture twice.
    const float2 scale = WorkloadFrameRendering::pairResolutionScale(320, c.nativeHeight, c.fbHeight, configuration,
                                                                     downsample);
    EXPECT_FLOAT_EQ(scale.y, c.expectedScale) << c.name;
    EXPECT_FLOAT_EQ(scale.x, c.expectedScale) << c.name << ": 320 wide scales to an even width";
    EXPECT_EQ(downsample, c.expectedDownsample) << c.name;
  }
}

}  // namespace
