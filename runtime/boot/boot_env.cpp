/*
 * Passes settings on through the process environment and reads a monotonic clock in microseconds.
 */
#include "boot_env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plat_time.h"
#include "pc_switches.h"

void pc_boot_setenv(const char* name, const char* value) {
  if (!name || !value) return;
  // With the equals sign and the closing zero, 1022 characters fill 1024 bytes.
  if (std::strlen(name) + std::strlen(value) > 1022) return;
  setenv(name, value, 1);
}

uint64_t pc_hle_now_us(void) {
  PlatTime t = plat_time_monotonic();
  return static_cast<uint64_t>(t.sec) * 1000000ull + static_cast<uint64_t>(t.nsec) / 1000ull;
}

void boot_export_config_env(const PcConfig* cfg) {
  if (cfg->fullscreen && !pc_switch_text(PcSwitch::QAVO_PC_FULLSCREEN)) pc_boot_setenv("QAVO_PC_FULLSCREEN", "1");
  // A volume of 100 exports nothing, so the variable stays unset.
  if (cfg->audio_volume != 100 && !pc_switch_text(PcSwitch::QAVO_AUDIO_GAIN)) {
    char gain[16];
    std::snprintf(gain, sizeof gain, "%d", cfg->audio_volume);
    pc_boot_setenv("QAVO_AUDIO_GAIN", gain);
  }
  if (cfg->audio_mute && !pc_switch_text(PcSwitch::QAVO_AUDIO_MUTE)) pc_boot_setenv("QAVO_AUDIO_MUTE", "1");
}
