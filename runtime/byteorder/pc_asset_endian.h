// Asset byte order: the cartridge delivers big-endian bytes and the game reads
// every multi-byte field of guest memory in host order, so each kind of data
// is converted in place right after it arrives. Each rule here is a pure
// function of the kind (a file name or path) and the bytes that arrived: it
// swaps exactly the 16- and 32-bit fields of the kind's layout, leaves byte
// fields, texts and unknown areas alone, and never touches a byte past the
// size given. The link-time wraps (wraps/) choose the rule and call these.
#pragma once
#include <cstddef>
#include <cstdint>

// What a rule did.
enum PcAssetResult : int {
  PC_ASSET_CONVERTED = 0,  // the kind is known (its rule may change nothing)
  PC_ASSET_UNHANDLED = 1,  // no rule for this kind: the bytes stay big-endian
};

// What a direct read's rule needs besides the bytes: the world's geometry
// entries (host-order records in guest memory, for "level/ogeo") and the
// string count of the text table whose pool is read.
struct PcAssetReadContext {
  const uint8_t* const* geo_entries = nullptr;
  size_t geo_count = 0;
  uint32_t text_string_count = 0;
  bool geo_unmatched = false;  // out: a "level/ogeo" read matched no entry
};

// A whole file loaded by name.
PcAssetResult pc_asset_convert_named(const char* name, uint8_t* bytes, size_t size);
// True for the sample bank's name: it is left as it arrived (see
// pc_asset_sample_banks.h).
bool pc_asset_named_is_sample_bank(const char* name);
// One stored thing record (508 bytes; a shorter one converts what it holds).
void pc_asset_convert_thing(uint8_t* bytes, size_t size);
// A direct read of part of a file, by the open file's path.
PcAssetResult pc_asset_convert_direct(const char* path, uint32_t offset, uint8_t* bytes, size_t size,
                                      PcAssetReadContext& ctx);
// A direct block read, by path.
PcAssetResult pc_asset_convert_block(const char* path, uint32_t offset, uint8_t* bytes, size_t size,
                                     PcAssetReadContext& ctx);
// A decompressed block of n bytes: a thing record, or n / 2 16-bit words.
void pc_asset_convert_decompressed(uint8_t* bytes, size_t n, bool thing_record);
// The volume table (entries of 32 bytes), a volume header (8 bytes) and a
// directory of 32-byte nodes.
void pc_asset_convert_volume_table(uint8_t* bytes, size_t size);
void pc_asset_convert_volume_header(uint8_t* bytes, size_t size);
void pc_asset_convert_directory(uint8_t* bytes, size_t size);
// 16-bit texels.
void pc_asset_swap_texels(uint16_t* texels, size_t count);

// Picture-tile grids that are rebuilt with padded borders so that filtered
// tiles join without seams.
enum : uint32_t {
  PC_TILEPAD_MAX_TILES = 108,
  PC_TILEPAD_MAX_TEXELS = 2048,
  PC_TILEPAD_SLOTS = 16,
};
// True when a picture of W x H cut into w x h tiles qualifies for padding.
bool pc_asset_grid_qualifies(uint32_t W, uint32_t H, uint32_t w, uint32_t h);
// The tile coordinate word of a padded tile: 0 becomes 16, any other value
// the tile's far edge in 1/32 texel plus 16 (w for even positions, h for odd).
uint16_t pc_asset_padded_coord(uint16_t value, uint32_t position, uint32_t w, uint32_t h);
// One padded tile rebuilt from the picture (columns*w x rows*h texels, row
// major). `decoded(col, row)` says whether a tile's texels are in the picture
// yet; texels of a tile not yet decoded are taken from the tile's own edge.
// Rows are stored in the console's interleaved order (odd rows swap the two
// 32-bit halves of each 64-bit word).
void pc_asset_build_padded_tile(const uint16_t* picture, uint32_t columns, uint32_t rows, uint32_t w, uint32_t h,
                                uint32_t col, uint32_t row, uint32_t padded_w, uint32_t padded_h,
                                bool (*decoded)(const void* user, uint32_t col, uint32_t row), const void* user,
                                uint16_t* out);
