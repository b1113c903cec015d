// dovrun with the synthetic cartridge whose boot notice draws a depth-tested
// scene after the game's own clear pass: the window shows the clear colour,
// the near red rectangle whole and the far green one only beside it, read
// back with --shot=, and two runs show the same picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "boot_run_support.h"
#include "boot_shot_image.h"

namespace fs = std::filesystem;

namespace {

using boot_test::DataDir;
using boot_test::displayRequired;
using boot_test::haveDisplay;
using boot_test::Image;
using boot_test::readPng;

// One run; the last screenshot it wrote.
Image runOnce() {
  DataDir data;
  const fs::path prefix = data.dir / "shot";
  const std::map<std::string, std::string> environment = boot_test::drawingRunEnvironment(data);
  const auto r = boot_test::run_child(DOVRUN_BOOTDEPTH, {"--rom=" BOOTGAME_ROM, "--frames=240", "--shot=" + prefix.string()},
                                      environment);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[bootdepth] drawn at"), std::string::npos) << r.err;
  std::vector<fs::path> shots;
  for (const auto& entry : fs::directory_iterator(data.dir))
    if (entry.path().extension() == ".png") shots.push_back(entry.path());
  if (shots.empty()) {
    ADD_FAILURE() << "no screenshot\n" << r.err;
    return {};
  }
  std::sort(shots.begin(), shots.end());
  return readPng(shots.back());
}

TEST(BootDepth, TheDepthTestedSceneAfterTheGamesClearPassIsShownTheSameInTwoRuns) {
  if (!haveDisplay()) {
    if (displayRequired()) FAIL() << "no X display, and DOV_REQUIRE_DISPLAY=1 says there must be one";
    GTEST_SKIP() << "the game window needs an X display";
  }
  const Image runs[2] = {runOnce(), runOnce()};
  struct Point {
    const char* what;
    double x, y;
    std::array<int, 3> want;
  };
  const Point points[] = {
      {"the near rectangle alone", 60, 60, {255, 0, 0}},
      {"the far one behind it", 100, 100, {255, 0, 0}},
      {"the far one alone", 150, 150, {0, 255, 0}},
      {"the clear colour", 10, 10, {0, 0, 255}},
      {"the clear colour below", 300, 220, {0, 0, 255}},
  };
  std::array<int, 3> first[std::size(points)];
  for (int run = 0; run < 2; run++) {
    const Image& image = runs[run];
    ASSERT_GT(image.width, 0) << "run " << run;
    // The 320 x 240 picture as large as the window holds it, centred.
    const double scale = std::min(image.width / 320.0, image.height / 240.0);
    const double left = (image.width - 320 * scale) / 2, top = (image.height - 240 * scale) / 2;
    for (size_t i = 0; i < std::size(points); i++) {
      const Point& p = points[i];
      const std::array<int, 3> got = image.at(int(left + (p.x + 0.5) * scale), int(top + (p.y + 0.5) * scale));
      for (int k = 0; k < 3; k++) EXPECT_NEAR(got[k], p.want[k], 12) << p.what << " channel " << k << " run " << run;
      if (run == 0) first[i] = got;
      else EXPECT_EQ(got, first[i]) << p.what << ": the two runs differ";
    }
  }
}

}  // namespace
