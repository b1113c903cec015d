/*
 * Turns the command line into two plain structs and holds the help text. The first pass picks out
 * --verbose and --config=, which boot_apply_pass1 puts into effect; the second recognises both
 * only to step over them and reads the other options. Each pass walks the arguments from left to
 * right and overwrites what it stored before. Neither reports an error: a value it cannot use
 * leaves the field alone or turns into 0.
 */
#include "boot_options.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "boot_env.h"
#include "pc_config.h"

const char* const kBootUsage =
    "usage: dovrun [--rom=ROM] [--elf=ELF] [--ram=4|8] [--physics-fps=N] [--max-fps=N] [--widescreen] "
    "[--aspect=MODE] [--seconds=N] [--frames=F] [--realtime] [--legacy-wall] [--interactive] [--shot=PREFIX] "
    "[--save-state-at=F:PATH] [--load-state-at=F:PATH] [--verbose] [--config=PATH] [--help]\n";

const char* const kBootHelp =
    "\n"
    "Runs the game \"Tollvane\" from your own retail ROM image.\n"
    "\n"
    "  --rom=ROM               the ROM image (\"Tollvane (USA).z64\", big-endian); without it the settings'\n"
    "                          rom_path, the executable's folder and the working folder are searched\n"
    "  --elf=ELF               load the game image from a big-endian ELF instead of the built-in tables\n"
    "  --ram=4|8               console RAM in MiB; other values are ignored (default: the ram_mb setting)\n"
    "  --physics-fps=N         game rate: 30 or below gives 30, anything else 60\n"
    "  --max-fps=N             frame-rate cap, clamped to 30..120\n"
    "  --widescreen            the same as --aspect=expand\n"
    "  --aspect=MODE           expand or wide (expanded picture), 16:9, 4:3 or original (the console's picture)\n"
    "  --seconds=N             run length in seconds of game time (default 30; 0 or less: no limit)\n"
    "  --frames=F              run length in video fields; wins over --seconds\n"
    "  --realtime              hold each video field to real time instead of running as fast as possible\n"
    "  --legacy-wall           run on the wall clock instead of the virtual clock; --seconds counts wall time\n"
    "  --interactive           open the window with keyboard, gamepad and sound\n"
    "  --shot=PREFIX           ask for a screenshot with this file prefix at each status line\n"
    "  --save-state-at=F:PATH  save the machine state to PATH when video field F is reached\n"
    "  --load-state-at=F:PATH  load the machine state from PATH when video field F is reached\n"
    "  --verbose               more lines on start-up and while running\n"
    "  --config=PATH           the settings file to read instead of qavo_pc.cfg (\"off\" for none)\n"
    "  --help                  print this text and end\n"
    "\n"
    "Unknown arguments are ignored; of a repeated option the last one counts. The settings file, the save\n"
    "files and the environment switches are described in the README.\n";

// Whole arguments are compared, so "--help=x" does not count.
bool boot_wants_help(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  return false;
}

namespace {

// The rest of `arg` after `prefix`, or nullptr when it does not start with it.
const char* after(const char* arg, const char* prefix) {
  size_t n = std::strlen(prefix);
  // The comparison ends with the shorter text, so arg + n never points past the closing zero.
  // "--rom=" alone gives an empty string, not null, and so counts as given.
  return std::strncmp(arg, prefix, n) == 0 ? arg + n : nullptr;
}

// Leading decimal digits with an optional sign; saturates at the int range.
int decimal_int(const char* text) {
  // strtoll saturates at its own range first, so a number of any length still ends in the clamps
  // below: 3000000000 gives 2147483647. Text without digits gives 0.
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

uint64_t decimal_u64(const char* text) { return std::strtoull(text, nullptr, 10); }

// "N:path": taken only with a colon that is neither first nor last.
bool parse_state_at(const char* rest, uint32_t* vi, std::string* path) {
  const char* colon = std::strchr(rest, ':');
  // A refusal leaves both outputs untouched, so an earlier valid option stays in force.
  if (!colon || colon == rest || colon[1] == '\0') return false;
  *vi = static_cast<uint32_t>(std::strtoul(rest, nullptr, 10));
  // The split is at the first colon, so the path may hold more of them: "600:a:b" gives field 600
  // and path "a:b". A path over the limit is cut, not refused.
  path->assign(colon + 1, strnlen(colon + 1, BOOT_STATE_PATH_MAX));
  return true;
}

}  // namespace

BootPass1 boot_parse_pass1(int argc, const char* const* argv) {
  BootPass1 p;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--verbose") == 0) {
      p.verbose = true;
    } else if (const char* rest = after(a, "--config=")) {
      // The name QAVO_PC_CONFIG has 14 characters; with a value of 1008 that makes exactly the
      // 1022 pc_boot_setenv accepts. An over-long value also leaves an earlier --config= standing.
      if (std::strlen(rest) <= BOOT_CONFIG_ARG_MAX) {
        p.config_given = true;
        p.config = rest;
      }
    }
  }
  return p;
}

void boot_apply_pass1(const BootPass1& p) {
  if (p.verbose) pc_config_set_verbose(1);
  // This replaces a QAVO_PC_CONFIG already in the environment, so the command line wins over it.
  if (p.config_given) pc_boot_setenv("QAVO_PC_CONFIG", p.config.c_str());
}

BootOptions boot_parse_pass2(int argc, const char* const* argv) {
  BootOptions o;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const char* rest;
    // The conditions assign on purpose: after() returns null on a mismatch and the chain moves on
    // to the next option.
    if ((rest = after(a, "--elf="))) {
      o.elf_given = true;
      o.elf = rest;
    } else if ((rest = after(a, "--rom="))) {
      o.rom_given = true;
      o.rom = rest;
    } else if ((rest = after(a, "--ram="))) {
      int mb = decimal_int(rest);
      // Other sizes leave the field as it was: "--ram=8 --ram=5" keeps 8.
      if (mb == 4 || mb == 8) o.ram_mb = mb;
    } else if ((rest = after(a, "--physics-fps="))) {
      // The flag tells an explicit 0, or text read as 0, from an option that was not given.
      o.physics_fps_given = true;
      o.physics_fps = decimal_int(rest);
    } else if ((rest = after(a, "--max-fps="))) {
      o.max_fps_given = true;
      o.max_fps = decimal_int(rest);
    } else if (std::strcmp(a, "--widescreen") == 0) {
      o.widescreen = 1;
    } else if ((rest = after(a, "--aspect="))) {
      // Shares its field with --widescreen, so the later of the two decides: "--widescreen
      // --aspect=4:3" ends at 0. An unknown mode changes nothing.
      if (std::strcmp(rest, "expand") == 0 || std::strcmp(rest, "wide") == 0) o.widescreen = 1;
      else if (std::strcmp(rest, "16:9") == 0) o.widescreen = 2;
      else if (std::strcmp(rest, "4:3") == 0 || std::strcmp(rest, "original") == 0) o.widescreen = 0;
    } else if ((rest = after(a, "--seconds="))) {
      // Text without digits becomes 0, which means no limit, not the default of 30.
      o.seconds = decimal_int(rest);
    } else if ((rest = after(a, "--frames="))) {
      // A result of 0 reads as not given, and boot_seed_clock then works out the length from the
      // seconds.
      o.frames = decimal_u64(rest);
    } else if (std::strcmp(a, "--realtime") == 0) {
      o.realtime = true;
    } else if (std::strcmp(a, "--verbose") == 0 || after(a, "--config=")) {
      // taken by the first pass
    } else if (std::strcmp(a, "--legacy-wall") == 0) {
      o.legacy_wall = true;
    } else if (std::strcmp(a, "--interactive") == 0) {
      o.interactive = true;
    } else if ((rest = after(a, "--shot="))) {
      o.shot_given = true;
      o.shot_prefix = rest;
    } else if ((rest = after(a, "--save-state-at="))) {
      // The result can be ignored because a refused value leaves save_vi as it was, at first 0 for
      // no request. "0:x" does store the path, but its field number still means no save.
      parse_state_at(rest, &o.save_vi, &o.save_path);
    } else if ((rest = after(a, "--load-state-at="))) {
      parse_state_at(rest, &o.load_vi, &o.load_path);
    }
  }
  return o;
}
