/*
 * Converts data that is read in pieces, where the path, the offset and the size have to tell what
 * the bytes are. Direct reads and block reads have separate entry points with separate rules. For
 * level/ogeo both search the context's geometry entries for the one whose range equals the read,
 * and set geo_unmatched when none does; a direct read is then left alone, while a block read is
 * swapped as plain 16-bit values.
 */
#include <algorithm>
#include <cstring>

#include "pc_asset_bytes.h"
#include "pc_asset_endian.h"

namespace {

bool starts(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }
bool ends(const char* s, const char* suffix) {
  const size_t n = std::strlen(s), m = std::strlen(suffix);
  return n >= m && std::strcmp(s + n - m, suffix) == 0;
}
bool is(const char* s, const char* t) { return std::strcmp(s, t) == 0; }

// Goes through memcpy because a field may lie unaligned, such as the 32-bit one at +18 of a
// geometry entry.
uint16_t h16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint32_t h32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A geometry entry's fields (host order).
struct GeoEntry {
  uint16_t flags, index_count3, index_offset, end_or_length;
  uint32_t data_units;
  // Borrowed from the context, so a GeoEntry must not outlive the entry it was made from.
  const uint8_t* raw;
  // Part descriptors start at +34 and lie 22 bytes apart, so that of part 2 is at +78.
  uint16_t part_descriptor(size_t part) const { return h16(raw + 34 + 22 * part); }
};
GeoEntry geo(const uint8_t* e) {
  // The low 22 bits of the word at +18 count two-byte units: 0x100 stands for byte offset 0x200.
  return {h16(e), h16(e + 12), h16(e + 14), h16(e + 16), h32(e + 18) & 0x3FFFFFu, e};
}

// A ring read of one entry's data: vertex groups of each part that has
// vertex data here, then the index words.
void ogeo_ring(AssetBytes& b, const GeoEntry& g) {
  const size_t group_unit = (g.flags & 0xC0) ? 8 : 6;
  size_t at = 0;
  for (size_t part = 0; part < (g.flags & 0x3Fu); ++part) {
    // A part with the top bit set takes no bytes here, so the position must not move.
    if (g.part_descriptor(part) & 0x8000) continue;
    if (!b.has(at, 6)) break;
    const uint16_t groups = b.be16(at + 2), skip = b.be16(at + 4);
    b.s16(at), b.s16(at + 2), b.s16(at + 4);
    at += 6;
    // A non-zero skip passes over that many bytes without a swap; with both values zero the next
    // part follows the 6-byte head directly.
    if (skip != 0 || groups == 0) {
      at += skip;
      continue;
    }
    for (uint16_t k = 0; k < groups && b.has(at, 4); ++k) {
      // The top five bits are the vertex count: 0x2800 gives 5, and with 6-byte units the group
      // takes 34 bytes. This has to be read before the span below swaps it.
      const size_t size = (b.be16(at + 2) >> 11) * group_unit + 4;
      b.s16_span(at, at + size - 1);
      at += size;
    }
  }
  // Each count stands for three 16-bit indices: 10 at offset 0x100 covers 60 bytes, up to 0x13B.
  b.s16_span(g.index_offset, size_t(g.index_offset) + size_t(g.index_count3) * 6 - 1);
}

}  // namespace

PcAssetResult pc_asset_convert_direct(const char* path, uint32_t offset, uint8_t* bytes, size_t size,
                                      PcAssetReadContext& ctx) {
  AssetBytes b(bytes, size);
  if (starts(path, "txt_")) {
    // Twelve bytes at offset 0 are the header; a read further in is taken as a table with as many
    // 16-bit values as the context says.
    if (offset == 0 && size == 12) {
      b.s16(0), b.s16(2), b.s32(4), b.s32(8);
      return PC_ASSET_CONVERTED;
    }
    if (offset > 0) {
      for (size_t i = 0; i < ctx.text_string_count; ++i) b.s16(2 * i);
      return PC_ASSET_CONVERTED;
    }
    return PC_ASSET_UNHANDLED;
  }
  // Picture data past the start needs no swap here; a non-JPEG read at offset 0 goes on to the
  // rules below.
  if (starts(path, "backdrop/") && size != 1 && (offset > 0 || (b.u8(0) == 0xFF && b.u8(1) == 0xD8)))
    return PC_ASSET_CONVERTED;
  if (size == 4 && (is(path, "level/toff") || std::strstr(path, "idx"))) {
    b.s32(0);
    return PC_ASSET_CONVERTED;
  }
  if (is(path, "level/text")) return PC_ASSET_CONVERTED;
  if (is(path, "level/ogeo")) {
    for (size_t i = 0; i < ctx.geo_count; ++i) {
      const GeoEntry g = geo(ctx.geo_entries[i]);
      if (uint64_t(g.data_units) * 2 == offset && g.end_or_length == size) {
        ogeo_ring(b, g);
        return PC_ASSET_CONVERTED;
      }
    }
    ctx.geo_unmatched = true;
    return PC_ASSET_UNHANDLED;
  }
  if (ends(path, "/pnts")) {
    b.s16_from(0);
    return PC_ASSET_CONVERTED;
  }
  if (ends(path, "/gsrf")) {
    b.s32_from(0);
    return PC_ASSET_CONVERTED;
  }
  return PC_ASSET_UNHANDLED;
}

PcAssetResult pc_asset_convert_block(const char* path, uint32_t offset, uint8_t* bytes, size_t size,
                                     PcAssetReadContext& ctx) {
  AssetBytes b(bytes, size);
  if (is(path, "level/text") && size == 76) {
    b.s32(0), b.s32(4);
    // The two words were swapped just above, so they are read in host order and not with be32.
    const uint32_t r = h32(bytes), f = h32(bytes + 4);
    // The flags decide where the one 16-bit field lies: with r = 0, f = 0x100 puts it at 58 and f
    // = 0x110 at 74, while a bit of 0x38000 in r puts it at 10.
    if (f & 0x100) b.s16((r & 0x38000) ? 10 : ((r & 0x200) || (f & 0x10)) ? 74 : 58);
    return PC_ASSET_CONVERTED;
  }
  if (ends(path, "/pvsd") || is(path, "level/tmpl")) return PC_ASSET_CONVERTED;
  if (is(path, "level/ogeo")) {
    for (size_t i = 0; i < ctx.geo_count; ++i) {
      const GeoEntry g = geo(ctx.geo_entries[i]);
      const uint64_t start = uint64_t(g.index_offset) + uint64_t(g.data_units) * 2;
      // The length is rounded up to even: index data from 100 to 181 is 81 bytes and matches a
      // read of 82.
      const uint32_t length = (uint32_t(g.end_or_length) - g.index_offset + 1) & ~1u;
      if (start == offset && length == size) {
        // Padding after the indices stays unswapped: 82 bytes hold 41 words, but a count of 13
        // swaps only 39.
        const size_t words = std::min<size_t>(size / 2, size_t(g.index_count3) * 3);
        for (size_t k = 0; k < words; ++k) b.s16(2 * k);
        return PC_ASSET_CONVERTED;
      }
    }
    ctx.geo_unmatched = true;
    b.s16_from(0);
    return PC_ASSET_CONVERTED;
  }
  if (is(path, "level/coll") || is(path, "level/keys") || ends(path, "/pnts")) {
    b.s16_from(0);
    return PC_ASSET_CONVERTED;
  }
  if (is(path, "level/koff") || is(path, "level/cogs") || ends(path, "/gsrf")) {
    b.s32_from(0);
    return PC_ASSET_CONVERTED;
  }
  return PC_ASSET_UNHANDLED;
}
