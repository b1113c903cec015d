// The launcher's window for real, on the X display the test run provides.
#include "launcher_window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "launcher_style.h"
#include "plat_fonts.h"
#include "support/launcher_test_support.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(LauncherScale, RuleAndWindowSize) {
  // The scale is display_scale / density but at least 1, and a density of 0 counts as 1: 3.0 / 2.0
  // gives 1.5, and 0.4 / 1.0 is raised to 1. The window is 680 x 445 times the scale, with 445 *
  // 1.5 = 667.5 becoming 668.
  struct {
    float display_scale, density, scale;
    int width, height;
  } cases[] = {
      {1.5f, 1.0f, 1.5f, 1020, 668}, {0.4f, 1.0f, 1.0f, 680, 445}, {0.0f, 1.0f, 1.0f, 680, 445},
      {-2.0f, 0.0f, 1.0f, 680, 445}, {2.0f, 2.0f, 1.0f, 680, 445}, {3.0f, 2.0f, 1.5f, 1020, 668},
      {2.0f, 0.0f, 2.0f, 1360, 890},
  };
  for (const auto& c : cases) {
    float s = launcher_scale(c.display_scale, c.density);
    EXPECT_FLOAT_EQ(s, c.scale) << c.display_scale << " / " << c.density;
    int w, h;
    launcher_window_size(s, &w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
  }
}

// The file name outranks the folder order: segoeui.ttf in b beats Arial.TTF in a, which in turn
// beats DejaVuSans.ttf in b. Subfolders are searched too, and the files are empty, so the choice
// rests on names alone.
TEST(LauncherFonts, PreferredFilesThenNone) {
  TempDir dir;
  make_dirs(dir / "a/truetype/x");
  make_dirs(dir / "b");
  EXPECT_EQ(launcher_font_file({dir / "a", dir / "b"}), "");
  write_text_file(dir / "b/DejaVuSans.ttf", "");
  EXPECT_EQ(launcher_font_file({dir / "a", dir / "b"}), dir / "b/DejaVuSans.ttf");
  write_text_file(dir / "a/truetype/x/Arial.TTF", "");
  EXPECT_EQ(launcher_font_file({dir / "a", dir / "b"}), dir / "a/truetype/x/Arial.TTF");
  write_text_file(dir / "b/segoeui.ttf", "");
  EXPECT_EQ(launcher_font_file({dir / "a", dir / "b"}), dir / "b/segoeui.ttf");
}

// Restyling starts from the defaults each time, so scales never compound.
TEST(LauncherStyle, RepeatedScalingDoesNotCompound) {
  ImGui::CreateContext();
  apply_launcher_style(2.0f);
  apply_launcher_style(2.0f);
  // A reference to the context's live style, so it also shows the later call with 1.0. It must not
  // be used after DestroyContext.
  const ImGuiStyle& style = ImGui::GetStyle();
  // 22 * 2 = 44; a second call that built on the first would give 88.
  EXPECT_FLOAT_EQ(style.WindowPadding.x, 44.0f);
  EXPECT_FLOAT_EQ(style.WindowPadding.y, 36.0f);
  EXPECT_FLOAT_EQ(style.ChildRounding, 16.0f);
  // The base font size stays at 16 and only FontScaleDpi carries the scale, so text is not scaled
  // twice.
  EXPECT_FLOAT_EQ(style.FontSizeBase, 16.0f);
  EXPECT_FLOAT_EQ(style.FontScaleDpi, 2.0f);
  EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_Button].x, 0.64f);
  apply_launcher_style(1.0f);
  EXPECT_FLOAT_EQ(style.WindowPadding.x, 22.0f);
  EXPECT_FLOAT_EQ(style.FontScaleDpi, 1.0f);
  ImGui::DestroyContext();
}

class LauncherWindowRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (tools/test.sh starts one)";
    set_env("XDG_CONFIG_HOME", (dir / "config").c_str());
    make_dirs(dir / "app");
    // The environment belongs to the whole process, so values set by an earlier test would
    // otherwise reach this test's child.
    set_env("LAUNCHER_CHILD_EXIT", nullptr);
    set_env("LAUNCHER_CHILD_SIGNAL", nullptr);
    set_env("LAUNCHER_CHILD_HOLD", nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp or a failed start, when there is no window to shut
    // down.
    if (started) launcher_window_shutdown(&w);
  }
  // An ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the
  // test as well.
  void start(std::vector<std::string> font_dirs = {}) {
    LauncherWindowOptions options;
    options.base = dir / "app";
    options.font_dirs = std::move(font_dirs);
    ASSERT_EQ(launcher_window_start(&w, options), 0);
    started = true;
  }
  void frame() {
    launcher_frame_build(&w);
    launcher_frame_present(&w);
  }
  // Runs frames until the condition holds (or about 20 s pass).
  bool frames_until(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
      // The frame comes before the condition, so even a condition that already holds is judged on
      // a fresh frame.
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  void drop(const std::string& path) {
    SDL_Event e{};
    e.type = SDL_EVENT_DROP_FILE;
    e.drop.windowID = SDL_GetWindowID(w.window);
    e.drop.data = path.c_str();
    ASSERT_TRUE(SDL_PushEvent(&e));
    frame();  // the event is taken while `path` lives
  }
  // Clicks until `done` holds, a few times at most: other programs' windows on
  // the shared display can take the pointer away from a click.
  bool click_until(ImVec2 min, ImVec2 max, const std::function<bool()>& done) {
    // The corners are copied at the call, so all attempts aim at the place known when the first
    // one began.
    for (int attempt = 0; attempt < 5; ++attempt) {
      SDL_RaiseWindow(w.window);
      click(min, max);
      if (done()) return true;
    }
    return false;
  }
  void click(ImVec2 min, ImVec2 max) {
    float x = (min.x + max.x) / 2, y = (min.y + max.y) / 2;
    // The real pointer moves along with the synthetic motion event, so both name the same
    // position.
    SDL_WarpMouseInWindow(w.window, x, y);
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_MOTION;
    e.motion.windowID = SDL_GetWindowID(w.window);
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
    // Motion, press and release are given frames of their own. An ImGui button by default reacts
    // when the mouse is released over the item it was pressed on, so the hover and the press have
    // to be seen first.
    frame();
    frame();
    e = SDL_Event{};
    e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
    e.button.windowID = SDL_GetWindowID(w.window);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.down = true;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
    frame();
    // The event is reused, so the release keeps the window, button and position of the press.
    e.type = SDL_EVENT_MOUSE_BUTTON_UP;
    e.button.down = false;
    SDL_PushEvent(&e);
    frame();
  }
  RomStatus status() { return w.frame_check.status; }

  // Declared before the window state, so the folder is removed only after that state is destroyed.
  TempDir dir;
  LauncherWindow w;
  bool started = false;
};

TEST_F(LauncherWindowRun, DropCheckPlayAndExit) {
  // The test child takes the game's file name in the launcher's folder;
  // WithoutTheGamePlayStaysDisabled shows that Play stays off when it is absent.
  fs::copy_file(LAUNCHER_TEST_CHILD, dir / "app/dovrun");
  make_dirs(dir / "config/dovlaunch");
  // Closing on launch is the default. Turning it off keeps the launcher open to report how the
  // game ended, and the file has to exist before start() for the setting to count.
  write_text_file(dir / "config/dovlaunch/launcher.cfg", "close_on_launch=0\n");
  ASSERT_NO_FATAL_FAILURE(start());
  int width = 0, height = 0;
  SDL_GetWindowSize(w.window, &width, &height);
  EXPECT_EQ(width, 680);
  EXPECT_EQ(height, 445);
  frame();
  EXPECT_EQ(status(), RomStatus::None);
  EXPECT_FALSE(w.play_enabled);

  std::string rom = LAUNCHER_SYNTHETIC_ROM;
  drop(rom);
  ASSERT_TRUE(frames_until([&] { return status() == RomStatus::Verified; })) << w.frame_check.message;
  EXPECT_EQ(w.config.rom_path, rom);
  EXPECT_EQ(load_config().rom_path, rom);
  // One more frame, built with the status already Verified, before the button's state is read.
  frame();
  EXPECT_TRUE(w.play_enabled);

  // Set before the click, because a child gets its environment when it starts. The child stays
  // alive until the file `release` appears, which gives the test time to look at the running
  // state.
  set_env("LAUNCHER_CHILD_HOLD", (dir / "release").c_str());
  set_env("LAUNCHER_CHILD_EXIT", "4");
  ASSERT_TRUE(click_until(w.play_min, w.play_max, [&] { return w.child.running; })) << "Play was not pressed";
  EXPECT_EQ(w.launch.text, "Running PC Port...");
  frame();
  EXPECT_FALSE(w.play_enabled);  // one game at a time
  write_text_file(dir / "release", "");
  ASSERT_TRUE(frames_until([&] { return !w.child.running; }));
  // The message names the resolved folder, so the expected path is made canonical too.
  std::string log = fs::canonical(dir / "app").string() + "/pcport_stderr.log";
  EXPECT_EQ(w.launch.text, "PC Port exited with code 4 (see " + log + ")");
  EXPECT_TRUE(w.launch.error);
  EXPECT_NE(read_text_file(log).find("arg=--rom=" + rom), std::string::npos);
  EXPECT_FALSE(w.quit);
}

TEST_F(LauncherWindowRun, PlayWithCloseOnLaunchEndsTheLauncher) {
  fs::copy_file(LAUNCHER_TEST_CHILD, dir / "app/dovrun");
  ASSERT_NO_FATAL_FAILURE(start());
  // No config file was written here, so this is the default.
  EXPECT_TRUE(w.config.close_on_launch);
  drop(LAUNCHER_SYNTHETIC_ROM);
  ASSERT_TRUE(frames_until([&] { return w.play_enabled; }));
  ASSERT_TRUE(click_until(w.play_min, w.play_max, [&] { return w.quit; }));
  // With close_on_launch the launcher does not keep track of the game, so the log is the evidence
  // that it ran.
  EXPECT_FALSE(w.child.running);
  EXPECT_TRUE(w.launch.text.empty());
  std::string log = fs::canonical(dir / "app").string() + "/pcport_stderr.log";
  // The game writes its log on its own time, so this polls for up to 400 * 5 ms = 2 s. It waits
  // for cwd= before looking for the argument.
  for (int i = 0; i < 400 && read_text_file(log).find("cwd=") == std::string::npos; ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_NE(read_text_file(log).find("arg=--interactive"), std::string::npos);
}

TEST_F(LauncherWindowRun, WithoutTheGamePlayStaysDisabled) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::string rom = LAUNCHER_SYNTHETIC_ROM;
  drop(rom);
  ASSERT_TRUE(frames_until([&] { return status() == RomStatus::Verified; }));
  frame();
  EXPECT_TRUE(w.game.exe.empty());
  EXPECT_FALSE(w.play_enabled);
  // A single click is enough, since nothing is expected to follow; click_until would try five
  // times in vain.
  click(w.play_min, w.play_max);
  EXPECT_FALSE(w.child.running);
  EXPECT_TRUE(w.launch.text.empty());
}

TEST_F(LauncherWindowRun, DroppedFileOfAnyNameIsChecked) {
  // Neither the name nor the size stops the check: the file is read and refused for its header of
  // zeros.
  write_sparse_file(dir / "notes.txt", 4096, {0, 0, 0, 0});
  ASSERT_NO_FATAL_FAILURE(start());
  drop(dir / "notes.txt");
  ASSERT_TRUE(frames_until([&] { return status() == RomStatus::Error; }));
  EXPECT_EQ(w.frame_check.message, "Not a valid big-endian N64 (.z64) ROM header.");
}

// Reads the picture back before it is shown: the window's background, the
// card's own background inside its border, and the Play button's colour.
TEST_F(LauncherWindowRun, TheCardIsDrawn) {
  fs::copy_file(LAUNCHER_TEST_CHILD, dir / "app/dovrun");
  ASSERT_NO_FATAL_FAILURE(start(plat_font_dirs()));
  drop(LAUNCHER_SYNTHETIC_ROM);
  ASSERT_TRUE(frames_until([&] { return status() == RomStatus::Verified; }));
  // Only built, not presented: SDL does not keep the back buffer's contents valid after a present,
  // so the pixels are read in between.
  launcher_frame_build(&w);
  // The returned surface belongs to the caller and is freed below.
  SDL_Surface* shot = SDL_RenderReadPixels(w.renderer, nullptr);
  ASSERT_NE(shot, nullptr) << SDL_GetError();
  auto pixel = [&](float x, float y) {
    Uint8 r = 0, g = 0, b = 0, a = 0;
    SDL_ReadSurfacePixel(shot, int(x), int(y), &r, &g, &b, &a);
    return std::array<int, 3>{r, g, b};
  };
  auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
    // Each channel may be off by 2, which leaves room for rounding when float colours become
    // bytes.
    for (int i = 0; i < 3; ++i)
      if (std::abs(got[i] - want[i]) > 2) return false;
    return true;
  };
  ASSERT_GT(w.card_max.y - w.card_min.y, 134.0f);
  // Four pixels from the left edge lies beside the card, while six pixels in from the card's right
  // edge lies within its border.
  EXPECT_TRUE(near(pixel(4, w.card_min.y + 20), {26, 24, 23})) << "window background";
  EXPECT_TRUE(near(pixel(w.card_max.x - 6, w.card_min.y + 40), {37, 34, 32})) << "card background";
  // Plain, hovered or held: the pointer is shared with other windows on the display.
  auto play = pixel(w.play_min.x + 6, (w.play_min.y + w.play_max.y) / 2);
  // The first colour is the plain button: the style's red of 0.64 * 255 is about 163.
  EXPECT_TRUE(near(play, {163, 115, 43}) || near(play, {194, 140, 56}) || near(play, {133, 92, 33}))
      << "Play button " << play[0] << "," << play[1] << "," << play[2];
  EXPECT_TRUE(w.card_max.y <= float(shot->h));
  SDL_DestroySurface(shot);
  launcher_frame_present(&w);
}

TEST_F(LauncherWindowRun, NoUsableFontFileFallsBackToTheBuiltInFont) {
  make_dirs(dir / "fonts");
  // The name is the preferred one but the content is no font, so the choice by name succeeds and
  // the loading has to fall back.
  write_text_file(dir / "fonts/segoeui.ttf", "not a font at all, but long enough to be looked at");
  ASSERT_NO_FATAL_FAILURE(start({dir / "fonts"}));
  frame();
  EXPECT_TRUE(w.font_path.empty());
  // Stops the test unless there is exactly one font, since the next line indexes the list. The
  // built-in font is 15 pixels, a font file 16.
  ASSERT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 1);
  EXPECT_FLOAT_EQ(ImGui::GetIO().Fonts->Fonts[0]->LegacySize, 15.0f);
}

TEST_F(LauncherWindowRun, APreferredFontFileIsUsed) {
  std::string file = launcher_font_file(plat_font_dirs());
  if (file.empty()) GTEST_SKIP() << "no usable system font here";
  ASSERT_NO_FATAL_FAILURE(start(plat_font_dirs()));
  frame();
  EXPECT_EQ(w.font_path, file);
  EXPECT_FLOAT_EQ(ImGui::GetIO().Fonts->Fonts[0]->LegacySize, 16.0f);
}

TEST_F(LauncherWindowRun, DialogAnswersReachThePathField) {
  ASSERT_NO_FATAL_FAILURE(start());
  frame();
  const char* none[] = {nullptr};
  on_rom_dialog_result(&w.dialog, nullptr, -1);  // the dialog failed
  on_rom_dialog_result(&w.dialog, none, -1);     // cancelled
  // A call without the dialog state has to be harmless as well.
  on_rom_dialog_result(nullptr, none, -1);
  frame();
  EXPECT_EQ(status(), RomStatus::None);
  EXPECT_EQ(w.config.rom_path, "");

  std::string second = dir / "second.z64";
  // The list ends with a null pointer. Two files are offered and the first one is taken.
  const char* chosen[] = {LAUNCHER_SYNTHETIC_ROM, second.c_str(), nullptr};
  // SDL may deliver a dialog's answer on another thread. The thread is joined before the next
  // frame, so the answer has to wait in w.dialog until a frame picks it up.
  std::thread answer([&] { on_rom_dialog_result(&w.dialog, chosen, 0); });
  answer.join();
  ASSERT_TRUE(frames_until([&] { return status() == RomStatus::Verified; }));
  EXPECT_EQ(w.config.rom_path, LAUNCHER_SYNTHETIC_ROM);
  EXPECT_STREQ(w.verifier.path_text, LAUNCHER_SYNTHETIC_ROM);
}

TEST_F(LauncherWindowRun, ClosingTheLauncherLeavesTheGameRunning) {
  fs::copy_file(LAUNCHER_TEST_CHILD, dir / "app/dovrun");
  make_dirs(dir / "config/dovlaunch");
  write_text_file(dir / "config/dovlaunch/launcher.cfg", "close_on_launch=0\n");
  ASSERT_NO_FATAL_FAILURE(start());
  drop(LAUNCHER_SYNTHETIC_ROM);
  ASSERT_TRUE(frames_until([&] { return w.play_enabled; }));
  set_env("LAUNCHER_CHILD_HOLD", (dir / "release").c_str());
  ASSERT_TRUE(click_until(w.play_min, w.play_max, [&] { return w.child.running; }));
  // Taken before the shutdown, which clears the launcher's record of the child.
  pid_t game = pid_t(w.child.process.pid);
  launcher_window_shutdown(&w);
  // Keeps TearDown from shutting the window down a second time.
  started = false;
  EXPECT_FALSE(w.child.running);
  // Signal 0 only tests that the process exists. An ended child that nobody has reaped would pass
  // too, so the exit status below settles it: a normal exit with 0, not death by a signal.
  EXPECT_EQ(kill(game, 0), 0) << "the game was ended with the launcher";
  write_text_file(dir / "release", "");
  int status = 0;
  // The game is a child of this test process, so it can be reaped here as long as the launcher has
  // not done so.
  EXPECT_EQ(waitpid(game, &status, 0), game);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The display's scale is 1 here: a window last sized for 1.5 goes back to
// the base size when told the scale changed.
TEST_F(LauncherWindowRun, DisplayScaleChangeRestylesAndResizes) {
  ASSERT_NO_FATAL_FAILURE(start());
  frame();
  w.scale = 1.5f;
  apply_launcher_style(1.5f);
  SDL_SetWindowSize(w.window, 1020, 668);
  // Window managers apply a resize asynchronously; without this wait the size read next could
  // still be the old one.
  SDL_SyncWindow(w.window);
  int width = 0, height = 0;
  SDL_GetWindowSize(w.window, &width, &height);
  ASSERT_EQ(width, 1020);
  SDL_Event e{};
  // The event carries no scale of its own, so the launcher has to ask for the current one, which
  // is 1.
  e.type = SDL_EVENT_WINDOW_DISPLAY_SCALE_CHANGED;
  e.window.windowID = SDL_GetWindowID(w.window);
  SDL_PushEvent(&e);
  frame();
  SDL_SyncWindow(w.window);
  EXPECT_FLOAT_EQ(w.scale, 1.0f);
  EXPECT_FLOAT_EQ(ImGui::GetStyle().FontScaleDpi, 1.0f);
  SDL_GetWindowSize(w.window, &width, &height);
  EXPECT_EQ(width, 680);
  EXPECT_EQ(height, 445);
}

TEST_F(LauncherWindowRun, ClosingTheWindowEndsTheLoop) {
  ASSERT_NO_FATAL_FAILURE(start());
  SDL_Event e{};
  e.type = SDL_EVENT_QUIT;
  SDL_PushEvent(&e);
  frame();
  EXPECT_TRUE(w.quit);
  frame();
  EXPECT_FALSE(w.quit);  // cleared at the start of every frame
}

}  // namespace
