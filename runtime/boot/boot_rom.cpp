#include "boot_rom.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "plat_files.h"
#include "plat_time.h"

const char* const kBootRomFileName = "Tollvane (USA).z64";
const char* const kBootRomByteSwappedMessage =
    "Byte-swapped (.v64 / .n64) ROM detected. Please convert to big-endian .z64.";

namespace {

// True when the image starts in the .v64 or .n64 order instead of the .z64 one.
bool boot_rom_byte_swapped(const uint8_t* image, uint64_t size) {
  static const uint8_t kV64[4] = {0x37, 0x80, 0x40, 0x12};
  static const uint8_t kN64[4] = {0x40, 0x12, 0x37, 0x80};
  return size >= 4 && (std::memcmp(image, kV64, 4) == 0 || std::memcmp(image, kN64, 4) == 0);
}

bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

}  // namespace

std::string boot_rom_search(const PcConfig* cfg, const char* exe_dir) {
  std::string hit;
  char beside_exe[1024];
  if (cfg->rom_path[0] && exists(cfg->rom_path)) {
    hit = cfg->rom_path;
  } else if (exe_dir && exe_dir[0] &&
             std::snprintf(beside_exe, sizeof beside_exe, "%s/%s", exe_dir, kBootRomFileName) <
                 static_cast<int>(sizeof beside_exe) &&
             exists(beside_exe)) {
    hit = beside_exe;
  } else if (exists(kBootRomFileName)) {
    hit = kBootRomFileName;
  }
  if (!hit.empty()) std::fprintf(stderr, "[boot] ROM auto-discovered: %s\n", hit.c_str());
  return hit;
}

int boot_rom_read(const char* path, const BootRomReadParams& params, BootRom* out) {
  *out = BootRom{};
  std::FILE* f = nullptr;
  int open_errno = 0;
  for (int attempt = 0; attempt < params.attempts; ++attempt) {
    // The file stays open for the cartridge's DMA whatever its size; only
    // the read into memory below is bounded.
    const PlatOpen opened = plat_open_regular(path, UINT64_MAX, &f);
    if (opened == PlatOpen::kOk) break;
    // A FIFO or a device would block the read or never end; trying again
    // does not make it a cartridge image.
    if (opened == PlatOpen::kNotRegular) {
      std::fprintf(stderr, "[boot] FATAL: cannot open ROM %s: not a regular file\n", path);
      return -1;
    }
    open_errno = errno;
    plat_sleep_us(params.retry_sleep_us);
  }
  if (!f) {
    std::fprintf(stderr, "[boot] FATAL: cannot open ROM %s: %s\n", path, std::strerror(open_errno));
    return -1;
  }
  out->file = f;

  struct stat st;
  long long size = fstat(fileno(f), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  if (size <= 0) {
    std::fprintf(stderr, "[boot] ROM %s is empty\n", path);
    return 0;
  }
  // A cartridge image is at most 64 MiB; anything larger is not one.
  if (static_cast<uint64_t>(size) > kPlatRomImageMaxBytes) {
    std::fprintf(stderr, "[boot] ROM %s too large (%lld bytes)\n", path, size);
    return 0;
  }
  auto* data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
  if (!data) return 0;
  size_t got = std::fread(data, 1, static_cast<size_t>(size), f);
  if (got != static_cast<size_t>(size)) {
    std::fprintf(stderr, "[boot] ROM %s read short (%lld of %lld bytes)\n", path, static_cast<long long>(got), size);
    std::free(data);
    return 0;
  }
  // An image in another byte order would run with every word of the
  // cartridge scrambled; nothing but the refusal is of use to the user.
  if (boot_rom_byte_swapped(data, static_cast<uint64_t>(size))) {
    std::fprintf(stderr, "[boot] FATAL: ROM %s: %s\n", path, kBootRomByteSwappedMessage);
    std::free(data);
    std::fclose(f);
    out->file = nullptr;
    return -1;
  }
  out->data = data;
  out->size = static_cast<uint64_t>(size);
  return 0;
}
