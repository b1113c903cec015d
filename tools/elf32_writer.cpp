/*
 * Builds the whole file in one growing vector, noting the offset of each part as it is appended,
 * then adds the section headers that quote those offsets and finally fills in the file header
 * reserved at the front. The caller's sections take header indices from 1 in their given order,
 * and the three tables made here follow them. The section constructors prepare input for this, and
 * the big-endian getters are the counterpart the reader uses.
 */
#include "elf32_writer.h"

#include <cstring>

#include "elf32_reader.h"

Elf32Section elf32_code(const std::string& name, uint32_t addr, std::vector<uint8_t> bytes) {
  Elf32Section s;
  s.name = name;
  s.type = ELF32_SHT_PROGBITS;
  s.flags = ELF32_SHF_ALLOC | ELF32_SHF_EXECINSTR;
  s.addr = addr;
  s.bytes = std::move(bytes);
  return s;
}

Elf32Section elf32_data(const std::string& name, uint32_t addr, std::vector<uint8_t> bytes) {
  // Borrows the PROGBITS setup and then replaces the flags outright, so the executable bit does
  // not carry over.
  Elf32Section s = elf32_code(name, addr, std::move(bytes));
  s.flags = ELF32_SHF_ALLOC | ELF32_SHF_WRITE;
  return s;
}

Elf32Section elf32_bss(const std::string& name, uint32_t addr, uint32_t size) {
  Elf32Section s;
  s.name = name;
  s.type = ELF32_SHT_NOBITS;
  s.flags = ELF32_SHF_ALLOC | ELF32_SHF_WRITE;
  s.addr = addr;
  // Only the size is recorded; bytes stays empty, and the writer emits nothing for this type.
  s.nobits_size = size;
  return s;
}

void be_put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void be_put32(std::vector<uint8_t>& out, uint32_t v) {
  be_put16(out, uint16_t(v >> 16));
  be_put16(out, uint16_t(v));
}
void be_put64(std::vector<uint8_t>& out, uint64_t v) {
  be_put32(out, uint32_t(v >> 32));
  be_put32(out, uint32_t(v));
}
uint16_t be_get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be_get32(const uint8_t* p) { return uint32_t(be_get16(p)) << 16 | be_get16(p + 2); }

namespace {

// Returns the offset at which the string starts. Both tables begin with one zero byte, so offset 0
// stays the empty name: ".text" goes in at 1 and the next string at 7. Equal strings are stored
// again, not shared.
uint32_t add_string(std::vector<uint8_t>& table, const std::string& s) {
  uint32_t at = uint32_t(table.size());
  table.insert(table.end(), s.begin(), s.end());
  table.push_back(0);
  return at;
}

void align4(std::vector<uint8_t>& out) {
  while (out.size() % 4) out.push_back(0);
}

// The parameters stand in the order of the ten words of a section header on file, so the loop can
// write them as they come.
void put_shdr(std::vector<uint8_t>& out, uint32_t name, uint32_t type, uint32_t flags, uint32_t addr,
              uint32_t offset, uint32_t size, uint32_t link, uint32_t info, uint32_t align, uint32_t entsize) {
  for (uint32_t v : {name, type, flags, addr, offset, size, link, info, align, entsize}) be_put32(out, v);
}

// Gives the header index of the first allocated section that holds the address, hence i + 1 past
// the null header, or the absolute index if none does. The end is exclusive and computed in 64
// bits, so a section at 0xFFFFFF00 of 0x100 bytes ends at 2^32 instead of wrapping to 0.
uint16_t section_for(const Elf32Image& image, uint32_t value) {
  for (size_t i = 0; i < image.sections.size(); ++i) {
    const Elf32Section& s = image.sections[i];
    if (!(s.flags & ELF32_SHF_ALLOC)) continue;
    if (value >= s.addr && uint64_t(value) < uint64_t(s.addr) + s.size()) return uint16_t(i + 1);
  }
  return ELF32_SHN_ABS;
}

}  // namespace

std::vector<uint8_t> elf32_write(const Elf32Image& image) {
  const uint32_t n_user = uint32_t(image.sections.size());
  // With 3 caller sections the headers are 0 null, 1 to 3 the caller's, 4 .symtab, 5 .strtab and 6
  // .shstrtab, 7 in all. The put_shdr calls below must keep this order.
  const uint32_t strtab_index = n_user + 2, shstrtab_index = n_user + 3;
  const uint32_t shnum = n_user + 4;

  // Reserves the header's space, so that every offset taken from out.size() is already a file
  // offset.
  std::vector<uint8_t> out(ELF32_HEADER_SIZE, 0);
  std::vector<uint32_t> offsets(n_user);
  for (uint32_t i = 0; i < n_user; ++i) {
    align4(out);
    offsets[i] = uint32_t(out.size());
    const Elf32Section& s = image.sections[i];
    // A NOBITS section still gets an offset but adds no bytes, so the next section can have the
    // same one.
    if (s.type != ELF32_SHT_NOBITS) out.insert(out.end(), s.bytes.begin(), s.bytes.end());
  }

  // Locals first: the symbol table's info field is the index of the first global.
  std::vector<uint8_t> strtab(1, 0), symtab(ELF32_SYM_SIZE, 0);
  // Counts the null symbol from the start: two locals leave it at 3, the index of the first
  // global.
  uint32_t first_global = 1;
  for (int pass = 0; pass < 2; ++pass) {
    for (const Elf32Symbol& sym : image.symbols) {
      bool local = sym.bind == ELF32_STB_LOCAL;
      if ((pass == 0) != local) continue;
      be_put32(symtab, sym.name.empty() ? 0 : add_string(strtab, sym.name));
      be_put32(symtab, sym.value);
      be_put32(symtab, sym.size);
      symtab.push_back(uint8_t(sym.bind << 4 | (sym.type & 15)));
      symtab.push_back(0);
      // An index of 0 asks for the section to be found from the address; any other value is
      // written as given.
      be_put16(symtab, sym.shndx ? sym.shndx : section_for(image, sym.value));
      if (local) ++first_global;
    }
  }

  align4(out);
  uint32_t symtab_off = uint32_t(out.size());
  out.insert(out.end(), symtab.begin(), symtab.end());
  uint32_t strtab_off = uint32_t(out.size());
  out.insert(out.end(), strtab.begin(), strtab.end());

  std::vector<uint8_t> shstrtab(1, 0);
  std::vector<uint32_t> names(n_user);
  for (uint32_t i = 0; i < n_user; ++i) names[i] = add_string(shstrtab, image.sections[i].name);
  uint32_t symtab_name = add_string(shstrtab, ".symtab");
  uint32_t strtab_name = add_string(shstrtab, ".strtab");
  uint32_t shstrtab_name = add_string(shstrtab, ".shstrtab");
  uint32_t shstrtab_off = uint32_t(out.size());
  out.insert(out.end(), shstrtab.begin(), shstrtab.end());

  align4(out);
  uint32_t shoff = uint32_t(out.size());
  put_shdr(out, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  for (uint32_t i = 0; i < n_user; ++i) {
    const Elf32Section& s = image.sections[i];
    // link and info go out unchanged, so the caller must already have them in the numbering of the
    // output file.
    put_shdr(out, names[i], s.type, s.flags, s.addr, offsets[i], s.size(), s.link, s.info, 4, 0);
  }
  put_shdr(out, symtab_name, ELF32_SHT_SYMTAB, 0, 0, symtab_off, uint32_t(symtab.size()), strtab_index,
           first_global, 4, ELF32_SYM_SIZE);
  put_shdr(out, strtab_name, ELF32_SHT_STRTAB, 0, 0, strtab_off, uint32_t(strtab.size()), 0, 0, 1, 0);
  put_shdr(out, shstrtab_name, ELF32_SHT_STRTAB, 0, 0, shstrtab_off, uint32_t(shstrtab.size()), 0, 0, 1, 0);

  // The header: MIPS, executable, version 1.
  std::vector<uint8_t> h = {0x7F, 'E', 'L', 'F', 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  be_put16(h, 2);                // e_type: executable
  be_put16(h, 8);                // e_machine: MIPS
  be_put32(h, 1);                // e_version
  be_put32(h, image.entry);      // e_entry
  be_put32(h, 0);                // e_phoff
  be_put32(h, shoff);            // e_shoff
  be_put32(h, 0);                // e_flags
  be_put16(h, ELF32_HEADER_SIZE);
  be_put16(h, 0);                // e_phentsize
  be_put16(h, 0);                // e_phnum
  be_put16(h, ELF32_SHDR_SIZE);
  be_put16(h, uint16_t(shnum));
  be_put16(h, uint16_t(shstrtab_index));
  // Done last because the header needs shoff, which is known only once everything before the
  // section headers has been laid out.
  std::memcpy(out.data(), h.data(), ELF32_HEADER_SIZE);
  return out;
}

bool elf32_write_file(const Elf32Image& image, const std::string& path, std::string* error) {
  const std::vector<uint8_t> bytes = elf32_write(image);
  return write_whole_file(path, bytes.data(), bytes.size(), error);
}
