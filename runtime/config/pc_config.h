// The user's settings for dovrun: one record read once from "qavo_pc.cfg",
// changed by the command line and the overlay, and written back by the overlay.
// Environment variables override some values where they are read
// (environment, then the file, then the built-in defaults).
#pragma once
#include <cstddef>

enum : int {
  PC_CONFIG_BIND_COUNT = 14,
  PC_CONFIG_TEXT_SIZE = 512,   // eeprom_path, pak_path, rom_path (511 characters kept)
  PC_CONFIG_PATH_SIZE = 1024,  // the file path
};

// Binding names in binding order: A, B, Z, start, L, R, the four D-pad
// directions, the four C buttons. key_bind[i] / pad_bind[i] belong to
// kBindNames[i]; the file keys are "key_<name>" and "pad_<name>".
extern const char* const kBindNames[PC_CONFIG_BIND_COUNT];
enum PcBind : int {
  PC_BIND_A, PC_BIND_B, PC_BIND_Z, PC_BIND_START, PC_BIND_L, PC_BIND_R,
  PC_BIND_DUP, PC_BIND_DDOWN, PC_BIND_DLEFT, PC_BIND_DRIGHT,
  PC_BIND_CU, PC_BIND_CD, PC_BIND_CL, PC_BIND_CR,
};

// Pad codes below 26 are SDL gamepad button numbers; these are the rest.
enum : int {
  PC_PAD_LEFT_TRIGGER = 100,
  PC_PAD_RIGHT_TRIGGER = 101,
  PC_PAD_RSTICK_UP = 102,
  PC_PAD_RSTICK_DOWN = 103,
  PC_PAD_RSTICK_LEFT = 104,
  PC_PAD_RSTICK_RIGHT = 105,
};

struct PcConfig {
  int window_width;   // 0 = not configured
  int window_height;
  int fullscreen;     // 0/1
  int widescreen;     // 0 the console's 4:3 picture, 1 expanded, 2 16:9
  int ram_mb;         // 8 or 4
  int audio_volume;   // per cent, 0..150
  int audio_mute;     // 0/1
  int saves_enabled;  // 0/1
  int verbose;        // 0/1
  int show_stats;     // 0/1
  int device_mode;    // 0/1
  int state_slot;     // 0..9
  int physics_fps;    // 30 or 60
  int max_fps;        // 30..120
  char eeprom_path[PC_CONFIG_TEXT_SIZE];
  char pak_path[PC_CONFIG_TEXT_SIZE];
  char rom_path[PC_CONFIG_TEXT_SIZE];
  // 1 when the file gave the path more characters than its field holds: the
  // path is refused (left empty) rather than cut, which would name another file.
  int eeprom_path_refused;
  int pak_path_refused;
  int rom_path_refused;
  int key_bind[PC_CONFIG_BIND_COUNT];  // SDL scancodes
  int pad_bind[PC_CONFIG_BIND_COUNT];  // pad codes (see above)
  char path[PC_CONFIG_PATH_SIZE];      // the file last read, or where a save goes
  int loaded;    // 1 once a file was opened and read
  int disabled;  // 1 when QAVO_PC_CONFIG turned the file off
};

// Loads the settings the first time it is called; later calls do nothing.
// Every operation below that reads the record calls it first.
void pc_config_init_once(void);
const PcConfig* pc_config_get(void);
PcConfig* pc_config_mut(void);
// The file path (possibly empty).
const char* pc_config_path(void);
// The executable's folder without a trailing separator; empty when unknown.
// Returns the buffer.
char* pc_config_exe_dir(char* buf, size_t size);

// 1 for the texts that turn a file off: "off", "none" and "0".
int pc_config_text_is_off(const char* text);

// 1 when QAVO_VERBOSE (read at each call) starts with "1", else the switch.
int pc_verbose(void);
// Non-zero: verbose on and QAVO_VERBOSE=1 exported; 0 does nothing.
void pc_config_set_verbose(int on);

// Effective physics rate (30 or 60) and frame-rate cap (30..120): decided on
// first call (environment, else the record) and kept; the setters change both
// the effective value and the record.
int pc_physics_fps_mode(void);
void pc_set_physics_fps_mode(int rate);
int pc_max_fps_cap(void);
void pc_set_max_fps_cap(int cap);

void pc_config_reset_bindings(void);
// Writes the file through a temporary file of its own and a replace; 0, or -1
// (refused or failed, the previous file untouched). Safe to call from several
// threads and from several programs at once.
int pc_config_save(void);
