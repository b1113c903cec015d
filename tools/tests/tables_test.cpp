/*
 * Exercises the path from a small ELF image to checked tables, generated C++ source and a ROM
 * image. One fixture image and one map of ROM offsets feed both the table derivation and the ROM
 * placement tests, so a changed address, size or symbol there shifts the expected values in
 * several tests. The validation and source tests build their tables by hand and do not depend on
 * the fixture.
 */
#include <gtest/gtest.h>

#include "dov_sha256.h"
#include "elf32_writer.h"
#include "rom_writer.h"
#include "tables_from_elf.h"
#include "tables_writer.h"

namespace {

// Code at 0x40000400 (16 bytes), data A at 0x40001000 (0x30 bytes) and data B
// right behind it (8 bytes), a BSS range and a relocation section.
Elf32Image game_image() {
  Elf32Image image;
  image.entry = 0x40000400;
  image.sections.push_back(elf32_code(".main.text", 0x40000400, std::vector<uint8_t>(16, 0xAB)));
  image.sections.push_back(elf32_data(".main.data", 0x40001000, std::vector<uint8_t>(0x30, 0x11)));
  image.sections.push_back(elf32_data(".ovl.data", 0x40001030, std::vector<uint8_t>(8, 0x22)));
  image.sections.push_back(elf32_bss(".bss_40002000", 0x40002000, 0x40));
  Elf32Section rel;
  rel.name = ".rel.text";
  rel.type = ELF32_SHT_REL;
  rel.flags = 0;
  rel.bytes = std::vector<uint8_t>(8, 0);
  image.sections.push_back(rel);
  auto sym = [&](const char* name, uint32_t value, uint32_t size, uint8_t type, uint8_t bind = ELF32_STB_GLOBAL) {
    image.symbols.push_back({name, value, size, type, bind, 0});
  };
  // Symbols are added out of address order, and this name comes before func_40000408 at the same
  // address, so the expected function list holds only if the result is sorted by address and then
  // by name.
  sym("zz_second_name", 0x40000408, 4, ELF32_STT_FUNC);
  sym("EntryPoint", 0x40000400, 8, ELF32_STT_FUNC);
  sym("island_label", 0x4000040C, 0, ELF32_STT_NOTYPE, ELF32_STB_LOCAL);
  sym("func_40000408", 0x40000408, 8, ELF32_STT_FUNC);
  sym("code_end", 0x40000410, 0, ELF32_STT_NOTYPE);  // one past the code: not a code symbol
  // Data A: a 1-byte tag, gap, an aligned table, a hinted double, a string.
  sym("g_tag", 0x40001000, 1, ELF32_STT_OBJECT);
  sym("g_fn_table", 0x40001004, 12, ELF32_STT_OBJECT);
  sym("g_fn_table_alias", 0x40001004, 4, ELF32_STT_OBJECT);  // inside the table
  // 0x40001012 divides by 2 but not by 4, which limits the row to width 2. The table before it
  // ends at 0x40001010, leaving a two-byte gap.
  sym("g_halves", 0x40001012, 6, ELF32_STT_OBJECT);
  sym("kTwoPow31", 0x40001018, 8, ELF32_STT_OBJECT);
  sym("g_name", 0x40001020, 8, ELF32_STT_OBJECT);
  // 0x4000102C plus 8 is 0x40001034, four bytes beyond the section's end at 0x40001030.
  sym("g_past_end", 0x4000102C, 8, ELF32_STT_OBJECT);  // runs into the next section: ignored
  // Data B: one aligned word pair that would merge with A's last row if allowed.
  sym("g_b_words", 0x40001030, 8, ELF32_STT_OBJECT);
  // Lies at the start of the code range, yet the expected function list leaves it out because of
  // its section type.
  sym("s_section", 0x40000400, 0, ELF32_STT_SECTION, ELF32_STB_LOCAL);
  return image;
}

// Only code and data need an entry. The BSS and relocation sections have none, and both deriving
// the tables and placing the ROM must still succeed.
const RomOffsetMap kOffsets = {{".main.text", 0x1000}, {".main.data", 0x2000}, {".ovl.data", 0x2100}};

}  // namespace

TEST(TablesFromElf, DerivesSectionsFunctionsAndLayout) {
  const std::vector<uint8_t> file = elf32_write(game_image());
  // Address and size alone would also let g_name be read as 4-byte words; the hint of 1 keeps it a
  // byte string.
  WidthHints hints = {{"kTwoPow31", 8}, {"g_name", 1}};
  EmbeddedTables t;
  std::string error;
  ASSERT_TRUE(tables_from_elf(file.data(), file.size(), kOffsets, hints, &t, &error)) << error;

  // A fatal assertion, because the checks below index sections up to 3.
  ASSERT_EQ(t.sections.size(), 4u) << ".rel.text is not a game section";
  EXPECT_EQ(t.sections[0].name, ".main.text");
  EXPECT_EQ(t.sections[0].kind, 0);
  EXPECT_EQ(t.sections[0].rom_offset, 0x1000u);
  EXPECT_EQ(t.sections[1].kind, 1);
  EXPECT_EQ(t.sections[2].rom_offset, 0x2100u);
  EXPECT_EQ(t.sections[3].kind, 2);
  EXPECT_EQ(t.sections[3].size, 0x40u);

  // Every symbol inside the code range, labels included, by address then name.
  std::vector<std::pair<uint32_t, std::string>> fns;
  for (const TableFn& f : t.fns) fns.push_back({f.guest_addr, f.name});
  EXPECT_EQ(fns, (std::vector<std::pair<uint32_t, std::string>>{{0x40000400, "EntryPoint"},
                                                                 {0x40000408, "func_40000408"},
                                                                 {0x40000408, "zz_second_name"},
                                                                 {0x4000040C, "island_label"}}));

  std::vector<std::tuple<uint32_t, uint32_t, int>> rows;
  for (const TableLayoutRow& r : t.layout) rows.push_back({r.guest_addr, r.length, r.width});
  // The rows must tile both data sections without holes: 4 + 12 + 2 + 6 + 8 + 16 is 48, the 0x30
  // bytes of data A, and the last row covers the 8 bytes of data B.
  EXPECT_EQ(rows, (std::vector<std::tuple<uint32_t, uint32_t, int>>{
                      {0x40001000, 4, 1},    // tag and the gap behind it
                      {0x40001004, 12, 4},   // the table (its alias inside it is skipped)
                      {0x40001010, 2, 1},    // gap
                      {0x40001012, 6, 2},    // halves: aligned to 2 only
                      {0x40001018, 8, 8},    // hinted double
                      {0x40001020, 16, 1},   // hinted string, then the uncovered tail
                      {0x40001030, 8, 4},    // the next section starts its own row
                  }));
  EXPECT_EQ(t.sha256, dov_sha256_hex(file.data(), file.size()));
  EXPECT_EQ(t.blob_len, file.size());
}

TEST(TablesFromElf, CodeOrDataWithoutRomOffsetIsRefused) {
  const std::vector<uint8_t> file = elf32_write(game_image());
  EmbeddedTables t;
  std::string error;
  RomOffsetMap missing = {{".main.text", 0x1000}, {".main.data", 0x2000}};
  EXPECT_FALSE(tables_from_elf(file.data(), file.size(), missing, {}, &t, &error));
  EXPECT_NE(error.find(".ovl.data"), std::string::npos) << error;
  // Thirty bytes is less than the 52-byte ELF32 file header, so parsing must fail before any
  // section is reached.
  std::vector<uint8_t> cut(file.begin(), file.begin() + 30);
  EXPECT_FALSE(tables_from_elf(cut.data(), cut.size(), kOffsets, {}, &t, &error));
}

TEST(TablesValidate, RefusesBrokenContracts) {
  EmbeddedTables good;
  good.sections = {{".main.data", 0x40001000, 0x10, 0x2000, 1}};
  // Two rows of 8 bytes fill the 0x10-byte section exactly, up to 0x40001010; the cases below
  // disturb this tiling, the widths, the names or their order.
  good.layout = {{0x40001000, 8, 4}, {0x40001008, 8, 8}};
  good.fns = {{0x40000400, "a"}, {0x40000404, "b"}};
  std::string error;
  ASSERT_TRUE(tables_validate(good, &error)) << error;

  struct Case { const char* what; void (*change)(EmbeddedTables&); };
  // In the "length not a multiple" case the rows still meet at 0x40001006 and end at 0x40001010,
  // so coverage is intact and only 6 bytes at width 4 is wrong.
  const Case cases[] = {
      {"gap", [](EmbeddedTables& t) { t.layout[1].guest_addr += 4; t.layout[1].length = 4; }},
      {"short", [](EmbeddedTables& t) { t.layout[1].length = 4; t.layout[1].width = 4; }},
      {"one byte past the section", [](EmbeddedTables& t) { t.layout[1] = {0x40001008, 9, 1}; }},
      {"width 3", [](EmbeddedTables& t) { t.layout[1].width = 3; t.layout[1].length = 9; }},
      {"length not a multiple", [](EmbeddedTables& t) { t.layout[0] = {0x40001000, 6, 4}; t.layout[1] = {0x40001006, 10, 2}; }},
      {"row outside every data section", [](EmbeddedTables& t) { t.layout.push_back({0x40003000, 4, 1}); }},
      {"unsorted names", [](EmbeddedTables& t) { std::swap(t.fns[0], t.fns[1]); }},
      {"long section name", [](EmbeddedTables& t) { t.sections[0].name = std::string(35, 'x'); }},
  };
  for (const Case& c : cases) {
    // Each case changes a fresh copy, so one broken table cannot make a later case fail for the
    // wrong reason.
    EmbeddedTables t = good;
    c.change(t);
    EXPECT_FALSE(tables_validate(t, &error)) << c.what;
  }
}

TEST(TablesWriter, SourceEscapesNamesAndKeepsEmptyTablesCompilable) {
  EmbeddedTables t;
  // The name holds a quote, a real backslash followed by n, and a question mark. The question mark
  // is expected as a three-digit octal escape, which cannot form a trigraph or absorb the letter
  // after it.
  t.fns = {{0x40000400, "we\"ird\\na?me"}};
  std::string src = tables_to_cpp(t, "x.elf");
  EXPECT_NE(src.find("{0x40000400u, 0, \"we\\\"ird\\\\na\\077me\"}"), std::string::npos) << src;
  EXPECT_NE(src.find("pc_embedded_fns_count = 1;"), std::string::npos);
  // No sections: one zero row stands in for the empty array, the count stays 0.
  EXPECT_NE(src.find("pc_embedded_sections[] = {\n  {},\n};"), std::string::npos) << src;
  EXPECT_NE(src.find("pc_embedded_blob_len = 0u;"), std::string::npos);
}

TEST(RomWriter, PlacesGameSectionsAtTheirOffsets) {
  Elf32Image image = game_image();
  // Shortened from 16 to 4 bytes so that the byte at 0x1004 must still show the 0xFF fill.
  image.sections[0].bytes = {1, 2, 3, 4};
  RomImage rom = rom_new(0x2200, 0xFF);
  std::string error;
  ASSERT_TRUE(rom_place_game_sections(&rom, image, kOffsets, &error)) << error;
  EXPECT_EQ(std::vector<uint8_t>(rom.bytes.begin() + 0x1000, rom.bytes.begin() + 0x1005),
            (std::vector<uint8_t>{1, 2, 3, 4, 0xFF}));
  EXPECT_EQ(rom.bytes[0x2000], 0x11);
  EXPECT_EQ(rom.bytes[0x2107], 0x22);
  EXPECT_EQ(rom.bytes[0x2108], 0xFF);

  // The section at 0x2100 needs 8 bytes, up to 0x2108, so a ROM of 0x2104 bytes is four too short.
  RomImage small = rom_new(0x2104);
  EXPECT_FALSE(rom_place_game_sections(&small, image, kOffsets, &error));
  EXPECT_NE(error.find("past the ROM end"), std::string::npos) << error;
  uint8_t byte = 1;
  // An offset equal to the ROM size is already outside; 0x2103 is the last byte that can be
  // written.
  EXPECT_FALSE(rom_place(&small, 0x2104, &byte, 1, &error));
  EXPECT_TRUE(rom_place(&small, 0x2103, &byte, 1, &error));
}
