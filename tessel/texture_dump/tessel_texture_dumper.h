// Texture dumps: with QAVO_TMEM_DUMP_DIR set, every new texture hash is
// written once to that folder as its TMEM image, a PNG of the decoded tile,
// the RDRAM bytes its loads read with JSON descriptions of those loads, and a
// JSON description of the tile. QAVO_TMEM_DUMP_MAX caps how many hashes are
// dumped. Runs on the display-list thread while the RDP state is finalised.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "tessel_rdp_types.h"

namespace Tessel {

// What one dump reads of the RDP: TMEM, the last load of each of its 512
// words, and RDRAM.
struct TextureDumpSource {
  const uint8_t* tmem = nullptr;  // 4096 bytes
  const LoadOperation* loadOperations = nullptr;  // 512, one per 64-bit TMEM word
  const uint8_t* rdram = nullptr;
  uint32_t rdramSize = 0;
};

// Decodes a tile into `width` x `height` RGBA8 pixels, rows of width x 4 bytes.
using TileDecoder = void (*)(const uint8_t* tmem, const LoadTile& tile, uint16_t width, uint16_t height, uint32_t tlut,
                             uint8_t* rgba8);

// One-time set-up, on the first upload: when QAVO_TMEM_DUMP_DIR is set, makes
// that folder (and its parents), stores it in `dumpDirectory` and prints it.
// Without the variable `dumpDirectory` stays empty and nothing is dumped.
void qavoDumpInit(std::filesystem::path& dumpDirectory);

// The hash version in dump file names.
constexpr uint32_t TextureDumpHashVersion = 5;

class TextureDumper {
 public:
  // Writes the dump files of `hash` once (a hash refused by the cap is not
  // tried again). `decoder` null: no PNG. RDRAM ranges computed from the
  // recorded load coordinates are clipped to RDRAM. Files that cannot be
  // opened are skipped; an empty `dumpDirectory` dumps nothing.
  void dumpTexture(uint64_t hash, const std::filesystem::path& dumpDirectory, const TextureDumpSource& source,
                   const LoadTile& tile, uint16_t width, uint16_t height, uint32_t tlut, TileDecoder decoder);

 private:
  std::unordered_set<uint64_t> dumpedHashes;
  std::vector<uint8_t> decodeBuffer;
};

}  // namespace Tessel
