// The low-mip cache of a texture pack ("tessel-low-mip-cache.bin"): small
// pre-mipmapped stand-ins for the pack's images, keyed by relative path, read
// whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tessel {

extern const char ReplacementMipmapCacheHeaderMagic[4];  // "LOMC"
constexpr uint32_t ReplacementMipmapCacheHeaderVersion = 3;

struct LowMipCacheMip {
  uint64_t offset;  // in the file, a multiple of 512
  uint32_t size;
  uint32_t rowPitch;
};

struct LowMipCacheRecord {
  std::string path;  // '/' separators
  uint32_t width = 0, height = 0;  // of mip 0
  uint32_t dxgiFormat = 0;
  std::vector<LowMipCacheMip> mips;
};

// The records of a whole cache file, in file order. False (and `records`
// empty) unless the records fill the file exactly, each with the magic, a
// version up to 3, a known format, sizes from 1 to 16384, and mips that hold
// the rows their pitch and size describe.
bool readLowMipCache(const uint8_t* bytes, uint64_t size, std::vector<LowMipCacheRecord>& records);

}  // namespace Tessel
