// Keyboard and gamepad input through the bindings into the pad state the
// joybus service reads, hot-plug, and the binding capture.
#include "support/host_test_support.h"
#include "pc_config.h"
#include "pc_interactive.h"
#include "pc_interactive_controls.h"
#include "pc_interactive_input.h"
#include "pc_interactive_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <thread>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Sends made-up keyboard states and a virtual SDL gamepad through pc_interactive_poll() and
// compares the pad state it latches. Keys and pad inputs are set first, then poll() advances the
// field number and reads back buttons and stick. For a binding capture the path is longer:
// g_capture_act names the action, a poll leaves the new input in the g_cap_pending_* values, and
// controls_capture_apply() writes it to the configuration.
bool g_keys[PC_PAD_CAPTURE_KEYS];
// Has the form of SDL_GetKeyboardState(): the count goes out through n, and the returned array
// stays valid and shows later changes by hold_keys().
const bool* fake_keyboard(int* n) {
  *n = PC_PAD_CAPTURE_KEYS;
  return g_keys;
}
// Clears the whole array first, so a call gives the complete set of held keys and leaving a key
// out releases it. The codes index g_keys directly and must lie below PC_PAD_CAPTURE_KEYS.
void hold_keys(std::initializer_list<int> codes) {
  std::fill(std::begin(g_keys), std::end(g_keys), false);
  for (int c : codes) g_keys[c] = true;
}

struct Pad {
  uint16_t buttons;
  int x, y;
  bool operator==(const Pad&) const = default;
};
// GoogleTest prints mismatches with this. The stream goes back to decimal after the buttons, or
// the stick would come out in hex.
std::ostream& operator<<(std::ostream& os, const Pad& p) {
  return os << "buttons=0x" << std::hex << p.buttons << std::dec << " stick=" << p.x << "," << p.y;
}

// Needs an earlier poll on an armed front end, because the state is not valid before the first
// latch.
Pad latched() {
  uint16_t b = 0;
  int8_t x = 0, y = 0;
  int32_t valid = 0;
  pc_interactive_pad_state(&b, &x, &y, &valid);
  EXPECT_EQ(valid, 1);
  return Pad{b, x, y};
}

TEST(PadStick, LeftStickShapingMatchesTheConsoleStick) {
  struct Case {
    int16_t ax, ay;
    int x, y;
  };
  // In the half-way row, (0.5 - 0.0824) / 0.9176 * 85 is 38.7 and 39 is wanted, so the result is
  // rounded, not cut off. 7/85 of 32767 is 2698.5, which puts 2698 at the last step of the dead
  // zone.
  const Case cases[] = {
      {0, 0, 0, 0},
      {32767, 0, 85, 0},
      {-32768, 0, -85, 0},
      {0, -32768, 0, 85},         // SDL's Y grows downwards
      {32767, -32768, 69, 69},    // the octagon's corner, not (85, 85)
      {-32768, 32767, -69, -69},
      {2000, -2000, 0, 0},        // inside the dead zone
      {2698, 0, 0, 0},            // just inside 7/85 of full scale
      {0, -16384, 0, 39},         // half way: (0.5 - 7/85) / (78/85) of 85
  };
  for (const Case& c : cases) {
    // 99 is outside the stick's range of -85 to 85, so an output left unwritten shows up even in
    // the rows that want 0.
    int x = 99, y = 99;
    pc_pad_shape_stick(c.ax, c.ay, &x, &y);
    EXPECT_EQ(x, c.x) << "axes " << c.ax << "," << c.ay;
    EXPECT_EQ(y, c.y) << "axes " << c.ax << "," << c.ay;
  }
}

class InputTest : public testing::Test {
 protected:
  void SetUp() override {
    host_test_silent_front_end("offscreen");
    pc_interactive_set_keyboard_source(fake_keyboard);
    // g_keys outlives a test, so keys held at the end of one would still be down in the next.
    hold_keys({});
  }
  // Not part of SetUp(), so that a test can attach a pad before the front end starts. A failed
  // ASSERT leaves only this helper, not the calling test.
  void arm() { ASSERT_EQ(pc_interactive_init(), 1) << SDL_GetError(); }
  Pad poll() {
    pc_interactive_poll(++vi_, 0);
    return latched();
  }
  uint64_t vi_ = 0;
};

TEST_F(InputTest, KeyboardThroughTheBindings) {
  arm();
  struct Case {
    const char* what;
    std::initializer_list<int> keys;
    Pad want;
  };
  // Buttons are single bits that add up: K 0x4000, Return 0x1000, Q 0x0020 and E 0x0010 make
  // 0x5030. W with D gives the full (85, 85), since keys do not go through the octagon that holds
  // a pad stick's corner to 69.
  const Case defaults[] = {
      {"nothing", {}, {0, 0, 0}},
      {"space is A", {SDL_SCANCODE_SPACE}, {0x8000, 0, 0}},
      {"J is always A", {SDL_SCANCODE_J}, {0x8000, 0, 0}},
      {"left ctrl is always B", {SDL_SCANCODE_LCTRL}, {0x4000, 0, 0}},
      {"Z is always Z", {SDL_SCANCODE_Z}, {0x2000, 0, 0}},
      {"K, return, Q, E", {SDL_SCANCODE_K, SDL_SCANCODE_RETURN, SDL_SCANCODE_Q, SDL_SCANCODE_E}, {0x5030, 0, 0}},
      {"arrows", {SDL_SCANCODE_UP, SDL_SCANCODE_LEFT}, {0x0A00, 0, 0}},
      {"C buttons", {SDL_SCANCODE_SEMICOLON, SDL_SCANCODE_PERIOD, SDL_SCANCODE_COMMA, SDL_SCANCODE_SLASH}, {0x000F, 0, 0}},
      {"W", {SDL_SCANCODE_W}, {0, 0, 85}},
      {"W and S cancel", {SDL_SCANCODE_W, SDL_SCANCODE_S}, {0, 0, 0}},
      {"W and D", {SDL_SCANCODE_W, SDL_SCANCODE_D}, {0, 85, 85}},
      {"keypad 4 and 2", {SDL_SCANCODE_KP_4, SDL_SCANCODE_KP_2}, {0, -85, -85}},
  };
  for (const Case& c : defaults) {
    hold_keys(c.keys);
    EXPECT_EQ(poll(), c.want) << c.what;
  }

  // Rebinding A to X: space no longer presses it; a binding outside the
  // keyboard state or none at all is never held.
  PcConfig* cfg = pc_config_mut();
  // Changed after arming: the next poll must already use the new bindings.
  cfg->key_bind[PC_BIND_A] = SDL_SCANCODE_X;
  cfg->key_bind[PC_BIND_B] = 600;
  cfg->key_bind[PC_BIND_Z] = -1;
  const Case rebound[] = {
      {"X is A now", {SDL_SCANCODE_X}, {0x8000, 0, 0}},
      {"space is nothing", {SDL_SCANCODE_SPACE}, {0, 0, 0}},
      {"shift is unbound", {SDL_SCANCODE_LSHIFT}, {0, 0, 0}},
      {"J still A", {SDL_SCANCODE_J}, {0x8000, 0, 0}},
  };
  for (const Case& c : rebound) {
    hold_keys(c.keys);
    EXPECT_EQ(poll(), c.want) << c.what;
  }
}

TEST_F(InputTest, PadStateIsInvalidBeforeTheFirstLatch) {
  arm();
  // The outputs start at 1, so the zeros below must have been written by the call.
  uint16_t b = 1;
  int8_t x = 1, y = 1;
  int32_t valid = 1;
  pc_interactive_pad_state(&b, &x, &y, &valid);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(b, 0);
  poll();
  pc_interactive_pad_state(&b, &x, &y, &valid);
  EXPECT_EQ(valid, 1);
}

TEST_F(InputTest, OverlayHoldingTheInputFreezesThePad) {
  arm();
  hold_keys({SDL_SCANCODE_SPACE, SDL_SCANCODE_D});
  EXPECT_EQ(poll(), (Pad{0x8000, 85, 0}));
  g_ui_capture.store(true);
  // Two frozen polls must log one FREEZE line, as only the change is reported. Its raw_btn=0x8000
  // shows that the held keys are still read while the latched pad is zero, which is why the thaw
  // brings them back without a new press.
  CaptureStderr();
  EXPECT_EQ(poll(), (Pad{0, 0, 0}));
  EXPECT_EQ(poll(), (Pad{0, 0, 0}));
  g_ui_capture.store(false);
  EXPECT_EQ(poll(), (Pad{0x8000, 85, 0}));
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(count_of(err, "[pc-interactive] pad FREEZE (ui_capture=1 raw_btn=0x8000)"), 1) << err;
  EXPECT_EQ(count_of(err, "[pc-interactive] pad THAW (ui_capture=0 raw_btn=0x8000)"), 1) << err;
}

// A virtual gamepad with SDL's standard button and axis order.
class GamepadTest : public InputTest {
 protected:
  void attach() {
    // A test may attach before arm(), when no SDL subsystem is running yet. SDL counts these
    // calls, so the front end's own start is not disturbed.
    SDL_InitSubSystem(SDL_INIT_GAMEPAD);
    SDL_VirtualJoystickDesc desc;
    // Zeroes the description and fills in its version, which SDL checks when the joystick is
    // attached.
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.name = "Test Pad";
    id_ = SDL_AttachVirtualJoystick(&desc);
    ASSERT_NE(id_, 0u) << SDL_GetError();
    // Setting virtual buttons and axes needs an open joystick, so the test keeps its own handle
    // beside the front end's g_pad.
    joy_ = SDL_OpenJoystick(id_);
    ASSERT_NE(joy_, nullptr) << SDL_GetError();
  }
  void detach() {
    SDL_CloseJoystick(joy_);
    joy_ = nullptr;
    ASSERT_TRUE(SDL_DetachVirtualJoystick(id_)) << SDL_GetError();
  }
  // Sets a gamepad axis; SDL maps a trigger's full joystick range onto
  // 0..32767, so the joystick value is chosen to give the wanted reading.
  void set_axis(int axis, int16_t value) {
    const bool trigger = axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER || axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER;
    // Undoes SDL's trigger mapping: 0 becomes -32768, 16500 becomes 232, and 32767 needs the extra
    // 1 to reach the top of the range. The product is computed as int, so it does not overflow
    // before the cast.
    SDL_SetJoystickVirtualAxis(joy_, axis, trigger ? static_cast<int16_t>(2 * value - 32768 + (value == 32767)) : value);
  }
  void release_all() {
    for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; ++b) SDL_SetJoystickVirtualButton(joy_, b, false);
    // Goes through set_axis() because a raw 0 on a trigger would read as half pressed.
    for (int a = 0; a < SDL_GAMEPAD_AXIS_COUNT; ++a) set_axis(a, 0);
  }
  // Polls until the gamepad is open or closed; the milliseconds it took.
  int64_t poll_until_open(bool open) {
    const uint64_t start = SDL_GetTicks();
    // Gives up after 2 s instead of hanging; the time returned then fails the callers' limit of
    // 300 ms.
    while ((g_pad != nullptr) != open && SDL_GetTicks() - start < 2000) {
      pc_interactive_poll(++vi_, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return static_cast<int64_t>(SDL_GetTicks() - start);
  }
  SDL_JoystickID id_ = 0;
  SDL_Joystick* joy_ = nullptr;
};

TEST_F(GamepadTest, ButtonsTriggersAndSticksThroughTheBindings) {
  // The pad is there before arm(), so init itself has to open it, without waiting for a hot-plug.
  attach();
  release_all();
  CaptureStderr();
  arm();
  EXPECT_NE(GetCapturedStderr().find("[pc-interactive] gamepad opened: Test Pad (id="), std::string::npos);
  PcConfig* cfg = pc_config_mut();
  cfg->pad_bind[PC_BIND_L] = PC_PAD_LEFT_TRIGGER;
  cfg->pad_bind[PC_BIND_R] = PC_PAD_RIGHT_TRIGGER;

  struct Input {
    int button = -1;
    int axis = -1;
    int16_t value = 0;
  };
  struct Case {
    const char* what;
    std::initializer_list<Input> inputs;
    Pad want;
  };
  // The rows sit close to the thresholds: 16500 and 16200 lie on either side of a trigger's half
  // way (about 16384), while 14747 and 14746 pin the right stick's switch point to about 45% of
  // full scale.
  const Case cases[] = {
      {"south is A", {{SDL_GAMEPAD_BUTTON_SOUTH}}, {0x8000, 0, 0}},
      {"east is B", {{SDL_GAMEPAD_BUTTON_EAST}}, {0x4000, 0, 0}},
      {"west is always B", {{SDL_GAMEPAD_BUTTON_WEST}}, {0x4000, 0, 0}},
      {"north is Z", {{SDL_GAMEPAD_BUTTON_NORTH}}, {0x2000, 0, 0}},
      {"start", {{SDL_GAMEPAD_BUTTON_START}}, {0x1000, 0, 0}},
      {"d-pad up and right", {{SDL_GAMEPAD_BUTTON_DPAD_UP}, {SDL_GAMEPAD_BUTTON_DPAD_RIGHT}}, {0x0900, 0, 0}},
      {"left trigger past half", {{-1, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 16500}}, {0x0020, 0, 0}},
      {"right trigger below half", {{-1, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 16200}}, {0, 0, 0}},
      {"right trigger full", {{-1, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767}}, {0x0010, 0, 0}},
      {"right stick up is C-up", {{-1, SDL_GAMEPAD_AXIS_RIGHTY, -14747}}, {0x0008, 0, 0}},
      {"right stick barely right", {{-1, SDL_GAMEPAD_AXIS_RIGHTX, 14746}}, {0, 0, 0}},
      {"right stick right is C-right", {{-1, SDL_GAMEPAD_AXIS_RIGHTX, 20000}}, {0x0001, 0, 0}},
      {"left stick right", {{-1, SDL_GAMEPAD_AXIS_LEFTX, 32767}}, {0, 85, 0}},
      {"left stick corner", {{-1, SDL_GAMEPAD_AXIS_LEFTX, 32767}, {-1, SDL_GAMEPAD_AXIS_LEFTY, -32768}}, {0, 69, 69}},
  };
  for (const Case& c : cases) {
    release_all();
    for (const Input& in : c.inputs) {
      // -1 marks an unused field. 0 is a real value for both, the south button and the left
      // stick's X axis.
      if (in.button >= 0) SDL_SetJoystickVirtualButton(joy_, in.button, true);
      else set_axis(in.axis, in.value);
    }
    EXPECT_EQ(poll(), c.want) << c.what;
    // Reads the axes back from SDL, so a wrong conversion in set_axis() is not mistaken for a
    // wrong binding. SDL's scaling may be off by one.
    for (const Input& in : c.inputs) {
      if (in.axis < 0) continue;
      EXPECT_NEAR(SDL_GetGamepadAxis(g_pad, static_cast<SDL_GamepadAxis>(in.axis)), in.value, 1) << c.what;
    }
  }

  // The keyboard and the pad add up; a centred pad stick leaves the WASD
  // direction, a deflected one replaces it.
  release_all();
  SDL_SetJoystickVirtualButton(joy_, SDL_GAMEPAD_BUTTON_SOUTH, true);
  // 2000 is inside the dead zone, so the stick counts as centred although it is not at zero.
  SDL_SetJoystickVirtualAxis(joy_, SDL_GAMEPAD_AXIS_LEFTX, 2000);
  hold_keys({SDL_SCANCODE_K, SDL_SCANCODE_W});
  EXPECT_EQ(poll(), (Pad{0xC000, 0, 85}));
  SDL_SetJoystickVirtualAxis(joy_, SDL_GAMEPAD_AXIS_LEFTX, -32768);
  // The pad stick replaces both axes: W's 85 is gone, not mixed with the -85.
  EXPECT_EQ(poll(), (Pad{0xC000, -85, 0}));

  // Keyboard-only mode ignores the open pad.
  g_device_mode.store(1);
  // South and the stick are still held; what remains is K and W alone.
  EXPECT_EQ(poll(), (Pad{0x4000, 0, 85}));
}

TEST_F(GamepadTest, UnpluggedAndReconnectedWithinAQuarterSecond) {
  arm();
  EXPECT_EQ(g_pad, nullptr);
  attach();
  CaptureStderr();
  // A quarter of a second between checks for pads, plus some slack for the 10 ms sleeps.
  EXPECT_LE(poll_until_open(true), 300);
  ASSERT_NE(g_pad, nullptr);
  SDL_SetJoystickVirtualButton(joy_, SDL_GAMEPAD_BUTTON_SOUTH, true);
  EXPECT_EQ(poll(), (Pad{0x8000, 0, 0}));

  // The south button is still down when the pad goes away, so the next latch must drop A instead
  // of leaving it stuck.
  detach();
  EXPECT_LE(poll_until_open(false), 300);
  EXPECT_EQ(poll(), (Pad{0, 0, 0}));
  // Starts as "x", so an empty string proves that the call cleared it.
  char name[128] = "x";
  pc_interactive_pad_name(name, sizeof name);
  EXPECT_STREQ(name, "");

  attach();
  EXPECT_LE(poll_until_open(true), 300);
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(count_of(err, "[pc-interactive] gamepad opened: Test Pad"), 2) << err;
  EXPECT_EQ(count_of(err, "[pc-interactive] gamepad removed (id="), 1) << err;
}

TEST_F(GamepadTest, CaptureBindsNewInputsOnly) {
  attach();
  release_all();
  arm();
  PcConfig* cfg = pc_config_mut();
  const int pad_a = cfg->pad_bind[PC_BIND_A];
  cfg->pad_bind[PC_BIND_L] = PC_PAD_LEFT_TRIGGER;
  poll();

  // Escape is never captured; a half-pressed trigger holds L but is no
  // choice for the capture.
  g_capture_act.store(PC_BIND_A);
  hold_keys({SDL_SCANCODE_ESCAPE});
  // 17000 is past the half that holds L, yet too little to be captured. The trigger stays there
  // for the rest of the test and must not be picked up later.
  set_axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 17000);
  EXPECT_EQ(poll(), (Pad{0x0020, 0, 0}));
  EXPECT_EQ(g_cap_pending_act.load(), -1);

  // A new key: bound to A, the gamepad binding stays.
  hold_keys({SDL_SCANCODE_ESCAPE, SDL_SCANCODE_X});
  // The poll only records the choice; the configuration changes in controls_capture_apply().
  poll();
  EXPECT_EQ(g_cap_pending_act.load(), PC_BIND_A);
  controls_capture_apply();
  EXPECT_EQ(cfg->key_bind[PC_BIND_A], SDL_SCANCODE_X);
  EXPECT_EQ(cfg->pad_bind[PC_BIND_A], pad_a);
  EXPECT_STREQ(pc_interactive_controls_status(), "Bound A (saved)");
  // One capture takes one choice, so the steps below set g_capture_act again.
  EXPECT_EQ(g_capture_act.load(), -1);

  // A key and a button first pressed in the same call bind both.
  g_capture_act.store(PC_BIND_Z);
  // X is still down from the last capture, so V is the only new key.
  hold_keys({SDL_SCANCODE_X, SDL_SCANCODE_V});
  SDL_SetJoystickVirtualButton(joy_, SDL_GAMEPAD_BUTTON_BACK, true);
  poll();
  controls_capture_apply();
  EXPECT_EQ(cfg->key_bind[PC_BIND_Z], SDL_SCANCODE_V);
  EXPECT_EQ(cfg->pad_bind[PC_BIND_Z], SDL_GAMEPAD_BUTTON_BACK);

  // Pushing the right stick firmly captures it as a direction.
  g_capture_act.store(PC_BIND_CD);
  set_axis(SDL_GAMEPAD_AXIS_RIGHTY, 25000);
  poll();
  controls_capture_apply();
  EXPECT_EQ(cfg->pad_bind[PC_BIND_CD], PC_PAD_RSTICK_DOWN);
  // V, X and the back button are still held but not new, so the key half of the binding keeps its
  // default.
  EXPECT_EQ(cfg->key_bind[PC_BIND_CD], SDL_SCANCODE_PERIOD);
}

}  // namespace
