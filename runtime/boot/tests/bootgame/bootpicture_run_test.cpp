// dovrun with the synthetic cartridge whose boot notice draws a picture with
// the game's display-list writer: the picture reaches the game window under
// the X display (read back with --shot=), --frames= ends the run with DONE
// and status 0, and closing the window ends it too.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "boot_run_support.h"
#include "boot_shot_image.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using boot_test::DataDir;
using boot_test::displayRequired;
using boot_test::haveDisplay;
using boot_test::Image;
using boot_test::readPng;
using boot_test::rgbOf;

TEST(BootPicture, TheBootNoticeDrawnByTheGameIsShownInTheWindow) {
  if (!haveDisplay()) {
    if (displayRequired()) FAIL() << "no X display, and DOV_REQUIRE_DISPLAY=1 says there must be one";
    GTEST_SKIP() << "the game window needs an X display";
  }
  DataDir data;
  const fs::path prefix = data.dir / "shot";
  // A picture of an earlier run that shares its file with another name: a
  // new picture replaces the name, it is never written into the old file.
  const fs::path kept = data.dir / "kept.bin";
  boot_test::write_text(kept, "an earlier picture");
  fs::create_hard_link(kept, data.dir / "shot_001.png");
  const auto r = boot_test::run_child(DOVRUN_BOOTPICTURE,
                                      {"--rom=" BOOTGAME_ROM, "--frames=240", "--shot=" + prefix.string()},
                                      boot_test::drawingRunEnvironment(data));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[boot] DONE "), std::string::npos) << r.out;
  ASSERT_NE(r.err.find("[bootpicture] drawn at"), std::string::npos) << r.err;
  ASSERT_NE(r.err.find("[pc_gfx] GBI FORCE-SELECTED"), std::string::npos) << r.err;
  // The notice's picture file came through the game's resource loader: four
  // 8 x 8 tiles of its flat grey, decoded in the frame buffer the heap lent.
  EXPECT_NE(r.err.find("[bootpicture] picture file: 4 tiles, texels 90 to 90, decoded in the heap's lent frame buffer"),
            std::string::npos)
      << r.err;
  // The frame cycle's post-seal step ran through its wrap, which tells the
  // renderer the game's frame rate.
  ASSERT_NE(r.err.find("[bootpicture] frame cycle sealed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[pc_gfx] guest logical refresh rate -> 60 Hz"), std::string::npos) << r.err;

  // Each picture is written once, through a temporary file that is renamed
  // into place: only the pictures are left, and the start-up picture and the
  // first status line's, which share a number, give one write.
  std::vector<fs::path> shots;
  for (const auto& entry : fs::directory_iterator(data.dir))
    if (entry.path().filename().string().rfind("shot", 0) == 0) shots.push_back(entry.path());
  ASSERT_FALSE(shots.empty()) << r.err;
  for (const fs::path& shot : shots) {
    EXPECT_EQ(shot.extension(), ".png") << shot;
    const std::string line = "[pc_gfx] capture: " + shot.string() + " ";
    size_t writes = 0;
    for (size_t at = r.err.find(line); at != std::string::npos; at = r.err.find(line, at + 1)) ++writes;
    EXPECT_EQ(writes, 1u) << shot << "\n" << r.err;
  }
  EXPECT_TRUE(boot_test::read_text(kept) == "an earlier picture") << "the earlier picture was written over";
  EXPECT_FALSE(fs::equivalent(kept, data.dir / "shot_001.png"));
  std::sort(shots.begin(), shots.end());
  const Image image = readPng(shots.back());
  ASSERT_GT(image.width, 0) << shots.back();

  // The 320 x 240 picture as large as the window holds it, centred.
  const double scale = std::min(image.width / 320.0, image.height / 240.0);
  const double left = (image.width - 320 * scale) / 2, top = (image.height - 240 * scale) / 2;
  auto atPicture = [&](double x, double y) {
    return image.at(int(left + (x + 0.5) * scale), int(top + (y + 0.5) * scale));
  };
  struct Case {
    const char* what;
    double x, y;
    uint16_t pixel;
  };
  // The colours the cartridge draws (their two bytes differ).
  const Case background[] = {
      {"background top left", 20, 20, 0x129D},
      {"background bottom right", 300, 220, 0x129D},
      {"background left of the texture", 110, 120, 0x129D},
  };
  for (const Case& c : background) {
    const std::array<int, 3> got = atPicture(c.x, c.y), want = rgbOf(c.pixel);
    for (int k = 0; k < 3; k++)
      EXPECT_NEAR(got[k], want[k], 12) << c.what << " channel " << k << " in " << shots.back();
  }
  // The texture file's texels, each drawn 8 x 8 pixels large from (128, 88):
  // the top half fades from red to green across, the bottom half from blue
  // to red, and each row's fourth channel steps down the rows. Neighbours
  // across, down, in either half of a row's 64-bit words and in both row
  // parities are all checked.
  auto texel = [](uint32_t x, uint32_t y) -> uint16_t {
    uint32_t r, g, b;
    if (y < 4) r = 31 - 4 * x, g = 3 + 4 * x, b = 5 + 3 * (y % 4);
    else r = 3 + 4 * x, g = 5 + 3 * (y % 4), b = 31 - 4 * x;
    return uint16_t(r << 11 | g << 6 | b << 1 | 1);
  };
  uint32_t right = 0, checked = 0;
  for (uint32_t y = 0; y < 8; y++)
    for (uint32_t x = 0; x < 8; x++) {
      const std::array<int, 3> got = atPicture(128 + 8 * x + 4, 88 + 8 * y + 4), want = rgbOf(texel(x, y));
      bool near = true;
      for (int k = 0; k < 3; k++) near = near && std::abs(got[k] - want[k]) <= 12;
      EXPECT_TRUE(near) << "texel " << x << "," << y << ": " << got[0] << " " << got[1] << " " << got[2]
                        << " want " << want[0] << " " << want[1] << " " << want[2] << " in " << shots.back();
      right += near;
      checked++;
    }
  EXPECT_EQ(right, checked);
}

// With QAVO_TMEM_DUMP_DIR set, the run dumps the textures the picture
// samples and ends as usual; a second run dumps the same files.
TEST(BootPicture, DumpsItsTexturesAndEndsNormallyTheSameInEachRun) {
  if (!haveDisplay()) {
    if (displayRequired()) FAIL() << "no X display, and DOV_REQUIRE_DISPLAY=1 says there must be one";
    GTEST_SKIP() << "the game window needs an X display";
  }
  DataDir data;
  std::map<std::string, std::vector<char>> runs[2];
  for (int run = 0; run < 2; run++) {
    const fs::path dumps = data.dir / ("dumps" + std::to_string(run));
    std::map<std::string, std::string> environment = boot_test::drawingRunEnvironment(data);
    environment["QAVO_TMEM_DUMP_DIR"] = dumps.string();
    const auto r = boot_test::run_child(DOVRUN_BOOTPICTURE, {"--rom=" BOOTGAME_ROM, "--frames=120"}, environment);
    ASSERT_EQ(r.status, 0) << "run " << run << ": " << r.err;
    EXPECT_NE(r.out.find("[boot] DONE "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("[dltexture] tmem dump dir="), std::string::npos) << r.err;
    ASSERT_TRUE(fs::is_directory(dumps)) << r.err;
    for (const auto& entry : fs::directory_iterator(dumps)) {
      std::ifstream stream(entry.path(), std::ios::binary);
      runs[run][entry.path().filename().string()] = {std::istreambuf_iterator<char>(stream),
                                                     std::istreambuf_iterator<char>()};
    }
  }
  size_t tmem = 0, png = 0, tile = 0;
  for (const auto& [name, bytes] : runs[0]) {
    const fs::path path(name);
    tmem += path.extension() == ".tmem" && bytes.size() == 4096;
    png += path.extension() == ".png" && bytes.size() > 8;
    tile += name.size() > 10 && name.compare(name.size() - 10, 10, ".tile.json") == 0;
  }
  EXPECT_GE(tmem, 1u) << "the picture's texture is dumped";
  EXPECT_EQ(png, tmem);
  EXPECT_EQ(tile, tmem);
  EXPECT_TRUE(runs[0] == runs[1]) << runs[0].size() << " and " << runs[1].size() << " files";
}

// The process that owns a window (_NET_WM_PID), or 0.
long windowPid(Display* display, ::Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* bytes = nullptr;
  long pid = 0;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                         &type, &format, &count, &after, &bytes) == Success &&
      bytes != nullptr) {
    if (count == 1 && format == 32) pid = long(*reinterpret_cast<unsigned long*>(bytes));
    XFree(bytes);
  }
  return pid;
}

::Window findWindow(Display* display, ::Window root, pid_t pid) {
  char* name = nullptr;
  if (XFetchName(display, root, &name) != 0 && name != nullptr) {
    const bool match = std::string(name) == "Vellantis" && windowPid(display, root) == pid;
    XFree(name);
    if (match) return root;
  }
  ::Window parent = 0, rootReturn = 0, *children = nullptr;
  unsigned int count = 0;
  ::Window found = 0;
  if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count && found == 0; i++) found = findWindow(display, children[i], pid);
    if (children != nullptr) XFree(children);
  }
  return found;
}

// Asks the game window of `pid` to close, as a window manager's close button does.
bool requestClose(pid_t pid) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const ::Window window = findWindow(display, DefaultRootWindow(display), pid);
  if (window != 0) {
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
  }
  XCloseDisplay(display);
  return window != 0;
}

TEST(BootPicture, ClosingTheWindowEndsTheRun) {
  if (!haveDisplay()) {
    if (displayRequired()) FAIL() << "no X display, and DOV_REQUIRE_DISPLAY=1 says there must be one";
    GTEST_SKIP() << "the game window needs an X display";
  }
  DataDir data;
  const fs::path err = data.dir / "stderr.txt";
  std::map<std::string, std::string> env = boot_test::drawingRunEnvironment(data);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    if (kv.rfind("QAVO_", 0) == 0 && kv.rfind("QAVO_TESSEL_LAZY_SHADERS=", 0) != 0) continue;
    if (env.count(kv.substr(0, kv.find('=')))) continue;
    env_text.push_back(kv);
  }
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<std::string> args = {DOVRUN_BOOTPICTURE, "--rom=" BOOTGAME_ROM, "--interactive", "--frames=100000000"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  auto text = [&] { return boot_test::read_text(err); };
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  bool closeSent = false, exited = false;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    // Once the picture is up and the front end watches the window's events.
    const std::string now = text();
    if (!closeSent && now.find("[bootpicture] drawn at") != std::string::npos &&
        now.find("[pc-interactive] ARMED") != std::string::npos)
      closeSent = requestClose(pid);
    std::this_thread::sleep_for(20ms);
  }
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(closeSent) << "the game window was never found\n" << text();
  ASSERT_TRUE(exited) << "the run did not end after the window was closed\n" << text();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << text();
}

}  // namespace
