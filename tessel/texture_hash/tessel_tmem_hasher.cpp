#include "tessel_tmem_hasher.h"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <cstring>

namespace Tessel {

namespace {

// The streaming state and what the texels fed so far say about the palette.
// Lives on the caller's stack: one hash allocates nothing.
struct TileFeed {
  XXH3_state_t state;
  const uint8_t* tmem;
  uint32_t area;  // bytes of the texel area: 2048 or 4096
  uint32_t version;
  bool trackPalette;
  // 4-bit texels: only the 16 entries matter, and the bytes name two each.
  // Once all 16 are seen nothing more can change, so tracking stops.
  bool fourBit;
  uint32_t nibbles;  // bit e: entry e seen (4-bit texels)
  // Every texel byte value seen (8-bit texels).
  bool used[256];

  // Pieces are gathered before they reach the hash: a tile's bytes usually
  // fit, and are then hashed in one call, which costs less than the
  // streaming state; longer sequences stream. Either way the digest is that
  // of the whole sequence.
  static constexpr uint32_t DirectBytes = 1024;
  uint8_t pending[8192];
  uint32_t pendingSize;
  bool streaming;

  void put(const uint8_t* bytes, uint32_t size) {
    // A long piece costs more to copy than to stream.
    if (size >= DirectBytes) {
      flush();
      XXH3_64bits_update(&state, bytes, size);
      return;
    }
    if (pendingSize + size > sizeof(pending)) flush();
    std::memcpy(pending + pendingSize, bytes, size);
    pendingSize += size;
  }

  void flush() {
    if (!streaming) {
      XXH3_64bits_reset(&state);
      streaming = true;
    }
    if (pendingSize) XXH3_64bits_update(&state, pending, pendingSize);
    pendingSize = 0;
  }

  uint64_t digest() {
    if (!streaming) return XXH3_64bits(pending, pendingSize);
    flush();
    return XXH3_64bits_digest(&state);
  }

  void markNibbles(const uint8_t* bytes, uint32_t size) {
    uint32_t seen = nibbles;
    for (uint32_t i = 0; i < size; ++i) {
      seen |= (1u << (bytes[i] & 15)) | (1u << (bytes[i] >> 4));
      // Checked per 32 bytes: often all are seen within the first few.
      if ((i & 31) == 31 && seen == 0xFFFF) break;
    }
    nibbles = seen;
    if (seen == 0xFFFF) trackPalette = false;
  }

  void feed(uint32_t offset, uint32_t size) {
    if (size == 0) return;
    const uint8_t* bytes = tmem + offset;
    put(bytes, size);
    if (!trackPalette) return;
    if (fourBit) {
      markNibbles(bytes, size);
      return;
    }
    uint32_t i = 0;
    for (; i + 8 <= size; i += 8) {
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      // Spelt out: constant shifts cost a fraction of a loop's variable ones.
      used[uint8_t(word)] = true;
      used[uint8_t(word >> 8)] = true;
      used[uint8_t(word >> 16)] = true;
      used[uint8_t(word >> 24)] = true;
      used[uint8_t(word >> 32)] = true;
      used[uint8_t(word >> 40)] = true;
      used[uint8_t(word >> 48)] = true;
      used[uint8_t(word >> 56)] = true;
    }
    for (; i < size; ++i) used[bytes[i]] = true;
  }

  // Turns the 4-bit entries seen into the first 16 flags of `used`.
  void fourBitEntries() {
    for (uint32_t e = 0; e < 16; ++e) used[e] = (nibbles >> e) & 1;
  }

  // One texel byte range starting at `address` (< area) of the half at
  // `base`. A range past the end of the area wraps once to address 0, no
  // longer than the part before the wrap. The end test is made in 64 bits so
  // that a span that wrapped the 32-bit word still cannot read past TMEM.
  void range(uint32_t address, uint32_t base, uint32_t size, bool odd) {
    if (uint64_t(address) + size > area) {
      feed(base | address, area - address);
      size = uint32_t(std::min<uint64_t>(uint64_t(address) + size - area, address));
      address = 0;
    }
    if (odd && version >= 4) {
      // Odd rows hold each 64-bit word with its two 32-bit halves exchanged.
      if (size > 7) {
        const uint32_t whole = size & ~7u;
        feed(base | address, whole);
        address += whole;
        size &= 7;
      }
      if (size > 4) {
        feed(base | address, size - 4);
        feed(base | (address + 4), 4);
      } else if (size >= 1) {
        feed(base | (address + 4), size);
      }
      return;
    }
    feed(base | address, size);
  }

  // The palette entries [first, first + count) of 8 bytes each at `base`,
  // fed in runs of consecutive used entries (the same value as one by one).
  void usedEntries(uint32_t base, uint32_t count) {
    uint32_t e = 0;
    while (e < count) {
      if (!used[e]) {
        ++e;
        continue;
      }
      uint32_t end = e;
      while (end < count && used[end]) ++end;
      put(tmem + base + 8 * e, 8 * (end - e));
      e = end;
    }
  }
};

void appendLE(TileFeed& f, uint64_t value, uint32_t bytes) {
  uint8_t out[8];
  for (uint32_t i = 0; i < bytes; ++i) out[i] = uint8_t(value >> (8 * i));
  f.put(out, bytes);
}

}  // namespace

uint64_t TMEMHasher::hash(const uint8_t* tmem, const LoadTile& tile, uint16_t width, uint16_t height, uint32_t tlut,
                          uint32_t version) {
  version = std::clamp<uint32_t>(version, 1, 5);
  const bool paletted = tlut != 0;
  const bool rgba32 = tile.rgba32();

  TileFeed f;
  f.streaming = false;
  f.tmem = tmem;
  f.area = (rgba32 || (version >= 3 && paletted)) ? 2048 : 4096;
  f.version = version;
  f.trackPalette = version >= 5 && paletted;
  f.fourBit = tile.siz == 0;
  f.nibbles = 0;
  f.pendingSize = 0;
  if (f.trackPalette && !f.fourBit) std::memset(f.used, 0, sizeof(f.used));

  const uint32_t mask = f.area - 1;
  uint32_t bytesPerRow = rgba32 ? uint32_t(width) * 2 : (uint32_t(width) << (tile.siz & 3)) >> 1;
  if (bytesPerRow == 0) bytesPerRow = 1;
  const uint32_t stride = uint32_t(tile.line) * 8;
  const uint32_t start = (uint32_t(tile.tmem) * 8) & mask;

  if (height > 0) {
    if (version <= 1 || bytesPerRow >= stride) {
      const uint32_t span = bytesPerRow + (uint32_t(height) - 1) * stride;
      f.range(start, 0, span, false);
      if (rgba32) f.range(start, 2048, span, false);
    } else {
      for (uint32_t r = 0; r < height; ++r) f.range((start + r * stride) & mask, 0, bytesPerRow, r & 1);
      if (rgba32) {
        for (uint32_t r = 0; r < height; ++r) f.range((start + r * stride) & mask, 2048, bytesPerRow, r & 1);
      }
    }
  }

  if (paletted) {
    if (tile.siz != 0) {
      if (version >= 5) {
        f.usedEntries(2048, 256);
      } else {
        f.put(tmem + 2048, 2048);
      }
    } else {
      // The palette number is a 4-bit field of the tile; the upper bits never
      // reach TMEM addressing.
      const uint32_t base = 2048 + uint32_t(tile.palette & 15) * 128;
      if (version >= 5) {
        f.fourBitEntries();
        f.usedEntries(base, 16);
      } else {
        f.put(tmem + base, 128);
      }
    }
  }

  appendLE(f, width, 2);
  appendLE(f, height, 2);
  appendLE(f, tlut, 4);
  appendLE(f, tile.line, 2);
  appendLE(f, tile.siz, 1);
  appendLE(f, tile.fmt, 1);
  return f.digest();
}

}  // namespace Tessel
