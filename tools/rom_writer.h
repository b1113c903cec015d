// Builds cartridge ROM images (.z64, big-endian) for tests: a blank image of a
// given size with byte ranges placed at their ROM offsets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "elf32_image.h"
#include "game_sections.h"

struct RomImage {
  std::vector<uint8_t> bytes;
};

RomImage rom_new(size_t size, uint8_t fill = 0);
// Copies bytes to [offset, offset + size); false when that runs past the image.
bool rom_place(RomImage* rom, uint32_t offset, const void* data, size_t size, std::string* error);
// Places the bytes of every code and data section of a game image at the ROM
// offset the map gives it; a code or data section without an offset is an error.
bool rom_place_game_sections(RomImage* rom, const Elf32Image& image, const RomOffsetMap& map, std::string* error);
bool rom_write_file(const RomImage& rom, const std::string& path, std::string* error);
