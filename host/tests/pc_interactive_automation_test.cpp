// The environment switches that drive the front end in scripted runs.
#include "support/host_test_support.h"
#include "pc_interactive.h"
#include "pc_interactive_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Runs the front end offscreen over the fake bridge. A test sets its switches after SetUp and
// before arm(), then plays the pump itself, passing poll whatever field numbers it needs.
class AutomationTest : public testing::Test {
 protected:
  void SetUp() override {
    host_test_silent_front_end("offscreen");
    fake_bridge().window = 7;
  }
  void arm() { ASSERT_EQ(pc_interactive_init(), 1) << SDL_GetError(); }
  // Polls every 10 ms for the given time, one field per poll.
  void run_for_ms(int ms) {
    const uint64_t start = SDL_GetTicks();
    // Bounded by time, so the number of fields varies with the machine; vi_ lives in the fixture,
    // so numbering carries on after the loop.
    while (SDL_GetTicks() - start < static_cast<uint64_t>(ms)) {
      pc_interactive_poll(++vi_, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The buttons as the last poll left them; stick and valid flag are read only because the call
  // fills them too.
  uint16_t buttons() {
    uint16_t b = 0;
    int8_t x, y;
    int32_t valid;
    pc_interactive_pad_state(&b, &x, &y, &valid);
    return b;
  }
  uint64_t vi_ = 0;
};

TEST_F(AutomationTest, QuitAfterFieldsLogsOnce) {
  setenv("QAVO_PCINTERACTIVE_QUIT_AFTER_FIELDS", "10", 1);
  arm();
  CaptureStderr();
  // Field 9 is below the limit of 10 and returns 0. From 10 on each poll returns 1, yet the
  // message appears just once.
  EXPECT_EQ(pc_interactive_poll(9, 0), 0);
  EXPECT_EQ(pc_interactive_poll(10, 0), 1);
  EXPECT_EQ(pc_interactive_poll(11, 0), 1);
  EXPECT_EQ(count_of(GetCapturedStderr(), "[pc-interactive] QUIT_AFTER_FIELDS=10 reached at vi=10\n"), 1);
}

TEST_F(AutomationTest, InjectedAIsHeldAfterTheDelayUntilField3900) {
  setenv("QAVO_PCINTERACTIVE_TEST_KEYS", "1", 1);
  setenv("QAVO_PCINTERACTIVE_TEST_DELAY_MS", "100", 1);
  arm();
  CaptureStderr();
  pc_interactive_poll(1, 0);
  EXPECT_EQ(buttons(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  pc_interactive_poll(2, 0);
  EXPECT_EQ(buttons(), 0x8000);
  // The jump from field 2 to 3899 takes no real time: release goes by the field number, while the
  // start went by the clock.
  pc_interactive_poll(3899, 0);
  EXPECT_EQ(buttons(), 0x8000);
  pc_interactive_poll(3900, 0);
  EXPECT_EQ(buttons(), 0);
  EXPECT_EQ(std::getenv("QAVO_PCINTERACTIVE_TEST_KEYS"), nullptr);  // really unset, not empty
  EXPECT_EQ(count_of(GetCapturedStderr(), "[pc-interactive-test] latch SPACE held (injection)\n"), 1);
}

TEST_F(AutomationTest, MenuQuitScriptPushesItsClicksToTheGameWindow) {
  setenv("QAVO_PCINTERACTIVE_TEST_MENU_QUIT", "1", 1);
  setenv("QAVO_PCINTERACTIVE_TEST_DELAY_MS", "0", 1);
  arm();
  // Watch what reaches SDL's queue before the pump drains it.
  static int clicks = 0;
  // The watch runs as an event is added, so it sees clicks that the poll then takes off the queue.
  // The lambda must capture nothing to convert to SDL's C callback, hence the static counter.
  SDL_AddEventWatch(
      [](void*, SDL_Event* ev) {
        if (ev->type == SDL_EVENT_MOUSE_BUTTON_DOWN && ev->button.windowID == 7) ++clicks;
        return true;
      },
      nullptr);
  CaptureStderr();
  run_for_ms(900);
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(count_of(err, "[pc-interactive-test] pushed DOWN (24,10) +motion win=7\n"), 1) << err;
  EXPECT_EQ(count_of(err, "[pc-interactive-test] pushed UP (24,10) +motion win=7\n"), 1) << err;
  EXPECT_EQ(count_of(err, "[pc-interactive-test] pushed DOWN (24,38) +motion win=7\n"), 1) << err;
  EXPECT_EQ(count_of(err, "[pc-interactive-test] pushed UP (24,38) +motion win=7\n"), 1) << err;
  // Only button-down events count: one at (24,10) and one at (24,38).
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(std::getenv("QAVO_PCINTERACTIVE_TEST_MENU_QUIT"), nullptr);
  EXPECT_EQ(pc_interactive_poll(++vi_, 0), 0);  // clicks are no quit by themselves
}

TEST_F(AutomationTest, PauseAtFieldHoldsForFourSeconds) {
  setenv("QAVO_PCINTERACTIVE_TEST_PAUSE_AT", "5", 1);
  arm();
  CaptureStderr();
  pc_interactive_poll(4, 0);
  EXPECT_FALSE(pc_interactive_paused());
  pc_interactive_poll(5, 0);
  EXPECT_TRUE(pc_interactive_paused());
  // The field stays at 5, so only wall time can end the pause: 3.9 s is still inside the four
  // seconds, 4.1 s is past them.
  std::this_thread::sleep_for(std::chrono::milliseconds(3900));
  pc_interactive_poll(5, 0);
  EXPECT_TRUE(pc_interactive_paused());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  pc_interactive_poll(5, 0);
  EXPECT_FALSE(pc_interactive_paused());
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(count_of(err, "[pc-interactive-test] PAUSE ON at vi=5\n"), 1);
  EXPECT_EQ(count_of(err, "[pc-interactive-test] PAUSE OFF after 4s wall at vi=5 (frozen during pause)\n"), 1);
  EXPECT_EQ(std::getenv("QAVO_PCINTERACTIVE_TEST_PAUSE_AT"), nullptr);
}

TEST_F(AutomationTest, ShotSwitchExplainsOnceThatNoPictureIsTaken) {
  setenv("QAVO_PCINTERACTIVE_TEST_SHOT", "shot.png", 1);
  arm();
  CaptureStderr();
  // The count is set by hand to straddle the threshold. A message sent already at 29 would read
  // overlay_frames=29 and not match; the third poll, still at 30, would expose a repeat.
  g_overlay_frames.store(29);
  pc_interactive_poll(1, 0);
  g_overlay_frames.store(30);
  pc_interactive_poll(2, 0);
  pc_interactive_poll(3, 0);
  EXPECT_EQ(count_of(GetCapturedStderr(), "-> shot.png (overlay_frames=30)\n"), 1);
}

}  // namespace
