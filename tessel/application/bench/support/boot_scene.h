// The synthetic cartridge's boot picture for the benchmarks: a filled
// 320 x 240 background and an 8 x 8 texture drawn 64 x 64 with the
// ubershader, sealed by its full sync, handed to a whole application at 1x
// scale in the window on the X display.
#pragma once

#include <memory>

#include "dlist_commands.h"
#include "dlist_rdram.h"
#include "dlist_records.h"
#include "support/guest_machine.h"
#include "support/test_application.h"
#include "tessel_application.h"

namespace application_bench {

struct BootScene : application_test::GuestMachine {
  static constexpr uint32_t kColor = 0x200000, W = 320, H = 240;

  // offlineCapture: presented images are read back for the host instead of
  // only shown. `ok` tells whether the application started.
  explicit BootScene(bool offlineCapture) {
    namespace rdpc = dlist::rdp;
    using namespace Tessel;
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "x11");
    ApplicationConfiguration configuration = application_test::testConfiguration();
    configuration.offlineCapture = offlineCapture;
    app = application_test::testApplication(core, configuration);
    app->userConfig.resolution = UserConfiguration::Resolution::Original;
    app->emulatorConfig.renderToRAM = false;
    ok = app->setup(0) == Application::SetupOK;
    if (!ok) return;
    application_test::useF3DEX2(*app);
    showFrame(dlist::visibleFrame(kColor, W, H, 2));

    const uint16_t quadrant[4] = {0xF801, 0x07C1, 0x003F, 0xFFC1};
    const uint32_t texels = rdram.alloc(8 * 8 * 2);
    for (uint32_t y = 0; y < 8; y++)
      for (uint32_t x = 0; x < 8; x++) rdram.write16(texels + 2 * (y * 8 + x), quadrant[(y / 4) * 2 + x / 4]);
    const rdpc::CombineCycle texel = {15, 15, 31, 1, 7, 7, 7, 1};
    dlist::Commands commands = {rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
                                rdpc::setOtherMode(rdpc::kCycleFill, 0), rdpc::setFillColor(0x129D129D),
                                rdpc::fillRect(0, 0, (W - 1) * 4, (H - 1) * 4), rdpc::pipeSync(),
                                rdpc::setOtherMode(rdpc::kCycle1, 0), rdpc::setCombine(texel, texel),
                                rdpc::setTextureImage(0, 2, 8, texels), rdpc::setTile(7, 0, 2, 2, 0), rdpc::loadSync(),
                                rdpc::loadTile(7, 0, 0, 7 * 4, 7 * 4), rdpc::setTile(0, 0, 2, 2, 0),
                                rdpc::setTileSize(0, 0, 0, 7 * 4, 7 * 4)};
    dlist::append(commands, rdpc::texRect(128 * 4, 88 * 4, 192 * 4, 152 * 4, 0, 0, 0, 1 << 7, 1 << 7));
    dlist::append(commands, {rdpc::fullSync(), dlist::f3dex2::endDl()});
    listBytes = uint32_t(commands.size()) * 8;
    list = dlist::placeCommands(rdram, commands);
  }
  ~BootScene() {
    if (app) app->end();
  }
  BootScene(const BootScene&) = delete;
  BootScene& operator=(const BootScene&) = delete;

  // Hands the game frame's display list to the application.
  void submitFrame() { app->processDisplayLists(rdram.data(), list, list + listBytes, true); }

  std::unique_ptr<Tessel::Application> app;
  uint32_t list = 0, listBytes = 0;
  bool ok = false;
};

}  // namespace application_bench
