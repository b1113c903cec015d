/*
 * Gives the front end's shared words their storage and start values, all of them constants, so
 * they are in place before any dynamic initialiser runs. Request words start at -1 where 0 is
 * itself a valid request.
 */
#include "pc_interactive_state.h"

std::atomic<bool> g_armed{false};
std::atomic<bool> g_quit{false};
std::atomic<bool> g_paused{false};
std::atomic<int32_t> g_speed_mult{1};
std::atomic<bool> g_fullscreen{false};
std::atomic<int32_t> g_fs_pending{-1};
std::atomic<bool> g_fps_cfg_pending{false};
std::atomic<int32_t> g_wide_cfg_pending{-1};
std::atomic<bool> g_wide_resize_pending{false};
std::atomic<float> g_ui_scale{1.0f};
// Differs from the 1.0 that g_ui_scale starts with, so the two do not match until a scale has been
// stored here.
float g_applied_ui_scale = 0.0f;
std::atomic<bool> g_ui_capture{false};
std::atomic<uint64_t> g_last_overlay_ns{0};
std::atomic<uint32_t> g_overlay_frames{0};
std::atomic<uint64_t> g_vi{0};
std::atomic<uint32_t> g_submits{0};
std::atomic<int32_t> g_fps_x10{0}, g_sim_fps_x10{0}, g_virate_x10{0};
std::atomic<int32_t> g_res_w{0}, g_res_h{0};
std::atomic<bool> g_win_size_dirty{false};
std::atomic<uint64_t> g_win_size_dirty_ms{0};
std::atomic<int32_t> g_gain_pct{100};
std::atomic<bool> g_mute{false};
std::atomic<bool> g_audio_on{false};
std::atomic<bool> g_audio_flush_req{false};
std::atomic<int32_t> g_device_mode{0};
std::atomic<bool> g_show_stats{true};
std::atomic<int32_t> g_state_slot{0};
std::atomic<bool> g_show_tessel_editor{false};
std::atomic<bool> g_automation_holds_a{false};

SDL_Gamepad* g_pad = nullptr;

// Idle is -1, because 0 is already the first action index.
std::atomic<int32_t> g_capture_act{-1};
std::atomic<int32_t> g_cap_pending_act{-1};
std::atomic<int32_t> g_cap_pending_key{-1};
std::atomic<int32_t> g_cap_pending_pad{-1};
