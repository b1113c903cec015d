// Which sections of a game-image ELF hold its code, initialised data and
// zero-initialised data, and where the ROM keeps the bytes of the first two.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "elf32_image.h"

enum GameSectionKind : int {
  GAME_SECTION_NONE = -1,
  GAME_SECTION_CODE = 0,
  GAME_SECTION_DATA = 1,
  GAME_SECTION_ZERO = 2,
};

// Decided by name and type together, so that relocation sections such as
// ".rel.text" are not taken for code: code and data are allocated PROGBITS
// sections whose names contain ".text" / ".data", zero-initialised ones are
// allocated NOBITS sections whose names start with ".bss".
GameSectionKind game_section_kind(const Elf32Section& section);

struct RomOffset {
  std::string section;
  uint32_t offset = 0;
};
using RomOffsetMap = std::vector<RomOffset>;

// "NAME=OFFSET" (decimal, or hexadecimal with 0x).
bool rom_offset_parse(const std::string& text, RomOffset* out);
const RomOffset* rom_offset_find(const RomOffsetMap& map, const std::string& section);

// A number in decimal or 0x hexadecimal that fills the whole text.
bool parse_u64(const std::string& text, uint64_t* out);
