// Finding the retail ROM image and reading it whole into memory.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "pc_config.h"

extern const char* const kBootRomFileName;  // "Tollvane (USA).z64"
// Said when an image is in the byte-swapped (.v64) or little-endian (.n64)
// order, in the launcher's words.
extern const char* const kBootRomByteSwappedMessage;

// The first candidate that exists: the settings' rom_path, the retail name in
// the executable's folder, the retail name in the working folder. Empty when
// none exists. A hit is reported.
std::string boot_rom_search(const PcConfig* cfg, const char* exe_dir);

struct BootRomReadParams {
  int attempts = 100;             // opens tried in all
  uint64_t retry_sleep_us = 10000;  // after each failed open
};

struct BootRom {
  std::FILE* file = nullptr;  // stays open for the life of the process
  uint8_t* data = nullptr;    // the whole image, or null when it could not be read
  uint64_t size = 0;
};

// Opens the ROM (retrying), then reads it whole (at most kPlatRomImageMaxBytes).
// -1 when it never opened, is not a regular file (no retry for that) or is a
// byte-swapped image: the fatal line is printed and nothing is kept. 0
// otherwise, with `data` null when the body could not be read (the reason is
// printed and the run goes on).
int boot_rom_read(const char* path, const BootRomReadParams& params, BootRom* out);
