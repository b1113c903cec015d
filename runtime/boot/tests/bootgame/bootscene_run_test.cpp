// dovrun with the synthetic cartridge whose boot notice draws a scene in two
// frames of the game's display-list writer, with a block its CPU writes
// into the picture between them: the window (read back with --shot=) shows
// the game's clear of colour and depth, the depth-tested overlap of the two
// texture rectangles, the cartridge texture's texels, the CPU's block and
// the second frame's mark, the same in each run.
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
using boot_test::rgbOf;

// The cartridge texture's texel (x, y), as the boot picture's file holds it.
uint16_t texel(uint32_t x, uint32_t y) {
  uint32_t r, g, b;
  if (y < 4) r = 31 - 4 * x, g = 3 + 4 * x, b = 5 + 3 * (y % 4);
  else r = 3 + 4 * x, g = 5 + 3 * (y % 4), b = 31 - 4 * x;
  return uint16_t(r << 11 | g << 6 | b << 1 | 1);
}

// One run: its status and its last screenshot.
struct SceneRun {
  boot_test::ChildResult result;
  Image shot;
  fs::path path;
};

SceneRun runScene(const DataDir& data, const std::string& name) {
  SceneRun run;
  const fs::path dir = data.dir / name;
  fs::create_directories(dir);
  run.result = boot_test::run_child(
      DOVRUN_BOOTSCENE, {"--rom=" BOOTGAME_ROM, "--frames=240", "--shot=" + (dir / "shot").string()},
      boot_test::drawingRunEnvironment(data));
  std::vector<fs::path> shots;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".png") shots.push_back(entry.path());
  if (shots.empty()) return run;
  std::sort(shots.begin(), shots.end());
  run.path = shots.back();
  run.shot = readPng(run.path);
  return run;
}

struct Case {
  std::string what;
  uint32_t x, y;
  uint16_t pixel;
};

// The picture pixel (x, y) of a screenshot: the 320 x 240 picture where
// the window shows it, found by its edges against the black around it (the
// clear colour fills the picture to its edges).
std::array<int, 3> atPicture(const Image& image, double x, double y) {
  auto black = [&](int px, int py) {
    const std::array<int, 3> c = image.at(px, py);
    return c[0] + c[1] + c[2] < 24;
  };
  int left = 0, right = image.width - 1, top = 0, bottom = image.height - 1;
  const int row = image.height / 2, column = image.width / 2;
  while (left < right && black(left, row)) left++;
  while (right > left && black(right, row)) right--;
  while (top < bottom && black(column, top)) top++;
  while (bottom > top && black(column, bottom)) bottom--;
  const double sx = (right + 1 - left) / 320.0, sy = (bottom + 1 - top) / 240.0;
  return image.at(int(left + (x + 0.5) * sx), int(top + (y + 0.5) * sy));
}

// Each case's colour within the 5-bit channels' rounding; the number wrong.
size_t checkCases(const SceneRun& run, const std::vector<Case>& cases) {
  size_t wrong = 0;
  for (const Case& c : cases) {
    const std::array<int, 3> got = atPicture(run.shot, c.x, c.y), want = rgbOf(c.pixel);
    bool near = true;
    for (int k = 0; k < 3; k++) near = near && std::abs(got[k] - want[k]) <= 12;
    wrong += !near;
    EXPECT_TRUE(near) << c.what << " at (" << c.x << ", " << c.y << "): " << got[0] << " " << got[1] << " "
                      << got[2] << " want " << want[0] << " " << want[1] << " " << want[2] << " in " << run.path;
  }
  return wrong;
}

// The run's own checks: it ended normally with both frames drawn in the
// game maker's microcode, and left a screenshot.
void expectCompleteRun(const SceneRun& run) {
  const boot_test::ChildResult& r = run.result;
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[boot] DONE "), std::string::npos) << r.out;
  ASSERT_NE(r.err.find("[pc_gfx] GBI FORCE-SELECTED"), std::string::npos) << r.err;
  ASSERT_NE(r.err.find("[bootscene] frame 2 drawn"), std::string::npos) << r.err;
  ASSERT_GT(run.shot.width, 0) << r.err;
}

constexpr uint16_t kClear = 0x3499;  // the game's clear colour 0x30, 0x90, 0x60 as 5-5-5-1

TEST(BootScene, TheGamesClearDepthTestAndTexelsReachTheWindowTheSameInEachRun) {
  if (!haveDisplay()) {
    if (displayRequired()) FAIL() << "no X display, and DOV_REQUIRE_DISPLAY=1 says there must be one";
    GTEST_SKIP() << "the game window needs an X display";
  }
  DataDir data;
  const SceneRun first = runScene(data, "first");
  expectCompleteRun(first);
  if (HasFatalFailure()) return;

  std::vector<Case> cases;
  // The clear colour left of, between and below the rectangles.
  for (auto [x, y] : {std::pair{20u, 120u}, {300u, 20u}, {100u, 150u}, {180u, 70u}, {250u, 220u}})
    cases.push_back({"clear colour", x, y, kClear});
  // The nearer rectangle (from 96, 64), drawn first: alone and in the
  // overlap with the farther one (from 128, 96), where the depth test keeps
  // it; the farther one where it is alone. Texels at centres of 8 x 8 cells.
  for (uint32_t ty = 0; ty < 8; ty++)
    for (uint32_t tx = 0; tx < 8; tx++)
      cases.push_back({std::string(tx >= 4 && ty >= 4 ? "overlap, nearer" : "nearer") + " texel " +
                           std::to_string(tx) + "," + std::to_string(ty),
                       96 + 8 * tx + 4, 64 + 8 * ty + 4, texel(tx, ty)});
  for (uint32_t ty = 0; ty < 8; ty++)
    for (uint32_t tx = 0; tx < 8; tx++) {
      if (tx < 4 && ty < 4) continue;  // behind the nearer one
      cases.push_back({"farther texel " + std::to_string(tx) + "," + std::to_string(ty), 128 + 8 * tx + 4,
                       96 + 8 * ty + 4, texel(tx, ty)});
    }
  // The second frame's magenta mark from (16, 16), over the first frame.
  cases.push_back({"second frame's mark", 16, 16, 0xF83F});
  cases.push_back({"second frame's mark", 22, 22, 0xF83F});
  cases.push_back({"beside the mark", 25, 20, kClear});
  EXPECT_EQ(checkCases(first, cases), 0u) << "of " << cases.size();

  // A second run gives the same picture, pixel for pixel.
  const SceneRun second = runScene(data, "second");
  expectCompleteRun(second);
  if (HasFatalFailure()) return;
  ASSERT_EQ(second.shot.width, first.shot.width);
  ASSERT_EQ(second.shot.height, first.shot.height);
  size_t differing = 0;
  for (size_t i = 0; i < first.shot.rgb.size(); i += 3)
    differing += !std::equal(&first.shot.rgb[i], &first.shot.rgb[i] + 3, &second.shot.rgb[i]);
  EXPECT_EQ(differing, 0u) << first.path << " and " << second.path;
}

// The block the game's CPU writes into the picture after the renderer wrote
// it back: two colours alternating across, each pixel's bytes in the
// console's order, with the clear colour around it. The second frame draws
// no row of it.
TEST(BootScene, ACPUWriteIntoTheWrittenBackPictureReachesTheWindow) {
  if (!haveDisplay()) {
    if (displayRequired()) FAIL() << "no X display, and DOV_REQUIRE_DISPLAY=1 says there must be one";
    GTEST_SKIP() << "the game window needs an X display";
  }
  DataDir data;
  const SceneRun run = runScene(data, "run");
  expectCompleteRun(run);
  if (HasFatalFailure()) return;
  std::vector<Case> cases;
  for (uint32_t y = 0; y < 4; y++)
    for (uint32_t x = 0; x < 6; x++)
      cases.push_back({"CPU block " + std::to_string(x) + "," + std::to_string(y), 201 + x, 181 + y,
                       uint16_t((x & 1) ? 0x0E3D : 0xF0C3)});
  cases.push_back({"left of the CPU block", 200, 182, kClear});
  cases.push_back({"right of the CPU block", 207, 182, kClear});
  cases.push_back({"below the CPU block", 203, 185, kClear});
  EXPECT_EQ(checkCases(run, cases), 0u) << "of " << cases.size();
}

}  // namespace
