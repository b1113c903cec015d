// Pad input of the front end: the keyboard and the one open gamepad,
// through the user's bindings, become N64 button bits and a stick position
// that the pump latches once per call for the joybus service.
#pragma once

#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>

struct PcConfig;

enum : int {
  PC_PAD_ACTIONS = 14,
  PC_PAD_BUTTONS = 26,       // SDL gamepad buttons that can be bound
  PC_PAD_CAPTURE_KEYS = 512, // keyboard entries the capture scan compares
  PC_STICK_FULL = 85,        // N64 stick range used for full deflection
};

extern const char* const kPcBindLabels[PC_PAD_ACTIONS];
extern const uint16_t kPcBindBits[PC_PAD_ACTIONS];

// True while the gamepad input named by a binding code is held.
bool pc_pad_input_held(SDL_Gamepad* pad, int code);

// With no gamepad open, opens the first connected one that opens.
void open_first_gamepad(void);
void close_gamepad(void);
// A copy of the open gamepad's display name (empty when none).
void pc_interactive_pad_name(char* out, size_t size);

// Buttons of the keyboard state (n entries) through the key bindings and
// the fixed extra keys.
uint16_t pc_pad_keyboard_buttons(const bool* keys, int n, const PcConfig& cfg, bool inject_a);
// The WASD / keypad stick: each axis -85, 0 or 85.
void pc_pad_keyboard_stick(const bool* keys, int n, int* x, int* y);
// SDL left stick axes (Y grows downwards) to the N64 stick (Y up), with the
// dead zone and the octagon of the console's stick.
void pc_pad_shape_stick(int16_t axis_x, int16_t axis_y, int* x, int* y);

// Pump steps: the binding capture scan and the latch of the snapshot.
void capture_scan(void);
void latch_pad_state(void);
uint64_t pc_pad_latch_seq(void);

// The keyboard state the latch and the capture scan read; SDL's own by
// default. Tests put a state of their own here.
using PcKeyboardStateFn = const bool* (*)(int* numkeys);
void pc_interactive_set_keyboard_source(PcKeyboardStateFn fn);
