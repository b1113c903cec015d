// Checksums of the controller-pak protocol, the joybus census and the default
// data folder: the parts of the save-image unit that hold no image state.
#include "pc_persistence_crc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc_persistence.h"

namespace {

constexpr int kCensusChannels = 5;
constexpr int kCensusKinds = 8;
uint32_t g_census[kCensusChannels][kCensusKinds];

const char* const kCensusNames[kCensusKinds] = {
    "info", "read_buttons", "pak_read", "pak_write", "eep_status", "eep_read", "eep_write", "other"};

const char* env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

}  // namespace

// Shift-register form: each input bit enters at bit 0; the polynomial is added
// when the top bit was set before the shift. Trailing zero bits flush the CRC.
uint8_t pc_persist_address_crc(uint16_t block) {
  uint32_t reg = 0;
  for (int i = 15; i >= 0; --i) {
    const uint32_t bit = i >= 5 ? (block >> (i - 5)) & 1u : 0u;  // 11 bits, then 5 zeros
    const bool top = reg & 0x10u;
    reg = ((reg << 1) | bit) & 0x1Fu;
    if (top) reg ^= 0x15u;
  }
  return static_cast<uint8_t>(reg);
}

uint8_t pc_persist_data_crc(const uint8_t data[32]) {
  uint32_t reg = 0;
  for (int byte = 0; byte <= 32; ++byte) {  // byte 32 is the flushing zero byte
    const uint32_t in = byte < 32 ? data[byte] : 0u;
    for (int b = 7; b >= 0; --b) {
      const bool top = reg & 0x80u;
      reg = ((reg << 1) | ((in >> b) & 1u)) & 0xFFu;
      if (top) reg ^= 0x85u;
    }
  }
  return static_cast<uint8_t>(reg);
}

void pc_persist_census_hit(int channel, int kind) {
  if (channel < 0 || channel >= kCensusChannels || kind < 0 || kind >= kCensusKinds) return;
  ++g_census[channel][kind];
}

void pc_persist_census_print() {
  std::fprintf(stderr, "[ws3saves-census] eep_enabled=%d pak_enabled=%d\n", pc_persist_eep_enabled(),
               pc_persist_pak_enabled());
  for (int ch = 0; ch < kCensusChannels; ++ch) {
    unsigned long total = 0;
    for (int k = 0; k < kCensusKinds; ++k) total += g_census[ch][k];
    if (total == 0) continue;
    std::fprintf(stderr, "[ws3saves-census] ch%d total=%lu:", ch, total);
    for (int k = 0; k < kCensusKinds; ++k)
      if (g_census[ch][k]) std::fprintf(stderr, " %s=%lu", kCensusNames[k], (unsigned long)g_census[ch][k]);
    std::fprintf(stderr, "\n");
  }
}

void pc_persist_default_data_dir(char* buf, size_t size) {
  if (!buf || size == 0) return;
  if (const char* xdg = env_nonempty("XDG_DATA_HOME")) {
    std::snprintf(buf, size, "%s/qavo_pc_port", xdg);
  } else if (const char* lad = env_nonempty("LOCALAPPDATA")) {
    std::snprintf(buf, size, "%s/qavo_pc_port", lad);
  } else {
    const char* home = std::getenv("USERPROFILE");
    if (!home) home = std::getenv("HOME");
    if (!home) home = ".";
    std::snprintf(buf, size, "%s/.local/share/qavo_pc_port", home);
  }
}
