// The game's own clear pass, as its display-list writer emits it in guest
// memory, walked by the application with the game's microcode and followed
// by depth-tested draws: the depth image the pass fills as a colour image
// is what the draws test against, frame after frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "dl_arena.h"
#include "dl_clear_pass.h"
#include "dl_flatten.h"
#include "dl_frame.h"
#include "dlist_commands.h"
#include "dlist_rdram.h"
#include "dlist_records.h"
#include "game_console.h"
#include "heap.h"
#include "pc_guestmem.h"
#include "support/display_ready.h"
#include "support/guest_machine.h"
#include "support/test_application.h"
#include "support/vulkan_harness.h"
#include "support/window_harness.h"
#include "tessel_application.h"
#include "tessel_walk_settings.h"
#include "vi_mode.h"
#include "vi_settings.h"

namespace {

using namespace Tessel;
namespace rdpc = dlist::rdp;

constexpr uint32_t W = 320, H = 240;
// The picture, and the depth image the game's video mode names (its KSEG0
// address, which the commands carry).
constexpr uint32_t kColor = 0x200000, kDepthGuest = 0x80300000u, kDepth = kDepthGuest & 0x1FFFFFFF;

const char* colourOf(uint16_t pixel) {
  const uint32_t r = pixel >> 11, g = (pixel >> 6) & 31, b = (pixel >> 1) & 31;
  auto hi = [](uint32_t v) { return v >= 26; };
  auto lo = [](uint32_t v) { return v <= 4; };
  if (hi(r) && lo(g) && lo(b)) return "red";
  if (lo(r) && hi(g) && lo(b)) return "green";
  if (lo(r) && lo(g) && hi(b)) return "blue";
  if (lo(r) && lo(g) && lo(b)) return "black";
  return "another colour";
}

class GameClearPass : public ::testing::TestWithParam<bool>, protected application_test::GuestMachine {
 protected:
  GameClearPass() : GuestMachine(0x340000) {}

  void SetUp() override {
    APPLICATION_TEST_NEEDS_WINDOW();
    resetWalkSettingsForTests();
    // The game's 320 x 240 mode with its depth image, cleared to blue.
    heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80180000u);
    ViModeArgs a{};
    a.width = W, a.height = H, a.depth_buffer = kDepthGuest;
    a.arena_block = 0x80400000u, a.arena_bytes = 16 * 264;
    coldtbl_init_caller(&a);
    color_rgb_bytes_store(0, 0, 255);
  }

  void TearDown() override {
    if (app) app->end();
    app.reset();
    EXPECT_TRUE(facet_test::ValidationLog::take().empty());
  }

  void start(bool renderToRAM) {
    app = application_test::testApplication(core, application_test::testConfiguration());
    application_test::pixelExact(*app);
    app->emulatorConfig.renderToRAM = renderToRAM;
    ASSERT_EQ(app->setup(0), Application::SetupOK);
    app->state->emulatorConfig.renderToRAM = renderToRAM;
    application_test::useGBI(*app, GBIUCode::KQOSTRA);
    showFrame(dlist::visibleFrame(kColor, W, H, 2));
    app->updateScreen();
  }

  // The commands of the game's clear pass of colour and depth, with the
  // picture's address patched into its colour image as the frame's
  // dispatch does.
  dlist::Commands clearPass() {
    std::vector<dovtools::FlatCommand> flat;
    uint32_t patched = 0;
    console.run([&] {
      ring_cursor_zeroer();
      const uint32_t first = dl_alloc_chunk_out(dl_cell(dl_capacity_watermark));
      dl_cmd_append(1, 1);
      dl_cmd_end_placeholder(dl_cell(dl_write_cursor_ptr));
      flat = dovtools::dl_flatten(first - 8);
      patched = g_dl_fb_patch_cmd_count != 0 ? g_dl_fb_patch_cmd_ptrs[0] : 0;
    });
    dlist::Commands list;
    for (const dovtools::FlatCommand& c : flat) {
      if (c.words.size() < 2) continue;
      list.push_back({c.words[0], c.address == patched ? kColor : c.words[1]});
    }
    return list;
  }

  std::unique_ptr<Application> app;
  gametest::Console console;
};

// One application per process: the window system takes no second one.
TEST_P(GameClearPass, ItsDepthClearReachesTheDepthTestsOfTheDrawsAfterIt) {
  {
    const bool renderToRAM = GetParam();
    start(renderToRAM);
    ASSERT_FALSE(HasFatalFailure());
    dlist::Commands list = clearPass();
    ASSERT_GE(list.size(), 8u);
    EXPECT_EQ(list[3].w0 >> 24, 0xFFu) << "the pass begins with the depth image as its colour image";
    EXPECT_EQ(list[3].w1, kDepthGuest);
    // The segment writer's next commands: the depth image, the picture,
    // then two depth-tested rectangles: a red one at the nearest depth and
    // a green one behind it over its lower right part.
    const rdpc::CombineCycle prim = {8, 8, 16, 3, 7, 7, 7, 3};
    dlist::append(list, {rdpc::setDepthImage(kDepthGuest), rdpc::setColorImage(0, 2, W, kColor),
                         rdpc::setScissor(0, 0, 0, W * 4, H * 4), rdpc::setCombine(prim, prim),
                         rdpc::setOtherMode(rdpc::kCycle1, 0x30), rdpc::setPrimColor(0, 0, 0xFF0000FF),
                         rdpc::fillRect(40 * 4, 40 * 4, 120 * 4, 120 * 4),
                         rdpc::setOtherMode(rdpc::kCycle1, 0x34), rdpc::setPrimDepth(0x4000, 0),
                         rdpc::setPrimColor(0, 0, 0x00FF00FF), rdpc::fillRect(80 * 4, 80 * 4, 200 * 4, 200 * 4),
                         rdpc::pipeSync(), rdpc::fullSync(), {0xB8000000u, 0}});
    // What the game's CPU left in the depth image's RAM (the nearest depth)
    // must not stand in for the clear.
    for (uint32_t i = 0; i < W * H * 2; i += 4) rdram.write32(kDepth + i, 0);
    const uint32_t address = dlist::placeCommands(rdram, list);
    for (int frame = 0; frame < 2; frame++) {
      SCOPED_TRACE(testing::Message() << "frame " << frame);
      app->processDisplayLists(rdram.data(), address, address + uint32_t(list.size()) * 8, true);
      app->workloadQueue->waitForWorkloadId(app->frameSealing->workloadCounter());
      app->workloadQueue->waitForIdle();
      std::vector<uint16_t> picture(W * H);
      ASSERT_TRUE(app->readbackFramebufferToRDRAM(kColor, 0, W, H, picture.data()));
      const struct {
        uint32_t x, y;
        const char* want;
      } points[] = {{60, 60, "red"}, {100, 100, "red"}, {150, 150, "green"}, {10, 10, "blue"}};
      for (const auto& p : points) {
        EXPECT_STREQ(colourOf(picture[p.y * W + p.x]), p.want) << "(" << p.x << ", " << p.y << ")";
        if (renderToRAM) {
          EXPECT_STREQ(colourOf(rdram.readImage16(kColor + 2 * (p.y * W + p.x))), p.want)
              << "(" << p.x << ", " << p.y << ") in RAM";
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, GameClearPass, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "RenderToRAM" : "WorkloadThread"); });

}  // namespace
