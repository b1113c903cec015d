// How the application keeps the game's framebuffers through its frames on
// the software Vulkan driver: the depth clear the game makes by filling its
// depth image as a colour image reaches the depth tests of the draws after
// it, on the workload thread and with render-to-RAM alike, and what the
// game's CPU writes into a framebuffer that a frame draws into stays under
// that frame's draws.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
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
#include "tessel_walk_settings.h"

namespace {

using namespace Tessel;
namespace rdpc = dlist::rdp;
namespace f3d = dlist::f3dex2;

constexpr uint32_t W = 320, H = 240;
// The picture on the VI, the game's depth image and an off-screen image.
constexpr uint32_t kColor = 0x200000, kDepth = 0x240000, kOther = 0x280000;
// Magenta as the game's CPU writes it: F8 then 3F.
constexpr uint16_t kMagenta = 0xF83F;

enum class Colour { Black, Red, Green, Blue, White, Magenta, Other };

const char* nameOf(Colour c) {
  switch (c) {
    case Colour::Black: return "black";
    case Colour::Red: return "red";
    case Colour::Green: return "green";
    case Colour::Blue: return "blue";
    case Colour::White: return "white";
    case Colour::Magenta: return "magenta";
    default: return "another colour";
  }
}

const char* colourOf(uint16_t pixel) {
  const uint32_t r = pixel >> 11, g = (pixel >> 6) & 31, b = (pixel >> 1) & 31;
  auto hi = [](uint32_t v) { return v >= 26; };
  auto lo = [](uint32_t v) { return v <= 4; };
  if (lo(r) && lo(g) && lo(b)) return nameOf(Colour::Black);
  if (hi(r) && lo(g) && lo(b)) return nameOf(Colour::Red);
  if (lo(r) && hi(g) && lo(b)) return nameOf(Colour::Green);
  if (lo(r) && lo(g) && hi(b)) return nameOf(Colour::Blue);
  if (hi(r) && hi(g) && hi(b)) return nameOf(Colour::White);
  if (hi(r) && lo(g) && hi(b)) return nameOf(Colour::Magenta);
  return nameOf(Colour::Other);
}

class ApplicationFramebuffers : public ::testing::Test, protected application_test::GuestMachine {
 protected:
  ApplicationFramebuffers() : GuestMachine(0x300000) {}

  void SetUp() override {
    APPLICATION_TEST_NEEDS_WINDOW();
    resetWalkSettingsForTests();
  }

  void TearDown() override {
    if (app) app->end();
    app.reset();
    EXPECT_TRUE(facet_test::ValidationLog::take().empty());
  }

  // Render-to-RAM as the emulator configuration has it by default (on) or
  // off; the VI shows kColor.
  void start(bool renderToRAM) {
    app = application_test::testApplication(core, application_test::testConfiguration());
    application_test::pixelExact(*app);
    app->emulatorConfig.renderToRAM = renderToRAM;
    ASSERT_EQ(app->setup(0), Application::SetupOK);
    app->state->emulatorConfig.renderToRAM = renderToRAM;
    application_test::useF3DEX2(*app);
    showFrame(dlist::visibleFrame(kColor, W, H, 2));
    app->updateScreen();
  }

  // Walks the commands as one task ended by a full sync.
  void walk(dlist::Commands commands) {
    dlist::append(commands, {rdpc::fullSync(), f3d::endDl()});
    const uint32_t a = dlist::placeCommands(rdram, commands);
    app->processDisplayLists(rdram.data(), a, a + uint32_t(commands.size()) * 8, true);
  }

  // Everything handed to the workload thread has been rendered.
  void settle() {
    app->workloadQueue->waitForWorkloadId(app->frameSealing->workloadCounter());
    app->workloadQueue->waitForIdle();
  }

  // The image the workload thread rendered for the framebuffer at `address`,
  // read back as the game reads it: the pixels are written into the
  // image's RAM too.
  std::vector<uint16_t> readBack(uint32_t address) {
    std::vector<uint16_t> pixels(W * H, 0x1234);
    EXPECT_TRUE(app->readbackFramebufferToRDRAM(address, 0, W, H, pixels.data())) << std::hex << address;
    for (uint32_t i = 0; i < W * H; i++) rdram.writeImage16(address + 2 * i, pixels[i]);
    return pixels;
  }

  // A pixel of a 16-bit image in RDRAM as the renderer writes it back.
  uint16_t ramPixel(uint32_t address, uint32_t x, uint32_t y) const {
    return rdram.readImage16(address + 2 * (y * W + x));
  }

  // The whole image in RDRAM, taken before a read-back writes the rendered
  // pixels over what render-to-RAM wrote there.
  std::vector<uint16_t> ramImage(uint32_t address) const {
    std::vector<uint16_t> pixels(W * H);
    for (uint32_t i = 0; i < W * H; i++) pixels[i] = rdram.readImage16(address + 2 * i);
    return pixels;
  }

  static dlist::Commands fill(uint32_t image, uint32_t colour, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    return {rdpc::setColorImage(0, 2, W, image), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
            rdpc::setOtherMode(rdpc::kCycleFill, 0), rdpc::setFillColor(colour),
            rdpc::fillRect(x0 * 4, y0 * 4, (x1 - 1) * 4, (y1 - 1) * 4), rdpc::pipeSync()};
  }

  std::unique_ptr<Application> app;
};

// The game's clear pass: the depth image filled with the farthest depth as a
// 16-bit colour image, then (unless only depth is cleared) the picture
// filled with the clear colour, each a fill pair of its own; then the depth
// image is set and the picture drawn into again.
dlist::Commands clearPass(bool clearColour) {
  dlist::Commands list = {rdpc::pipeSync(), f3d::setOtherModeL(3, 29, 0x0F0A4000), f3d::setOtherModeH(20, 2, 0x300000),
                          rdpc::setColorImage(0, 2, W, kDepth), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
                          rdpc::setFillColor(0xFFFCFFFC), rdpc::fillRect(0, 0, (W - 1) * 4, (H - 1) * 4)};
  if (clearColour) {
    dlist::append(list, {rdpc::pipeSync(), rdpc::setColorImage(0, 2, W, kColor), rdpc::setFillColor(0x00010001),
                         rdpc::fillRect(0, 0, (W - 1) * 4, (H - 1) * 4)});
  }
  dlist::append(list, {rdpc::pipeSync(), rdpc::setDepthImage(kDepth), rdpc::setColorImage(0, 2, W, kColor),
                       rdpc::setScissor(0, 0, 0, W * 4, H * 4)});
  return list;
}

// Two depth-tested rectangles of the primitive colour: a red one at the
// nearest depth, then a green one behind it that overlaps its right half.
dlist::Commands depthTestedDraws() {
  const rdpc::CombineCycle prim = {8, 8, 16, 3, 7, 7, 7, 3};
  const uint32_t zBuffered = 0x30, primitiveDepth = 0x4;
  return {rdpc::setCombine(prim, prim),
          rdpc::setOtherMode(rdpc::kCycle1, zBuffered),
          rdpc::setPrimColor(0, 0, 0xFF0000FF),
          rdpc::fillRect(40 * 4, 40 * 4, 120 * 4, 120 * 4),
          rdpc::setOtherMode(rdpc::kCycle1, zBuffered | primitiveDepth),
          rdpc::setPrimDepth(0x4000, 0),
          rdpc::setPrimColor(0, 0, 0x00FF00FF),
          rdpc::fillRect(80 * 4, 80 * 4, 200 * 4, 200 * 4),
          rdpc::pipeSync()};
}

struct ClearCase {
  const char* name;
  bool renderToRAM;
  bool clearColour;
};

class GameDepthClear : public ApplicationFramebuffers, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(GameDepthClear, ReachesTheDepthTestsOfTheDrawsAfterIt) {
  const ClearCase& c = GetParam();
  start(c.renderToRAM);
  ASSERT_FALSE(HasFatalFailure());
  // What the game left in the depth image's RAM (the nearest depth) must
  // not stand in for the clear.
  for (uint32_t i = 0; i < W * H * 2; i += 4) rdram.write32(kDepth + i, 0);
  dlist::Commands list = clearPass(c.clearColour);
  dlist::append(list, depthTestedDraws());
  // Two frames: the first makes the targets, the second draws into them.
  for (int frame = 0; frame < 2; frame++) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    walk(list);
    settle();
    const struct {
      uint32_t x, y;
      Colour want;
    } points[] = {
        {60, 60, Colour::Red},      // the near rectangle alone
        {100, 100, Colour::Red},    // the far one is behind it
        {150, 150, Colour::Green},  // the far one alone
        {10, 10, Colour::Black},    // the clear colour
    };
    const std::vector<uint16_t> inRAM = ramImage(kColor);
    const std::vector<uint16_t> picture = readBack(kColor);
    for (const auto& p : points) {
      EXPECT_STREQ(colourOf(picture[p.y * W + p.x]), nameOf(p.want)) << "(" << p.x << ", " << p.y << ") rendered";
      if (c.renderToRAM) {
        EXPECT_STREQ(colourOf(inRAM[p.y * W + p.x]), nameOf(p.want)) << "(" << p.x << ", " << p.y << ") in RAM";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, GameDepthClear,
                         ::testing::Values(ClearCase{"WorkloadThread", false, true},
                                           ClearCase{"WorkloadThreadDepthOnly", false, false},
                                           ClearCase{"RenderToRAM", true, true},
                                           ClearCase{"RenderToRAMDepthOnly", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplicationFramebuffers, ACPUWriteIntoAnImageTheFrameDrawsIntoStaysUnderItsDraws) {
  // Render-to-RAM on, but the frames draw nothing the VI shows: the
  // workload thread renders them.
  start(true);
  ASSERT_FALSE(HasFatalFailure());
  walk(fill(kOther, 0xFFFFFFFF, 0, 0, W, H));
  settle();
  // The game's CPU paints rows 20 to 29 magenta (high byte first, its two
  // bytes unlike, so a swap would show), then the next frame draws a green
  // square below them into the same image.
  for (uint32_t y = 20; y < 30; y++)
    for (uint32_t x = 0; x < W; x++) rdram.writeImage16(kOther + 2 * (y * W + x), kMagenta);
  walk(fill(kOther, 0x07C107C1, 40, 40, 80, 80));
  settle();
  std::vector<uint16_t> other = readBack(kOther);
  EXPECT_STREQ(colourOf(other[60 * W + 60]), "green") << "the frame's draw";
  EXPECT_STREQ(colourOf(other[25 * W + 100]), "magenta") << "the CPU's write";
  // A frame that draws elsewhere in it keeps both.
  walk(fill(kOther, 0x003F003F, 200, 40, 240, 80));
  settle();
  other = readBack(kOther);
  EXPECT_STREQ(colourOf(other[60 * W + 220]), "blue");
  EXPECT_STREQ(colourOf(other[60 * W + 60]), "green") << "the earlier frame's draw";
  EXPECT_STREQ(colourOf(other[25 * W + 100]), "magenta") << "the CPU's write";
}

}  // namespace

// The game's CPU writes into the picture after render-to-RAM wrote it back:
// a small write reaches the picture's targets through a RAM-write operation,
// a write over a quarter of it or more has the picture read in anew. Either
// way it stays beside the next frame's draw, in the rendered image and in
// the rows render-to-RAM writes back.
TEST_F(ApplicationFramebuffers, ACPUWriteIntoAWrittenBackPictureReachesItsTargets) {
  const struct {
    const char* name;
    uint32_t firstRow, rows, firstColumn;
    size_t ramWrites;
  } cases[] = {
      {"a few rows beside the square", 50, 10, 200, 1},
      {"the whole picture", 0, H, 0, 0},
  };
  start(true);
  ASSERT_FALSE(HasFatalFailure());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    walk(fill(kColor, 0xFFFFFFFF, 0, 0, W, H));
    settle();
    ASSERT_STREQ(colourOf(ramPixel(kColor, 250, 55)), "white") << "render-to-RAM wrote the picture back";
    for (uint32_t y = c.firstRow; y < c.firstRow + c.rows; y++)
      for (uint32_t x = c.firstColumn; x < W; x++) rdram.writeImage16(kColor + 2 * (y * W + x), kMagenta);
    walk(fill(kColor, 0x07C107C1, 40, 40, 80, 80));
    settle();
    EXPECT_EQ(app->state->uploadedOperations.size(), c.ramWrites);
    const std::vector<uint16_t> inRAM = ramImage(kColor);
    const std::vector<uint16_t> picture = readBack(kColor);
    EXPECT_STREQ(colourOf(picture[60 * W + 60]), "green") << "the frame's draw, rendered";
    EXPECT_STREQ(colourOf(picture[55 * W + 250]), "magenta") << "the CPU's write, rendered";
    EXPECT_STREQ(colourOf(inRAM[60 * W + 60]), "green") << "the frame's draw, in RAM";
    EXPECT_STREQ(colourOf(inRAM[55 * W + 250]), "magenta") << "the CPU's write, in RAM";
  }
}

// A read-back as the game makes it: the front image comes back as 16-bit
// pixels, which the game writes into the front image's RAM, and the back
// image's target takes the front image. The next frame's RDRAM check takes
// the written pixels for what they are, not for a redraw by the CPU.
TEST_F(ApplicationFramebuffers, AReadBackCopiesTheFrontImageToTheBackAndIsNoCPUWrite) {
  constexpr uint32_t kBack = 0x2C0000;
  start(true);
  ASSERT_FALSE(HasFatalFailure());
  dlist::Commands list = fill(kOther, 0xF801F801, 0, 0, W, H);
  dlist::append(list, fill(kBack, 0xFFFFFFFF, 0, 0, W, H));
  walk(list);
  settle();
  std::vector<uint16_t> pixels(W * H);
  ASSERT_TRUE(app->readbackFramebufferToRDRAM(kOther, kBack, W, H, pixels.data()));
  EXPECT_STREQ(colourOf(pixels[120 * W + 160]), "red");
  for (uint32_t i = 0; i < W * H; i++) rdram.writeImage16(kOther + 2 * i, pixels[i]);
  std::vector<uint16_t> back(W * H);
  ASSERT_TRUE(app->readbackFramebufferToRDRAM(kBack, 0, W, H, back.data()));
  EXPECT_STREQ(colourOf(back[120 * W + 160]), "red") << "the back image";

  walk(fill(kOther, 0x07C107C1, 40, 40, 80, 80));
  settle();
  const Workload& sealed = app->workloadQueue->workloads[app->workloadQueue->previousWriteCursor()];
  ASSERT_GE(sealed.fbPairCount, 1u);
  EXPECT_TRUE(sealed.fbPairs[0].discards.empty()) << "the read-back pixels were taken for a CPU write";
  const std::vector<uint16_t> other = readBack(kOther);
  EXPECT_STREQ(colourOf(other[60 * W + 60]), "green");
  EXPECT_STREQ(colourOf(other[120 * W + 160]), "red");
}

// The game's CPU writes a small block of two alternating colours (each
// pixel's two bytes unlike) into the written-back picture, below the rows
// the frames since draw. The next frame draws none of the block's rows: the
// block reaches the picture's targets as the CPU wrote it and stays so in
// RAM. A frame that then draws beside it, on its rows, writes those rows
// back without changing it.
TEST_F(ApplicationFramebuffers, ACPUBlockOnRowsTheNextFrameDoesNotDrawReachesTheTargetsExactly) {
  constexpr uint32_t kX = 201, kY = 181, kBlockW = 6, kBlockH = 4;
  constexpr uint16_t kEven = 0xF0C3, kOdd = 0x0E3D, kClear = 0x3499;
  auto blockPixel = [&](uint32_t x) { return (x - kX) & 1 ? kOdd : kEven; };
  start(true);
  ASSERT_FALSE(HasFatalFailure());
  walk(fill(kColor, uint32_t(kClear) << 16 | kClear, 0, 0, W, H));
  settle();
  // A frame that draws only near the top: the picture is tracked with those
  // rows alone when the CPU writes.
  walk(fill(kColor, 0xF83FF83F, 16, 16, 24, 24));
  settle();
  ASSERT_EQ(ramPixel(kColor, kX, kY), kClear) << "render-to-RAM wrote the picture back";
  for (uint32_t y = kY; y < kY + kBlockH; y++)
    for (uint32_t x = kX; x < kX + kBlockW; x++) rdram.writeImage16(kColor + 2 * (y * W + x), blockPixel(x));

  const struct {
    const char* frame;
    uint32_t x0, y0, x1, y1;
  } frames[] = {
      {"a frame above the block", 40, 16, 48, 24},
      {"a frame beside the block, on its rows", 0, kY - 2, 100, kY + kBlockH + 2},
  };
  for (const auto& f : frames) {
    SCOPED_TRACE(f.frame);
    walk(fill(kColor, 0x07C107C1, f.x0, f.y0, f.x1, f.y1));
    settle();
    for (uint32_t y = kY; y < kY + kBlockH; y++)
      for (uint32_t x = kX; x < kX + kBlockW; x++)
        EXPECT_EQ(ramPixel(kColor, x, y), blockPixel(x)) << "in RAM at " << x << "," << y;
    const std::vector<uint16_t> picture = readBack(kColor);
    for (uint32_t y = kY; y < kY + kBlockH; y++)
      for (uint32_t x = kX; x < kX + kBlockW; x++)
        EXPECT_EQ(picture[y * W + x], blockPixel(x)) << "rendered at " << x << "," << y;
    EXPECT_EQ(picture[(kY + 1) * W + kX - 1], kClear) << "left of the block";
    EXPECT_EQ(picture[(kY + 1) * W + kX + kBlockW], kClear) << "right of the block";
    EXPECT_EQ(picture[(kY + kBlockH) * W + kX + 2], kClear) << "below the block";
    EXPECT_STREQ(colourOf(picture[20 * W + 20]), "magenta") << "the top frame's draw";
    EXPECT_STREQ(colourOf(picture[(f.y0 + 2) * W + f.x0 + 2]), "green") << "this frame's draw";
  }
}
