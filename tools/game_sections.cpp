/*
 * Sorts sections into code, data and zeroed memory by flags, type and name, and parses and looks
 * up the ROM offsets given for them by section name.
 */
#include "game_sections.h"

#include <cerrno>
#include <cstdlib>

GameSectionKind game_section_kind(const Elf32Section& s) {
  if (!(s.flags & ELF32_SHF_ALLOC)) return GAME_SECTION_NONE;
  if (s.type == ELF32_SHT_PROGBITS) {
    // Tested before ".data", so a name containing both counts as code.
    if (s.name.find(".text") != std::string::npos) return GAME_SECTION_CODE;
    if (s.name.find(".data") != std::string::npos) return GAME_SECTION_DATA;
  }
  if (s.type == ELF32_SHT_NOBITS && s.name.rfind(".bss", 0) == 0) return GAME_SECTION_ZERO;
  return GAME_SECTION_NONE;
}

bool parse_u64(const std::string& text, uint64_t* out) {
  // strtoull would accept a leading sign or space and turn "-1" into a huge number.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno || *end) return false;
  *out = v;
  return true;
}

bool rom_offset_parse(const std::string& text, RomOffset* out) {
  // Splits at the last '=', so a name may contain one: "a=b=0x10" gives "a=b" and 16.
  size_t eq = text.rfind('=');
  if (eq == std::string::npos || eq == 0) return false;
  uint64_t v;
  if (!parse_u64(text.substr(eq + 1), &v) || v > 0xFFFFFFFFu) return false;
  out->section = text.substr(0, eq);
  out->offset = uint32_t(v);
  return true;
}

// The first entry wins among duplicates. The pointer refers into the map and lasts only while the
// map is unchanged.
const RomOffset* rom_offset_find(const RomOffsetMap& map, const std::string& section) {
  for (const RomOffset& r : map)
    if (r.section == section) return &r;
  return nullptr;
}
