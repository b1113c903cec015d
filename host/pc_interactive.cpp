// Arming, the per-field event pump and shutdown of the host front end.
#include "pc_interactive.h"

#include "pc_config.h"
#include "pc_interactive_audio.h"
#include "pc_interactive_automation.h"
#include "pc_interactive_bridge.h"
#include "pc_interactive_input.h"
#include "pc_interactive_state.h"
#include "pc_switches.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Compared with a strict greater-than, so the save comes 400 ms after the last size change at the
// earliest.
constexpr uint64_t kSizeSaveDelayMs = 399;      // a window edge being dragged saves once
constexpr uint64_t kGamepadCheckMs = 250;
constexpr uint64_t kOverlayStaleNs = 2000000000ull;
constexpr uint64_t kRateWindowNs = 500000000ull;
constexpr int kWideResizeW = 1280, kWideResizeH = 720;

// Parses a whole decimal text; false for anything else.
bool parse_int(const char* v, long* out) {
  // Null covers a switch that is not set. On failure *out is left alone, so the caller's default
  // survives.
  if (!v || !*v) return false;
  char* end = nullptr;
  // strtol itself accepts leading blanks and a sign; the end test below then rejects leftovers,
  // such as the x in "2x".
  const long n = std::strtol(v, &end, 10);
  if (*end != '\0') return false;
  *out = n;
  return true;
}

// The turbo switch wins over the speed text and gives the same 0 as a speed of "0". Other accepted
// values are 2 and 4; anything else, such as "3" or "fast", falls back to normal speed 1.
int32_t start_speed() {
  if (pc_switch_on(PcSwitch::QAVO_PCINTERACTIVE_TURBO)) return 0;
  long n = 1;
  if (!parse_int(pc_switch_text(PcSwitch::QAVO_PCINTERACTIVE_SPEED), &n)) return 1;
  return (n == 0 || n == 2 || n == 4) ? static_cast<int32_t>(n) : 1;
}

// Divides the display scale by the pixel density, so 3.0 at a density of 2.0 gives 1.5. SDL
// reports 0 on failure: without a scale the result is 1 / density, without a density it is the
// scale alone, and with neither it is 1.
float window_ui_scale(SDL_Window* win) {
  const float s = SDL_GetWindowDisplayScale(win);
  const float d = SDL_GetWindowPixelDensity(win);
  float scale;
  if (s <= 0.0f) scale = d > 0.0f ? 1.0f / d : 1.0f;
  else if (d <= 0.0f) scale = s;
  else scale = s / d;
  // Too small a result is replaced by 1, not raised to 0.5: a density of 3 with no scale gives
  // 0.33 and ends as 1.
  return scale < 0.5f ? 1.0f : scale;
}

// Window and rate bookkeeping of the pump (main thread only).
struct PumpState {
  uint32_t scale_window = 0;  // window id the UI scale was last computed for
  uint64_t last_pad_check_ms = 0;
  // Lets the first poll check for a pad at once, whatever the clock says.
  bool pad_checked = false;
  // Not reset once set, so the waiting message is printed once while the request is retried on
  // each poll.
  bool fs_wait_logged = false;
  bool rate_open = false;
  // Counter values at the start of the current rate window; update_rates works on the differences
  // from them.
  uint64_t rate_ns = 0, rate_vi = 0, rate_presented = 0;
  uint32_t rate_submits = 0;
};
PumpState g_pump;

void recompute_ui_scale(uint32_t win_id) {
  // If the window has gone, the last scale stays in force.
  if (SDL_Window* win = SDL_GetWindowFromID(win_id)) g_ui_scale.store(window_ui_scale(win));
}

bool window_is_fullscreen_or_minimised(uint32_t win_id) {
  SDL_Window* win = SDL_GetWindowFromID(win_id);
  if (!win) return false;
  return (SDL_GetWindowFlags(win) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED)) != 0;
}

// Records a new size only for a plain window, so the size of a fullscreen or minimised window does
// not replace the one the user chose. A fullscreen change that is still pending blocks it as well.
void on_resized(uint32_t win_id, int w, int h) {
  if (g_fullscreen.load() || g_fs_pending.load() != -1 || window_is_fullscreen_or_minimised(win_id)) return;
  // Both limits are inclusive: 320x240 up to 7680x4320.
  if (w < 320 || w > 7680 || h < 240 || h > 4320) return;
  PcConfig* cfg = pc_config_mut();
  if (cfg->window_width == w && cfg->window_height == h) return;
  cfg->window_width = w;
  cfg->window_height = h;
  // Each new size moves this time forward, so a drag in progress keeps putting off the save in
  // pc_interactive_poll.
  g_win_size_dirty_ms.store(SDL_GetTicks());
  g_win_size_dirty.exchange(true);
}

// Drains SDL's queue; true when a quit was asked for.
bool drain_events(uint32_t win_id) {
  bool quit = false;
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) {
    if (ev.type == SDL_EVENT_QUIT) {
      quit = true;
      // Carries on instead of returning, so the events behind the quit are drained too.
      continue;
    }
    if (win_id == 0) continue;
    // The window member of the event union is valid only for window events, so this range test has
    // to come before windowID is read.
    if (ev.type < SDL_EVENT_WINDOW_FIRST || ev.type > SDL_EVENT_WINDOW_LAST) continue;
    if (ev.window.windowID != win_id) continue;
    switch (ev.type) {
      case SDL_EVENT_WINDOW_RESIZED: on_resized(win_id, ev.window.data1, ev.window.data2); break;
      case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED:
      case SDL_EVENT_WINDOW_DISPLAY_SCALE_CHANGED: recompute_ui_scale(win_id); break;
      case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
        std::fprintf(stderr, "[pc-interactive] Tessel window close requested\n");
        quit = true;
        break;
      case SDL_EVENT_WINDOW_ENTER_FULLSCREEN:
        // While a request is pending, g_fullscreen holds what was asked for, and an event about
        // the present state must not overwrite it.
        if (g_fs_pending.load() == -1) g_fullscreen.exchange(true);
        break;
      case SDL_EVENT_WINDOW_LEAVE_FULLSCREEN:
        if (g_fs_pending.load() == -1) g_fullscreen.exchange(false);
        break;
      default: break;
    }
  }
  return quit;
}

bool gamepad_still_connected(SDL_JoystickID id) {
  int count = 0;
  SDL_JoystickID* ids = SDL_GetGamepads(&count);
  // A failed query counts as disconnected, so the pad is closed and may be opened again by a later
  // check.
  if (!ids) return false;
  const bool found = std::find(ids, ids + count, id) != ids + count;
  SDL_free(ids);
  return found;
}

void check_gamepad() {
  const uint64_t now = SDL_GetTicks();
  if (g_pump.pad_checked && now - g_pump.last_pad_check_ms < kGamepadCheckMs) return;
  g_pump.pad_checked = true;
  g_pump.last_pad_check_ms = now;
  if (g_pad) {
    const SDL_JoystickID id = SDL_GetGamepadID(g_pad);
    if (!gamepad_still_connected(id)) {
      std::fprintf(stderr, "[pc-interactive] gamepad removed (id=%u); closing\n", static_cast<unsigned>(id));
      close_gamepad();
    }
  }
  // Tested again after the removal above, so another connected pad can take over in the same
  // check.
  if (!g_pad) open_first_gamepad();
}

// Carries out requests left in the pending cells, where -1 means no fullscreen or widescreen
// request. Doing it from the pump keeps the window calls on the main thread.
void apply_pending_window_changes(uint32_t win_id) {
  const PcHostBridge& bridge = pc_interactive_bridge();
  const int32_t fs = g_fs_pending.load();
  if (fs != -1) {
    // Without a window the request is left in place and tried again on the next poll.
    if (win_id != 0) {
      // Cleared before the call, so that drain_events accepts the enter or leave event that
      // follows from it.
      g_fs_pending.exchange(-1);
      const int rc = bridge.set_fullscreen(fs);
      std::fprintf(stderr, "[pc-interactive] fullscreen apply on=%d rc=%d (QAVO_PC_FULLSCREEN=%d persisted for WS5)\n",
                   fs, rc, fs);
    } else if (!g_pump.fs_wait_logged) {
      g_pump.fs_wait_logged = true;
      std::fprintf(stderr, "[pc-interactive] fullscreen ON pending; waiting for Tessel window\n");
    }
  }
  if (g_fps_cfg_pending.exchange(false)) {
    const int physics = pc_physics_fps_mode();
    // No interpolation above the physics rate while fast-forwarding.
    bridge.apply_fps_config(physics, g_speed_mult.load() == 1 ? pc_max_fps_cap() : physics);
  }
  const int32_t wide = g_wide_cfg_pending.exchange(-1);
  if (wide >= 0) {
    // The exchange comes first in the condition, so a resize asked for in fullscreen is used up
    // and dropped, not carried out after leaving it.
    if (g_wide_resize_pending.exchange(false) && !g_fullscreen.load()) {
      bridge.set_window_size(kWideResizeW, kWideResizeH);
      PcConfig* cfg = pc_config_mut();
      // With the new size already in the config, on_resized finds nothing changed when the
      // matching event arrives and does not start a second save.
      cfg->window_width = kWideResizeW;
      cfg->window_height = kWideResizeH;
      // The save just below covers any earlier size change that was still waiting.
      g_win_size_dirty.exchange(false);
      pc_config_save();
    }
    bridge.apply_widescreen_config(wide);
  }
}

// Gives the pad back to the game when the overlay holds the capture but has stopped drawing, as
// nothing else in the pump would then release it. A last time of 0 means no overlay frame was
// recorded, and the capture is left alone.
void thaw_stale_overlay() {
  const uint64_t last = g_last_overlay_ns.load();
  if (!g_ui_capture.load() || last == 0) return;
  if (SDL_GetTicksNS() - last > kOverlayStaleNs) {
    g_ui_capture.exchange(false);
    std::fprintf(stderr,
                 "[pc-interactive] overlay stale >2s; thawing pad capture (inspector off or present suppressed?)\n");
  }
}

void restart_rate_window(uint64_t now, uint64_t vi, uint32_t submits, uint64_t presented) {
  g_pump.rate_open = true;
  g_pump.rate_ns = now;
  g_pump.rate_vi = vi;
  g_pump.rate_submits = submits;
  g_pump.rate_presented = presented;
}

void update_rates(uint64_t vi, uint32_t submits) {
  const uint64_t now = SDL_GetTicksNS();
  const uint64_t presented = pc_interactive_bridge().presented_count();
  // A counter that has gone backwards would make the unsigned differences below huge, so the
  // window starts afresh and the last rates stay on show.
  if (!g_pump.rate_open || vi < g_pump.rate_vi || submits < g_pump.rate_submits ||
      presented < g_pump.rate_presented) {
    restart_rate_window(now, vi, submits, presented);
    return;
  }
  if (now - g_pump.rate_ns <= kRateWindowNs) return;
  const double secs = static_cast<double>(now - g_pump.rate_ns) / 1e9;
  // Rates are kept in tenths: 30 counts in 0.5 s give 600, meaning 60.0 per second.
  const auto rate_x10 = [secs](uint64_t count) { return static_cast<int32_t>(static_cast<double>(count) * 10.0 / secs); };
  g_virate_x10.store(rate_x10(vi - g_pump.rate_vi));
  const int32_t sim = rate_x10(submits - g_pump.rate_submits);
  g_sim_fps_x10.store(sim);
  const uint64_t frames = presented - g_pump.rate_presented;
  // With no frames presented in the window, the submit rate stands in for the frame rate.
  g_fps_x10.store(frames == 0 ? sim : rate_x10(frames));
  restart_rate_window(now, vi, submits, presented);
}

void store_window_size(uint32_t win_id) {
  SDL_Window* win = win_id ? SDL_GetWindowFromID(win_id) : nullptr;
  int w = 0, h = 0;
  // A missing window or an empty size keeps the last good resolution.
  if (win && SDL_GetWindowSizeInPixels(win, &w, &h) && w > 0 && h > 0) {
    g_res_w.store(w);
    g_res_h.store(h);
  }
}

}  // namespace

// Returns 1 when armed, also on a repeated call, which changes nothing. When SDL refuses it
// returns 0 with g_armed still false, which makes the poll and shutdown calls do nothing.
extern "C" int pc_interactive_init(void) {
  if (g_armed.load()) return 1;

  const bool want_audio = pc_switch_on(PcSwitch::QAVO_AUDIO);
  SDL_InitFlags flags = SDL_INIT_VIDEO | SDL_INIT_GAMEPAD;
  // Asked for only when wanted, since one failing subsystem makes the whole call fail.
  if (want_audio) flags |= SDL_INIT_AUDIO;
  if (!SDL_InitSubSystem(flags)) {
    std::fprintf(stderr, "[pc-interactive] SDL_InitSubSystem REFUSED err=%s (continuing headless)\n", SDL_GetError());
    return 0;
  }

  const float content_scale = SDL_GetDisplayContentScale(SDL_GetPrimaryDisplay());
  // SDL returns 0 on failure; the default scale is then kept. The poll replaces this estimate once
  // the window exists.
  if (content_scale >= 0.5f) g_ui_scale.store(content_scale);

  open_first_gamepad();

  const PcConfig& cfg = *pc_config_get();
  const char* gain_env = pc_switch_text(PcSwitch::QAVO_AUDIO_GAIN);
  // The switch beats the saved volume. Text that is not a number reads as 0 and so silences the
  // sound; 200 is cut to 150.
  const int gain = gain_env ? std::atoi(gain_env) : cfg.audio_volume;
  g_gain_pct.store(std::clamp(gain, 0, 150));
  const bool mute_set = pc_switch_text(PcSwitch::QAVO_AUDIO_MUTE) != nullptr;
  // Tests whether the switch is set at all, so that switching it off explicitly can override a
  // mute saved in the config.
  g_mute.store(mute_set ? pc_switch_on(PcSwitch::QAVO_AUDIO_MUTE) : cfg.audio_mute != 0);
  g_show_stats.store(cfg.show_stats != 0);
  g_device_mode.store(cfg.device_mode != 0 ? 1 : 0);
  g_state_slot.store(std::clamp(cfg.state_slot, 0, 9));

  g_speed_mult.store(start_speed());
  g_audio_on.store(want_audio);

  if (pc_switch_on(PcSwitch::QAVO_PC_FULLSCREEN)) {
    // No window is needed yet: the state is set now, and the pending request waits for
    // apply_pending_window_changes.
    g_fullscreen.store(true);
    g_fs_pending.store(1);
  }

  // Set after the settings above, so whoever sees the front end armed also finds them filled in.
  g_armed.store(true);

  const char* driver = SDL_GetCurrentVideoDriver();
  // A value given by the user is left alone. Otherwise the offscreen driver gets 0 and anything
  // else, an unknown driver included, gets 1.
  if (!pc_switch_text(PcSwitch::QAVO_PCINTERACTIVE_PRESENT)) {
    if (driver && std::strcmp(driver, "offscreen") == 0) {
      setenv("QAVO_PCINTERACTIVE_PRESENT", "0", 1);
      std::fprintf(stderr, "[pc-interactive] Tessel present %s (driver=%s)\n",
                   "SUPPRESSED (offscreen driver; overlay starved until QAVO_PCINTERACTIVE_PRESENT=1 forces)", driver);
    } else {
      setenv("QAVO_PCINTERACTIVE_PRESENT", "1", 1);
      std::fprintf(stderr, "[pc-interactive] Tessel present %s (driver=%s)\n",
                   "ENABLED (QAVO_TESSEL_PRESENT-class windowed present)", driver ? driver : "?");
    }
  }

  char pad_name[128];
  pc_interactive_pad_name(pad_name, sizeof pad_name);
  std::fprintf(stderr,
               "[pc-interactive] ARMED single-window mode (window=Tessel game window, context=Tessel inspector, "
               "chrome=overlay callback) driver=%s gamepad=%s audio=%d gain=%d%% fullscreen_env=%d\n",
               driver ? driver : "?", pad_name[0] ? pad_name : "(none)", want_audio ? 1 : 0, g_gain_pct.load(),
               g_fullscreen.load() ? 1 : 0);
  return 1;
}

// Runs one field of the front end and returns 1 once a quit is wanted. The order counts: events
// come before the size save, so a fresh resize restarts its delay, and the pad check and overlay
// thaw come before the pad is latched.
extern "C" int pc_interactive_poll(uint64_t vi, uint32_t submits) {
  if (!g_armed.load()) return 0;
  g_vi.store(vi);
  g_submits.store(submits);

  pc_interactive_automation_step(vi);

  const uint32_t win_id = pc_interactive_bridge().window_id();
  // Computed once per window id; later changes of scale arrive as events.
  if (win_id != 0 && win_id != g_pump.scale_window) {
    recompute_ui_scale(win_id);
    g_pump.scale_window = win_id;
  }

  if (drain_events(win_id)) g_quit.store(true);

  if (g_win_size_dirty.load() && SDL_GetTicks() - g_win_size_dirty_ms.load() > kSizeSaveDelayMs) {
    g_win_size_dirty.exchange(false);
    pc_config_save();
  }

  if (pc_interactive_quit_after_fields(vi)) g_quit.store(true);

  check_gamepad();
  apply_pending_window_changes(win_id);
  thaw_stale_overlay();
  capture_scan();
  update_rates(vi, submits);
  store_window_size(win_id);
  latch_pad_state();
  pc_interactive_automation_shot();
  return g_quit.load() ? 1 : 0;
}

// Undoes the arming in order and returns 0 if there was nothing to undo, so a second call is
// harmless.
extern "C" int pc_interactive_shutdown(void) {
  if (!g_armed.load()) return 0;
  // Saves without waiting for the delay, because no later poll will do it.
  if (g_win_size_dirty.exchange(false)) pc_config_save();
  // Switched off before the audio shutdown, so that the flag no longer reports sound while the
  // device goes away.
  g_audio_on.store(false);
  pc_interactive_audio_shutdown();
  close_gamepad();
  std::fprintf(stderr, "[pc-interactive] shutdown overlay_frames=%u latch_seq=%llu fullscreen=%d ui_capture=%d\n",
               g_overlay_frames.load(), static_cast<unsigned long long>(pc_pad_latch_seq()),
               g_fullscreen.load() ? 1 : 0, g_ui_capture.load() ? 1 : 0);
  g_armed.store(false);
  return 1;
}

extern "C" bool pc_interactive_armed(void) { return g_armed.load(); }
extern "C" bool pc_interactive_paused(void) { return g_paused.load(); }
extern "C" bool pc_interactive_fullscreen(void) { return g_fullscreen.load(); }
extern "C" bool pc_interactive_ui_capture(void) { return g_ui_capture.load(); }
extern "C" uint32_t pc_interactive_overlay_frames(void) { return g_overlay_frames.load(); }
// 0 is the turbo setting from start_speed, not a stop; pausing has its own flag.
extern "C" int32_t pc_interactive_speed(void) { return g_speed_mult.load(); }
