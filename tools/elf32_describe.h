// A small text description of a game-image ELF, for building test inputs from
// the command line (dov-elfwrite) and from CMake. One item per line:
//   entry ADDR
//   code NAME ADDR ITEM...          allocated, executable PROGBITS
//   data NAME ADDR ITEM...          allocated, writable PROGBITS
//   bss NAME ADDR SIZE              allocated NOBITS
//   section NAME TYPE FLAGS ADDR ITEM...
//                                   TYPE: progbits, nobits, rel, rela or a number;
//                                   FLAGS: letters of "awx", or "-"
//   + ITEM...                       more bytes for the section above
//   symbol NAME VALUE [SIZE [func|object|notype [global|local]]]
// ITEMs are big-endian values u8:V u16:V u32:V u64:V, zero:COUNT, ascii:TEXT.
// Numbers are decimal or 0x hexadecimal; '#' starts a comment line.
#pragma once
#include <string>

#include "elf32_image.h"

bool elf32_parse_description(const std::string& text, Elf32Image* out, std::string* error);
