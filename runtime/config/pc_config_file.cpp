/*
 * Turns the settings record into "key=value" text and back. Loading reads the whole file into
 * memory, cuts it into lines and lets apply_line match each key against the integer table, the
 * path table and then the binding names; old pad bindings are migrated once the last line is in.
 * Saving formats the full text first and then replaces the file in one step, under a mutex. The
 * functions work on the record they are given, so the caller must set defaults before loading, as
 * keys absent from the file leave their fields alone.
 */
#include "pc_config_file.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "plat_files.h"

// The order must match PcBind and both default arrays below, since one index is used for all of
// them. The names are also part of the file format: renaming one makes existing files lose that
// binding.
const char* const kBindNames[PC_CONFIG_BIND_COUNT] = {
    "a", "b", "z", "start", "l", "r", "dup", "ddown", "dleft", "dright", "cu", "cd", "cl", "cr",
};

namespace {

// SDL scancodes; SDL gamepad buttons, with the right stick as the C buttons.
constexpr int kDefaultKeys[PC_CONFIG_BIND_COUNT] = {44, 14, 225, 40, 20, 8, 82, 81, 80, 79, 51, 55, 54, 56};
constexpr int kDefaultPads[PC_CONFIG_BIND_COUNT] = {
    0, 1, 3, 6, 9, 10, 11, 12, 13, 14,
    PC_PAD_RSTICK_UP, PC_PAD_RSTICK_DOWN, PC_PAD_RSTICK_LEFT, PC_PAD_RSTICK_RIGHT};

constexpr size_t kLineMax = 1023;  // longer lines keep their first 1023 characters

// Names the rule apply_range uses to force a loaded number into its field's valid values.
enum class Range { WindowSize, Flag, Aspect, RamMb, Volume, Slot, PhysicsFps, MaxFps };

// One integer setting: its key in the file, the byte offset of its int field in PcConfig, and its
// rule.
struct IntKey {
  const char* key;
  size_t offset;
  Range range;
};

// Drives loading only. A new setting also needs a line in pc_config_format, or a save would drop
// it, and a default if zero does not suit.
constexpr IntKey kIntKeys[] = {
    {"window_width", offsetof(PcConfig, window_width), Range::WindowSize},
    {"window_height", offsetof(PcConfig, window_height), Range::WindowSize},
    {"fullscreen", offsetof(PcConfig, fullscreen), Range::Flag},
    {"widescreen", offsetof(PcConfig, widescreen), Range::Aspect},
    {"ram_mb", offsetof(PcConfig, ram_mb), Range::RamMb},
    {"audio_volume", offsetof(PcConfig, audio_volume), Range::Volume},
    {"audio_mute", offsetof(PcConfig, audio_mute), Range::Flag},
    {"saves_enabled", offsetof(PcConfig, saves_enabled), Range::Flag},
    {"verbose", offsetof(PcConfig, verbose), Range::Flag},
    {"show_stats", offsetof(PcConfig, show_stats), Range::Flag},
    {"device_mode", offsetof(PcConfig, device_mode), Range::Flag},
    {"state_slot", offsetof(PcConfig, state_slot), Range::Slot},
    {"physics_fps", offsetof(PcConfig, physics_fps), Range::PhysicsFps},
    {"max_fps", offsetof(PcConfig, max_fps), Range::MaxFps},
};

// One path setting, with the offsets of its text field and of the flag that records a refusal.
struct TextKey {
  const char* key;
  size_t offset;
  size_t refused_offset;
};

// Each field listed here must be an array of PC_CONFIG_TEXT_SIZE characters, because loading and
// formatting use that size for all rows.
constexpr TextKey kTextKeys[] = {
    {"eeprom_path", offsetof(PcConfig, eeprom_path), offsetof(PcConfig, eeprom_path_refused)},
    {"pak_path", offsetof(PcConfig, pak_path), offsetof(PcConfig, pak_path_refused)},
    {"rom_path", offsetof(PcConfig, rom_path), offsetof(PcConfig, rom_path_refused)},
};

// Far beyond any screen, small enough that width times height stays an int.
constexpr int kWindowSizeMax = 16384;

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Bad numbers are corrected, not rejected: a volume of 200 becomes 150, a slot of -3 becomes 0.
int apply_range(Range range, int v) {
  switch (range) {
    case Range::WindowSize: return clamp_int(v, 0, kWindowSizeMax);
    case Range::Flag: return v != 0 ? 1 : 0;
    case Range::Aspect: return clamp_int(v, 0, 2);
    // Only an exact 8 selects 8; 16 or 7 gives 4.
    case Range::RamMb: return v == 8 ? 8 : 4;
    case Range::Volume: return clamp_int(v, 0, 150);
    case Range::Slot: return clamp_int(v, 0, 9);
    case Range::PhysicsFps: return v <= 30 ? 30 : 60;
    case Range::MaxFps: return clamp_int(v, 30, 120);
  }
  return v;
}

// Decimal with an optional sign; anything else reads as 0. Out-of-range
// numbers saturate instead of wrapping.
int parse_int(const char* text) {
  // Parsing stops at the first character that is no digit, so "60fps" reads as 60.
  long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool is_trim_char(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Works in place: the result points into the given buffer, and trailing blanks are overwritten
// with terminators.
char* trim(char* s) {
  while (is_trim_char(*s)) ++s;
  size_t n = std::strlen(s);
  while (n > 0 && is_trim_char(s[n - 1])) s[--n] = '\0';
  return s;
}

// Needs a size of at least 1; longer text is cut to size - 1 characters and still terminated.
void copy_text(char* dst, size_t size, const char* src) {
  size_t n = strnlen(src, size - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The line of `text` at *at, at most kLineMax characters; the rest of a
// longer line is dropped so that it is never read as a line of its own.
// False at the end.
bool next_line(const std::string& text, size_t* at, char* buf) {
  if (*at >= text.size()) return false;
  size_t end = text.find('\n', *at);
  // A last line without a newline ends at the end of the text. For "a\nb" the position goes 0, 2,
  // 4, and 4 is past the size of 3, which ends the loop.
  if (end == std::string::npos) end = text.size();
  const size_t n = end - *at < kLineMax ? end - *at : kLineMax;
  std::memcpy(buf, text.data() + *at, n);
  buf[n] = '\0';
  *at = end + 1;
  return true;
}

// What one load has met so far, kept outside the record because only the migration needs it.
struct LoadSeen {
  bool pad_dpad = false;  // any of pad_dup, pad_ddown, pad_dleft, pad_dright
};

// Applies one line and alters the buffer while doing so. Unknown keys and lines without "=" are
// skipped silently, and a key given twice keeps its last value.
void apply_line(PcConfig* cfg, char* line, LoadSeen* seen) {
  char* s = trim(line);
  // A comment mark counts only at the start of a line; after a value it is part of the value.
  if (*s == '\0' || *s == '#' || *s == ';') return;
  // The first "=" splits the line, so later ones stay in the value: "rom_path=/a=b" gives "/a=b".
  char* eq = std::strchr(s, '=');
  if (!eq) return;
  *eq = '\0';
  const char* key = trim(s);
  const char* value = trim(eq + 1);
  char* base = reinterpret_cast<char*>(cfg);

  for (const IntKey& k : kIntKeys) {
    if (std::strcmp(key, k.key) == 0) {
      *reinterpret_cast<int*>(base + k.offset) = apply_range(k.range, parse_int(value));
      return;
    }
  }
  for (const TextKey& k : kTextKeys) {
    if (std::strcmp(key, k.key) == 0) {
      char* field = base + k.offset;
      int* refused = reinterpret_cast<int*>(base + k.refused_offset);
      *refused = std::strlen(value) >= PC_CONFIG_TEXT_SIZE;
      // A value of 511 characters fits with its terminator; 512 is refused. The flag is set anew
      // for every such line, so a later, shorter value clears it.
      if (*refused) {
        std::fprintf(stderr, "[pc_config] %s longer than %d characters: refused\n", k.key, PC_CONFIG_TEXT_SIZE - 1);
        field[0] = '\0';
      } else {
        copy_text(field, PC_CONFIG_TEXT_SIZE, value);
      }
      return;
    }
  }
  int* binds = nullptr;
  if (std::strncmp(key, "key_", 4) == 0) binds = cfg->key_bind;
  if (std::strncmp(key, "pad_", 4) == 0) binds = cfg->pad_bind;
  if (!binds) return;
  for (int i = 0; i < PC_CONFIG_BIND_COUNT; ++i) {
    if (std::strcmp(key + 4, kBindNames[i]) == 0) {
      // Codes are stored as read, with no range check, so users of the arrays must expect any int.
      binds[i] = parse_int(value);
      if (binds == cfg->pad_bind && i >= PC_BIND_DUP && i <= PC_BIND_DRIGHT) seen->pad_dpad = true;
      return;
    }
  }
}

// Older files bound the C buttons to the D-pad buttons and had no D-pad keys;
// they move to the right stick so the D-pad can have its own bindings.
void migrate_pad_bindings(PcConfig* cfg, const LoadSeen& seen) {
  // A file that names any D-pad binding is in the newer form, and its C button choices are kept
  // even if they equal the old ones.
  if (seen.pad_dpad) return;
  int* p = cfg->pad_bind;
  // All four must still hold the old defaults; a single changed button marks a user's own layout,
  // which is left alone.
  if (p[PC_BIND_CU] == 11 && p[PC_BIND_CD] == 12 && p[PC_BIND_CL] == 13 && p[PC_BIND_CR] == 14) {
    p[PC_BIND_CU] = PC_PAD_RSTICK_UP;
    p[PC_BIND_CD] = PC_PAD_RSTICK_DOWN;
    p[PC_BIND_CL] = PC_PAD_RSTICK_LEFT;
    p[PC_BIND_CR] = PC_PAD_RSTICK_RIGHT;
  }
}

void append_line(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void append_line(std::string* out, const char* fmt, ...) {
  // Large enough for the integer block: its fourteen lines take at most 324 characters, even with
  // 11-character numbers. Paths are appended without this buffer.
  char buf[PC_CONFIG_TEXT_SIZE + 64];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // The return value is the length the full text would have had, so it is capped at the 575
  // characters the buffer can hold.
  if (n > 0) out->append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// Held while formatting and replacing, so two threads saving at once write one after the other.
std::mutex g_save_mu;

}  // namespace

void pc_config_default_bindings(PcConfig* cfg) {
  std::memcpy(cfg->key_bind, kDefaultKeys, sizeof kDefaultKeys);
  std::memcpy(cfg->pad_bind, kDefaultPads, sizeof kDefaultPads);
}

void pc_config_set_defaults(PcConfig* cfg) {
  // Clears path, loaded and disabled as well, so calling this on a loaded record forgets where it
  // came from.
  std::memset(cfg, 0, sizeof *cfg);
  cfg->ram_mb = 8;
  cfg->audio_volume = 100;
  cfg->show_stats = 1;
  cfg->physics_fps = 60;
  cfg->max_fps = 120;
  pc_config_default_bindings(cfg);
}

int pc_config_load_file(PcConfig* cfg, const char* path) {
  // Folders, FIFOs and devices hold no settings (a FIFO would block the
  // program before it printed anything), and no settings file comes near
  // the limit: a huge one would only stall start-up.
  std::string text;
  const PlatOpen read = plat_read_regular(path, kPlatSettingsMaxBytes, &text);
  if (read != PlatOpen::kOk) {
    // Copied at once, because the calls below may change errno.
    const int error = errno;
    if (read != PlatOpen::kCannotOpen || error != ENOENT)
      std::fprintf(stderr, "[pc_config] cannot read %s (%s); using defaults\n", path,
                   plat_open_failure_text(read, kPlatSettingsMaxBytes, error).c_str());
    return 0;
  }
  LoadSeen seen;
  char line[kLineMax + 1];
  size_t at = 0;
  while (next_line(text, &at, line)) apply_line(cfg, line, &seen);
  // Has to wait for the last line, since a D-pad key may stand anywhere in the file.
  migrate_pad_bindings(cfg, seen);
  cfg->loaded = 1;
  // A caller may pass cfg->path itself; copying it onto itself would give memcpy overlapping
  // memory.
  if (cfg->path != path) copy_text(cfg->path, sizeof cfg->path, path);
  return 1;
}

std::string pc_config_format(const PcConfig* cfg) {
  std::string out;
  out += "# qavo_pc.cfg \xE2\x80\x94 pc_port user config (ws5Pack)\n";
  out += "# precedence: env > this file > built-in defaults\n";
  // Slot and rates are forced into range again because the record can be changed without going
  // through the loader. The other numbers are written as they stand.
  append_line(&out,
              "window_width=%d\nwindow_height=%d\nfullscreen=%d\nwidescreen=%d\nram_mb=%d\naudio_volume=%d\n"
              "audio_mute=%d\nsaves_enabled=%d\nverbose=%d\nshow_stats=%d\ndevice_mode=%d\nstate_slot=%d\n"
              "physics_fps=%d\nmax_fps=%d\n",
              cfg->window_width, cfg->window_height, cfg->fullscreen, cfg->widescreen, cfg->ram_mb,
              cfg->audio_volume, cfg->audio_mute, cfg->saves_enabled, cfg->verbose, cfg->show_stats,
              cfg->device_mode, clamp_int(cfg->state_slot, 0, 9), cfg->physics_fps <= 30 ? 30 : 60,
              clamp_int(cfg->max_fps, 30, 120));
  for (const TextKey& k : kTextKeys) {
    const char* value = reinterpret_cast<const char*>(cfg) + k.offset;
    // The record's text fields are always terminated, but the record is
    // writable by anyone: never read past the field.
    size_t len = strnlen(value, PC_CONFIG_TEXT_SIZE - 1);
    // An empty path gets no line, and that loads back as empty. A refused path is empty too, so
    // saving removes its line from the file.
    if (len == 0) continue;
    out += k.key;
    out += '=';
    out.append(value, len);
    out += '\n';
  }
  for (int i = 0; i < PC_CONFIG_BIND_COUNT; ++i) append_line(&out, "key_%s=%d\n", kBindNames[i], cfg->key_bind[i]);
  // Writing the D-pad keys every time also marks the file as the newer form, so a saved file is
  // not migrated on the next load.
  for (int i = 0; i < PC_CONFIG_BIND_COUNT; ++i) append_line(&out, "pad_%s=%d\n", kBindNames[i], cfg->pad_bind[i]);
  return out;
}

int pc_config_write_file(const PcConfig* cfg) {
  // Refuses before any file is touched: the user turned the file off, or there is no place to
  // write.
  if (cfg->disabled || cfg->path[0] == '\0') return -1;
  std::lock_guard<std::mutex> lock(g_save_mu);

  char path[PC_CONFIG_PATH_SIZE];
  copy_text(path, sizeof path, cfg->path);
  // The text is complete before the replace starts, so formatting cannot leave a half-written
  // file.
  const std::string text = pc_config_format(cfg);

  const PlatReplaceResult r = plat_replace_file_contents(path, text.data(), text.size());
  // The stage tells which step failed, and so which message fits; every failure ends in -1.
  switch (r.stage) {
    case PlatReplaceStage::kDone:
      break;
    case PlatReplaceStage::kOpen:
      std::fprintf(stderr, "[pc_config] save open %s: %s\n", r.temp_path.c_str(), std::strerror(r.error));
      return -1;
    case PlatReplaceStage::kWrite:
      std::fprintf(stderr, "[pc_config] save write %s: %s\n", r.temp_path.c_str(), std::strerror(r.error));
      return -1;
    case PlatReplaceStage::kReplace:
      std::fprintf(stderr, "[pc_config] save MoveFileExA %s: GetLastError=%lu\n", r.temp_path.c_str(),
                   static_cast<unsigned long>(r.error));
      return -1;
  }
  std::fprintf(stderr, "[pc_config] saved %s\n", path);
  return 0;
}
