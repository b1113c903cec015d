/*
 * Reads the display-list walks' limits and debug switches from the environment into one shared
 * object. The first walkSettings call fills the caps under the mutex, and readOpcodeSettings fills
 * the opcode switches of the object it is given. A flag for each group stops a second read until
 * the reset restores the defaults.
 */
#include "tessel_walk_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Tessel {

namespace {

std::mutex settingsMutex;
WalkSettings settings;

// Unset, empty or non-numeric text gives the fallback; trailing text is ignored, so "12abc" is 12,
// and larger values are cut to max.
uint64_t readUnsigned(const char* name, uint64_t fallback, uint64_t max) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text) return fallback;
  return value > max ? max : value;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

WalkSettings& walkSettings() {
  std::lock_guard<std::mutex> lock(settingsMutex);
  if (!settings.capsRead) {
    settings.dispatchCap = readUnsigned("QAVO_WALK_DISPATCH_CAP", 5000000, UINT64_MAX);
    settings.pairCap = uint32_t(readUnsigned("QAVO_WALK_PAIR_CAP", 8192, UINT32_MAX));
    settings.capsRead = true;
  }
  return settings;
}

void parseSkipList(const char* text, bool marks[256]) {
  // Only the first 255 characters of the list count.
  char kept[256];
  std::strncpy(kept, text, 255);
  kept[255] = '\0';
  const char* piece = kept;
  while (true) {
    const char* p = piece;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    uint64_t value = 0;
    for (int d; (d = hexDigit(*p)) >= 0; p++) {
      // Growth stops once the value passes 0xFF, so a long run of digits cannot wrap back into
      // range; "100" is 256 and marks nothing.
      if (value <= 0xFF) value = value * 16 + uint64_t(d);
    }
    if (value <= 0xFF) marks[value] = true;
    const char* comma = std::strchr(piece, ',');
    if (comma == nullptr) break;
    piece = comma + 1;
  }
}

void readOpcodeSettings(WalkSettings& s) {
  if (s.opcodeSettingsRead) return;
  s.opcodeSettingsRead = true;
  const char* census = std::getenv("QAVO_OPCENSUS");
  s.census = census != nullptr && census[0] == '1';
  const char* skip = std::getenv("QAVO_OSTRA_SKIP_OPS");
  if (skip != nullptr) {
    parseSkipList(skip, s.skip);
    std::fprintf(stderr, "[ostra-bisect] skip-ops armed (hex list parsed)\n");
    std::fflush(stderr);
  }
}

void resetWalkSettingsForTests() {
  std::lock_guard<std::mutex> lock(settingsMutex);
  settings = WalkSettings();
}

}  // namespace Tessel
