// The command line of dovrun, read in two passes: the first before the
// settings are loaded (verbose, settings file), the second after.
#pragma once
#include <cstdint>
#include <string>

enum : int {
  BOOT_CONFIG_ARG_MAX = 1008,   // a longer --config= value is ignored
  BOOT_STATE_PATH_MAX = 1023,   // --save-state-at= / --load-state-at= path characters kept
};

struct BootPass1 {
  bool verbose = false;
  bool config_given = false;
  std::string config;  // the --config= value to export as QAVO_PC_CONFIG
};

struct BootOptions {
  bool elf_given = false;
  std::string elf;
  bool rom_given = false;
  std::string rom;
  int ram_mb = 0;               // 0 not given, else 4 or 8
  bool physics_fps_given = false;
  int physics_fps = 0;
  bool max_fps_given = false;
  int max_fps = 0;
  int widescreen = -1;          // -1 not given, else 0..2
  int32_t seconds = 30;
  uint64_t frames = 0;          // 0 = not given
  bool realtime = false;
  bool legacy_wall = false;
  bool interactive = false;
  bool shot_given = false;
  std::string shot_prefix;
  uint32_t save_vi = 0;         // 0 = no save requested
  std::string save_path;
  uint32_t load_vi = 0;
  std::string load_path;
};

// Both passes look at argv[1..argc-1]; unknown arguments are ignored and the
// last of a repeated option counts.
BootPass1 boot_parse_pass1(int argc, const char* const* argv);
BootOptions boot_parse_pass2(int argc, const char* const* argv);

// Pass 1's effects: verbose on, QAVO_PC_CONFIG exported.
void boot_apply_pass1(const BootPass1& p);

// The usage line, printed on a usage error and as the first line of the help.
extern const char* const kBootUsage;
// What follows the usage line in `dovrun --help`: one line per option.
extern const char* const kBootHelp;

// True when any argument asks for the help ("--help" or "-h").
bool boot_wants_help(int argc, const char* const* argv);
