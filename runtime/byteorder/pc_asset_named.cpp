/*
 * Chooses by name how a whole file is converted in place, and hands the larger formats to their
 * own rule functions. The rules are tried from top to bottom, and a known name counts as converted
 * even when the file is too short to touch. The functions after that convert data that comes
 * without a name, such as thing records, decompressed data and directories.
 */
#include <cstring>

#include "pc_asset_rules.h"

namespace {
bool starts(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }
bool ends(const char* s, const char* suffix) {
  const size_t n = std::strlen(s), m = std::strlen(suffix);
  return n >= m && std::strcmp(s + n - m, suffix) == 0;
}
}  // namespace

bool pc_asset_named_is_sample_bank(const char* name) { return std::strcmp(name, "sound/sbank") == 0; }

PcAssetResult pc_asset_convert_named(const char* name, uint8_t* bytes, size_t size) {
  AssetBytes b(bytes, size);
  const size_t s = size;
  if (std::strcmp(name, "gamesave") == 0) {
    if (s > 15) {
      b.s32(0), b.s32(4), b.s32(8), b.s16(12), b.s16(14);
    }
    return PC_ASSET_CONVERTED;
  }
  if (starts(name, "fonts/")) {
    if (s != 1)
      for (size_t k = 0; k < 256; ++k) b.s16(8 * k);
    return PC_ASSET_CONVERTED;
  }
  if (starts(name, "backdrop/")) {
    // A JPEG, known by its FF D8 start marker, defines its own byte order and must stay as it
    // lies.
    const bool jpeg = b.u8(0) == 0xFF && b.u8(1) == 0xD8;
    if (s != 1 && !jpeg && s > 15) {
      b.s32(0), b.s32(4), b.s16(8), b.s16(10), b.s32(12);
    }
    return PC_ASSET_CONVERTED;
  }
  if (std::strcmp(name, "sound/sdir") == 0) {
    if (s != 1) pc_asset_sound_dir(b);
    return PC_ASSET_CONVERTED;
  }
  if (pc_asset_named_is_sample_bank(name)) {
    // Raw sample data: its PCM ranges are converted when a directory over
    // the bank is registered.
    return PC_ASSET_CONVERTED;
  }
  if (std::strcmp(name, "sound/pool") == 0) {
    // The pool starts with four table links, which take 16 bytes.
    if (s > 15) pc_asset_sound_pool(b);
    return PC_ASSET_CONVERTED;
  }
  if (std::strcmp(name, "sound/proj") == 0) {
    pc_asset_sound_project(b);
    return PC_ASSET_CONVERTED;
  }
  if (starts(name, "sound/s_")) {
    if (s > 23) pc_asset_sound_song(b);
    return PC_ASSET_CONVERTED;
  }
  if (std::strcmp(name, "level/tpld") == 0) {
    b.s16_from(0);
    return PC_ASSET_CONVERTED;
  }
  if (starts(name, "level/l")) {
    // Skipping the seven characters of "level/l" finds the slash after the level number, so
    // "level/l05/pnts" gives "pnts". A kind without a rule falls through to the suffix tests
    // below.
    const char* slash = std::strchr(name + 7, '/');
    if (slash && pc_asset_level_kind(slash + 1, b) == PC_ASSET_CONVERTED) return PC_ASSET_CONVERTED;
  }
  if (ends(name, "_HMT")) {
    if (s > 7) pc_asset_model_hmt(b);
    return PC_ASSET_CONVERTED;
  }
  if (ends(name, "_HOB")) {
    if (s > 7) pc_asset_model_hob(b);
    return PC_ASSET_CONVERTED;
  }
  return PC_ASSET_UNHANDLED;
}

void pc_asset_convert_thing(uint8_t* bytes, size_t size) {
  AssetBytes b(bytes, size);
  pc_asset_thing_at(b, 0);
}

void pc_asset_convert_decompressed(uint8_t* bytes, size_t n, bool thing_record) {
  AssetBytes b(bytes, n);
  if (thing_record) {
    pc_asset_thing_at(b, 0);
    return;
  }
  // An odd last byte has no partner and stays: n = 7 swaps three values.
  for (size_t i = 0; i < n / 2; ++i) b.s16(2 * i);
}

void pc_asset_convert_volume_table(uint8_t* bytes, size_t size) {
  AssetBytes b(bytes, size);
  // Only whole 32-byte entries are converted, and their first 24 bytes are left as they lie.
  for (size_t e = 0; e + 32 <= size; e += 32) b.s32(e + 24), b.s32(e + 28);
}

void pc_asset_convert_volume_header(uint8_t* bytes, size_t size) {
  AssetBytes b(bytes, size);
  b.s32(0), b.s32(4);
}

void pc_asset_convert_directory(uint8_t* bytes, size_t size) {
  AssetBytes b(bytes, size);
  // Bytes 12 and 13 and everything from 16 on in an entry are left as they lie.
  for (size_t n = 0; n + 32 <= size; n += 32) b.s32(n), b.s32(n + 4), b.s32(n + 8), b.s16(n + 14);
}

void pc_asset_swap_texels(uint16_t* texels, size_t count) {
  // The swap is its own inverse, so a second call on the same texels would undo the first.
  for (size_t i = 0; i < count; ++i) texels[i] = __builtin_bswap16(texels[i]);
}
