// dovrun with the synthetic cartridge that draws its boot picture, on a
// graphics device that is lost after a few submissions (a Vulkan layer of the
// tests answers every later submission so): the run says so once, ends in
// order with its usual closing line long before its field target, and exits
// with a failure status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "boot_spawn.h"

namespace fs = std::filesystem;

namespace {

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
  return n;
}

TEST(BootPictureDeviceLost, TheRunEndsInOrderWithAFailureStatus) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') {
    const char* required = std::getenv("DOV_REQUIRE_DISPLAY");
    if (required != nullptr && std::string(required) == "1") FAIL() << "no X display";
    GTEST_SKIP() << "the game window needs an X display";
  }
  const fs::path dir = boot_test::make_temp_dir("devicelost");
  // The picture is drawn once; the screenshot of every status line presents
  // again, so later submissions meet the loss.
  const auto r = boot_test::run_child(DOVRUN_BOOTPICTURE,
                                      {"--rom=" BOOTGAME_ROM, "--frames=3000", "--shot=" + (dir / "shot").string()},
                                      {{"XDG_DATA_HOME", dir.string()},
                                       {"HOME", dir.string()},
                                       {"QAVO_PC_CONFIG", "off"},
                                       {"QAVO_FORCE_GBI", "OSTRA"},
                                       {"SDL_VIDEO_DRIVER", "x11"},
                                       {"SDL_AUDIO_DRIVER", "dummy"},
                                       {"VK_ADD_LAYER_PATH", VULKAN_TEST_LAYERS},
                                       {"VK_INSTANCE_LAYERS", "VK_LAYER_DOV_test_lost_device"},
                                       {"DOV_TEST_LOST_AFTER_SUBMITS", "6"}});
  std::error_code ec;
  fs::remove_all(dir, ec);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(occurrences(r.err, "The graphics device was lost; the game ends.\n"), 1u) << r.err;
  EXPECT_EQ(occurrences(r.err, "[pc_gfx] renderer device lost after "), 1u) << r.err;
  std::smatch done;
  ASSERT_TRUE(std::regex_search(r.out, done, std::regex(R"(\[boot\] DONE .* vi_ticks=(\d+) )"))) << r.out;
  EXPECT_LT(std::stoul(done[1]), 3000u) << "ended by the loss, not by its target";
}

}  // namespace
