/*
 * Converts level data in place from big-endian to host order, with the layout chosen by a
 * four-letter kind. Kinds made of one field width are looked up in two lists; the others are
 * walked record by record, with a fixed stride or a length read from the record itself. AssetBytes
 * drops any swap that would pass the end, so a short last record converts only its whole fields. A
 * swap undoes itself, so each buffer must come through just once.
 */
#include <cstring>

#include "pc_asset_rules.h"

namespace {

// `list` must end with nullptr, which stops the search.
bool is_one_of(const char* kind, const char* const* list) {
  for (; *list; ++list)
    if (std::strcmp(kind, *list) == 0) return true;
  return false;
}

const char* const kAllU16[] = {"vert", "norm", "trlc", "pvsl", "olst", "omod", "sshw", "psub", "kmap",
                               "kthg", "vthg", "tmpm", "invm", "cgso", "cogo", "cp2s", nullptr};
const char* const kAllU32[] = {"plst", "path", "aimf", nullptr};

// Fixed-size records: `fields` is called with each record's start.
template <typename Fields>
void records(AssetBytes& b, size_t stride, Fields fields) {
  for (size_t r = 0; r < b.size(); r += stride) fields(r);
}

void world(AssetBytes& b) {
  b.s32_span(0, 15);
  b.s16_span(16, 59);
  b.s32_span(60, 75);
  b.s16_span(76, 291);
  // +292..+301 are bytes.
  b.s16_from(302);
}

// Each record has six bytes; if its first byte is not 0, a list of 16-bit words follows, closed by
// the word with the top bit set.
void portals(AssetBytes& b) {
  size_t off = 0;
  while (off < b.size()) {
    const uint8_t first = b.u8(off);
    b.s16(off + 2), b.s16(off + 4);
    off += 6;
    if (!first) continue;
    while (b.has(off, 2)) {
      // Read before the swap: bytes 80 05 give 0x8005 and end the list, but once swapped they
      // would read 0x0580 and the walk would run on.
      const uint16_t v = b.be16(off);
      b.s16(off);
      off += 2;
      if (v & 0x8000) break;
    }
  }
}

}  // namespace

PcAssetResult pc_asset_level_kind(const char* kind, AssetBytes& b) {
  if (is_one_of(kind, kAllU16)) {
    b.s16_from(0);
  } else if (is_one_of(kind, kAllU32)) {
    b.s32_from(0);
  } else if (std::strcmp(kind, "pupp") == 0) {
    // stored in host-neutral bytes
  } else if (std::strcmp(kind, "wrld") == 0) {
    world(b);
  } else if (std::strcmp(kind, "esrf") == 0) {
    records(b, 8, [&](size_t r) { b.s32(r), b.s16(r + 4); });
  } else if (std::strcmp(kind, "sect") == 0) {
    records(b, 64, [&](size_t r) {
      b.s16(r), b.s16(r + 2), b.s16_span(r + 12, r + 55), b.s32(r + 56), b.s16(r + 60);
    });
  } else if (std::strcmp(kind, "port") == 0) {
    portals(b);
  } else if (std::strcmp(kind, "thng") == 0) {
    records(b, 508, [&](size_t r) { pc_asset_thing_at(b, r); });
  } else if (std::strcmp(kind, "pthg") == 0) {
    records(b, 60, [&](size_t r) {
      b.s32_span(r, r + 31), b.s32(r + 36), b.s32(r + 40), b.s32_span(r + 48, r + 59);
    });
  } else if (std::strcmp(kind, "ptry") == 0) {
    records(b, 4, [&](size_t r) { b.s16(r); });
  } else if (std::strcmp(kind, "ktrk") == 0) {
    records(b, 56, [&](size_t r) {
      b.s16(r + 4), b.s16(r + 6), b.s32(r + 8), b.s32(r + 12), b.s32(r + 16);
      b.s16(r + 20), b.s16(r + 50), b.s32(r + 52);
    });
  } else if (std::strcmp(kind, "sprt") == 0) {
    records(b, 28, [&](size_t r) { b.s16(r + 2), b.s32_span(r + 8, r + 27); });
  } else if (std::strcmp(kind, "sndc") == 0) {
    records(b, 284, [&](size_t r) { b.s16_span(r, r + 281); });
  } else if (std::strcmp(kind, "snde") == 0) {
    for (size_t r = 0; r < b.size();) {
      // The count is a single byte, so it needs no swap. With n = 3 the words fill +6..+11 and the
      // next record starts at +12; with n = 0 the span is empty.
      const size_t n = b.u8(r + 1);
      b.s16(r + 2), b.s16_span(r + 6, r + 6 + 2 * n - 1);
      r += 6 + 2 * n;
    }
  } else if (std::strcmp(kind, "aicl") == 0) {
    records(b, 3376, [&](size_t r) { b.s32_span(r, r + 43), b.s32_span(r + 48, r + 3375); });
  } else if (std::strcmp(kind, "invt") == 0) {
    records(b, 16, [&](size_t r) { b.s16_span(r, r + 11), b.s32(r + 12); });
  } else if (std::strcmp(kind, "cgsc") == 0) {
    for (size_t r = 0; r < b.size();) {
      const size_t n = b.u8(r + 6);
      b.s32(r), b.s16(r + 4);
      if (n) b.s16_span(r + 8, r + 8 + 4 * n - 1);
      r += 8 + 4 * n;
    }
  } else if (std::strcmp(kind, "cogp") == 0) {
    for (size_t r = 0; r < b.size();) {
      // 96 bytes, then n bytes rounded up to a multiple of 4, then n 32-bit words. For n = 5 that
      // is 96 + 8 + 20 = 124, with the words at +104..+123.
      const size_t n = b.u8(r + 1), size = 96 + ((n + 3) & ~size_t(3)) + 4 * n;
      b.s16(r + 2), b.s16(r + 26);
      if (n) b.s32_span(r + size - 4 * n, r + size - 1);
      r += size;
    }
  } else if (std::strcmp(kind, "clnk") == 0) {
    records(b, 6, [&](size_t r) { b.s16(r), b.s16(r + 2); });
  } else {
    return PC_ASSET_UNHANDLED;
  }
  return PC_ASSET_CONVERTED;
}
