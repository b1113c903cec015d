// Builds the cartridge's read-only file system into a ROM image for tests:
// the two-entry volume table, each volume's header, its depth-first
// directory of 32-byte nodes, and the file contents stored raw or as zlib
// streams (a pad byte after every odd stored length). Everything big-endian.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "rom_writer.h"

enum : uint32_t {
  CART_VOLUME_TABLE_ROM = 0x10C250u,  // cartridge 0xB010C250
  CART_DATA_BASE_ROM = 0x10C290u,     // the byte after the table; volume offsets count from it
  CART_VOLUME_COUNT = 2,
  CART_NODE_BYTES = 32,
  CART_NODE_DIR = 0x80,
  CART_NODE_RAW_SIZED = 0x04,
  CART_STORED_RAW = 0xFFFFFFFFu,
  CART_ROM_BYTES = 32u << 20,
};

enum class CartStore {
  raw,        // stored length 0xFFFFFFFF
  raw_sized,  // flag 0x04: the stored-length field holds the size
  zlib,       // a zlib stream of the stored length that inflates to the size
};

struct CartFile {
  std::string path;  // components of at most 16 characters, separated by '/'
  std::vector<uint8_t> data;
  CartStore store = CartStore::raw;
};

struct CartVolume {
  std::string name;           // at most 23 characters
  bool no_directory = false;  // the table's +24 word: nothing is read when mounted
  std::vector<CartFile> files;
};

// Where a file landed, for tests that corrupt or check it.
struct CartPlaced {
  std::string path;
  uint32_t node_rom;  // ROM offset of its directory node
  uint32_t data_rom;  // ROM offset of its stored bytes
  uint32_t stored;    // stored byte count (without the pad byte)
};

struct CartLayout {
  uint32_t volume_rom[CART_VOLUME_COUNT] = {};     // ROM offset of each volume base (its header)
  uint32_t directory_rom[CART_VOLUME_COUNT] = {};  // ROM offset of each directory
  uint32_t node_count[CART_VOLUME_COUNT] = {};
  std::vector<CartPlaced> files;
};

// Writes at most two volumes from the volume table on. Directories follow
// the files' order: a directory's node comes first and its subtree after it,
// in the order its members first appear. False with a reason for a name or
// path that does not fit, or an image too small.
bool cart_place_volumes(RomImage* rom, const std::vector<CartVolume>& volumes, CartLayout* layout,
                        std::string* error);

// Reads a text manifest:
//   volume NAME [nodir]
//   file PATH raw|sized|zlib text:CHARS | hex:HEXBYTES | pattern:LENGTH:SEED | from:FILE
// '#' starts a comment line. Files belong to the last volume named.
bool cart_parse_manifest(const std::string& text, std::vector<CartVolume>* volumes, std::string* error);

// The bytes of pattern:LENGTH:SEED (a fixed pseudo-random sequence).
std::vector<uint8_t> cart_pattern_bytes(uint32_t length, uint32_t seed);
