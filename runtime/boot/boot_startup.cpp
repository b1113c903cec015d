// Start-up of dovrun, step by step. A failing step ends the program with its
// status at once, without the shutdown sequence.
#include "boot_startup.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "boot_cells.h"
#include "boot_env.h"
#include "boot_options.h"
#include "boot_rom.h"
#include "boot_run.h"
#include "pc_config.h"
#include "pc_crash_report.h"
#include "pc_embedded_tables.h"
#include "pc_gfx_tessel.h"
#include "pc_guestmem.h"
#include "pc_hle_token.h"
#include "pc_loader.h"
#include "pc_loader_elf.h"
#include "pc_loader_embedded.h"
#include "pc_run_state.h"
#include "pc_savestate_hooks.h"
#include "pc_switches.h"

namespace {

std::string g_rom;               // path of the ROM image
std::FILE* g_rom_file = nullptr;  // open for the life of the process

enum : int { BOOT_SECTION_RECORDS = 16 };

// Copies only what the command line gave, so settings without an option keep their values. A
// negative widescreen means the option was absent, since 0 is a real choice.
void apply_pass2(const BootOptions& o) {
  if (o.physics_fps_given) pc_set_physics_fps_mode(o.physics_fps);
  if (o.max_fps_given) pc_set_max_fps_cap(o.max_fps);
  if (o.widescreen >= 0) pc_config_mut()->widescreen = o.widescreen;
  // The flag is only ever raised here; leaving the option out does not undo QAVO_REALTIME.
  if (o.realtime) g_realtime_pace = 1;
  if (o.legacy_wall) pc_hle_set_virtual_inject(0);
  // Either half of the pair is enough to store both. snprintf cuts a path that is too long for the
  // buffer and still terminates it.
  if (o.save_vi != 0 || !o.save_path.empty()) {
    g_cli_save_vi = o.save_vi;
    std::snprintf(g_cli_save_path, sizeof g_cli_save_path, "%s", o.save_path.c_str());
  }
  if (o.load_vi != 0 || !o.load_path.empty()) {
    g_cli_load_vi = o.load_vi;
    std::snprintf(g_cli_load_path, sizeof g_cli_load_path, "%s", o.load_path.c_str());
  }
}

// The game image: from the ELF when one was named, else from the ROM with the
// built-in tables. 0, or the exit status.
int load_game_image(const BootOptions& opt) {
  PcLoadSection sections[BOOT_SECTION_RECORDS] = {};
  PcLoadStats stats = {};
  if (opt.elf_given) {
    if (pc_loader_load_elf(opt.elf.c_str(), sections, BOOT_SECTION_RECORDS, &stats) < 0) return 1;
  } else {
    // g_rom_mmap is filled by boot_main_run before this call and stays null when no ROM path was
    // found. That matters only on this branch, as an ELF supplies the image by itself.
    if (!g_rom_mmap) {
      std::fprintf(stderr, "[boot] FATAL: retail .z64 ROM required (pass --rom=<path.z64>)\n");
      return 1;
    }
    int n = pc_loader_load_embedded(g_rom_mmap, static_cast<size_t>(g_rom_size), sections, BOOT_SECTION_RECORDS,
                                    &stats);
    // Printed before the result is tested, so a failed load leaves its negative section count in
    // the log. Only the first 16 digest characters are shown.
    std::fprintf(stderr, "[boot] ROM-backed section load (metadata-only; --elf= overrides) sha256=%.16s sections=%d\n",
                 pc_embedded_elf_sha256, n);
    if (n < 0) return 1;
  }
  if (pc_verbose()) {
    std::printf(
        "[boot] loader: sections=%u data_bytes=%u strings_repaired=%u fnptr_fixups=%u unresolved=%u descriptors=%u "
        "entry=0x%08x\n",
        stats.sections, stats.data_bytes, stats.strings_repaired, stats.fnptr_fixups, stats.unresolved,
        stats.descriptors, stats.entry);
    std::fflush(stdout);
  }
  return 0;
}

// A configured size counts only when both sides are positive. Width 800 with height 0 falls
// through to 1280x720 if widescreen is on, and otherwise w stays 0 and the window size is left
// alone.
void apply_window_config(const PcConfig* cfg) {
  int w = 0, h = 0;
  if (cfg->window_width > 0 && cfg->window_height > 0) {
    w = cfg->window_width;
    h = cfg->window_height;
  } else if (cfg->widescreen != 0) {
    w = 1280;
    h = 720;
  }
  if (w > 0 && pc_gfx_set_window_size(w, h) != 0)
    std::fprintf(stderr, "[boot] config window size %dx%d not applied (no window / stub backend)\n", w, h);
  pc_gfx_apply_widescreen_config(cfg->widescreen);
}

}  // namespace

int boot_main_run(int argc, char** argv) {
  // Unbuffered, so a message is already out if the process dies right after it.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  pc_crash_install();
  boot_stop_signals_install();
  if (boot_wants_help(argc, argv)) {
    std::fputs(kBootUsage, stdout);
    std::fputs(kBootHelp, stdout);
    return 0;
  }

  boot_apply_pass1(boot_parse_pass1(argc, argv));
  pc_config_init_once();
  if (pc_switch_on(PcSwitch::QAVO_REALTIME)) g_realtime_pace = 1;
  const BootOptions opt = boot_parse_pass2(argc, argv);
  // Pass 2 is applied after the settings were initialised, so options from the command line
  // replace the values held there.
  apply_pass2(opt);

  // Checked before any ROM is looked for, so a build with no image source reports a usage error
  // (2) and not a missing ROM (1).
  if (!opt.elf_given && !pc_loader_has_embedded()) {
    std::fputs(kBootUsage, stderr);
    std::fprintf(stderr,
                 "[boot] FATAL: no --elf= and this build has no embedded ELF (PC_PORT_EMBED_ELF at configure)\n");
    return 2;
  }

  char exe_dir[1024];
  pc_config_exe_dir(exe_dir, sizeof exe_dir);
  // A path from the command line suppresses the search. An empty result is not an error yet:
  // load_game_image refuses it only when no ELF was named. A path that cannot be read is fatal in
  // both cases.
  g_rom = opt.rom_given ? opt.rom : boot_rom_search(pc_config_get(), exe_dir);
  if (!g_rom.empty()) {
    BootRom rom;
    if (boot_rom_read(g_rom.c_str(), BootRomReadParams{}, &rom) != 0) return 1;
    g_rom_file = rom.file;
    g_rom_mmap = rom.data;
    g_rom_size = rom.size;
  }

  if (pc_guestmem_init() != 0) return 1;
  if (pc_verbose()) {
    std::printf("[boot] guestmem mirror OK\n");
    std::fflush(stdout);
  }

  if (int status = load_game_image(opt)) return status;
  boot_show_cart_header(g_rom_mmap, g_rom_size);

  // Guest memory must exist before these cells are written, and writing them after the image load
  // means the load cannot overwrite them.
  boot_write_cells(boot_ram_bytes(pc_switch_text(PcSwitch::PC_BOOT_MEMSIZE), opt.ram_mb, pc_config_get()->ram_mb),
                   boot_tv_type(pc_switch_text(PcSwitch::PC_BOOT_TVTYPE)));
  boot_register_savestate_hooks(pc_boot_savestate_hooks());
  boot_export_config_env(pc_config_get());
  boot_interactive_start(opt.interactive);

  if (pc_gfx_init() != 0) {
    std::fprintf(stderr, "[boot] gfx init FAILED\n");
    return 1;
  }
  // Needs the graphics set up just above; a refused size is only reported and the start goes on.
  apply_window_config(pc_config_get());
  g_poll_rom = g_rom_file;

  // The mode comes first because seeding the clock depends on whether virtual mode is on. The
  // workers start only after both are settled.
  boot_choose_mode();
  boot_seed_clock(opt);
  boot_start_workers();
  if (g_shot_prefix) pc_gfx_capture_png(g_shot_prefix, 0);
  if (boot_enter_game() != 0) return 1;

  boot_run(opt);
  boot_shutdown();
  // A renderer failure turns the status into 1 even though the run and the shutdown went through.
  return pc_gfx_failed() ? 1 : 0;
}
