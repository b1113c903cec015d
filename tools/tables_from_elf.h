// Derives the built-in tables from a game-image ELF.
//
// Sections: every code, data and zero-initialised section (game_section_kind),
// in header order; code and data take their ROM offsets from the map.
// Function names: every named symbol (sections and file names aside) that the
// symbol table places inside a code section, sorted by address, then name.
// Layout: each data section is tiled by its object symbols that have a size;
// an object's element width is the hint given for its name, else the widest of
// 4 and 2 that divides both its address and its size, else 1. Bytes no object
// covers (and objects that overlap an earlier one or leave the section) get
// width 1. Neighbouring rows of one width are merged.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "game_sections.h"
#include "tables_writer.h"

struct WidthHint {
  std::string symbol;
  uint8_t width = 1;
};
using WidthHints = std::vector<WidthHint>;

// "NAME=WIDTH" lines; blank lines and lines starting with '#' are skipped.
bool width_hints_parse(const std::string& text, WidthHints* out, std::string* error);

bool tables_from_elf(const uint8_t* file, size_t size, const RomOffsetMap& offsets, const WidthHints& hints,
                     EmbeddedTables* out, std::string* error);
