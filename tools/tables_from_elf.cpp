/*
 * Turns an ELF game image into section, function and layout tables. tables_from_elf first walks
 * the sections, filling the section table, tiling data sections through layout_section and
 * remembering the code sections; a second pass keeps the symbols that fall inside the remembered
 * code. Functions and layout rows are sorted afterwards, since the image may list them in another
 * order, and tables_validate has the last word. width_hints_parse supplies widths that take
 * precedence over those worked out from address and size.
 */
#include "tables_from_elf.h"

#include <algorithm>
#include <sstream>

#include "dov_sha256.h"
#include "elf32_reader.h"

namespace {

bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Zero means no hint, as the parser accepts only 1, 2, 4 and 8. The first of several hints for one
// name wins.
uint8_t hinted_width(const WidthHints& hints, const std::string& name) {
  for (const WidthHint& h : hints)
    if (h.symbol == name) return h.width;
  return 0;
}

// At 0x1004 an object of 12 bytes gets width 4 and one of 6 bytes gets 2; at an odd address the
// width is 1. Width 8 comes from a hint only.
uint8_t natural_width(uint32_t addr, uint32_t size) {
  for (uint8_t w : {4, 2})
    if (addr % w == 0 && size % w == 0) return w;
  return 1;
}

void append_row(std::vector<TableLayoutRow>& rows, uint32_t addr, uint32_t length, uint8_t width) {
  if (length == 0) return;
  if (!rows.empty()) {
    TableLayoutRow& last = rows.back();
    // Summed in 64 bits, so a row that ends at the top of the address space does not seem to touch
    // address 0.
    if (last.width == width && uint64_t(last.guest_addr) + last.length == addr) {
      last.length += length;
      return;
    }
  }
  rows.push_back({addr, length, width});
}

void layout_section(const Elf32Section& s, const std::vector<Elf32Symbol>& symbols, const WidthHints& hints,
                    std::vector<TableLayoutRow>& out) {
  // Rows are merged within the section only: a row spanning two sections
  // would be applied to neither.
  std::vector<TableLayoutRow> rows;
  const uint64_t end = uint64_t(s.addr) + s.size();
  std::vector<const Elf32Symbol*> objects;
  for (const Elf32Symbol& sym : symbols)
    if (sym.type == ELF32_STT_OBJECT && sym.size && sym.value >= s.addr && uint64_t(sym.value) + sym.size <= end)
      objects.push_back(&sym);
  // By address, the larger of two objects at one address first (the smaller is an alias inside it).
  std::stable_sort(objects.begin(), objects.end(), [](const Elf32Symbol* a, const Elf32Symbol* b) {
    return a->value != b->value ? a->value < b->value : a->size > b->size;
  });
  uint64_t cursor = s.addr;
  for (const Elf32Symbol* sym : objects) {
    // With 8-byte objects at 0x100 and 0x104, the second is skipped and its last four bytes fall
    // to the next gap row.
    if (sym->value < cursor) continue;
    uint8_t width = hinted_width(hints, sym->name);
    if (!width) width = natural_width(sym->value, sym->size);
    // A row's length must be a multiple of its width, so a hint of 8 on a 12-byte object falls
    // back to 1.
    if (sym->size % width) width = 1;
    append_row(rows, uint32_t(cursor), uint32_t(sym->value - cursor), 1);
    append_row(rows, sym->value, sym->size, width);
    cursor = uint64_t(sym->value) + sym->size;
  }
  append_row(rows, uint32_t(cursor), uint32_t(end - cursor), 1);
  out.insert(out.end(), rows.begin(), rows.end());
}

}  // namespace

bool width_hints_parse(const std::string& text, WidthHints* out, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Splitting at the last '=' lets a name contain one: "a=b=4" gives the name "a=b" and width 4.
    size_t eq = line.rfind('=');
    uint64_t w = 0;
    if (eq == std::string::npos || eq == 0 || !parse_u64(line.substr(eq + 1), &w) ||
        (w != 1 && w != 2 && w != 4 && w != 8))
      return fail(error, "width hint line " + std::to_string(number) + ": expected NAME=1|2|4|8");
    out->push_back({line.substr(0, eq), uint8_t(w)});
  }
  return true;
}

bool tables_from_elf(const uint8_t* file, size_t size, const RomOffsetMap& offsets, const WidthHints& hints,
                     EmbeddedTables* out, std::string* error) {
  *out = EmbeddedTables{};
  if (size > 0xFFFFFFFFu) return fail(error, "game image larger than 4 GiB");
  Elf32Image image;
  std::string why;
  if (!elf32_read(file, size, &image, &why)) return fail(error, "game image: " + why);

  std::vector<const Elf32Section*> code;
  for (const Elf32Section& s : image.sections) {
    GameSectionKind kind = game_section_kind(s);
    if (kind == GAME_SECTION_NONE) continue;
    TableSection row;
    row.name = s.name;
    row.guest_addr = s.addr;
    row.size = s.size();
    row.kind = uint8_t(kind);
    // A zero-initialised section has no bytes in the ROM, so it needs no map entry and keeps
    // offset 0.
    if (kind != GAME_SECTION_ZERO) {
      const RomOffset* at = rom_offset_find(offsets, s.name);
      if (!at) return fail(error, "no ROM offset given for section " + s.name);
      row.rom_offset = at->offset;
    }
    if (kind == GAME_SECTION_CODE) code.push_back(&s);
    if (kind == GAME_SECTION_DATA) layout_section(s, image.symbols, hints, out->layout);
    out->sections.push_back(row);
  }

  for (const Elf32Symbol& sym : image.symbols) {
    if (sym.name.empty() || sym.type == ELF32_STT_SECTION || sym.type == ELF32_STT_FILE) continue;
    for (const Elf32Section* s : code)
      if (sym.value >= s->addr && uint64_t(sym.value) < uint64_t(s->addr) + s->size()) {
        out->fns.push_back({sym.value, sym.name});
        break;
      }
  }
  std::sort(out->fns.begin(), out->fns.end(), [](const TableFn& a, const TableFn& b) {
    return a.guest_addr != b.guest_addr ? a.guest_addr < b.guest_addr : a.name < b.name;
  });
  // unique drops only neighbours, so it relies on the sort by address and name just above. Two
  // names at one address both stay.
  out->fns.erase(std::unique(out->fns.begin(), out->fns.end(),
                             [](const TableFn& a, const TableFn& b) {
                               return a.guest_addr == b.guest_addr && a.name == b.name;
                             }),
                 out->fns.end());
  std::sort(out->layout.begin(), out->layout.end(),
            [](const TableLayoutRow& a, const TableLayoutRow& b) { return a.guest_addr < b.guest_addr; });

  out->sha256 = dov_sha256_hex(file, size);
  out->blob_len = uint32_t(size);
  return tables_validate(*out, error);
}
