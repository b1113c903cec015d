// Shaded and textured draws through the whole application: the raster
// shaders it builds at set-up (or, deferred, at the first frame that needs
// them) draw the frame the workload thread renders and the present thread
// shows, read back by offline capture after the VI pass. Ending the
// application while the ubershader is still being built returns.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "dlist_commands.h"
#include "dlist_rdram.h"
#include "dlist_records.h"
#include "support/display_ready.h"
#include "support/vulkan_harness.h"
#include "support/window_harness.h"
#include "tessel_application.h"
#include "tessel_walk_settings.h"
#include "support/guest_machine.h"
#include "support/test_application.h"

namespace {

using namespace Tessel;
namespace rdpc = dlist::rdp;
namespace f3d = dlist::f3dex2;

constexpr uint32_t kColor = 0x200000, W = 320, H = 240;

class ApplicationDraws : public ::testing::Test, protected application_test::GuestMachine {
 protected:
  void SetUp() override {
    APPLICATION_TEST_NEEDS_WINDOW();
    resetWalkSettingsForTests();
    configuration.detectDataPath = false;
    configuration.useConfigurationFile = false;
    configuration.offlineCapture = true;
  }
  void TearDown() override {
    if (app) app->end();
    app.reset();
    EXPECT_TRUE(facet_test::ValidationLog::take().empty());
  }

  void makeApplication() {
    app = std::make_unique<Application>(core, configuration);
    app->userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
    app->userConfig.idleWorkActive = false;
    application_test::pixelExact(*app);
    // Rendered by the workload thread, not synchronously for a read-back.
    app->emulatorConfig.renderToRAM = false;
    ASSERT_EQ(app->setup(0), Application::SetupOK);
    application_test::useF3DEX2(*app);
    const dlist::ViRegisters r = dlist::visibleFrame(kColor, W, H, 2);
    showFrame(r);
    app->updateScreen();
  }

  void walk(dlist::Commands commands) {
    dlist::append(commands, {rdpc::fullSync(), f3d::endDl()});
    const uint32_t a = dlist::placeCommands(rdram, commands);
    app->processDisplayLists(rdram.data(), a, a + uint32_t(commands.size()) * 8, true);
  }

  // A frame that fills the picture dark blue and draws nothing else.
  dlist::Commands background() {
    return {rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
            rdpc::setOtherMode(rdpc::kCycleFill, 0), rdpc::setFillColor(0x00210021),
            rdpc::fillRect(0, 0, (W - 1) * 4, (H - 1) * 4), rdpc::pipeSync()};
  }

  // The background, a smooth-shaded triangle (red bottom left, green bottom
  // right, blue at the top) in the left half and an 8 x 8 texture of four
  // coloured quadrants copied texel for texel to (200, 40).
  dlist::Commands triangleAndTexture() {
    const uint32_t viewport = rdram.alloc(16), identity = rdram.alloc(64), vertices = rdram.alloc(48);
    dlist::writeViewport(rdram, viewport, dlist::screenViewport(W / 2, H));
    dlist::writeFixedMatrix(rdram, identity, dlist::identityMatrix());
    dlist::writeVertices(rdram, vertices, {{-1, -1, 0, 0, 0, 0, 255, 0, 0, 255},
                                           {1, -1, 0, 0, 0, 0, 0, 255, 0, 255},
                                           {0, 1, 0, 0, 0, 0, 0, 0, 255, 255}});
    const uint32_t texels = rdram.alloc(8 * 8 * 2);
    for (uint32_t y = 0; y < 8; y++)
      for (uint32_t x = 0; x < 8; x++) rdram.writeImage16(texels + 2 * (y * 8 + x), kQuadrant[(y / 4) * 2 + x / 4]);
    const rdpc::CombineCycle shade = {15, 15, 31, 4, 7, 7, 7, 4};
    dlist::Commands list = background();
    dlist::append(list, {f3d::viewport(viewport), f3d::matrix(identity, true, true, false),
                         f3d::matrix(identity, false, true, false), f3d::geometryMode(~0u, f3d::kShadeSmooth),
                         rdpc::setOtherMode(rdpc::kCycle1, 0), rdpc::setCombine(shade, shade),
                         f3d::vertex(vertices, 3, 0), f3d::tri1(0, 1, 2), rdpc::pipeSync(),
                         rdpc::setOtherMode(rdpc::kCycleCopy, 0), rdpc::setTextureImage(0, 2, 8, texels),
                         rdpc::setTile(7, 0, 2, 2, 0), rdpc::loadSync(), rdpc::loadTile(7, 0, 0, 7 * 4, 7 * 4),
                         rdpc::setTile(0, 0, 2, 2, 0), rdpc::setTileSize(0, 0, 0, 7 * 4, 7 * 4)});
    // Copy mode: one texel per pixel (a step of 4.0 across, 1.0 down).
    dlist::append(list, rdpc::texRect(200 * 4, 40 * 4, 207 * 4, 47 * 4, 0, 0, 0, 4 << 10, 1 << 10));
    return list;
  }

  // One presented image, read back.
  void capture() {
    const uint64_t sequence = app->offlineCaptureSeq();
    app->requestOfflineCapture();
    app->updateScreen();
    ASSERT_TRUE(app->waitOfflineCapture(sequence, pixels, width, height, 60000));
  }
  // Red, green and blue at the output position of framebuffer pixel (x, y).
  std::array<int, 3> atPicture(uint32_t x, uint32_t y) const {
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

  void expectTriangleAndTexture() {
    struct Case {
      uint32_t x, y;
      std::array<int, 3> want;
      int tolerance;
    };
    const Case cases[] = {
        {12, 228, {255, 0, 0}, 64},   // near the red corner
        {147, 228, {0, 255, 0}, 64},  // near the green corner
        {80, 14, {0, 0, 255}, 64},    // near the blue corner
        {80, 150, {85, 85, 85}, 50},  // the middle mixes all three
        {10, 10, kBackground, 24},    // beside the triangle's tip
        {201, 41, rgbOf(kQuadrant[0]), 24},  // the four texture quadrants
        {206, 41, rgbOf(kQuadrant[1]), 24},
        {201, 46, rgbOf(kQuadrant[2]), 24},
        {206, 46, rgbOf(kQuadrant[3]), 24},
        {210, 44, kBackground, 24},  // right of the rectangle
    };
    for (const Case& c : cases) {
      const std::array<int, 3> got = atPicture(c.x, c.y);
      for (int k = 0; k < 3; k++)
        EXPECT_NEAR(got[k], c.want[k], c.tolerance) << "(" << c.x << ", " << c.y << ") channel " << k;
    }
  }

  // Texels lie high byte first, as the game's files hold them; each one's two
  // bytes differ, so a swap anywhere between RDRAM and the picture shows.
  static constexpr uint16_t kQuadrant[4] = {0xF83F, 0x07C1, 0x003F, 0xFFC1};
  // The fill colour 0x0021: blue 16 of 31.
  static constexpr std::array<int, 3> kBackground = {0, 0, 132};
  static std::array<int, 3> rgbOf(uint16_t texel) {
    return {((texel >> 11) & 31) * 255 / 31, ((texel >> 6) & 31) * 255 / 31, ((texel >> 1) & 31) * 255 / 31};
  }

  ApplicationConfiguration configuration;
  std::unique_ptr<Application> app;
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
};

TEST_F(ApplicationDraws, ShadedAndTexturedDrawsAreShownWithTheShadersBuiltAtSetUp) {
  makeApplication();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(app->rasterShaderCache, nullptr);
  EXPECT_NE(app->rasterShaderCache->getGPUShaderUber(), nullptr) << "the ubershader is being built from set-up on";
  walk(triangleAndTexture());
  capture();
  EXPECT_EQ(app->viPresentation->lastSource, VIPresentation::Source::Rendered);
  expectTriangleAndTexture();
}

TEST_F(ApplicationDraws, DeferredShadersAreBuiltByTheFirstFrameThatShadesAndNotBefore) {
  configuration.deferRasterShaders = true;
  makeApplication();
  ASSERT_FALSE(HasFatalFailure());
  walk(background());
  capture();
  EXPECT_EQ(app->rasterShaderCache->getGPUShaderUber(), nullptr) << "a frame of fills needs no raster shader";
  for (int k = 0; k < 3; k++) EXPECT_NEAR(atPicture(100, 100)[k], kBackground[k], 24) << "channel " << k;
  walk(triangleAndTexture());
  EXPECT_NE(app->rasterShaderCache->getGPUShaderUber(), nullptr);
  capture();
  expectTriangleAndTexture();
}

// The window system takes one application per process; the end comes right
// after set-up, while the ubershader's pipelines are being built.
TEST_F(ApplicationDraws, ATextureLoadedFromARenderedFramebufferSamplesItsGPUCopy) {
  makeApplication();
  ASSERT_FALSE(HasFatalFailure());
  // An off-screen 32 x 8 image filled red on the GPU only (nothing is
  // written back to RAM), then loaded as a texture and copied to (200, 40):
  // the picture shows red only when the draw samples the tile copy.
  constexpr uint32_t kOther = 0x300000, OW = 32, OH = 8;
  dlist::Commands list = {rdpc::setColorImage(0, 2, OW, kOther), rdpc::setScissor(0, 0, 0, OW * 4, OH * 4),
                          rdpc::setOtherMode(rdpc::kCycleFill, 0), rdpc::setFillColor(0xF801F801),
                          rdpc::fillRect(0, 0, (OW - 1) * 4, (OH - 1) * 4), rdpc::pipeSync()};
  dlist::append(list, background());
  dlist::append(list, {rdpc::setOtherMode(rdpc::kCycleCopy, 0), rdpc::setTextureImage(0, 2, OW, kOther),
                       rdpc::setTile(7, 0, 2, 2, 0), rdpc::loadSync(), rdpc::loadTile(7, 0, 0, 7 * 4, 7 * 4),
                       rdpc::setTile(0, 0, 2, 2, 0), rdpc::setTileSize(0, 0, 0, 7 * 4, 7 * 4)});
  dlist::append(list, rdpc::texRect(200 * 4, 40 * 4, 207 * 4, 47 * 4, 0, 0, 0, 4 << 10, 1 << 10));
  walk(list);
  capture();
  for (const auto& [x, y] : {std::pair{201u, 41u}, std::pair{206u, 46u}}) {
    const std::array<int, 3> got = atPicture(x, y);
    const std::array<int, 3> red = {255, 0, 0};
    for (int k = 0; k < 3; k++) EXPECT_NEAR(got[k], red[k], 24) << "(" << x << ", " << y << ") channel " << k;
  }
  for (int k = 0; k < 3; k++) EXPECT_NEAR(atPicture(210, 44)[k], kBackground[k], 24) << "channel " << k;
}

TEST_F(ApplicationDraws, EndingWhileTheUbershaderIsBuiltReturns) {
  makeApplication();
  ASSERT_FALSE(HasFatalFailure());
  walk(background());
  app->end();
  EXPECT_EQ(app->rasterShaderCache, nullptr);
  app.reset();
}

}  // namespace
