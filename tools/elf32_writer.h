// Writes an Elf32Image as a big-endian ELF32 file image: header, the sections'
// bytes, .symtab (linked to .strtab), .strtab, .shstrtab and the section headers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "elf32_image.h"

std::vector<uint8_t> elf32_write(const Elf32Image& image);
bool elf32_write_file(const Elf32Image& image, const std::string& path, std::string* error);
