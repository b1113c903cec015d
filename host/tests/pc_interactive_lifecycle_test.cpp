// Arming, the event pump and shutdown of the front end.
#include "support/host_test_support.h"
#include "pc_config.h"
#include "pc_interactive.h"
#include "pc_interactive_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Takes the front end through init, poll and shutdown with SDL events pushed by the tests. Changes
// wait in shared atomics such as g_fps_cfg_pending until a poll carries them out. fake_bridge()
// supplies the id of the game window and the count of presented frames, and records the frame
// rate, size, aspect and fullscreen calls it receives. The tests arm the front end themselves,
// after setting the environment it reads at start.
void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Null removes the variable, which is a different case from "0". The overwrite flag matters
// because the previous row's value is still set.
void set_or_unset(const char* name, const char* value) {
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

// A real window under the X server when there is one, else SDL's offscreen
// driver; either way the front end is armed without audio. Under the
// project's test command a display is always there, so its absence fails.
class PumpTest : public testing::Test {
 protected:
  void SetUp() override {
    const bool display = std::getenv("DISPLAY") != nullptr;
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so nothing is armed on the
    // wrong driver.
    if (!display && host_test_display_required()) FAIL() << "DOV_REQUIRE_DISPLAY=1 but DISPLAY is not set";
    host_test_silent_front_end(display ? "x11" : "offscreen");
  }
  void arm() { ASSERT_EQ(pc_interactive_init(), 1) << SDL_GetError(); }
  // Call after arm(): SDL can create a window only once its video subsystem is up. The front end
  // learns of the window through the id put in the bridge, and window events with another id are
  // not its own.
  void open_game_window() {
    window_ = SDL_CreateWindow("game", 640, 480, SDL_WINDOW_RESIZABLE);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    fake_bridge().window = SDL_GetWindowID(window_);
  }
  uint32_t win() const { return fake_bridge().window; }
  SDL_Window* window_ = nullptr;
};

// Not a PumpTest, whose SetUp() would choose a driver that works.
TEST(PcInteractiveInit, NoDisplayStaysHeadlessAndInert) {
  host_test_private_config();
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // Naming the driver keeps SDL from falling back to another one that needs no display.
  setenv("SDL_VIDEO_DRIVER", "x11", 1);
  CaptureStderr();
  EXPECT_EQ(pc_interactive_init(), 0);
  const std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("[pc-interactive] SDL_InitSubSystem REFUSED err="), std::string::npos) << err;
  EXPECT_NE(err.find(" (continuing headless)\n"), std::string::npos) << err;

  EXPECT_FALSE(pc_interactive_armed());
  // 0 means that no quit is requested, so a caller's loop goes on without the front end.
  EXPECT_EQ(pc_interactive_poll(10, 0), 0);
  uint16_t buttons = 1;
  int8_t sx = 1, sy = 1;
  int32_t valid = 1;
  pc_interactive_pad_state(&buttons, &sx, &sy, &valid);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(pc_interactive_shutdown(), 0);
}

TEST_F(PumpTest, StartSettingsComeFromEnvironmentThenConfiguration) {
  struct Case {
    const char *speed, *turbo, *gain, *mute;
    int cfg_volume, cfg_mute;
    int want_speed, want_gain;
    bool want_mute;
  };
  // An environment variable beats the configuration, and the gain is held to 0..150: 200 becomes
  // 150, -5 becomes 0, and a configured 120 passes unchanged. In the last row "yes" does not count
  // as on, but being set it still overrides the configured mute of 1.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, 80, 0, 1, 80, false},
      {"3", nullptr, nullptr, nullptr, 100, 0, 1, 100, false},
      {"0", nullptr, nullptr, nullptr, 100, 0, 0, 100, false},
      {"4", nullptr, nullptr, nullptr, 100, 0, 4, 100, false},
      {"2", "1", nullptr, nullptr, 100, 0, 0, 100, false},   // turbo wins
      {nullptr, "0", "200", nullptr, 100, 0, 1, 150, false}, // gain clamped
      {nullptr, nullptr, "-5", "0", 100, 1, 1, 0, false},    // env mute 0 beats config 1
      {nullptr, nullptr, nullptr, nullptr, 120, 1, 1, 120, true},
      {nullptr, nullptr, nullptr, "yes", 100, 1, 1, 100, false},
  };
  for (const Case& c : cases) {
    set_or_unset("QAVO_PCINTERACTIVE_SPEED", c.speed);
    set_or_unset("QAVO_PCINTERACTIVE_TURBO", c.turbo);
    set_or_unset("QAVO_AUDIO_GAIN", c.gain);
    set_or_unset("QAVO_AUDIO_MUTE", c.mute);
    // Written before arm(), since the start settings are taken over by init.
    pc_config_mut()->audio_volume = c.cfg_volume;
    pc_config_mut()->audio_mute = c.cfg_mute;
    arm();
    const std::string row = std::string("speed=") + (c.speed ? c.speed : "-") + " turbo=" + (c.turbo ? c.turbo : "-") +
                            " gain=" + (c.gain ? c.gain : "-") + " mute=" + (c.mute ? c.mute : "-");
    EXPECT_EQ(pc_interactive_speed(), c.want_speed) << row;
    EXPECT_EQ(g_gain_pct.load(), c.want_gain) << row;
    EXPECT_EQ(g_mute.load(), c.want_mute) << row;
    // The shutdown is what lets the next row start afresh; init on an armed front end would leave
    // the old settings.
    EXPECT_EQ(pc_interactive_shutdown(), 1);
  }
}

TEST_F(PumpTest, SecondInitChangesNothingAndPresentSwitchIsSetOnce) {
  // Removed first, so that the value found after arm() must have been put there by init.
  unsetenv("QAVO_PCINTERACTIVE_PRESENT");
  unsetenv("QAVO_PCINTERACTIVE_SPEED");
  arm();
  const char* present = std::getenv("QAVO_PCINTERACTIVE_PRESENT");
  ASSERT_NE(present, nullptr);
  EXPECT_STREQ(present, std::getenv("DISPLAY") ? "1" : "0");
  // A new speed in the environment after arming: the second init reports success but must not read
  // it, so the speed stays 1.
  setenv("QAVO_PCINTERACTIVE_SPEED", "4", 1);
  CaptureStderr();
  EXPECT_EQ(pc_interactive_init(), 1);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(pc_interactive_speed(), 1);
}

TEST_F(PumpTest, CloseRequestOfTheGameWindowEndsTheSession) {
  arm();
  open_game_window();
  // An id that is not the game window's; closing that window must not end the session.
  push_window_event(SDL_EVENT_WINDOW_CLOSE_REQUESTED, win() + 1000);  // some other window
  EXPECT_EQ(pc_interactive_poll(1, 0), 0);
  CaptureStderr();
  push_window_event(SDL_EVENT_WINDOW_CLOSE_REQUESTED, win());
  EXPECT_EQ(pc_interactive_poll(2, 0), 1);
  EXPECT_NE(GetCapturedStderr().find("[pc-interactive] Tessel window close requested\n"), std::string::npos);
  EXPECT_EQ(pc_interactive_poll(3, 0), 1);  // the request stays
}

TEST_F(PumpTest, QuitEventEndsTheSessionEvenWithoutAWindow) {
  arm();
  // A quit event carries no window id, so it has to work while the bridge has no window.
  SDL_Event quit{};
  quit.type = SDL_EVENT_QUIT;
  SDL_PushEvent(&quit);
  EXPECT_EQ(pc_interactive_poll(1, 0), 1);
}

TEST_F(PumpTest, WindowSizeIsSavedOnceAfterItSettles) {
  arm();
  open_game_window();
  // The stored size that the events are compared with; 800x600 below is therefore no change.
  pc_config_mut()->window_width = 800;
  pc_config_mut()->window_height = 600;
  CaptureStderr();
  // Too small, or what is stored already: nothing to save.
  push_window_event(SDL_EVENT_WINDOW_RESIZED, win(), 300, 200);
  push_window_event(SDL_EVENT_WINDOW_RESIZED, win(), 800, 600);
  pc_interactive_poll(1, 0);
  EXPECT_FALSE(g_win_size_dirty.load());
  // The sizes are 1000, 1010 and 1020 wide, 100 ms apart. A new size restarts the wait, so the
  // save may come only after the last one.
  for (int i = 0; i < 3; ++i) {
    push_window_event(SDL_EVENT_WINDOW_RESIZED, win(), 1000 + 10 * i, 700);
    pc_interactive_poll(2 + i, 0);
    sleep_ms(100);
  }
  EXPECT_TRUE(g_win_size_dirty.load());
  sleep_ms(150);  // 250 ms after the last change: still waiting
  pc_interactive_poll(10, 0);
  EXPECT_TRUE(g_win_size_dirty.load());
  // Now 450 ms after the last change, so the wait must end somewhere between 250 and 450 ms.
  sleep_ms(200);
  pc_interactive_poll(11, 0);
  // A further poll, to show that the save happens once and is not repeated.
  pc_interactive_poll(12, 0);
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(count_of(err, "[pc_config] saved "), 1) << err;
  EXPECT_FALSE(g_win_size_dirty.load());
  const std::string text = host_test_file_text(pc_config_path());
  EXPECT_NE(text.find("window_width=1020"), std::string::npos);
  EXPECT_NE(text.find("window_height=700"), std::string::npos);
}

TEST_F(PumpTest, ResizeWhileFullscreenIsNotRecorded) {
  arm();
  open_game_window();
  // The configuration keeps the size of the normal window; the 1920 of the fullscreen one must not
  // replace it.
  pc_config_mut()->window_width = 800;
  g_fullscreen.store(true);
  push_window_event(SDL_EVENT_WINDOW_RESIZED, win(), 1920, 1080);
  pc_interactive_poll(1, 0);
  EXPECT_FALSE(g_win_size_dirty.load());
  EXPECT_EQ(pc_config_get()->window_width, 800);
}

TEST_F(PumpTest, FullscreenFromEnvironmentWaitsForTheWindow) {
  setenv("QAVO_PC_FULLSCREEN", "1", 1);
  arm();
  // The wish is reported at once, although it cannot be applied before there is a window.
  EXPECT_TRUE(pc_interactive_fullscreen());
  CaptureStderr();
  pc_interactive_poll(1, 0);
  // Polled twice without a window and twice with one: the waiting message and the bridge call must
  // still come once each.
  pc_interactive_poll(2, 0);
  EXPECT_TRUE(fake_bridge().fullscreen_calls.empty());
  open_game_window();
  pc_interactive_poll(3, 0);
  pc_interactive_poll(4, 0);
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(count_of(err, "fullscreen ON pending; waiting for Tessel window"), 1) << err;
  EXPECT_EQ(count_of(err, "[pc-interactive] fullscreen apply on=1 rc=0"), 1) << err;
  EXPECT_EQ(fake_bridge().fullscreen_calls, std::vector<int>{1});
}

TEST_F(PumpTest, WindowFullscreenEventsCountOnlyWithoutAPendingChange) {
  arm();
  open_game_window();
  // Nothing is pending here, so the event is a change made from outside and the front end's state
  // has to follow it.
  push_window_event(SDL_EVENT_WINDOW_ENTER_FULLSCREEN, win());
  pc_interactive_poll(1, 0);
  EXPECT_TRUE(pc_interactive_fullscreen());
  push_window_event(SDL_EVENT_WINDOW_LEAVE_FULLSCREEN, win());
  pc_interactive_poll(2, 0);
  EXPECT_FALSE(pc_interactive_fullscreen());
}

TEST_F(PumpTest, RecordedRendererChangesAreCarriedOutByThePump) {
  arm();
  open_game_window();
  g_fps_cfg_pending.store(true);
  pc_interactive_poll(1, 0);
  // At double speed the second value handed to the bridge drops from pc_max_fps_cap() to the
  // physics rate. The flag is set again because one request leads to one call.
  g_speed_mult.store(2);
  g_fps_cfg_pending.store(true);
  pc_interactive_poll(2, 0);
  // Fast-forwarding caps rendering at the physics rate.
  const std::vector<std::pair<int, int>> want_fps = {{pc_physics_fps_mode(), pc_max_fps_cap()},
                                                    {pc_physics_fps_mode(), pc_physics_fps_mode()}};
  EXPECT_EQ(fake_bridge().fps_calls, want_fps);

  // The mode and the resize are two requests taken in the same poll: the bridge gets the new size
  // and aspect, and the size is stored and saved once.
  g_wide_cfg_pending.store(2);
  g_wide_resize_pending.store(true);
  CaptureStderr();
  pc_interactive_poll(3, 0);
  EXPECT_EQ(count_of(GetCapturedStderr(), "[pc_config] saved "), 1);
  EXPECT_EQ(fake_bridge().size_calls, (std::vector<std::pair<int, int>>{{1280, 720}}));
  EXPECT_EQ(fake_bridge().wide_calls, std::vector<int>{2});
  EXPECT_EQ(pc_config_get()->window_width, 1280);
  EXPECT_EQ(pc_config_get()->window_height, 720);

  // Fullscreen: the aspect changes but the window keeps its size.
  g_fullscreen.store(true);
  g_wide_cfg_pending.store(0);
  g_wide_resize_pending.store(true);
  pc_interactive_poll(4, 0);
  // Still the single call from the windowed change above.
  EXPECT_EQ(fake_bridge().size_calls.size(), 1u);
  EXPECT_EQ(fake_bridge().wide_calls, (std::vector<int>{2, 0}));
}

TEST_F(PumpTest, RatesRestartWhenACounterGoesBack) {
  arm();
  // The first poll only gives the counters and the time to measure from.
  pc_interactive_poll(0, 0);
  sleep_ms(600);
  // 30 fields in 0.6 s are 50 per second, or 500 in tenths. The lower bound of 400 leaves room for
  // a sleep that runs long, which lowers the rate.
  pc_interactive_poll(30, 60);
  // 30 fields and 60 lists in about 0.6 s; nothing presented, so the frame
  // rate is the submit rate.
  EXPECT_GT(g_virate_x10.load(), 400);
  EXPECT_LT(g_virate_x10.load(), 520);
  EXPECT_EQ(g_fps_x10.load(), g_sim_fps_x10.load());
  const int32_t before = g_virate_x10.load();
  // From 30 back to 5 gives no usable difference. The last rate is kept, and counting starts again
  // from these values.
  pc_interactive_poll(5, 60);  // a state load put the field count back
  EXPECT_EQ(g_virate_x10.load(), before);
  sleep_ms(600);
  // With frames presented, the two rates part: 30 frames give about 500 in tenths, while the 60
  // lists from 60 to 120 give about 1000.
  fake_bridge().presented = 30;
  pc_interactive_poll(35, 120);
  EXPECT_GT(g_virate_x10.load(), 400);
  EXPECT_LT(g_virate_x10.load(), 520);
  EXPECT_GT(g_sim_fps_x10.load(), 800);
  EXPECT_LT(g_fps_x10.load(), 520);
}

TEST_F(PumpTest, CaptureOfAnOverlayThatStoppedDrawingThawsAfterTwoSeconds) {
  arm();
  g_ui_capture.store(true);
  // Dating the last overlay frame back replaces a real wait: 1 s ago is within the limit, 2.1 s
  // ago is past it.
  g_last_overlay_ns.store(SDL_GetTicksNS() - 1000000000ull);
  pc_interactive_poll(1, 0);
  EXPECT_TRUE(pc_interactive_ui_capture());
  g_last_overlay_ns.store(SDL_GetTicksNS() - 2100000000ull);
  CaptureStderr();
  pc_interactive_poll(2, 0);
  EXPECT_FALSE(pc_interactive_ui_capture());
  EXPECT_NE(GetCapturedStderr().find("[pc-interactive] overlay stale >2s; thawing pad capture"), std::string::npos);
}

TEST_F(PumpTest, ShutdownSavesAPendingSizeReportsAndDisarms) {
  arm();
  // Marked as changed just now: shutdown must save without waiting for the size to settle, as no
  // later poll would do it.
  g_win_size_dirty.store(true);
  CaptureStderr();
  EXPECT_EQ(pc_interactive_shutdown(), 1);
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(count_of(err, "[pc_config] saved "), 1);
  EXPECT_NE(err.find("[pc-interactive-audio] SUMMARY feeds=0 bytes=0 drop_bytes=0 dev_failed=0\n"), std::string::npos);
  EXPECT_NE(err.find("[pc-interactive] shutdown overlay_frames=0 latch_seq=0 fullscreen=0 ui_capture=0\n"),
            std::string::npos);
  EXPECT_FALSE(pc_interactive_armed());
  // Once disarmed, shutdown and poll answer 0, as they do when init was refused.
  EXPECT_EQ(pc_interactive_shutdown(), 0);
  EXPECT_EQ(pc_interactive_poll(1, 0), 0);
}

}  // namespace
