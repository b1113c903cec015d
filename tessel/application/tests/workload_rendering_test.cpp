// What the workload thread does with a workload on the software Vulkan
// driver, through the whole application: a pair's end operations run after
// its draws, the debugger's last pair and last game call stop the drawing
// where they say, a paused workload is shown at the debugger's weight
// between the two game frames, and the GPU time of a frame is measured.
// The rendered images are read back from their render targets.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <memory>
#include <vector>

#include "dlist_commands.h"
#include "dlist_rdram.h"
#include "dlist_records.h"
#include "support/display_ready.h"
#include "support/guest_machine.h"
#include "support/test_application.h"
#include "support/vulkan_harness.h"
#include "support/window_harness.h"
#include "tessel_application.h"
#include "tessel_raster_shader_uber.h"
#include "tessel_walk_settings.h"

namespace {

using namespace Tessel;
namespace rdpc = dlist::rdp;
namespace f3d = dlist::f3dex2;

constexpr uint32_t W = 320, H = 240;
// The picture on the VI and a second image drawn in between.
constexpr uint32_t kColor = 0x200000, kOther = 0x280000;

// Fill colours as two 5-5-5-1 pixels, and the colour names a read-back
// pixel is told apart by.
constexpr uint32_t kRedFill = 0xF801F801, kGreenFill = 0x07C107C1, kBlueFill = 0x003F003F, kWhiteFill = 0xFFFFFFFF;
enum class Colour { Black, Red, Green, Blue, White, Other };

const char* nameOf(Colour c) {
  switch (c) {
    case Colour::Black: return "black";
    case Colour::Red: return "red";
    case Colour::Green: return "green";
    case Colour::Blue: return "blue";
    case Colour::White: return "white";
    default: return "another colour";
  }
}

Colour colourOf(uint16_t pixel) {
  const uint32_t r = pixel >> 11, g = (pixel >> 6) & 31, b = (pixel >> 1) & 31;
  auto hi = [](uint32_t v) { return v >= 28; };
  auto lo = [](uint32_t v) { return v <= 3; };
  if (lo(r) && lo(g) && lo(b)) return Colour::Black;
  if (hi(r) && lo(g) && lo(b)) return Colour::Red;
  if (lo(r) && hi(g) && lo(b)) return Colour::Green;
  if (lo(r) && lo(g) && hi(b)) return Colour::Blue;
  if (hi(r) && hi(g) && hi(b)) return Colour::White;
  return Colour::Other;
}

class WorkloadRendering : public ::testing::Test, protected application_test::GuestMachine {
 protected:
  WorkloadRendering() : GuestMachine(0x300000) {}

  void SetUp() override {
    APPLICATION_TEST_NEEDS_WINDOW();
    resetWalkSettingsForTests();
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

  // interpolate: a target of 120 frames a second, so game frames are
  // matched; pipelines: shaded triangles draw (fills and clears always do).
  void start(bool interpolate = false, bool pipelines = false) {
    ApplicationConfiguration configuration = application_test::testConfiguration();
    app = application_test::testApplication(core, configuration);
    app->userConfig.filtering = UserConfiguration::Filtering::Nearest;
    app->userConfig.resolution = UserConfiguration::Resolution::Original;
    app->userConfig.refreshRate =
        interpolate ? UserConfiguration::RefreshRate::Manual : UserConfiguration::RefreshRate::Original;
    app->userConfig.refreshRateTarget = 120;
    app->enhancementConfig.removeBlackBorders = false;
    app->emulatorConfig.renderToRAM = false;
    ASSERT_EQ(app->setup(0), Application::SetupOK);
    app->state->emulatorConfig.renderToRAM = false;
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
    showFrame(dlist::visibleFrame(kColor, W, H, 2));
    app->updateScreen();
  }

  // Walks the commands as one task; `seal` ends it with a full sync.
  void walk(dlist::Commands commands, bool seal = true) {
    if (seal) dlist::append(commands, {rdpc::fullSync()});
    dlist::append(commands, {f3d::endDl()});
    const uint32_t a = dlist::placeCommands(rdram, commands);
    app->processDisplayLists(rdram.data(), a, a + uint32_t(commands.size()) * 8, true);
  }

  // The debugger's view for the workload the state fills next.
  void viewWith(const DebuggerRenderer& view) {
    app->state->debuggerInspector.renderer = view;
    app->workloadQueue->currentWorkload().debuggerRenderer = view;
  }

  static dlist::Commands fill(uint32_t image, uint32_t colour, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    return {rdpc::setColorImage(0, 2, W, image), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
            rdpc::setOtherMode(rdpc::kCycleFill, 0), rdpc::setFillColor(colour),
            rdpc::fillRect(x0 * 4, y0 * 4, (x1 - 1) * 4, (y1 - 1) * 4), rdpc::pipeSync()};
  }

  // Four game calls in three pairs: the picture red with a green square
  // (calls 0 and 1), the other image white (call 2), then a blue square on
  // the picture (call 3).
  dlist::Commands threePairs() {
    dlist::Commands list = fill(kColor, kRedFill, 0, 0, W, H);
    dlist::append(list, fill(kColor, kGreenFill, 40, 40, 80, 80));
    dlist::append(list, fill(kOther, kWhiteFill, 0, 0, W, H));
    dlist::append(list, fill(kColor, kBlueFill, 200, 40, 240, 80));
    return list;
  }

  // The image rendered for the framebuffer at `address`.
  std::vector<uint16_t> readBack(uint32_t address) {
    std::vector<uint16_t> pixels(W * H, 0x1234);
    EXPECT_TRUE(app->readbackFramebufferToRDRAM(address, 0, W, H, pixels.data())) << std::hex << address;
    return pixels;
  }

  // Everything handed to the workload thread has been rendered.
  void settle() {
    app->workloadQueue->waitForWorkloadId(app->frameSealing->workloadCounter());
    app->workloadQueue->waitForIdle();
  }

  // RGBA bytes (8 bits a channel) of a colour texture of the shared
  // resources, read on the application's framebuffer worker while the
  // render threads are idle.
  std::vector<uint8_t> readTexture(facet::RenderTexture* texture, uint32_t width, uint32_t height) {
    const facet::RenderFormat format =
        RenderTarget::colorBufferFormat(app->sharedQueueResources->renderTargetManager.usesHDR);
    const uint32_t texelBytes = format == facet::RenderFormat::R16G16B16A16_UNORM ? 8 : 4;
    const uint32_t pitch = (width * texelBytes + 255) & ~255u;
    facet::RenderBufferDesc desc;
    desc.size = uint64_t(pitch) * height;
    desc.heapType = facet::RenderHeapType::READBACK;
    std::unique_ptr<facet::RenderBuffer> buffer = app->device->createBuffer(desc);
    {
      RenderWorkerExecution execution(app->framebufferGraphicsWorker.get());
      facet::RenderCommandList* list = app->framebufferGraphicsWorker->commandList.get();
      facet::RenderTextureBarrier barrier{texture, facet::RenderTextureLayout::COPY_SOURCE};
      list->barriers(facet::RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
      list->copyTextureRegion(facet_test::footprintLocation(buffer.get(), format, width, height, pitch / texelBytes),
                              facet_test::subresourceLocation(texture), 0, 0, 0, nullptr);
    }
    std::vector<uint8_t> bytes(size_t(width) * height * 4);
    const uint8_t* mapped = static_cast<const uint8_t*>(buffer->map(0, nullptr));
    for (uint32_t y = 0; y < height; y++) {
      for (uint32_t x = 0; x < width; x++) {
        const uint8_t* texel = mapped + size_t(y) * pitch + size_t(x) * texelBytes;
        // 16-bit channels: the high byte of each little-endian channel.
        for (uint32_t k = 0; k < 4; k++) {
          bytes[(size_t(y) * width + x) * 4 + k] = texelBytes == 8 ? texel[2 * k + 1] : texel[k];
        }
      }
    }
    buffer->unmap(0, nullptr);
    return bytes;
  }

  std::unique_ptr<Application> app;
  std::unique_ptr<RasterShaderUber> ubershader;
};

TEST_F(WorkloadRendering, APairsEndOperationsCopyWhatItDrew) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  // The picture is filled red; the pair then leaves a tile copy of a part
  // of it behind. Had the copy been recorded before the draws (or not at
  // all), it would not hold red.
  walk(fill(kColor, kRedFill, 0, 0, W, H), false);
  Workload& w = app->workloadQueue->currentWorkload();
  ASSERT_EQ(w.fbPairCount, 1u);
  FramebufferTile tile;
  tile.address = kColor;
  tile.siz = 2;
  tile.left = 8, tile.top = 4, tile.right = 24, tile.bottom = 12;
  tile.lineWidth = W;
  constexpr uint64_t kCopyId = 1000;
  w.fbPairs[0].endFbOperations.push_back(makeTileCopyTMEM(kCopyId, tile));
  walk({});
  settle();
  std::lock_guard<std::mutex> lock(app->sharedQueueResources->renderTargetMutex);
  const FramebufferOperations::TileCopy* copy = app->sharedQueueResources->framebufferOperations.findTileCopy(kCopyId);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->texture, nullptr);
  ASSERT_EQ(copy->usedWidth, 16u);
  ASSERT_EQ(copy->usedHeight, 8u);
  const std::vector<uint8_t> texels = readTexture(copy->texture.get(), copy->textureWidth, copy->textureHeight);
  for (uint32_t y = 0; y < copy->usedHeight; y++) {
    for (uint32_t x = 0; x < copy->usedWidth; x++) {
      const uint8_t* t = &texels[(size_t(y) * copy->textureWidth + x) * 4];
      ASSERT_GE(t[0], 240) << x << "," << y;
      ASSERT_LE(t[1] + t[2], 16) << x << "," << y;
    }
  }
}

// The colours at the green square, the blue square and on the other image.
struct Expected {
  Colour greenSquare, blueSquare, other;
};

void expectColours(const std::vector<uint16_t>& picture, const std::vector<uint16_t>& other, const Expected& want) {
  EXPECT_STREQ(nameOf(colourOf(picture[10 * W + 10])), "red") << "outside both squares";
  EXPECT_STREQ(nameOf(colourOf(picture[60 * W + 60])), nameOf(want.greenSquare)) << "green square";
  EXPECT_STREQ(nameOf(colourOf(picture[60 * W + 220])), nameOf(want.blueSquare)) << "blue square";
  if (!other.empty()) {
    EXPECT_STREQ(nameOf(colourOf(other[120 * W + 160])), nameOf(want.other)) << "other image";
  }
}

TEST_F(WorkloadRendering, TheDebuggersLastPairEndsTheDrawing) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  const struct {
    int32_t lastPair;
    Colour blueSquare;
  } cases[] = {
      {0, Colour::Red},    // only the first pair
      {1, Colour::Red},    // the other image too, not the last pair
      {2, Colour::Blue},   // every pair
      {7, Colour::Blue},   // past the last pair: every pair
      {-1, Colour::Blue},  // no limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "last pair " << c.lastPair);
    DebuggerRenderer view;
    view.framebufferIndex = c.lastPair;
    viewWith(view);
    walk(threePairs());
    settle();
    expectColours(readBack(kColor), {}, {Colour::Green, c.blueSquare, Colour::White});
  }
}

TEST_F(WorkloadRendering, TheDebuggersLastGameCallCountsAcrossPairs) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  // In this order the other image is first drawn in the case that allows
  // its call.
  const struct {
    int32_t lastCall;
    Expected want;
  } cases[] = {
      {0, {Colour::Red, Colour::Red, Colour::Black}},
      {1, {Colour::Green, Colour::Red, Colour::Black}},
      {2, {Colour::Green, Colour::Red, Colour::White}},
      {3, {Colour::Green, Colour::Blue, Colour::White}},
      {-1, {Colour::Green, Colour::Blue, Colour::White}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "last game call " << c.lastCall);
    DebuggerRenderer view;
    view.globalDrawCallIndex = c.lastCall;
    viewWith(view);
    walk(threePairs());
    settle();
    expectColours(readBack(kColor), readBack(kOther), c.want);
  }
}

// A game that moves a red square 20 pixels to the right with each frame,
// double-buffered, shown at a target rate so that its frames are matched.
class PausedWorkload : public WorkloadRendering {
 protected:
  static constexpr uint32_t kBuffers[2] = {0x200000, 0x260000};

  void SetUp() override {
    WorkloadRendering::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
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

  // Game frame n: the square spans x 20 + 20n to 60 + 20n.
  void gameFrame(uint32_t n) {
    const uint32_t color = kBuffers[n % 2];
    const uint32_t model = rdram.alloc(64);
    dlist::writeFixedMatrix(rdram, model, dlist::translationMatrix(20.0f * float(n), 0, 0));
    const rdpc::CombineCycle shade = {15, 15, 31, 4, 7, 7, 7, 4};
    walk({rdpc::setColorImage(0, 2, W, color), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
          rdpc::setOtherMode(rdpc::kCycleFill, 0), rdpc::setFillColor(0x00010001),
          rdpc::fillRect(0, 0, (W - 1) * 4, (H - 1) * 4), f3d::viewport(viewport),
          f3d::matrix(projection, true, true, false), f3d::matrix(model, false, true, false),
          f3d::geometryMode(~0u, f3d::kShadeSmooth), rdpc::setOtherMode(rdpc::kCycle1, 0),
          rdpc::setCombine(shade, shade), f3d::vertex(vertices, 4, 0), f3d::tri2(0, 1, 2, 0, 2, 3)});
    showFrame(dlist::visibleFrame(color, W, H, 2));
    app->updateScreen();
    settleAndPresent();
  }

  void settleAndPresent() {
    settle();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app->presentQueue->lastPresentId() < app->frameSealing->presentCounter() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    app->presentQueue->waitForIdle();
  }

  uint32_t viewport = 0, projection = 0, vertices = 0;
};

TEST_F(PausedWorkload, IsShownAtTheDebuggersWeightBetweenTheLastTwoGameFrames) {
  start(true, true);
  ASSERT_FALSE(HasFatalFailure());
  for (uint32_t n = 0; n < 5; n++) gameFrame(n);
  // What the screen update does while the debugger is paused: the last
  // workload is handed over again, marked paused, with the debugger's view.
  WorkloadQueue& queue = *app->workloadQueue;
  Workload& last = queue.workloads[queue.previousWriteCursor()];
  last.paused = true;
  last.debuggerRenderer.interpolationWeight = 0.25f;
  last.workloadId = queue.lastWorkloadId() + 1;
  const uint32_t framesBefore = queue.curGameFrame;
  queue.repeatLastWorkload();
  queue.waitForWorkloadId(last.workloadId);
  queue.waitForIdle();
  EXPECT_EQ(queue.curGameFrame, framesBefore) << "a repeated workload does not rotate the game frames";
  // Game frame 3 had the square at 80 to 120, frame 4 at 100 to 140: a
  // quarter of the way it spans 85 to 125. The game's own frame (and the
  // first frame interpolated at 120 a second, halfway) would not cover 87.
  const std::vector<uint16_t> picture = readBack(kBuffers[0]);
  const struct {
    uint32_t x;
    Colour want;
  } cases[] = {{83, Colour::Black}, {87, Colour::Red}, {122, Colour::Red}, {128, Colour::Black}};
  for (const auto& c : cases) {
    EXPECT_STREQ(nameOf(colourOf(picture[120 * W + c.x])), nameOf(c.want)) << "x " << c.x;
  }
}

TEST_F(WorkloadRendering, AFramesGPUTimeIsMeasured) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  walk(threePairs());
  settle();
  auto newest = [](const ProfilingTimer& t) { return t.history[(t.historyIndex + t.size() - 1) % t.size()]; };
  const double gpu = newest(app->workloadQueue->gpuTimer), wall = newest(app->workloadQueue->renderFrameTimer);
  EXPECT_GT(gpu, 0.0);
  EXPECT_LT(gpu, wall) << "the GPU work lies inside the frame's time on the workload thread";
}

}  // namespace
