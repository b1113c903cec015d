/*
 * Holds the one process-wide settings record and decides which file fills it. The first accessor
 * call runs cfg_init under a once flag: defaults first, then the file named by the environment,
 * the one beside the executable or the one in the user's data folder. The two frame rates also
 * have live atomic copies, settled on first use from the environment or the record, and their
 * setters update both. Saving hands the record to pc_config_write_file.
 */
#include "pc_config.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "pc_config_file.h"
#include "plat_paths.h"
#include "pc_switches.h"

namespace {

PcConfig g_cfg;
std::once_flag g_once;
std::atomic<int> g_once_done{0};
std::atomic<int> g_verbose{0};
// Zero means not decided yet; that works as a mark because the valid rates start at 30.
std::atomic<int> g_physics_fps_live{0};
std::atomic<int> g_max_fps_live{0};

int clamp_fps_cap(int v) { return v < 30 ? 30 : (v > 120 ? 120 : v); }

// Whether a searched path holds a settings file. Only a regular file does:
// anything else there (a folder, a FIFO) is named and passed over.
bool file_exists(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return true;
  std::fprintf(stderr, "[pc_config] %s is not a regular file; not read\n", path);
  return false;
}

// Decimal value of an environment text; saturates instead of overflowing.
int env_int(const char* text) {
  long v = std::strtol(text, nullptr, 10);
  return v > 1000000 ? 1000000 : (v < -1000000 ? -1000000 : static_cast<int>(v));
}

// An empty variable counts as unset, so it cannot override the file with a 0.
const char* env_nonempty(PcSwitch sw) {
  const char* v = pc_switch_text(sw);
  return (v && v[0] != '\0') ? v : nullptr;
}

void cfg_init() {
  pc_config_set_defaults(&g_cfg);

  const char* env_path = pc_switch_text(PcSwitch::QAVO_PC_CONFIG);
  if (env_path && pc_config_text_is_off(env_path)) {
    // The early return leaves the defaults in place and the path empty, and the flag makes later
    // saves fail with -1.
    g_cfg.disabled = 1;
    if (pc_verbose()) std::fprintf(stderr, "[pc_config] disabled via QAVO_PC_CONFIG=%s\n", env_path);
    return;
  }
  if (env_path && env_path[0] == '\0') env_path = nullptr;

  char dir[PC_CONFIG_PATH_SIZE];
  pc_config_exe_dir(dir, sizeof dir);
  // The 16 extra bytes hold "/qavo_pc.cfg", which is 12 characters and a terminator.
  char beside_exe[PC_CONFIG_PATH_SIZE + 16] = "";
  if (dir[0]) std::snprintf(beside_exe, sizeof beside_exe, "%s/qavo_pc.cfg", dir);

  // The first existing file settles the search: if it then fails to load, the later places are not
  // tried.
  if (env_path && file_exists(env_path)) {
    // A named file that cannot be read (its line says why) is still the
    // user's file: a save goes there, not beside the executable.
    if (!pc_config_load_file(&g_cfg, env_path) && std::strlen(env_path) < sizeof g_cfg.path)
      std::memcpy(g_cfg.path, env_path, std::strlen(env_path) + 1);
  } else if (beside_exe[0] && file_exists(beside_exe)) {
    pc_config_load_file(&g_cfg, beside_exe);
  } else {
    // The per-user data folder of this host, with the game's own sub-folder.
    std::string app_data = plat_local_app_data_dir();
    if (!app_data.empty()) {
      std::string local = app_data + "/qavo/qavo_pc.cfg";
      if (file_exists(local.c_str())) pc_config_load_file(&g_cfg, local.c_str());
    }
    if (env_path) std::fprintf(stderr, "[pc_config] WARNING: QAVO_PC_CONFIG=%s not found; using defaults\n", env_path);
  }
  // With no file read and no path kept, a later save creates the file beside the executable. If
  // that path does not fit, the field stays empty and saving returns -1.
  if (!g_cfg.loaded && !g_cfg.path[0] && dir[0] && std::strlen(beside_exe) < sizeof g_cfg.path)
    std::memcpy(g_cfg.path, beside_exe, std::strlen(beside_exe) + 1);

  if (pc_switch_on(PcSwitch::QAVO_VERBOSE) || g_cfg.verbose == 1) g_verbose = 1;

  std::fprintf(stderr,
               "[pc_config] %s win=%dx%d fs=%d wide=%d ram=%d vol=%d mute=%d saves=%d phys=%d max_fps=%d "
               "verbose=%d path=%s\n",
               g_cfg.loaded ? "loaded" : "defaults (no file)", g_cfg.window_width, g_cfg.window_height,
               g_cfg.fullscreen, g_cfg.widescreen, g_cfg.ram_mb, g_cfg.audio_volume, g_cfg.audio_mute,
               g_cfg.saves_enabled, g_cfg.physics_fps, g_cfg.max_fps, g_verbose.load(),
               g_cfg.path[0] ? g_cfg.path : "(none)");
}

}  // namespace

void pc_config_init_once(void) {
  std::call_once(g_once, [] {
    cfg_init();
    g_once_done = 1;
  });
}

const PcConfig* pc_config_get(void) {
  pc_config_init_once();
  return &g_cfg;
}

// Writing physics_fps or max_fps through this pointer does not change a rate that is already live;
// use the setters for that.
PcConfig* pc_config_mut(void) {
  pc_config_init_once();
  return &g_cfg;
}

const char* pc_config_path(void) {
  pc_config_init_once();
  return g_cfg.path;
}

char* pc_config_exe_dir(char* buf, size_t size) {
  if (!buf || size == 0) return buf;
  buf[0] = '\0';
  const std::string exe = plat_exe_path();
  if (exe.empty() || exe.size() > 1023) return buf;
  // Only "/" separates folders on this host; a backslash is part of a name.
  size_t cut = exe.rfind('/');
  // The cut must leave room for the terminator: "/opt/game/qavo" cuts at 9 and needs a buffer of
  // at least 10.
  if (cut == std::string::npos || cut >= size) return buf;
  std::memcpy(buf, exe.data(), cut);
  buf[cut] = '\0';
  return buf;
}

int pc_config_text_is_off(const char* text) {
  return std::strcmp(text, "off") == 0 || std::strcmp(text, "none") == 0 || std::strcmp(text, "0") == 0;
}

// Must not call pc_config_init_once: cfg_init calls this function inside the once call, and
// entering the same flag again would deadlock.
int pc_verbose(void) {
  if (pc_switch_on(PcSwitch::QAVO_VERBOSE)) return 1;
  return g_verbose.load(std::memory_order_relaxed);
}

void pc_config_set_verbose(int on) {
  if (!on) return;
  g_verbose = 1;
  setenv("QAVO_VERBOSE", "1", 1);
}

int pc_physics_fps_mode(void) {
  pc_config_init_once();
  int live = g_physics_fps_live.load();
  if (live) return live;
  const char* env = env_nonempty(PcSwitch::QAVO_PHYSICS_FPS);
  // Anything above 30 means 60, so 45 gives 60, while a text without a number reads as 0 and gives
  // 30.
  int rate = (env ? env_int(env) : g_cfg.physics_fps) > 30 ? 60 : 30;
  int expected = 0;
  // Stores only if the rate is still 0. If a setter or another thread got there first, its value
  // stays, and the reload below returns that one.
  g_physics_fps_live.compare_exchange_strong(expected, rate);
  return g_physics_fps_live.load();
}

void pc_set_physics_fps_mode(int rate) {
  pc_config_init_once();
  int mode = rate <= 30 ? 30 : 60;
  g_physics_fps_live = mode;
  g_cfg.physics_fps = mode;
}

int pc_max_fps_cap(void) {
  pc_config_init_once();
  int live = g_max_fps_live.load();
  if (live) return live;
  const char* env = env_nonempty(PcSwitch::QAVO_MAX_FPS);
  // The clamp covers both sources: an environment value of 500 becomes 120, and 0 becomes 30.
  int cap = clamp_fps_cap(env ? env_int(env) : g_cfg.max_fps);
  int expected = 0;
  g_max_fps_live.compare_exchange_strong(expected, cap);
  return g_max_fps_live.load();
}

void pc_set_max_fps_cap(int cap) {
  pc_config_init_once();
  int clamped = clamp_fps_cap(cap);
  g_max_fps_live = clamped;
  g_cfg.max_fps = clamped;
}

// Changes the record in memory only; the file keeps the old bindings until pc_config_save.
void pc_config_reset_bindings(void) {
  pc_config_init_once();
  pc_config_default_bindings(&g_cfg);
}

int pc_config_save(void) {
  pc_config_init_once();
  return pc_config_write_file(&g_cfg);
}
