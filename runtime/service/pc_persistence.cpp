// The EEPROM and controller-pak images and their files. Every change is
// written through at once, so a crash loses at most the write in progress,
// and a failed write leaves the previous file as it was.
#include "pc_persistence.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc_config.h"
#include "pc_persistence_crc.h"
#include "pc_persistence_file.h"
#include "pc_switches.h"

namespace {

struct PersistState {
  int init_done;
  int interactive_default;
  int eep_enabled;
  int pak_enabled;
  char eep_path[PC_PERSIST_PATH_CAP];
  char pak_path[PC_PERSIST_PATH_CAP];
  uint32_t eep_size;
  uint8_t eep[PC_PERSIST_EEP_16K_BYTES];
  uint8_t pak[PC_PERSIST_PAK_BYTES];
  uint32_t busy;
  uint64_t write_count;
};

PersistState g_persist;

constexpr uint32_t kEepBusyPolls = 4;
constexpr uint32_t kPakBlocks = PC_PERSIST_PAK_BYTES / 32;

void census_atexit() {
  if (pc_switch_on(PcSwitch::QAVO_PIF_CENSUS)) pc_persist_census_print();
}

// Chooses a device's file: the environment variable first, then the
// configured path, then the default when saves are on by default. Returns
// false (device off) for "off", "none", "0", or no choice at all. A path that
// does not fit is refused rather than cut, which would name another file.
bool choose_path(PcSwitch env_switch, const char* cfg_key, const char* cfg_path, bool cfg_refused, bool default_on,
                 const char* default_path, char out[PC_PERSIST_PATH_CAP]) {
  const char* env = pc_switch_text(env_switch);
  const char* chosen = nullptr;
  if (env) {
    if (pc_config_text_is_off(env)) return false;
    chosen = *env ? env : (default_on ? default_path : nullptr);
  } else if (cfg_refused) {
    // The settings file gave a path too long to keep: the same refusal as
    // for the variable, never the default file in its place.
    std::fprintf(stderr, "[ws3saves] %s path longer than %u characters: device DISABLED\n", cfg_key,
                 PC_CONFIG_TEXT_SIZE - 1);
    return false;
  } else {
    chosen = (cfg_path && *cfg_path) ? cfg_path : (default_on ? default_path : nullptr);
  }
  if (!chosen) return false;
  if (std::strlen(chosen) >= PC_PERSIST_PATH_CAP) {
    std::fprintf(stderr, "[ws3saves] %s path longer than %u characters: device DISABLED\n", pc_switch_info(env_switch).name,
                 PC_PERSIST_PATH_CAP - 1);
    return false;
  }
  std::snprintf(out, PC_PERSIST_PATH_CAP, "%s", chosen);
  return true;
}

// Writes a whole image to its file; a failure is reported under `what`.
bool flush_image(const char* what, const char* path, const uint8_t* image, uint32_t size) {
  if (pc_persist_atomic_flush(path, image, size) == 0) return true;
  std::fprintf(stderr, "[ws3saves] %s flush FAILED: %s\n", what, path);
  return false;
}

// Fills `image` (zeroed first) from an existing file of `have` bytes; a file
// that is absent (-1) leaves it zero. False, with the image zeroed again and
// the device reported off, when the file could not be read.
bool load_image(const char* what, const char* path, long have, uint8_t* image, size_t capacity, uint32_t size) {
  std::memset(image, 0, capacity);
  if (have == -1) return true;
  const int rc = have < 0 ? -2 : pc_persist_read_exact(path, image, size);
  if (rc == 0) return true;
  std::fprintf(stderr, "[ws3saves] %s image %s load failed (rc=%d): %s DISABLED\n", what, path, rc, what);
  std::memset(image, 0, capacity);
  return false;
}

uint16_t eep_type_word(uint32_t size) { return size == PC_PERSIST_EEP_16K_BYTES ? 0xC000 : 0x8000; }

void init_eeprom(bool eep_default, const char* default_path) {
  const PcConfig* cfg = pc_config_get();
  char path[PC_PERSIST_PATH_CAP] = {};
  if (!choose_path(PcSwitch::QAVO_EEPROM_PATH, "eeprom_path", cfg->eeprom_path, cfg->eeprom_path_refused != 0,
                   eep_default, default_path, path))
    return;

  const char* want = pc_switch_text(PcSwitch::QAVO_EEP_SIZE);
  uint32_t asked = 0;
  if (want && !std::strcmp(want, "512")) asked = PC_PERSIST_EEP_4K_BYTES;
  if (want && !std::strcmp(want, "2048")) asked = PC_PERSIST_EEP_16K_BYTES;
  const long have = pc_persist_file_size(path);
  uint32_t size = asked;
  if (have >= 0) {
    const bool fits = asked ? have == (long)asked
                            : (have == PC_PERSIST_EEP_4K_BYTES || have == PC_PERSIST_EEP_16K_BYTES);
    if (!fits) {
      std::fprintf(stderr, "[ws3saves] QAVO_EEPROM_PATH=%s size %ld != device size %u: EEPROM DISABLED\n", path,
                   have, asked ? asked : PC_PERSIST_EEP_4K_BYTES);
      return;
    }
    size = static_cast<uint32_t>(have);
  } else if (!asked) {
    size = PC_PERSIST_EEP_4K_BYTES;
  }

  if (!load_image("EEPROM", path, have, g_persist.eep, sizeof g_persist.eep, size)) return;
  g_persist.eep_enabled = 1;
  g_persist.eep_size = size;
  std::memcpy(g_persist.eep_path, path, sizeof path);
  if (have == -1) flush_image("EEPROM", path, g_persist.eep, size);
  std::fprintf(stderr, "[ws3saves] EEPROM enabled: %s (%u B, type 0x%04x)\n", path, size, eep_type_word(size));
}

void init_pak(bool pak_default, const char* default_path) {
  const PcConfig* cfg = pc_config_get();
  char path[PC_PERSIST_PATH_CAP] = {};
  if (!choose_path(PcSwitch::QAVO_PAK_PATH, "pak_path", cfg->pak_path, cfg->pak_path_refused != 0, pak_default,
                   default_path, path))
    return;

  const long have = pc_persist_file_size(path);
  if (have >= 0 && have != (long)PC_PERSIST_PAK_BYTES) {
    std::fprintf(stderr, "[ws3saves] QAVO_PAK_PATH=%s size %ld != 32768: Pak DISABLED\n", path, have);
    return;
  }
  if (!load_image("Pak", path, have, g_persist.pak, sizeof g_persist.pak, PC_PERSIST_PAK_BYTES)) return;
  g_persist.pak_enabled = 1;
  std::memcpy(g_persist.pak_path, path, sizeof path);
  if (have == -1) flush_image("Pak", path, g_persist.pak, PC_PERSIST_PAK_BYTES);
  std::fprintf(stderr, "[ws3saves] Controller Pak enabled: %s (32768 B)\n", path);
}

bool pak_address_ok(uint16_t address, uint32_t* block) {
  *block = address >> 5;
  return *block < kPakBlocks && (address & 0x1Fu) == pc_persist_address_crc(static_cast<uint16_t>(*block));
}

}  // namespace

int pc_persist_init_once() {
  if (g_persist.init_done) return g_persist.init_done;
  g_persist.init_done = 1;
  std::atexit(census_atexit);

  char dir[PC_PERSIST_PATH_CAP];
  char eep_default_path[PC_PERSIST_PATH_CAP + 32];
  char pak_default_path[PC_PERSIST_PATH_CAP + 32];
  pc_persist_default_data_dir(dir, sizeof dir);
  std::snprintf(eep_default_path, sizeof eep_default_path, "%s/eeprom.bin", dir);
  std::snprintf(pak_default_path, sizeof pak_default_path, "%s/controllerpak0.mpk", dir);

  bool eep_default = false;
  bool pak_default = false;
  if (const char* saves = pc_switch_text(PcSwitch::QAVO_SAVES)) {
    eep_default = pak_default = saves[0] == '1';
  } else {
    const PcConfig* cfg = pc_config_get();
    pak_default = cfg->saves_enabled != 0;
    eep_default = cfg->saves_enabled != 0 || g_persist.interactive_default != 0;
  }
  init_eeprom(eep_default, eep_default_path);
  init_pak(pak_default, pak_default_path);
  return g_persist.init_done;
}

void pc_persist_set_interactive_default(int on) { g_persist.interactive_default = on != 0; }

int pc_persist_eep_enabled() {
  pc_persist_init_once();
  return g_persist.eep_enabled;
}

int pc_persist_pak_enabled() {
  pc_persist_init_once();
  return g_persist.pak_enabled;
}

uint32_t pc_persist_eep_size() {
  pc_persist_init_once();
  return g_persist.eep_enabled ? g_persist.eep_size : 0;
}

const char* pc_persist_eep_path() {
  pc_persist_init_once();
  return g_persist.eep_enabled ? g_persist.eep_path : "";
}

const char* pc_persist_pak_path() {
  pc_persist_init_once();
  return g_persist.pak_enabled ? g_persist.pak_path : "";
}

int pc_persist_eep_read(uint32_t block, uint8_t out[8]) {
  pc_persist_init_once();
  block &= 0xFFu;
  if (!g_persist.eep_enabled || 8 * block + 8 > g_persist.eep_size || g_persist.busy) {
    std::memset(out, 0xFF, 8);
    return -1;
  }
  std::memcpy(out, g_persist.eep + 8 * block, 8);
  return 0;
}

int pc_persist_eep_write(uint32_t block, const uint8_t in[8]) {
  pc_persist_init_once();
  block &= 0xFFu;
  if (!g_persist.eep_enabled || 8 * block + 8 > g_persist.eep_size) return -1;
  if (g_persist.busy) return 1;
  std::memcpy(g_persist.eep + 8 * block, in, 8);
  ++g_persist.write_count;
  g_persist.busy = kEepBusyPolls;
  if (!flush_image("EEPROM", g_persist.eep_path, g_persist.eep, g_persist.eep_size)) return PC_PERSIST_EEP_FLUSH_FAILED;
  return 0;
}

int pc_persist_eep_busy_poll() {
  pc_persist_init_once();
  if (!g_persist.eep_enabled || g_persist.busy == 0) return 0;
  --g_persist.busy;
  return 1;
}

void pc_persist_reset_busy() { g_persist.busy = 0; }

uint64_t pc_persist_eep_write_count() { return g_persist.write_count; }

int pc_persist_pak_read(uint16_t address, uint8_t out[32]) {
  pc_persist_init_once();
  uint32_t block = 0;
  if (!g_persist.pak_enabled || !pak_address_ok(address, &block)) return 0;
  std::memcpy(out, g_persist.pak + 32 * block, 32);
  return 1;
}

int pc_persist_pak_write(uint16_t address, const uint8_t in[32]) {
  pc_persist_init_once();
  uint32_t block = 0;
  if (!g_persist.pak_enabled || !pak_address_ok(address, &block)) return 0;
  std::memcpy(g_persist.pak + 32 * block, in, 32);
  // On a failed write the game sees a failed transfer and retries; the block stays in memory.
  return flush_image("Pak", g_persist.pak_path, g_persist.pak, PC_PERSIST_PAK_BYTES) ? 1 : 0;
}

int pc_persist_flush_now() {
  pc_persist_init_once();
  int rc = 0;
  if (g_persist.eep_enabled && pc_persist_atomic_flush(g_persist.eep_path, g_persist.eep, g_persist.eep_size) != 0)
    rc = -1;
  if (g_persist.pak_enabled && pc_persist_atomic_flush(g_persist.pak_path, g_persist.pak, PC_PERSIST_PAK_BYTES) != 0)
    rc = -1;
  return rc;
}
