/*
 * Plays timed test input into the front end when environment switches ask for it. Each pump call
 * runs one step, which measures the time since the first step and lets the scripts perform
 * whatever has come due. Clicks and keys travel through SDL's event queue like real ones, while
 * the held A button and the pause are set directly in the shared front-end state. A finished
 * script removes its variable, and the quit and screenshot checks are separate calls of the pump.
 */
#include "pc_interactive_automation.h"

#include "pc_interactive_bridge.h"
#include "pc_interactive_state.h"
#include "pc_switches.h"

#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace {

// Compared with the video field number, not with milliseconds: the press of this test goes by the
// clock, its release by the game's progress.
constexpr uint64_t kTestKeysReleaseField = 3900;
// Used with a strict greater-than, so the pause lasts at least four full seconds.
constexpr uint64_t kPauseHoldNs = 3999999999ull;

uint64_t g_start_ms = 0;
bool g_started = false;

// A switch is on while the variable is set; a finished switch is really
// unset (not emptied) so that later reads find nothing.
//
// A decimal switch; the fallback when it is unset or not a number.
uint64_t env_decimal(PcSwitch sw, uint64_t fallback = 0) {
  const char* v = pc_switch_text(sw);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(v, &end, 10);
  // No digits at all gives the fallback, while text after a number is ignored: "250ms" reads as
  // 250.
  return end == v ? fallback : n;
}

uint64_t base_delay_ms() { return env_decimal(PcSwitch::QAVO_PCINTERACTIVE_TEST_DELAY_MS, 150); }

void push_motion(float x, float y) {
  SDL_Event motion{};
  motion.type = SDL_EVENT_MOUSE_MOTION;
  motion.motion.windowID = pc_interactive_bridge().window_id();
  motion.motion.x = x;
  motion.motion.y = y;
  SDL_PushEvent(&motion);
}

void push_click(float x, float y, bool down) {
  const uint32_t win = pc_interactive_bridge().window_id();
  // The motion goes first, so that a user interface which follows the pointer by motion events has
  // it in place when the button changes.
  push_motion(x, y);
  SDL_Event button{};
  button.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
  button.button.windowID = win;
  button.button.button = SDL_BUTTON_LEFT;
  button.button.down = down;
  button.button.clicks = 1;
  button.button.x = x;
  button.button.y = y;
  SDL_PushEvent(&button);
  std::fprintf(stderr, "[pc-interactive-test] pushed %s (%.0f,%.0f) +motion win=%u\n", down ? "DOWN" : "UP",
               static_cast<double>(x), static_cast<double>(y), win);
}

void push_key(SDL_Scancode sc, bool down) {
  const uint32_t win = pc_interactive_bridge().window_id();
  SDL_Event key{};
  key.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
  key.key.windowID = win;
  key.key.scancode = sc;
  // Filled in by hand because a pushed event is delivered as it stands. Pushing it does not change
  // SDL's keyboard state either, so code that polls that state does not see the key.
  key.key.key = SDL_GetKeyFromScancode(sc, SDL_KMOD_NONE, false);
  key.key.down = down;
  SDL_PushEvent(&key);
  std::fprintf(stderr, "[pc-interactive-test] pushed KEY %s scancode=%d win=%u\n", down ? "DOWN" : "UP",
               static_cast<int>(sc), win);
}

// A script is a list of timed actions after the base delay; each keeps its
// own stage counter and the variable is removed after the last action.
struct ScriptAction {
  // Counted from the end of the base delay. The entries must be in rising order, because the
  // runner stops at the first one that is not due yet.
  uint64_t at_ms;
  void (*run)();
};

struct Script {
  PcSwitch var;
  const ScriptAction* actions;
  size_t count;
  size_t stage;
};

void run_script(Script& s, uint64_t elapsed_ms, uint64_t delay) {
  // Actions that came due together, say after a slow frame, run in one call and in order, so none
  // is skipped.
  if (s.stage >= s.count || !pc_switch_on(s.var)) return;
  while (s.stage < s.count && elapsed_ms >= delay + s.actions[s.stage].at_ms) s.actions[s.stage++].run();
  if (s.stage >= s.count) unsetenv(pc_switch_info(s.var).name);
}

// With the default delay of 150 ms the first press comes at 150 ms and its release at 320 ms; the
// second click follows at 700 and 900 ms.
const ScriptAction kMenuQuit[] = {
    {0, [] { push_click(24, 10, true); }},
    {170, [] { push_click(24, 10, false); }},
    {550, [] { push_click(24, 38, true); }},
    {750, [] { push_click(24, 38, false); }},
};
// The coordinates are fixed window positions, so a change of the menu's layout or scale needs new
// numbers here.
const ScriptAction kSettingsFs[] = {
    {0, [] { push_click(83, 10, true); }},
    {500, [] { push_click(83, 10, false); }},
    {1200, [] { push_click(110, 162, true); }},
    {1400, [] { push_click(110, 162, false); }},
    {2200, [] { push_key(SDL_SCANCODE_F11, true); }},
    {2400, [] { push_key(SDL_SCANCODE_F11, false); }},
};
// Holds A across the opening and closing of a menu, so the log can show the pad state freezing and
// thawing. The A button goes through the flag because the pad latch polls the keyboard and would
// miss a pushed key.
const ScriptAction kMenuHold[] = {
    {0,
     [] {
       g_automation_holds_a.store(true);
       std::fprintf(stderr,
                    "[pc-interactive-test] MENU_HOLD latch SPACE held (expect FREEZE once Settings opens)\n");
     }},
    {800, [] { push_click(83, 10, true); }},
    {1000, [] { push_click(83, 10, false); }},
    {4000, [] { push_key(SDL_SCANCODE_ESCAPE, true); }},
    {4200, [] { push_key(SDL_SCANCODE_ESCAPE, false); }},
    {4600,
     [] {
       push_motion(400, 300);
       std::fprintf(stderr, "[pc-interactive-test] MENU_HOLD motion away to (400,300)\n");
     }},
    {4800, [] { push_click(400, 300, true); }},
    {5000, [] { push_click(400, 300, false); }},
    {5800,
     [] {
       g_automation_holds_a.store(false);
       std::fprintf(stderr, "[pc-interactive-test] MENU_HOLD done (latch released)\n");
     }},
};

Script g_menu_quit{PcSwitch::QAVO_PCINTERACTIVE_TEST_MENU_QUIT, kMenuQuit, std::size(kMenuQuit), 0};
Script g_settings_fs{PcSwitch::QAVO_PCINTERACTIVE_TEST_SETTINGS_FS, kSettingsFs, std::size(kSettingsFs), 0};
Script g_menu_hold{PcSwitch::QAVO_PCINTERACTIVE_TEST_MENU_HOLD, kMenuHold, std::size(kMenuHold), 0};

void run_test_keys(uint64_t vi, uint64_t elapsed_ms, uint64_t delay) {
  static int stage = 0;
  // The stage goes from 0 (waiting) to 1 (held) to 2 (done), and a finished test returns before it
  // reads the switch.
  if (stage >= 2 || !pc_switch_on(PcSwitch::QAVO_PCINTERACTIVE_TEST_KEYS)) return;
  if (stage == 0 && elapsed_ms >= delay) {
    g_automation_holds_a.store(true);
    std::fprintf(stderr, "[pc-interactive-test] latch SPACE held (injection)\n");
    stage = 1;
  }
  if (stage == 1 && vi >= kTestKeysReleaseField) {
    g_automation_holds_a.store(false);
    unsetenv("QAVO_PCINTERACTIVE_TEST_KEYS");
    stage = 2;
  }
}

void run_pause_at(uint64_t vi) {
  static bool paused_by_us = false;
  static uint64_t paused_ns = 0;
  const uint64_t at = env_decimal(PcSwitch::QAVO_PCINTERACTIVE_TEST_PAUSE_AT);
  if (at == 0) return;
  if (!paused_by_us) {
    // A pause already in force is not taken over; the script waits until it is lifted before
    // setting its own.
    if (vi >= at && !g_paused.load()) {
      g_paused.exchange(true);
      paused_by_us = true;
      // The end is measured by the clock, because the field counter stands still during the pause.
      paused_ns = SDL_GetTicksNS();
      std::fprintf(stderr, "[pc-interactive-test] PAUSE ON at vi=%llu\n", static_cast<unsigned long long>(vi));
    }
  } else if (g_paused.load() && SDL_GetTicksNS() - paused_ns > kPauseHoldNs) {
    g_paused.exchange(false);
    paused_by_us = false;
    // Needed to stop a repeat: the flag is down again and the field number is still past the
    // start, so the next step would pause once more.
    unsetenv("QAVO_PCINTERACTIVE_TEST_PAUSE_AT");
    std::fprintf(stderr, "[pc-interactive-test] PAUSE OFF after 4s wall at vi=%llu (frozen during pause)\n",
                 static_cast<unsigned long long>(vi));
  }
}

}  // namespace

void pc_interactive_automation_step(uint64_t vi) {
  const uint64_t now = SDL_GetTicks();
  // The clock starts at the first step rather than at process start, so a slow start-up does not
  // use up the delays.
  if (!g_started) {
    g_started = true;
    g_start_ms = now;
  }
  const uint64_t elapsed = now - g_start_ms;
  const uint64_t delay = base_delay_ms();
  run_test_keys(vi, elapsed, delay);
  run_script(g_menu_quit, elapsed, delay);
  run_script(g_settings_fs, elapsed, delay);
  run_script(g_menu_hold, elapsed, delay);
  run_pause_at(vi);
}

bool pc_interactive_quit_after_fields(uint64_t vi) {
  static bool logged = false;
  const uint64_t n = env_decimal(PcSwitch::QAVO_PCINTERACTIVE_QUIT_AFTER_FIELDS);
  // Unset, unreadable and 0 all mean no limit. Once the field is reached the answer stays true on
  // later calls.
  if (n == 0 || vi < n) return false;
  if (!logged) {
    logged = true;
    std::fprintf(stderr, "[pc-interactive] QUIT_AFTER_FIELDS=%llu reached at vi=%llu\n",
                 static_cast<unsigned long long>(n), static_cast<unsigned long long>(vi));
  }
  return true;
}

void pc_interactive_automation_shot(void) {
  static bool done = false;
  const char* v = pc_switch_text(PcSwitch::QAVO_PCINTERACTIVE_TEST_SHOT);
  // Waits for 30 overlay frames, then logs the request once; no picture is written.
  if (done || !v || g_overlay_frames.load() <= 29) return;
  done = true;
  std::fprintf(stderr,
               "[pc-interactive-test] SHOT unavailable in merged mode (no SDL_Renderer surface; windowed Tessel "
               "readback is offline-mode only) -> %s (overlay_frames=%u)\n",
               v, g_overlay_frames.load());
}
