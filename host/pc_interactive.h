// Host front end of dovrun: window events, keyboard and gamepad input,
// host audio output, and the entry points for state requests.
// Every function has C linkage; the runtime calls them at fixed points.
#pragma once

#include <cstdint>

#include "pc_savestate_hooks.h"

extern "C" {

// Lifecycle and event pump.
int pc_interactive_init(void);                              // 1 armed, 0 SDL refused
int pc_interactive_poll(uint64_t vi, uint32_t submits);     // 1 once quit is requested
int pc_interactive_shutdown(void);                          // 0 when not armed

// Small state queries (any thread).
bool pc_interactive_armed(void);
bool pc_interactive_paused(void);
bool pc_interactive_fullscreen(void);
bool pc_interactive_ui_capture(void);
uint32_t pc_interactive_overlay_frames(void);
int32_t pc_interactive_speed(void);                         // 1, 2, 4, or 0 = unpaced

// Pad hand-off to the joybus service: buttons in the N64 bit layout,
// stick in -128..127, valid 0 when no pad state is available.
void pc_interactive_pad_state(uint16_t* buttons, int8_t* stick_x, int8_t* stick_y,
                              int32_t* valid);

// Audio: one finished AI buffer (guest address, bytes, rate in Hz or 0).
void pc_interactive_audio_feed(uint32_t addr, uint32_t len, uint32_t rate);
void pc_interactive_audio_clear(void);

// Overlay hooks (the runtime carries weak do-nothing fallbacks).
void pc_interactive_draw_overlay(void);
int pc_interactive_show_tessel_editor(void);

// Save states and world snapshots.
void pc_savestate_register_hooks(const PcSavestateHooks* hooks);
void pc_state_request_save(const char* path, int32_t slot); // slot -1: user path
void pc_state_request_load(const char* path, int32_t slot);
int pc_state_request_pending(void);
void pc_state_service_pending(void);
int pc_worldsnap_prepare_boot_jump(int32_t* current_level);
int pc_worldsnap_is_hydrating(void);

}  // extern "C"
