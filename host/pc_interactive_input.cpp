/*
 * Turns keyboard and gamepad into one N64 pad state that the runtime can fetch at any time. The
 * latch polls the devices, merges buttons and stick, blanks them while the user interface has the
 * input, and stores the result as a snapshot under a mutex. The runtime's query copies that
 * snapshot and does not touch SDL. A separate scan looks for fresh presses and hands them to the
 * controls window for rebinding; the gamepad's name has its own lock.
 */
#include "pc_interactive_input.h"

#include "pc_config.h"
#include "pc_interactive.h"
#include "pc_interactive_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

const char* const kPcBindLabels[PC_PAD_ACTIONS] = {
    "A", "B", "Z", "START", "L", "R", "D-UP", "D-DOWN", "D-LEFT", "D-RIGHT",
    "C-UP", "C-DOWN", "C-LEFT", "C-RIGHT",
};
// Runs in step with the labels and with both binding arrays: index 3 is START, bit 0x1000. A new
// order here would change what saved bindings mean.
const uint16_t kPcBindBits[PC_PAD_ACTIONS] = {
    0x8000, 0x4000, 0x2000, 0x1000, 0x0020, 0x0010, 0x0800, 0x0400, 0x0200, 0x0100,
    0x0008, 0x0004, 0x0002, 0x0001,
};

namespace {

constexpr uint16_t kBitA = 0x8000, kBitB = 0x4000, kBitZ = 0x2000;
constexpr int kFixedExtraA = SDL_SCANCODE_J;       // 13
constexpr int kFixedExtraB = SDL_SCANCODE_LCTRL;   // 224
constexpr int kFixedExtraZ = SDL_SCANCODE_Z;       // 29

// Holding thresholds of the analog inputs that can be bound as buttons.
constexpr int kTriggerHeld = 16384;
// About 45 per cent of the axis range of 32768; the trigger threshold above is half of it.
constexpr int kRStickHeld = 14746;
// The capture scan asks for a firmer push so a resting trigger or a
// drifting stick is not taken as the user's choice.
constexpr int kTriggerCapture = 18000;
constexpr int kRStickCapture = 20000;

// In fractions of the raw axis range. The dead zone and the live range add up to 1, so a full push
// comes out as exactly 1 after the rescaling.
constexpr double kDeadZone = 7.0 / 85.0;
constexpr double kLiveRange = 78.0 / 85.0;
// Bounds 69 * larger + 16 * smaller, which describes an octagon: a straight push may reach 85,
// while an even diagonal stops at 69 on each axis, since 85 * 69 is the limit too.
constexpr double kOctagonLimit = 69.0 * 85.0;
constexpr double kStickFull = PC_STICK_FULL;

std::mutex g_pad_mu;  // guards the snapshot only; never held while calling SDL
uint16_t g_snap_btn = 0;
int8_t g_snap_sx = 0;
int8_t g_snap_sy = 0;
// Stays 0 until the first latch, which is how the runtime learns that there is no state yet.
int32_t g_snap_have = 0;
uint64_t g_snap_seq = 0;

// The overlay thread reads the name while the pump may close the gamepad.
std::mutex g_pad_name_mu;
char g_pad_name[128] = "";

const bool* sdl_keyboard_state(int* n) { return SDL_GetKeyboardState(n); }
PcKeyboardStateFn g_keyboard_source = sdl_keyboard_state;

// The range check covers unbound (negative) codes and codes beyond the array; with no array the
// callers pass n as 0, so it is not read.
bool key_held(const bool* keys, int n, int code) { return code >= 0 && code < n && keys[code]; }

void set_pad_name(const char* name) {
  std::lock_guard<std::mutex> lock(g_pad_name_mu);
  std::snprintf(g_pad_name, sizeof g_pad_name, "%s", name);
}

// The analog inputs the capture scan offers as bindings 100..105.
void virtual_inputs(SDL_Gamepad* pad, bool out[6]) {
  const int lt = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER);
  const int rt = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER);
  const int rx = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHTX);
  const int ry = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHTY);
  // SDL's vertical axis grows downwards, so a negative right-stick value below means up.
  out[0] = lt > kTriggerCapture;
  out[1] = rt > kTriggerCapture;
  out[2] = ry < -kRStickCapture;
  out[3] = ry > kRStickCapture;
  out[4] = rx < -kRStickCapture;
  out[5] = rx > kRStickCapture;
}

}  // namespace

bool pc_pad_input_held(SDL_Gamepad* pad, int code) {
  if (!pad || code < 0) return false;
  // Low codes are SDL button numbers as they stand; triggers and stick directions have codes of
  // their own after them.
  if (code < PC_PAD_BUTTONS) return SDL_GetGamepadButton(pad, static_cast<SDL_GamepadButton>(code));
  switch (code) {
    case PC_PAD_LEFT_TRIGGER: return SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER) > kTriggerHeld;
    case PC_PAD_RIGHT_TRIGGER: return SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) > kTriggerHeld;
    case PC_PAD_RSTICK_UP: return SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHTY) < -kRStickHeld;
    case PC_PAD_RSTICK_DOWN: return SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHTY) > kRStickHeld;
    case PC_PAD_RSTICK_LEFT: return SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHTX) < -kRStickHeld;
    case PC_PAD_RSTICK_RIGHT: return SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHTX) > kRStickHeld;
    default: return false;
  }
}

void open_first_gamepad(void) {
  // One gamepad at a time: while one is open, others that are plugged in are ignored.
  if (g_pad) return;
  int count = 0;
  SDL_JoystickID* ids = SDL_GetGamepads(&count);
  if (!ids) return;
  for (int i = 0; i < count && !g_pad; ++i) {
    SDL_Gamepad* pad = SDL_OpenGamepad(ids[i]);
    if (!pad) continue;  // skipped for the next one in the list
    const char* type_name = SDL_GetGamepadStringForType(SDL_GetGamepadType(pad));
    const char* name = SDL_GetGamepadName(pad);
    // Falls back from the device's name to its type and then to a fixed text, so an open gamepad
    // does not show as none.
    const char* shown = (name && *name) ? name : (type_name && *type_name) ? type_name : "(gamepad)";
    g_pad = pad;
    set_pad_name(shown);
    char copy[128];
    pc_interactive_pad_name(copy, sizeof copy);
    std::fprintf(stderr, "[pc-interactive] gamepad opened: %s (id=%u)\n", copy,
                 static_cast<unsigned>(SDL_GetGamepadID(pad)));
  }
  // SDL hands over the list, so it is freed here whether or not a gamepad opened.
  SDL_free(ids);
}

void close_gamepad(void) {
  if (!g_pad) return;
  SDL_CloseGamepad(g_pad);
  g_pad = nullptr;
  set_pad_name("");
}

void pc_interactive_pad_name(char* out, size_t size) {
  if (!out || size == 0) return;
  std::lock_guard<std::mutex> lock(g_pad_name_mu);
  std::snprintf(out, size, "%s", g_pad_name);
}

uint16_t pc_pad_keyboard_buttons(const bool* keys, int n, const PcConfig& cfg, bool inject_a) {
  uint16_t bits = 0;
  for (int i = 0; i < PC_PAD_ACTIONS; ++i)
    if (key_held(keys, n, cfg.key_bind[i])) bits |= kPcBindBits[i];
  if (key_held(keys, n, kFixedExtraA)) bits |= kBitA;
  if (key_held(keys, n, kFixedExtraB)) bits |= kBitB;
  if (key_held(keys, n, kFixedExtraZ)) bits |= kBitZ;
  if (inject_a) bits |= kBitA;
  return bits;
}

void pc_pad_keyboard_stick(const bool* keys, int n, int* x, int* y) {
  int sx = 0, sy = 0;
  // Opposite directions cancel out, and a letter key held together with its numpad twin counts
  // once.
  if (key_held(keys, n, SDL_SCANCODE_D) || key_held(keys, n, SDL_SCANCODE_KP_6)) sx += PC_STICK_FULL;
  if (key_held(keys, n, SDL_SCANCODE_A) || key_held(keys, n, SDL_SCANCODE_KP_4)) sx -= PC_STICK_FULL;
  if (key_held(keys, n, SDL_SCANCODE_W) || key_held(keys, n, SDL_SCANCODE_KP_8)) sy += PC_STICK_FULL;
  if (key_held(keys, n, SDL_SCANCODE_S) || key_held(keys, n, SDL_SCANCODE_KP_2)) sy -= PC_STICK_FULL;
  *x = sx;
  *y = sy;
}

void pc_pad_shape_stick(int16_t axis_x, int16_t axis_y, int* x, int* y) {
  auto shape_axis = [](int16_t axis) {
    const double n = axis / 32768.0;
    // Raw values up to 2698 either way give 0. Beyond that the rest is stretched, so the output
    // starts from zero instead of jumping: 16384 gives about 0.455 of full deflection.
    if (std::fabs(n) <= kDeadZone) return 0.0;
    const double m = std::min((std::fabs(n) - kDeadZone) / kLiveRange, 1.0);
    return std::copysign(m, n) * kStickFull;
  };
  double fx = shape_axis(axis_x), fy = shape_axis(axis_y);
  const double ax = std::fabs(fx), ay = std::fabs(fy);
  const double r = 69.0 * std::max(ax, ay) + 16.0 * std::min(ax, ay);
  // Both axes shrink by the same factor, which keeps the direction of the push.
  if (r > kOctagonLimit) {
    fx *= kOctagonLimit / r;
    fy *= kOctagonLimit / r;
  }
  auto to_int = [](double v) {
    // Rounds to the nearest whole step; the clamp holds the result to the range the snapshot can
    // store.
    return static_cast<int>(std::clamp<long>(std::lround(v), -PC_STICK_FULL, PC_STICK_FULL));
  };
  *x = to_int(fx);
  *y = to_int(-fy);
}

void capture_scan(void) {
  // The last state is updated on each call, capture or not, so a key already held when a capture
  // starts does not count as a fresh press.
  static bool prev_keys[PC_PAD_CAPTURE_KEYS];
  static bool prev_buttons[PC_PAD_BUTTONS];
  static bool prev_virtual[6];

  int n = 0;
  const bool* keys = g_keyboard_source(&n);
  if (!keys) n = 0;
  const int limit = std::min(n, static_cast<int>(PC_PAD_CAPTURE_KEYS));
  int key = -1;
  for (int i = 0; i < limit && key < 0; ++i)
    if (i != SDL_SCANCODE_ESCAPE && keys[i] && !prev_keys[i]) key = i;
  // Entries beyond the present keyboard array are cleared, so an old press does not linger there.
  for (int i = 0; i < PC_PAD_CAPTURE_KEYS; ++i) prev_keys[i] = i < limit && keys[i];

  int padcode = -1;
  if (g_pad) {
    for (int b = 0; b < PC_PAD_BUTTONS; ++b) {
      const bool now = SDL_GetGamepadButton(g_pad, static_cast<SDL_GamepadButton>(b));
      // The first fresh button is taken, and it goes before triggers and stick, but the loop runs
      // on to bring the remembered states up to date.
      if (padcode < 0 && now && !prev_buttons[b]) padcode = b;
      prev_buttons[b] = now;
    }
    bool now_virtual[6];
    virtual_inputs(g_pad, now_virtual);
    for (int v = 0; v < 6; ++v) {
      if (padcode < 0 && now_virtual[v] && !prev_virtual[v]) padcode = PC_PAD_LEFT_TRIGGER + v;
      prev_virtual[v] = now_virtual[v];
    }
  }

  const int act = g_capture_act.load();
  if (act >= 0 && act < PC_PAD_ACTIONS && (key >= 0 || padcode >= 0)) {
    g_cap_pending_key.exchange(key);
    g_cap_pending_pad.exchange(padcode);
    // Stored last, because the reader takes this value as the sign that the key and pad code are
    // ready.
    g_cap_pending_act.exchange(act);
  }
}

void latch_pad_state(void) {
  static bool was_capture = false;
  // No real state equals this value, since the table has no bit for 0x0080 or 0x0040, so the first
  // latch is logged.
  static uint16_t last_logged = 0xFFFF;

  int n = 0;
  const bool* keys = g_keyboard_source(&n);
  if (!keys) n = 0;
  const PcConfig& cfg = *pc_config_get();
  const uint16_t kbd = pc_pad_keyboard_buttons(keys, n, cfg, g_automation_holds_a.load());
  int x = 0, y = 0;
  pc_pad_keyboard_stick(keys, n, &x, &y);

  uint16_t padbits = 0;
  // Keyboard-only mode leaves the gamepad open and just does not read it here.
  const bool have_pad = g_pad && g_device_mode.load() == 0;
  if (have_pad) {
    for (int i = 0; i < PC_PAD_ACTIONS; ++i)
      if (pc_pad_input_held(g_pad, cfg.pad_bind[i])) padbits |= kPcBindBits[i];
    // The west face button works as B beside whatever is bound to it.
    if (SDL_GetGamepadButton(g_pad, SDL_GAMEPAD_BUTTON_WEST)) padbits |= kBitB;
    int px = 0, py = 0;
    pc_pad_shape_stick(SDL_GetGamepadAxis(g_pad, SDL_GAMEPAD_AXIS_LEFTX),
                       SDL_GetGamepadAxis(g_pad, SDL_GAMEPAD_AXIS_LEFTY), &px, &py);
    // A gamepad stick outside its dead zone replaces the keyboard direction rather than adding to
    // it; at rest it leaves the keyboard in charge.
    if (px != 0 || py != 0) {
      x = px;
      y = py;
    }
  }
  uint16_t buttons = kbd | padbits;

  const bool capture = g_ui_capture.load();
  // Logged before the blanking below, so the line shows the buttons really held at the change.
  if (capture != was_capture) {
    was_capture = capture;
    std::fprintf(stderr, "[pc-interactive] pad %s (ui_capture=%d raw_btn=0x%04x)\n",
                 capture ? "FREEZE" : "THAW", capture ? 1 : 0, buttons);
  }
  if (capture) {
    // The state is blanked but still stored as valid, so the game sees a connected pad at rest.
    buttons = 0;
    x = y = 0;
  }
  if (buttons != last_logged) {
    std::fprintf(stderr,
                 "[pc-interactive] latch btn=0x%04x (kbd=0x%04x pad=0x%04x have_pad=%d frozen=%d)\n",
                 buttons, kbd, padbits, have_pad ? 1 : 0, capture ? 1 : 0);
    last_logged = buttons;
  }

  // Taken after all polling and logging, so a reader waits only for these few stores.
  std::lock_guard<std::mutex> lock(g_pad_mu);
  // Grows with each latch, even an unchanged one, so a caller can tell that a new one took place.
  ++g_snap_seq;
  g_snap_btn = buttons;
  g_snap_sx = static_cast<int8_t>(x);
  g_snap_sy = static_cast<int8_t>(y);
  g_snap_have = 1;
}

uint64_t pc_pad_latch_seq(void) {
  std::lock_guard<std::mutex> lock(g_pad_mu);
  return g_snap_seq;
}

void pc_interactive_set_keyboard_source(PcKeyboardStateFn fn) {
  // Null puts SDL's own keyboard back; a test can supply made-up key arrays.
  g_keyboard_source = fn ? fn : sdl_keyboard_state;
}

extern "C" void pc_interactive_pad_state(uint16_t* buttons, int8_t* stick_x, int8_t* stick_y,
                                         int32_t* valid) {
  // Out of interactive mode there is no pad state: report none.
  const bool armed = g_armed.load();
  // One lock around all the reads, so buttons and stick come from the same latch. Null pointers
  // are skipped.
  std::lock_guard<std::mutex> lock(g_pad_mu);
  if (buttons) *buttons = armed ? g_snap_btn : 0;
  if (stick_x) *stick_x = armed ? g_snap_sx : 0;
  if (stick_y) *stick_y = armed ? g_snap_sy : 0;
  if (valid) *valid = armed ? g_snap_have : 0;
}
