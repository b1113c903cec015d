// Texture dumps through the whole application: with QAVO_TMEM_DUMP_DIR set,
// the full sync of every frame dumps each texture its draws sample that no
// earlier frame dumped, as TMEM, the decoded picture, the RDRAM bytes its
// load read and JSON descriptions, and the game goes on. The variable is
// read once per process, so this program sets it before anything uploads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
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
namespace fs = std::filesystem;

constexpr uint32_t kColor = 0x200000, W = 320, H = 240;

std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

class TextureDumps : public ::testing::Test, protected application_test::GuestMachine {
 protected:
  void SetUp() override {
    APPLICATION_TEST_NEEDS_WINDOW();
    dumps = fs::temp_directory_path() / ("tessel-dumps-" + std::to_string(::getpid())) / "tmem";
    fs::remove_all(dumps.parent_path());
    setenv("QAVO_TMEM_DUMP_DIR", dumps.c_str(), 1);
    resetWalkSettingsForTests();
    ApplicationConfiguration configuration = application_test::testConfiguration();
    configuration.offlineCapture = true;
    app = application_test::testApplication(core, configuration);
    app->emulatorConfig.renderToRAM = false;
    ASSERT_EQ(app->setup(0), Application::SetupOK);
    application_test::useF3DEX2(*app);
    showFrame(dlist::visibleFrame(kColor, W, H, 2));
  }
  void TearDown() override {
    if (app) app->end();
    app.reset();
    unsetenv("QAVO_TMEM_DUMP_DIR");
    if (!dumps.empty()) fs::remove_all(dumps.parent_path());
  }

  // One frame that copies the 16 x 16 RGBA16 texture at `image`, loaded as a
  // block, to the top left of the picture.
  void drawTexture(uint32_t image) {
    dlist::Commands frame = {rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
                             rdpc::setOtherMode(2u << 20, 0), rdpc::setTextureImage(0, 2, 1, image),
                             rdpc::setTile(7, 0, 2, 0, 0), rdpc::loadSync(), rdpc::loadBlock(7, 0, 0, 255, 2048),
                             rdpc::setTile(0, 0, 2, 4, 0), rdpc::setTileSize(0, 0, 0, 15 * 4, 15 * 4)};
    dlist::append(frame, rdpc::texRect(0, 0, 15 * 4, 15 * 4, 0, 0, 0, 4096, 1024));
    dlist::append(frame, {rdpc::fullSync(), dlist::f3dex2::endDl()});
    const uint32_t a = dlist::placeCommands(rdram, frame);
    app->processDisplayLists(rdram.data(), a, a + uint32_t(frame.size()) * 8, true);
  }

  // The bases ("<hash>.v5") of the textures dumped so far.
  std::set<std::string> dumped() const {
    std::set<std::string> bases;
    for (const auto& entry : fs::directory_iterator(dumps))
      if (entry.path().extension() == ".tmem") bases.insert(entry.path().stem().string());
    return bases;
  }

  fs::path dumps;
  std::unique_ptr<Application> app;
};

TEST_F(TextureDumps, EachFrameDumpsTheNewTexturesItSamples) {
  // Two textures with bytes that differ within each texel, in two frames;
  // the first texture again in a third frame.
  const uint32_t images[2] = {0x300000, 0x301000};
  for (uint32_t t = 0; t < 2; t++)
    for (uint32_t i = 0; i < 256; i++) rdram.write16(images[t] + 2 * i, uint16_t(0x1234 + i * 0x0101 + t * 0x4000));
  std::set<std::string> before;
  for (uint32_t t = 0; t < 2; t++) {
    drawTexture(images[t]);
    ASSERT_TRUE(fs::is_directory(dumps)) << "frame " << t;
    const std::set<std::string> after = dumped();
    ASSERT_EQ(after.size(), before.size() + 1) << "frame " << t << " dumps its texture";
    std::string base;
    for (const std::string& b : after)
      if (before.count(b) == 0) base = b;
    const fs::path stem = dumps / base;
    for (const char* ending : {".tmem", ".png", ".rice.rdram", ".rice.json", ".tile.json"})
      EXPECT_TRUE(fs::exists(stem.string() + ending)) << base << ending;
    EXPECT_EQ(readFile(stem.string() + ".tmem").size(), 4096u);
    const std::vector<uint8_t> png = readFile(stem.string() + ".png");
    ASSERT_GE(png.size(), 8u) << base;
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    // The block's 512 bytes as they lie in RDRAM.
    const std::vector<uint8_t> texels = readFile(stem.string() + ".rice.rdram");
    ASSERT_GE(texels.size(), 512u) << base;
    EXPECT_EQ(std::vector<uint8_t>(texels.begin(), texels.begin() + 512),
              std::vector<uint8_t>(rdram.data() + images[t], rdram.data() + images[t] + 512))
        << "texture " << t;
    before = after;
  }
  drawTexture(images[0]);
  EXPECT_EQ(dumped(), before) << "a texture is dumped once";
}

}  // namespace
