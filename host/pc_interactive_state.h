// Process-wide state of the host front end, shared by the pump, the pad
// input, the audio stream and the overlay. Flags that the pump and the
// overlay both touch are single words: written by exchange, read by load.
#pragma once

#include <SDL3/SDL.h>

#include <atomic>
#include <cstdint>

extern std::atomic<bool> g_armed;
extern std::atomic<bool> g_quit;
extern std::atomic<bool> g_paused;
extern std::atomic<int32_t> g_speed_mult;       // 1, 2, 4; 0 unlimited
extern std::atomic<bool> g_fullscreen;
extern std::atomic<int32_t> g_fs_pending;       // -1 none, 0 windowed, 1 fullscreen
extern std::atomic<bool> g_fps_cfg_pending;
extern std::atomic<int32_t> g_wide_cfg_pending; // aspect mode 0..2, -1 none
extern std::atomic<bool> g_wide_resize_pending;
extern std::atomic<float> g_ui_scale;
extern float g_applied_ui_scale;                // overlay thread only
extern std::atomic<bool> g_ui_capture;          // the overlay holds the input
extern std::atomic<uint64_t> g_last_overlay_ns;
extern std::atomic<uint32_t> g_overlay_frames;
extern std::atomic<uint64_t> g_vi;
extern std::atomic<uint32_t> g_submits;
extern std::atomic<int32_t> g_fps_x10, g_sim_fps_x10, g_virate_x10;
extern std::atomic<int32_t> g_res_w, g_res_h;
extern std::atomic<bool> g_win_size_dirty;
extern std::atomic<uint64_t> g_win_size_dirty_ms;
extern std::atomic<int32_t> g_gain_pct;         // 0..150
extern std::atomic<bool> g_mute;
extern std::atomic<bool> g_audio_on;
extern std::atomic<bool> g_audio_flush_req;
extern std::atomic<int32_t> g_device_mode;      // 0 gamepad and keyboard, 1 keyboard only
extern std::atomic<bool> g_show_stats;
extern std::atomic<int32_t> g_state_slot;       // 0..9
extern std::atomic<bool> g_show_tessel_editor;
extern std::atomic<bool> g_automation_holds_a;   // test keys: A held by the automation

// The one open gamepad; opened, closed and read on the pump's thread.
extern SDL_Gamepad* g_pad;

// Binding capture hand-over from the pump to the overlay; the action word
// is written last and taken first.
extern std::atomic<int32_t> g_capture_act;      // 0..13 or -1
extern std::atomic<int32_t> g_cap_pending_act;
extern std::atomic<int32_t> g_cap_pending_key;
extern std::atomic<int32_t> g_cap_pending_pad;
