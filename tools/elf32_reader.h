// Reads a big-endian ELF32 file image back into an Elf32Image, checking every
// offset and size against the file. Sections keep their header order (the null
// section left out, the symbol and string tables kept); symbols come from the
// first symbol table, without its null entry.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "elf32_image.h"

bool elf32_read(const uint8_t* file, size_t size, Elf32Image* out, std::string* error);
bool read_whole_file(const std::string& path, std::vector<uint8_t>* out, std::string* error);
// Creates or replaces a file with the given bytes.
bool write_whole_file(const std::string& path, const void* data, size_t size, std::string* error);
