// A big-endian 32-bit ELF game image as the test-input tools build and read it:
// named sections with their bytes, a symbol table, an entry point.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum : uint32_t {
  ELF32_SHT_NULL = 0,
  ELF32_SHT_PROGBITS = 1,
  ELF32_SHT_SYMTAB = 2,
  ELF32_SHT_STRTAB = 3,
  ELF32_SHT_RELA = 4,
  ELF32_SHT_NOBITS = 8,
  ELF32_SHT_REL = 9,

  ELF32_SHF_WRITE = 1,
  ELF32_SHF_ALLOC = 2,
  ELF32_SHF_EXECINSTR = 4,

  ELF32_STT_NOTYPE = 0,
  ELF32_STT_OBJECT = 1,
  ELF32_STT_FUNC = 2,
  ELF32_STT_SECTION = 3,
  ELF32_STT_FILE = 4,

  ELF32_STB_LOCAL = 0,
  ELF32_STB_GLOBAL = 1,

  ELF32_SHN_UNDEF = 0,
  ELF32_SHN_ABS = 0xFFF1,

  ELF32_HEADER_SIZE = 52,
  ELF32_SHDR_SIZE = 40,
  ELF32_SYM_SIZE = 16,
};

struct Elf32Section {
  std::string name;
  uint32_t type = ELF32_SHT_PROGBITS;
  uint32_t flags = ELF32_SHF_ALLOC;
  uint32_t addr = 0;
  std::vector<uint8_t> bytes;  // file contents, big-endian as the console sees them
  uint32_t nobits_size = 0;    // the size of an SHT_NOBITS section (it has no bytes)
  uint32_t link = 0;           // as read; the writer sets its own tables' links
  uint32_t info = 0;

  uint32_t size() const { return type == ELF32_SHT_NOBITS ? nobits_size : uint32_t(bytes.size()); }
};

struct Elf32Symbol {
  std::string name;
  uint32_t value = 0;
  uint32_t size = 0;
  uint8_t type = ELF32_STT_FUNC;
  uint8_t bind = ELF32_STB_GLOBAL;
  // Section index in the written file; 0 lets the writer pick the section that
  // holds `value` (or an absolute symbol when none does).
  uint16_t shndx = 0;
};

struct Elf32Image {
  uint32_t entry = 0;
  std::vector<Elf32Section> sections;  // without the null section and the writer's own tables
  std::vector<Elf32Symbol> symbols;    // without the null symbol
};

// Section makers for the usual kinds.
Elf32Section elf32_code(const std::string& name, uint32_t addr, std::vector<uint8_t> bytes);
Elf32Section elf32_data(const std::string& name, uint32_t addr, std::vector<uint8_t> bytes);
Elf32Section elf32_bss(const std::string& name, uint32_t addr, uint32_t size);

// Appends big-endian values to a byte vector.
void be_put16(std::vector<uint8_t>& out, uint16_t v);
void be_put32(std::vector<uint8_t>& out, uint32_t v);
void be_put64(std::vector<uint8_t>& out, uint64_t v);
uint16_t be_get16(const uint8_t* p);
uint32_t be_get32(const uint8_t* p);
