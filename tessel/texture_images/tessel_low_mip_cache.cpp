/*
 * Parses a cache file held in memory as a chain of records, each a 28-byte header, a table of mip
 * sizes, a table of row pitches, the path, and then the mip data on 512-byte boundaries. A single
 * cursor walks the file, and each record's end is the next one's start. Bounds are tested before
 * the bytes they cover are read, and the first failed test empties the result.
 */
#include "tessel_low_mip_cache.h"

#include <algorithm>
#include <cstring>

#include "tessel_dds_reader.h"

namespace Tessel {

const char ReplacementMipmapCacheHeaderMagic[4] = {'L', 'O', 'M', 'C'};

namespace {

// Assembles a little-endian value byte by byte, so the address needs no alignment; paths of odd
// length leave later records at odd offsets.
uint32_t read32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Bytes of one texel or 4x4 block of a format the render interface has, and its block size.
bool formatGeometry(uint32_t dxgi, uint32_t& elementBytes, uint32_t& block) {
  if (uint32_t(renderFormatFromDXGI(dxgi)) == 0 || dxgiBitsPerElement(dxgi) == 0) return false;
  block = dxgiIsBlockCompressed(dxgi) ? 4 : 1;
  elementBytes = dxgiBitsPerElement(dxgi) / 8;
  return true;
}

}  // namespace

bool readLowMipCache(const uint8_t* bytes, uint64_t size, std::vector<LowMipCacheRecord>& records) {
  records.clear();
  uint64_t at = 0;
  while (at < size) {
    // The length test comes first so that the magic and the header fields are only read when all
    // 28 bytes exist.
    if (size - at < 28 || std::memcmp(bytes + at, ReplacementMipmapCacheHeaderMagic, 4) != 0 ||
        read32(bytes + at + 4) > ReplacementMipmapCacheHeaderVersion) {
      records.clear();
      return false;
    }
    LowMipCacheRecord record;
    record.width = read32(bytes + at + 8);
    record.height = read32(bytes + at + 12);
    record.dxgiFormat = read32(bytes + at + 16);
    const uint64_t mipCount = read32(bytes + at + 20), pathBytes = read32(bytes + at + 24);
    uint32_t elementBytes = 0, block = 1;
    bool ok = formatGeometry(record.dxgiFormat, elementBytes, block) && record.width >= 1 && record.height >= 1 &&
              record.width <= DDSMaxDimension && record.height <= DDSMaxDimension && mipCount >= 1 && mipCount <= 15;
    const uint64_t tables = at + 28;
    // Subtracting from the remaining size, instead of adding to the cursor, cannot wrap: 28 bytes
    // are known to be there, and mipCount is at most 15 by now.
    ok = ok && size - tables >= 8 * mipCount && size - tables - 8 * mipCount >= pathBytes;
    if (!ok) {
      records.clear();
      return false;
    }
    const uint8_t* sizes = bytes + tables;
    const uint8_t* pitches = sizes + 4 * mipCount;
    record.path.assign(reinterpret_cast<const char*>(pitches + 4 * mipCount), pathBytes);
    std::replace(record.path.begin(), record.path.end(), '\\', '/');
    uint64_t position = tables + 8 * mipCount + pathBytes;
    for (uint64_t m = 0; m < mipCount; ++m) {
      LowMipCacheMip mip;
      mip.size = read32(sizes + 4 * m);
      mip.rowPitch = read32(pitches + 4 * m);
      // Rounds up from the start of the file, not of the record: position 69 gives 512, and 768
      // gives 1024.
      mip.offset = (position + 511) / 512 * 512;
      const uint64_t w = std::max<uint64_t>(1, record.width >> m), h = std::max<uint64_t>(1, record.height >> m);
      const uint64_t rowBytes = (w + block - 1) / block * elementBytes, rows = (h + block - 1) / block;
      // The copy reads rows - 1 whole pitches and one row from the mip's start.
      if (mip.offset > size || mip.size > size - mip.offset || mip.rowPitch < rowBytes ||
          (rows - 1) * mip.rowPitch + rowBytes > mip.size) {
        records.clear();
        return false;
      }
      position = mip.offset + mip.size;
      record.mips.push_back(mip);
    }
    records.push_back(std::move(record));
    // No padding follows the last mip, so even one stray byte is taken for another header and
    // fails the file.
    at = position;
  }
  return true;
}

}  // namespace Tessel
