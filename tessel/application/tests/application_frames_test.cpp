// Frames through the whole application on the software Vulkan driver, read
// back by offline capture after the VI pass: a frame whose display list
// fills a rectangle shows it where the VI puts the picture, and a frame with
// no draws shows the framebuffer's bytes as the game's CPU left them.
#include <gtest/gtest.h>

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

constexpr uint32_t kColor = 0x200000, W = 320, H = 240;

struct Pixel {
  uint8_t r, g, b;
};

class ApplicationFrames : public ::testing::Test, protected application_test::GuestMachine {
 protected:
  void SetUp() override {
    APPLICATION_TEST_NEEDS_WINDOW();
    resetWalkSettingsForTests();
    ApplicationConfiguration configuration = application_test::testConfiguration();
    configuration.offlineCapture = true;
    // These frames fill and clear only: the raster shaders are not built.
    configuration.deferRasterShaders = true;
    app = application_test::testApplication(core, configuration);
    app->userConfig.filtering = UserConfiguration::Filtering::Nearest;
    // The window's integer scale: 720 rows show 240 lines at three times.
    app->userConfig.resolution = UserConfiguration::Resolution::WindowIntegerScale;
    app->enhancementConfig.removeBlackBorders = false;
    ASSERT_EQ(app->setup(0), Application::SetupOK);
    application_test::useF3DEX2(*app);
  }
  void TearDown() override {
    if (app) app->end();
    app.reset();
  }

  void showOnVI(uint32_t address) {
    const dlist::ViRegisters r = dlist::visibleFrame(address, W, H, 2);
    showFrame(r);
  }

  void walk(const dlist::Commands& commands) {
    const uint32_t a = dlist::placeCommands(rdram, commands);
    app->processDisplayLists(rdram.data(), a, a + uint32_t(commands.size()) * 8, true);
  }

  // One presented image, read back.
  void capture() {
    const uint64_t sequence = app->offlineCaptureSeq();
    app->requestOfflineCapture();
    app->updateScreen();
    ASSERT_TRUE(app->waitOfflineCapture(sequence, pixels, width, height, 20000));
  }
  Pixel at(uint32_t x, uint32_t y) const {
    const uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
    return {p[2], p[1], p[0]};
  }
  // The output position of the centre of framebuffer pixel (x, y), where
  // the VI pass places the picture.
  Pixel atPicture(uint32_t x, uint32_t y) const {
    VI v;
    v.status = vi[0], v.origin = vi[1], v.width = vi[2], v.vSync = vi[6], v.hStart = vi[9], v.vStart = vi[10];
    v.xScale = vi[12], v.yScale = vi[13];
    facet::RenderViewport viewport;
    facet::RenderRect scissor;
    VIRenderer::getViewportAndScissor(width, height, v, {1.0f, 1.0f}, 1, app->enhancementConfig.removeBlackBorders,
                                      viewport, scissor);
    return at(uint32_t(viewport.x + (x + 0.5) * viewport.width / W),
              uint32_t(viewport.y + (y + 0.5) * viewport.height / H));
  }

  std::unique_ptr<Application> app;
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
};

TEST_F(ApplicationFrames, AFilledRectangleIsPresentedWhereTheVIShowsIt) {
  showOnVI(kColor);
  app->updateScreen();
  walk({rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
        rdpc::setOtherMode(3u << 20, 0), rdpc::setFillColor(0xF801F801), rdpc::fillRect(80 * 4, 60 * 4, 239 * 4, 179 * 4),
        rdpc::fullSync(), dlist::f3dex2::endDl()});
  EXPECT_EQ(app->frameSealing->workloadCounter(), 1u);
  capture();
  EXPECT_EQ(app->viPresentation->lastSource, VIPresentation::Source::Rendered);
  const RenderTarget* target = app->sharedQueueResources->renderTargetManager.get(
      RenderTargetKey(kColor, W, 2, Framebuffer::Type::Color));
  EXPECT_FLOAT_EQ(target->resolutionScale.y, 3.0f) << "240 lines in a 720-row window";
  EXPECT_EQ(target->width, 3 * W);
  EXPECT_EQ(target->height, 3 * 180u) << "as far down as the frame drew";
  struct Case {
    uint32_t x, y;
    bool inside;
  };
  for (const Case& c : {Case{80, 60, true}, Case{160, 120, true}, Case{239, 179, true}, Case{79, 120, false},
                        Case{160, 59, false}, Case{240, 120, false}, Case{10, 10, false}}) {
    const Pixel p = atPicture(c.x, c.y);
    if (c.inside) {
      EXPECT_GE(p.r, 240) << c.x << "," << c.y;
      EXPECT_LE(p.g, 8) << c.x << "," << c.y;
    } else {
      EXPECT_LE(p.r, 8) << c.x << "," << c.y;
    }
    EXPECT_LE(p.b, 8) << c.x << "," << c.y;
  }
}

// Rendered at twice the resolution and downsampled by two, the picture is
// the whole image box-filtered to the output's size, placed as at scale 1.
TEST_F(ApplicationFrames, ATargetRenderedAboveTheOutputIsShownDownsampled) {
  app->userConfig.resolution = UserConfiguration::Resolution::Manual;
  app->userConfig.resolutionMultiplier = 2;
  app->userConfig.downsampleMultiplier = 2;
  app->updateUserConfig(true);
  showOnVI(kColor);
  walk({rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
        rdpc::setOtherMode(3u << 20, 0), rdpc::setFillColor(0xF801F801), rdpc::fillRect(80 * 4, 60 * 4, 239 * 4, 179 * 4),
        rdpc::fullSync(), dlist::f3dex2::endDl()});
  capture();
  EXPECT_EQ(app->viPresentation->lastSource, VIPresentation::Source::Rendered);
  const RenderTarget* target = app->sharedQueueResources->renderTargetManager.get(
      RenderTargetKey(kColor, W, 2, Framebuffer::Type::Color));
  EXPECT_EQ(target->downsampleMultiplier, 2u);
  EXPECT_EQ(target->width, 2 * W);
  EXPECT_NE(target->downsampledTexture, nullptr) << "the present thread filtered it down";
  struct Case {
    uint32_t x, y;
    bool inside;
  };
  for (const Case& c : {Case{80, 60, true}, Case{239, 179, true}, Case{160, 120, true}, Case{79, 120, false},
                        Case{240, 120, false}, Case{160, 180, false}, Case{300, 220, false}}) {
    const Pixel p = atPicture(c.x, c.y);
    if (c.inside)
      EXPECT_GE(p.r, 240) << c.x << "," << c.y;
    else
      EXPECT_LE(p.r, 8) << c.x << "," << c.y;
    EXPECT_LE(p.g + p.b, 16) << c.x << "," << c.y;
  }
  EXPECT_TRUE(facet_test::ValidationLog::take().empty());
}

// The VI's active area is 640 x 474 half-lines: with the black borders
// removed the picture takes that shape, with them the console's 4:3.
TEST_F(ApplicationFrames, ThePictureTakesTheVIShapeOnlyWithTheBlackBordersRemoved) {
  showOnVI(kColor);
  walk({rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
        rdpc::setOtherMode(3u << 20, 0), rdpc::setFillColor(0x07C107C1), rdpc::fillRect(0, 0, (W - 1) * 4, (H - 1) * 4),
        rdpc::fullSync(), dlist::f3dex2::endDl()});
  struct Case {
    bool removeBlackBorders;
    double aspect;
  };
  for (const Case& c : {Case{false, 4.0 / 3.0}, Case{true, 640.0 / 474.0}, Case{false, 4.0 / 3.0}}) {
    app->enhancementConfig.removeBlackBorders = c.removeBlackBorders;
    app->updateEnhancementConfig();
    capture();
    ASSERT_GT(width, height);
    uint32_t left = 0;
    while (left < width / 2 && at(left, height / 2).g < 128) left++;
    EXPECT_NEAR(double(left), (width - height * c.aspect) / 2, 1.5) << "borders removed: " << c.removeBlackBorders;
  }
}

TEST_F(ApplicationFrames, TheDisplayedFrameIsInRDRAMWhenTheListReturnsAndReadsBack) {
  showOnVI(kColor);
  app->updateScreen();
  walk({rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
        rdpc::setOtherMode(3u << 20, 0), rdpc::setFillColor(0x07C107C1), rdpc::fillRect(0, 0, 99 * 4, 49 * 4),
        rdpc::fullSync(), dlist::f3dex2::endDl()});
  // Render-to-RAM is on by default: the game can read its picture at once.
  EXPECT_EQ(app->frameSealing->synchronousFrames(), 1u);
  // The sealed frame carries each call's parameter blocks.
  app->workloadQueue->waitForWorkloadId(1);
  const Workload& sealed = app->workloadQueue->workloads[0];
  EXPECT_EQ(sealed.drawData.renderParams.size(), 20u * sealed.gameCallCount);
  EXPECT_EQ(sealed.drawData.rdpParams.size(), 128u * sealed.gameCallCount);
  EXPECT_EQ(rdram.readImage16(kColor + 2 * (10 * W + 10)), 0x07C1);
  EXPECT_EQ(rdram.readImage16(kColor + 2 * (60 * W + 10)), 0x0000);
  // The workload thread's target of the same framebuffer reads back as
  // 5-5-5-1 pixels.
  std::vector<uint16_t> pixels(size_t(W) * H, 0xABCD);
  ASSERT_TRUE(app->readbackFramebufferToRDRAM(kColor, 0, W, H, pixels.data()));
  EXPECT_EQ(pixels[10 * W + 10], 0x07C1);
  EXPECT_EQ(pixels[10 * W + 150] & 0xFFFE, 0x0000);
}

TEST_F(ApplicationFrames, PairsBeyondTheSegmentCapGoToFurtherCommandLists) {
  setenv("QAVO_WSEG_CAP", "4", 1);  // read once, at the first frame
  app->emulatorConfig.renderToRAM = false;
  app->state->emulatorConfig.renderToRAM = false;
  // Ten framebuffer pairs, each a fill into its own image.
  dlist::Commands list = {rdpc::setScissor(0, 0, 0, W * 4, H * 4), rdpc::setOtherMode(3u << 20, 0)};
  for (uint32_t i = 0; i < 10; i++) {
    list.push_back(rdpc::setColorImage(0, 2, W, kColor + i * 0x30000));
    list.push_back(rdpc::setFillColor(0xF801F801));
    list.push_back(rdpc::fillRect(0, 0, 15 * 4, 15 * 4));
  }
  list.push_back(rdpc::fullSync());
  list.push_back(dlist::f3dex2::endDl());
  showOnVI(kColor + 9 * 0x30000);
  walk(list);
  app->workloadQueue->waitForWorkloadId(1);
  app->workloadQueue->waitForIdle();
  EXPECT_EQ(app->frameRendering->segmentsRecorded, 3u) << "segments of 4, 4 and 2 pairs";
  EXPECT_EQ(app->frameRendering->pairsRecorded, 10u);
  capture();
  EXPECT_EQ(app->viPresentation->lastSource, VIPresentation::Source::Rendered);
  EXPECT_GE(atPicture(5, 5).r, 240) << "the last segment's pair is shown";
}

TEST_F(ApplicationFrames, VIRegistersOutsideRDRAMOrOfNoWidthPresentBlack) {
  struct Case {
    const char* name;
    uint32_t origin, width;
  };
  for (const Case& c : {Case{"origin past RDRAM", 0xFFFF00, 320}, Case{"width 0", kColor, 0},
                        Case{"origin at the end of RDRAM", 0x7FFF00, 320}}) {
    showOnVI(kColor);
    vi[1] = c.origin;
    vi[2] = c.width;
    capture();
    ASSERT_EQ(pixels.size(), size_t(width) * height * 4) << c.name;
    const Pixel centre = at(width / 2, height / 2);
    EXPECT_EQ(centre.r + centre.g + centre.b, 0) << c.name;
  }
}

// The game drew a 640-wide image at the address a 320-wide VI now shows: its
// RAM is no picture of that width.
class StaleRAM : public ApplicationFrames {
 protected:
  void drawWideThenShowNarrow() {
    for (uint32_t i = 0; i < W * H; i++) rdram.writeImage16(kColor + 2 * i, 0x07C1);
    walk({rdpc::setColorImage(0, 2, 640, kColor), rdpc::setScissor(0, 0, 0, 640 * 4, H * 4),
          rdpc::setOtherMode(3u << 20, 0), rdpc::setFillColor(0xF801F801), rdpc::fillRect(0, 0, 99 * 4, 99 * 4),
          rdpc::fullSync(), dlist::f3dex2::endDl()});
    app->workloadQueue->waitForWorkloadId(1);
    showOnVI(kColor);
    capture();
  }
};

TEST_F(StaleRAM, IsNotShown) {
  drawWideThenShowNarrow();
  EXPECT_EQ(app->viPresentation->lastSource, VIPresentation::Source::StaleRAM);
  const Pixel p = atPicture(160, 120);
  EXPECT_EQ(p.r + p.g + p.b, 0);
}

TEST_F(StaleRAM, IsShownWhenAskedFor) {
  setenv("QAVO_FBLC_KEEP_STALE_RAM", "1", 1);
  drawWideThenShowNarrow();
  EXPECT_EQ(app->viPresentation->lastSource, VIPresentation::Source::RawRAM);
  EXPECT_GE(atPicture(160, 120).g, 240);
}

TEST_F(ApplicationFrames, TheTexturesAFrameSamplesAreQueuedForTheCacheOnce) {
  // A 16 x 16 RGBA16 texture loaded as a block and drawn in copy mode, twice
  // in one frame and once in the next: one upload.
  const uint32_t image = 0x300000;
  for (uint32_t i = 0; i < 256; i++) rdram.write16(image + 2 * i, uint16_t(0xF801 + i));
  dlist::Commands texture = {rdpc::setTextureImage(0, 2, 1, image), rdpc::setTile(7, 0, 2, 0, 0),
                             rdpc::loadSync(), rdpc::loadBlock(7, 0, 0, 255, 2048),
                             rdpc::setTile(0, 0, 2, 4, 0), rdpc::setTileSize(0, 0, 0, 15 * 4, 15 * 4)};
  dlist::Commands frame = {rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
                           rdpc::setOtherMode(2u << 20, 0)};
  dlist::append(frame, texture);
  dlist::append(frame, rdpc::texRect(0, 0, 15 * 4, 15 * 4, 0, 0, 0, 4096, 1024));
  dlist::append(frame, rdpc::texRect(32 * 4, 0, 47 * 4, 15 * 4, 0, 0, 0, 4096, 1024));
  frame.push_back(rdpc::fullSync());
  frame.push_back(dlist::f3dex2::endDl());
  showOnVI(kColor);
  walk(frame);
  walk(frame);
  EXPECT_EQ(app->frameSealing->workloadCounter(), 2u);
  EXPECT_EQ(app->frameSealing->textureManager().uploadedHashes.size(), 1u);
  const Workload& first = app->workloadQueue->workloads[0];
  ASSERT_FALSE(first.drawData.drawCallTiles.empty());
  EXPECT_NE(first.drawData.drawCallTiles[0].tmemHashOrID, 0u) << "the call's tile carries the texture's hash";
}

TEST_F(ApplicationFrames, WithoutDrawsTheFramebufferBytesInRDRAMAreShown) {
  // Green on the top half, blue below, written as the game's CPU would.
  for (uint32_t y = 0; y < H; y++)
    for (uint32_t x = 0; x < W; x++) rdram.writeImage16(kColor + 2 * (y * W + x), y < H / 2 ? 0x07C1 : 0x003F);
  showOnVI(kColor);
  capture();
  EXPECT_EQ(app->viPresentation->lastSource, VIPresentation::Source::RawRAM);
  const Pixel top = atPicture(160, 40), bottom = atPicture(160, 200);
  EXPECT_LE(top.r, 8);
  EXPECT_GE(top.g, 240);
  EXPECT_LE(top.b, 8);
  EXPECT_LE(bottom.g, 8);
  EXPECT_GE(bottom.b, 240);
  // Outside the picture the output is black.
  const Pixel border = at(2, height / 2);
  EXPECT_EQ(border.r + border.g + border.b, 0);
}

}  // namespace
