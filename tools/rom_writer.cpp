/*
 * Fills an image held in memory, either from raw bytes or from the code and data sections of an
 * ELF, each copy passing through the same range check before the result is saved.
 */
#include "rom_writer.h"

#include <cstdio>
#include <cstring>

#include "elf32_reader.h"

RomImage rom_new(size_t size, uint8_t fill) {
  RomImage rom;
  rom.bytes.assign(size, fill);
  return rom;
}

bool rom_place(RomImage* rom, uint32_t offset, const void* data, size_t size, std::string* error) {
  // Testing the offset first keeps the subtraction from wrapping. An empty range exactly at the
  // end is accepted.
  if (offset > rom->bytes.size() || size > rom->bytes.size() - offset) {
    if (error) {
      char text[128];
      std::snprintf(text, sizeof text, "range [0x%x..0x%llx) past the ROM end 0x%zx", offset,
                    (unsigned long long)offset + size, rom->bytes.size());
      *error = text;
    }
    return false;
  }
  // An empty vector may hand over a null pointer, which memcpy must not get even for 0 bytes.
  if (size) std::memcpy(rom->bytes.data() + offset, data, size);
  return true;
}

bool rom_place_game_sections(RomImage* rom, const Elf32Image& image, const RomOffsetMap& map, std::string* error) {
  for (const Elf32Section& s : image.sections) {
    GameSectionKind kind = game_section_kind(s);
    if (kind != GAME_SECTION_CODE && kind != GAME_SECTION_DATA) continue;
    const RomOffset* at = rom_offset_find(map, s.name);
    if (!at) {
      if (error) *error = "no ROM offset for section " + s.name;
      return false;
    }
    // A local message lets the section name be put in front. Sections placed before a failure stay
    // in the image.
    std::string why;
    if (!rom_place(rom, at->offset, s.bytes.data(), s.bytes.size(), &why)) {
      if (error) *error = s.name + ": " + why;
      return false;
    }
  }
  return true;
}

bool rom_write_file(const RomImage& rom, const std::string& path, std::string* error) {
  return write_whole_file(path, rom.bytes.data(), rom.bytes.size(), error);
}
