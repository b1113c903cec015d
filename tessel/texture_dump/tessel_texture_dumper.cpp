/*
 * Records what lies behind a newly seen texture hash: raw TMEM, an optional PNG, the RDRAM span
 * its loads covered and JSON records. qavoDumpInit hands the folder path to one caller per
 * process, and dumpTexture takes that path back as an argument, drops repeated hashes, traces the
 * upload, applies the cap and then writes the files. The switches and the sequence counter are
 * shared by the whole process, while the hash set and decode buffer belong to one TextureDumper.
 */
#include "tessel_texture_dumper.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "tessel_load_types.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace fs = std::filesystem;
using nlohmann::json;

namespace Tessel {

namespace {

// The switches, read once on first use.
struct DumpSwitches {
  bool enabled = false;
  uint64_t max = 0;  // 0: no cap
  std::string directory;
};

const DumpSwitches& dumpSwitches() {
  // A function-local static is initialised once even with several threads, and changing the
  // environment after the first call has no effect.
  static const DumpSwitches switches = [] {
    DumpSwitches s;
    if (const char* dir = std::getenv("QAVO_TMEM_DUMP_DIR")) {
      s.enabled = true;
      s.directory = dir;
    }
    // Text without a leading number parses as 0, which means no cap.
    if (const char* max = std::getenv("QAVO_TMEM_DUMP_MAX")) s.max = std::strtoull(max, nullptr, 10);
    return s;
  }();
  return switches;
}

std::atomic<uint64_t> qavoDumpSeq{0};
std::once_flag qavoDumpDone;

void writeBinary(const fs::path& path, const uint8_t* bytes, size_t size) {
  std::ofstream file(path, std::ios::binary);
  if (file.is_open()) file.write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
}

void writeJson(const fs::path& path, const json& value) {
  std::ofstream file(path);
  if (file.is_open()) file << value.dump(4) << "\n";
}

json loadRecord(const LoadOperation& load) {
  json j = json::object();
  j["texture"] = load.texture;
  j["tile"] = load.tile;
  j["type"] = load.type;
  return j;
}

// [start, start + length) clipped to RDRAM, so that coordinates recorded
// upside down (a length that wrapped below zero) never read outside it.
void writeRdramRange(const fs::path& path, const TextureDumpSource& source, uint32_t start, uint32_t length) {
  if (start >= source.rdramSize) return;
  // Subtracting from the size instead of adding to start avoids 32-bit overflow: with 0x10000
  // bytes of RDRAM, start 0x8500 leaves at most 0x7B00.
  length = std::min(length, source.rdramSize - start);
  if (length > 0) writeBinary(path, source.rdram + start, length);
}

uint32_t clippedLength(const TextureDumpSource& source, uint32_t start, uint32_t length) {
  return start >= source.rdramSize ? 0 : std::min(length, source.rdramSize - start);
}

// Output callback for the PNG encoder; it appends, so the result does not depend on how many
// pieces arrive.
void appendPng(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

}  // namespace

void qavoDumpInit(fs::path& dumpDirectory) {
  const DumpSwitches& switches = dumpSwitches();
  if (!switches.enabled) return;
  // Only the first caller has its path filled in; a later caller's argument stays as it was.
  std::call_once(qavoDumpDone, [&] {
    std::error_code ec;
    fs::create_directories(switches.directory, ec);
    dumpDirectory = fs::path(switches.directory);
    std::fprintf(stderr, "[dltexture] tmem dump dir=%s\n", switches.directory.c_str());
    std::fflush(stderr);
  });
}

void TextureDumper::dumpTexture(uint64_t hash, const fs::path& dumpDirectory, const TextureDumpSource& source,
                                const LoadTile& tile, uint16_t width, uint16_t height, uint32_t tlut,
                                TileDecoder decoder) {
  // Without a folder nothing is dumped (never into the working folder).
  if (dumpDirectory.empty()) return;
  // The hash is remembered before the cap is tested, so a repeat neither prints nor uses up a
  // sequence number.
  if (!dumpedHashes.insert(hash).second) return;
  const DumpSwitches& switches = dumpSwitches();
  if (switches.enabled) {
    const uint64_t seq = ++qavoDumpSeq;
    std::fprintf(stderr,
                 "[dltexture-upload] seq=%" PRIu64 " hash=%016" PRIx64
                 " w=%u h=%u tlut=%u tile(fmt=%u siz=%u line=%u tmem=%u pal=%u cmt=%u cms=%u masks=%u maskt=%u "
                 "shifts=%u shiftt=%u uls=%u ult=%u lrs=%u lrt=%u)\n",
                 seq, hash, unsigned(width), unsigned(height), unsigned(tlut), unsigned(tile.fmt), unsigned(tile.siz),
                 unsigned(tile.line), unsigned(tile.tmem), unsigned(tile.palette), unsigned(tile.cmt),
                 unsigned(tile.cms), unsigned(tile.masks), unsigned(tile.maskt), unsigned(tile.shifts),
                 unsigned(tile.shiftt), unsigned(tile.uls), unsigned(tile.ult), unsigned(tile.lrs), unsigned(tile.lrt));
    std::fflush(stderr);
    // Tested after the print, so a refused hash still leaves its trace line. With a cap of 2,
    // sequence numbers 1 and 2 go on and 3 returns here.
    if (switches.max != 0 && switches.max < seq) return;
  }

  char base[40];
  std::snprintf(base, sizeof(base), "%016" PRIx64 ".v%u", hash, TextureDumpHashVersion);
  auto file = [&](const char* ending) { return dumpDirectory / (std::string(base) + ending); };

  writeBinary(file(".tmem"), source.tmem, 4096);

  if (decoder) {
    std::ofstream png(file(".png"), std::ios::binary);
    if (png.is_open() && width > 0 && height > 0) {
      // The size_t cast keeps the product out of int arithmetic, which two large 16-bit sides
      // would overflow. A 16 x 12 tile needs 768 bytes.
      decodeBuffer.resize(size_t(width) * height * 4);
      decoder(source.tmem, tile, width, height, tlut, decodeBuffer.data());
      std::vector<uint8_t> encoded;
      if (stbi_write_png_to_func(appendPng, &encoded, width, height, 4, decodeBuffer.data(), int(width) * 4)) {
        png.write(reinterpret_cast<const char*>(encoded.data()), std::streamsize(encoded.size()));
      }
    }
  }

  // The texel bytes in RDRAM, from the load that wrote the tile's first TMEM
  // word (TMEM addresses and siz are 9- and 2-bit fields of the RDP).
  const LoadOperation& texels = source.loadOperations[tile.tmem & 511];
  {
    const uint32_t z = texels.texture.siz & 3;
    // siz is a power-of-two code for the texel size, so (width << siz) >> 1 gives bytes: 32 texels
    // of siz 1 take 32 bytes, 64 texels of siz 2 take 128.
    uint32_t rowBytes = (uint32_t(texels.texture.width) << z) >> 1;
    // Tile coordinates carry two fraction bits, hence the division by 4 to get whole texels.
    const uint32_t uls4 = texels.tile.uls / 4, ult4 = texels.tile.ult / 4, lrt4 = texels.tile.lrt / 4;
    const uint32_t offsetInRow = (uls4 << z) >> 1;
    uint32_t start = texels.texture.address, length = 0;
    if (texels.type == LoadOperation::Type::Tile) {
      start = texels.texture.address + ult4 * rowBytes + offsetInRow;
      // Both rows are inclusive. Rows 3 to 10 of 32 bytes give 256. If lrt lies above ult the
      // unsigned result wraps to a huge value, which the clipping below cuts at the end of RDRAM.
      length = (lrt4 - ult4 + 1) * rowBytes;
    } else if (texels.type == LoadOperation::Type::Block) {
      start = texels.texture.address + uint32_t(texels.tile.ult) * rowBytes + offsetInRow;
      // A block counts texels along one run, rounded up to 64-bit words. The shift is the log2 of
      // texels per word, so lrs 2047 at siz 2 gives 511 * 8 + 8 = 4096 bytes.
      length = ((uint32_t(texels.tile.lrs) - texels.tile.uls) >> (4 - (texels.tile.siz & 3))) * 8 + 8;
      rowBytes = std::max(rowBytes, uint32_t(tile.line) * 8);
    }
    // The tile may sample more rows than the load's coordinates cover, so the larger span is kept:
    // 12 rows of 32 bytes (384) win over a tile load of 256. For a load that is neither Tile nor
    // Block this is the only length.
    const uint32_t sampled = uint32_t(height) * std::max((uint32_t(width) << (tile.siz & 3)) >> 1, rowBytes);
    length = clippedLength(source, start, std::max(length, sampled));
    // Nothing is left when the image starts past RDRAM, and then the JSON record is left out
    // together with the bytes.
    if (length > 0) {
      writeRdramRange(file(".rice.rdram"), source, start, length);
      writeJson(file(".rice.json"), loadRecord(texels));
    }
  }

  if (tlut != 0) {
    // Palettes sit in the upper half of TMEM, from word 256. A 4-bit tile picks one of 16 palettes
    // of 16 words each, so palette 3 starts at word 304; larger texels use the whole table from
    // 256.
    const LoadOperation& palette = source.loadOperations[tile.siz != 0 ? 256 : 256 + (tile.palette & 15) * 16];
    const uint32_t z = palette.texture.siz & 3;
    const uint32_t rowBytes = (uint32_t(palette.texture.width) << z) >> 1;
    const uint32_t uls4 = palette.tile.uls / 4, ult4 = palette.tile.ult / 4;
    const uint32_t lrs4 = palette.tile.lrs / 4, lrt4 = palette.tile.lrt / 4;
    const uint32_t start = palette.texture.address + ult4 * rowBytes + ((uls4 << z) >> 1);
    // Each entry counts as 8 bytes and lrs is inclusive: entries 0 to 255 in one row give 255 * 8
    // + 8 = 2048.
    const uint32_t length = (lrt4 - ult4) * rowBytes + (lrs4 - uls4) * 8 + 8;
    if (length != 0) writeRdramRange(file(".rice.palette.rdram"), source, start, length);
    // Unlike the texel record, this one is written even when its range lies outside RDRAM.
    writeJson(file(".rice.palette.json"), loadRecord(palette));
  }

  json description = json::object();
  description["height"] = unsigned(height);
  description["tile"] = tile;
  description["tlut"] = loadTLUTFromBits(tlut);
  description["width"] = unsigned(width);
  writeJson(file(".tile.json"), description);
}

}  // namespace Tessel
