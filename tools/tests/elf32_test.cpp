/*
 * Checks the ELF writer, reader and description parser. sample_image builds an image in memory,
 * which the first test writes, reads back and compares; the second writes it once and spoils a
 * fresh copy for each case, so that one damage cannot hide another. The description test builds
 * its image from text and compares it directly, without going through the writer or the reader.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "elf32_describe.h"
#include "elf32_reader.h"
#include "elf32_writer.h"

namespace {

// The symbols deliberately mix the cases the writer must sort out: a local one stands behind a
// global one, and abs_value lies in no section. The data section has an odd length of 5 bytes, and
// .rel.text has no load flags.
Elf32Image sample_image() {
  Elf32Image image;
  image.entry = 0x40000400;
  image.sections.push_back(elf32_code(".main.text", 0x40000400, {0x27, 0xBD, 0xFF, 0xE8, 0x03, 0xE0, 0x00, 0x08}));
  image.sections.push_back(elf32_data(".main.data", 0x40001000, {1, 2, 3, 4, 5}));
  image.sections.push_back(elf32_bss(".bss_40002000", 0x40002000, 0x40));
  Elf32Section rel;
  rel.name = ".rel.text";
  rel.type = ELF32_SHT_REL;
  rel.flags = 0;
  rel.bytes = {0, 0, 0, 1, 0, 0, 0, 2};
  image.sections.push_back(rel);
  image.symbols.push_back({"EntryPoint", 0x40000400, 8, ELF32_STT_FUNC, ELF32_STB_GLOBAL, 0});
  image.symbols.push_back({"local_label", 0x40000404, 0, ELF32_STT_NOTYPE, ELF32_STB_LOCAL, 0});
  image.symbols.push_back({"g_table", 0x40001000, 5, ELF32_STT_OBJECT, ELF32_STB_GLOBAL, 0});
  image.symbols.push_back({"abs_value", 0x12345678, 0, ELF32_STT_NOTYPE, ELF32_STB_GLOBAL, 0});
  return image;
}

}  // namespace

TEST(Elf32, WrittenImageReadsBack) {
  const Elf32Image image = sample_image();
  std::vector<uint8_t> file = elf32_write(image);
  ASSERT_GE(file.size(), 52u);
  // After the magic come class 1 (32-bit) and data encoding 2 (big-endian). The literal is split
  // because the E would otherwise be read as a further hex digit of \x7F.
  EXPECT_EQ(0, std::memcmp(file.data(), "\x7F" "ELF\x01\x02", 6));

  Elf32Image back;
  std::string error;
  ASSERT_TRUE(elf32_read(file.data(), file.size(), &back, &error)) << error;
  EXPECT_EQ(back.entry, 0x40000400u);
  // The user's sections, then the writer's symbol, string and name tables.
  ASSERT_EQ(back.sections.size(), image.sections.size() + 3);
  for (size_t i = 0; i < image.sections.size(); ++i) {
    const Elf32Section &want = image.sections[i], &got = back.sections[i];
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.flags, want.flags);
    EXPECT_EQ(got.addr, want.addr);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(got.bytes, want.bytes);
  }
  const Elf32Section& symtab = back.sections[image.sections.size()];
  EXPECT_EQ(symtab.name, ".symtab");
  EXPECT_EQ(symtab.type, ELF32_SHT_SYMTAB);
  // The link field counts the null section at index 0, which the reader leaves out of its list,
  // hence the - 1.
  EXPECT_EQ(back.sections[symtab.link - 1].name, ".strtab");
  EXPECT_EQ(symtab.info, 2u) << "one local symbol after the null entry";

  // Locals come first; section indexes are chosen by address.
  ASSERT_EQ(back.symbols.size(), 4u);
  EXPECT_EQ(back.symbols[0].name, "local_label");
  EXPECT_EQ(back.symbols[0].bind, ELF32_STB_LOCAL);
  // 0x40000404 lies inside .main.text, the first section after the null one, although the sample
  // gave index 0.
  EXPECT_EQ(back.symbols[0].shndx, 1);
  EXPECT_EQ(back.symbols[1].name, "EntryPoint");
  EXPECT_EQ(back.symbols[1].type, ELF32_STT_FUNC);
  EXPECT_EQ(back.symbols[1].size, 8u);
  EXPECT_EQ(back.symbols[2].shndx, 2);
  // 0x12345678 is in none of the sections, so the symbol is written as absolute.
  EXPECT_EQ(back.symbols[3].shndx, ELF32_SHN_ABS);
}

TEST(Elf32, ReaderRefusesDamagedFiles) {
  const std::vector<uint8_t> good = elf32_write(sample_image());
  // Byte 32 of a 32-bit ELF header holds the file offset of the section header table.
  const uint32_t shoff = be_get32(good.data() + 32);
  auto put32 = [](std::vector<uint8_t>& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (24 - 8 * i));
  };
  // The damage functions are plain function pointers, which lambdas with captures cannot convert
  // to, so the table offset and put32 are passed in.
  struct Case { const char* what; void (*damage)(std::vector<uint8_t>&, uint32_t shoff, decltype(put32)&); };
  // Section headers are 40 bytes each and the first is the null one, so shoff + 40 is the name
  // field of .main.text and 20 bytes further is its size. Cutting at shoff + 60 ends the file in
  // the middle of that header.
  const Case cases[] = {
      {"truncated header", [](std::vector<uint8_t>& f, uint32_t, decltype(put32)&) { f.resize(40); }},
      {"little-endian", [](std::vector<uint8_t>& f, uint32_t, decltype(put32)&) { f[5] = 1; }},
      {"64-bit class", [](std::vector<uint8_t>& f, uint32_t, decltype(put32)&) { f[4] = 2; }},
      {"section headers past the end", [](std::vector<uint8_t>& f, uint32_t shoff, decltype(put32)&) { f.resize(shoff + 60); }},
      {"section data past the end",
       [](std::vector<uint8_t>& f, uint32_t shoff, decltype(put32)& put) { put(f, shoff + 40 + 20, 0x100000); }},
      {"name past the name table",
       [](std::vector<uint8_t>& f, uint32_t shoff, decltype(put32)& put) { put(f, shoff + 40, 0x7FFFFFFF); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    c.damage(bad, shoff, put32);
    Elf32Image out;
    std::string error;
    EXPECT_FALSE(elf32_read(bad.data(), bad.size(), &out, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(Elf32, DescriptionBuildsTheImage) {
  const char* text =
      "# a small game image\n"
      "entry 0x40000400\n"
      "code .main.text 0x40000400 u32:0x27BDFFE8 u16:0x1234\n"
      "+ u8:7 zero:2\n"
      "data .main.data 0x40001000 u64:0x0102030405060708 ascii:hi\n"
      "bss .bss_40002000 0x40002000 0x80\n"
      "section .rel.text rel - 0 u32:1\n"
      "symbol EntryPoint 0x40000400 8 func\n"
      "symbol g_table 0x40001000 8 object local\n";
  Elf32Image image;
  std::string error;
  ASSERT_TRUE(elf32_parse_description(text, &image, &error)) << error;
  EXPECT_EQ(image.entry, 0x40000400u);
  ASSERT_EQ(image.sections.size(), 4u);
  // Four bytes of u32, two of u16 in big-endian order, then the "+" line carries on the same
  // section with one byte and two zeros.
  EXPECT_EQ(image.sections[0].bytes, (std::vector<uint8_t>{0x27, 0xBD, 0xFF, 0xE8, 0x12, 0x34, 7, 0, 0}));
  EXPECT_EQ(image.sections[0].flags, uint32_t(ELF32_SHF_ALLOC | ELF32_SHF_EXECINSTR));
  EXPECT_EQ(image.sections[1].bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 'h', 'i'}));
  EXPECT_EQ(image.sections[2].type, uint32_t(ELF32_SHT_NOBITS));
  EXPECT_EQ(image.sections[2].size(), 0x80u);
  EXPECT_EQ(image.sections[3].type, uint32_t(ELF32_SHT_REL));
  EXPECT_EQ(image.sections[3].flags, 0u);
  ASSERT_EQ(image.symbols.size(), 2u);
  EXPECT_EQ(image.symbols[1].type, ELF32_STT_OBJECT);
  EXPECT_EQ(image.symbols[1].bind, ELF32_STB_LOCAL);

  for (const char* bad : {"code .t 0x1 u16:0x10000\n", "bss .b 0 0x10 0x20\n", "+ u8:1\n", "frobnicate\n",
                          "symbol f 0x1 4 weird\n", "entry\n"}) {
    EXPECT_FALSE(elf32_parse_description(bad, &image, &error)) << bad;
    EXPECT_NE(error.find("line 1"), std::string::npos) << bad;
  }
}
