// The --elf= source: a big-endian ELF32 of the game image. The file comes from
// outside, so every offset and size in it is checked against the file, and
// every destination against guest memory, before anything is written.
#include "pc_loader_elf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pc_config.h"
#include "pc_loader.h"
#include "pc_loader_embedded.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"
#include "pc_loader_place.h"
#include "pc_loader_tables.h"
#include "plat_files.h"

namespace {

enum : uint32_t {
  SHT_PROGBITS_ = 1,
  SHT_SYMTAB_ = 2,
  SHT_NOBITS_ = 8,
  SHF_ALLOC_ = 2,
  kHeaderSize = 52,
  kShdrSize = 40,
  kSymSize = 16,
  // Limits only the ranges used to match symbols; further code sections are still loaded.
  kMaxCodeRanges = 8,
};

enum SectionKind { KIND_NONE, KIND_CODE, KIND_DATA, KIND_ZERO };

struct ElfSection {
  // Points into the file buffer, so it is valid only while that buffer lives unchanged.
  const char* name;
  uint32_t type, flags, addr, offset, size, link;
  SectionKind kind;
};

// Neither reader checks bounds; the caller must have shown that the bytes lie in the file.
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Subtracting instead of adding keeps huge values from wrapping. In a 100-byte file, offset 90
// with size 20 fails because only 10 bytes remain, while size 10 just fits.
bool inside(uint64_t offset, uint64_t size, size_t file_size) { return offset <= file_size && size <= file_size - offset; }

// A zero-terminated string at `at` of a string table that lies in the file.
const char* table_string(const std::vector<uint8_t>& file, uint32_t table_off, uint32_t table_size, uint32_t at) {
  if (at >= table_size) return nullptr;
  const char* s = reinterpret_cast<const char*>(file.data() + table_off + at);
  // The terminator must lie inside the table, so later string searches cannot run past it. The
  // caller must already have checked the table itself against the file.
  return std::memchr(s, 0, table_size - at) ? s : nullptr;
}

// Relocation sections such as ".rel.text" carry the names of what they
// relocate; the type and the allocation flag tell them apart.
SectionKind classify(const char* name, uint32_t type, uint32_t flags) {
  // This drops ".rel.text", which is not allocated, before the name searches below could take it
  // for code.
  if (!(flags & SHF_ALLOC_)) return KIND_NONE;
  if (type == SHT_PROGBITS_) {
    if (std::strstr(name, ".text")) return KIND_CODE;
    if (std::strstr(name, ".data")) return KIND_DATA;
  }
  // Matches only at the start of the name, unlike the searches above, which accept the text
  // anywhere.
  if (type == SHT_NOBITS_ && std::strncmp(name, ".bss", 4) == 0) return KIND_ZERO;
  return KIND_NONE;
}

int malformed(const char* path, const char* why) {
  std::fprintf(stderr, "[pc_loader] %s: malformed ELF: %s\n", path, why);
  return -1;
}

bool read_file(const char* path, std::vector<uint8_t>* out) {
  std::string bytes;
  // The size limit applies while reading, so the vector below never holds more than
  // kPlatGameElfMaxBytes.
  const PlatOpen read = plat_read_regular(path, kPlatGameElfMaxBytes, &bytes);
  switch (read) {
    case PlatOpen::kOk:
      break;
    case PlatOpen::kCannotOpen:
      if (pc_verbose()) std::fprintf(stderr, "[pc_loader] open %s: %s\n", path, std::strerror(errno));
      return false;
    case PlatOpen::kNotRegular:
    case PlatOpen::kTooLarge:
      // Said in every mode: a FIFO here would otherwise have blocked start-up,
      // a huge file filled the memory.
      std::fprintf(stderr, "[pc_loader] open %s: %s\n", path,
                   plat_open_failure_text(read, kPlatGameElfMaxBytes, 0).c_str());
      return false;
  }
  out->assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace

// Loads the image in two stages: first the headers, names, symbols and destinations are checked,
// then the function table is built and the sections are placed in file order. Returns the number
// of sections handled, or -1. Of the tables only the data layout is used, to convert the data
// sections.
int pc_loader_load_elf_with(const PcLoaderTables& tables, const char* path, PcLoadSection* records, int record_count,
                            PcLoadStats* stats) {
  std::memset(stats, 0, sizeof *stats);
  std::vector<uint8_t> file;
  if (!read_file(path, &file)) return -1;
  // The size test comes first because the fixed header offsets below are read without further
  // checks. Byte 4 = 1 means 32-bit and byte 5 = 2 means big-endian.
  if (file.size() < kHeaderSize || std::memcmp(file.data(), "\x7F" "ELF", 4) != 0 || file[4] != 1 || file[5] != 2) {
    if (pc_verbose()) std::fprintf(stderr, "[pc_loader] %s: not ELF32-BE\n", path);
    return -1;
  }
  const uint8_t* h = file.data();
  stats->entry = be32(h + 24);
  const uint32_t shoff = be32(h + 32);
  const uint16_t shentsize = be16(h + 46), shnum = be16(h + 48), shstrndx = be16(h + 50);

  // Section headers and their names, all checked before use.
  // Without section headers there is no game image to load (and extended
  // section numbering, which keeps the count elsewhere, is not a game image).
  if (shnum == 0) return malformed(path, "no section headers");
  std::vector<ElfSection> sections;
  {
    // The loop below steps by kShdrSize, so any other entry size would misread every header after
    // the first.
    if (shentsize != kShdrSize) return malformed(path, "section header size is not 40");
    if (!inside(shoff, uint64_t(shnum) * kShdrSize, file.size())) return malformed(path, "section header table past end of file");
    if (shstrndx >= shnum) return malformed(path, "section name table index out of range");
    const uint8_t* names_hdr = h + shoff + uint64_t(shstrndx) * kShdrSize;
    const uint32_t names_off = be32(names_hdr + 16), names_size = be32(names_hdr + 20);
    // A NOBITS section has no bytes in the file, so its offset cannot be trusted to hold names.
    if (be32(names_hdr + 4) == SHT_NOBITS_ || !inside(names_off, names_size, file.size()))
      return malformed(path, "section name table past end of file");
    for (uint32_t i = 0; i < shnum; ++i) {
      const uint8_t* p = h + shoff + uint64_t(i) * kShdrSize;
      ElfSection s{};
      s.type = be32(p + 4);
      s.flags = be32(p + 8);
      s.addr = be32(p + 12);
      s.offset = be32(p + 16);
      s.size = be32(p + 20);
      s.link = be32(p + 24);
      // Entry 0 is the reserved null section. Its empty name matches no kind, so it is never
      // loaded, but it stays in the list to keep indexes equal to the file's.
      if (i == 0) {
        s.name = "";
      } else {
        s.name = table_string(file, names_off, names_size, be32(p));
        if (!s.name) return malformed(path, "section name offset past the name table");
        // NOBITS and null sections take up no file space, so their offset and size say nothing
        // about the file.
        if (s.type != SHT_NOBITS_ && s.type != 0 && !inside(s.offset, s.size, file.size()))
          return malformed(path, "section data past end of file");
      }
      s.kind = classify(s.name, s.type, s.flags);
      sections.push_back(s);
    }
  }

  // Game code ranges, for telling which symbols name functions.
  struct Range { uint32_t addr, size; };
  Range ranges[kMaxCodeRanges];
  uint32_t nranges = 0;
  for (const ElfSection& s : sections)
    if (s.kind == KIND_CODE && nranges < kMaxCodeRanges) ranges[nranges++] = {s.addr, s.size};

  int symtab_index = -1;
  uint32_t nsyms = 0;
  const uint8_t* syms = nullptr;
  uint32_t str_off = 0, str_size = 0;
  // Only the first symbol table is used. Without one nsyms stays 0, the loops over symbols do
  // nothing and the function table stays empty.
  for (size_t i = 1; i < sections.size(); ++i) {
    if (sections[i].type != SHT_SYMTAB_) continue;
    const ElfSection& st = sections[i];
    if (st.link == 0 || st.link >= sections.size()) return malformed(path, "symbol table without a string table");
    const ElfSection& strtab = sections[st.link];
    // Checked again because the link may name a null-type section, whose range was passed over
    // above.
    if (strtab.type == SHT_NOBITS_ || !inside(strtab.offset, strtab.size, file.size()))
      return malformed(path, "string table past end of file");
    symtab_index = int(i);
    // Division drops an incomplete last entry: 40 bytes give 2 symbols, so each read of 16 bytes
    // stays inside the section.
    nsyms = st.size / kSymSize;
    syms = file.data() + st.offset;
    str_off = strtab.offset;
    str_size = strtab.size;
    break;
  }
  // Every name is checked before the function table is reset, so the join further down cannot be
  // handed a null string.
  for (uint32_t i = 0; i < nsyms; ++i)
    if (be32(syms + i * kSymSize) && !table_string(file, str_off, str_size, be32(syms + i * kSymSize)))
      return malformed(path, "symbol name offset past the string table");

  // A separate pass over all sections, so one bad destination stops the load before the first
  // section is written.
  for (const ElfSection& s : sections) {
    const bool ok = s.kind == KIND_ZERO ? pc_loader_dest_ok(s.name, s.addr, s.size)
                    : s.kind != KIND_NONE ? pc_loader_section_dest_ok(s.name, s.addr, s.size)
                                          : true;
    if (!ok) return -1;
  }

  const PcHostSymbols host = pc_loader_host_symbols();
  // Empties the table first, so entries from an earlier load do not mix with this image's.
  pc_fnptr_table_reset();
  for (uint32_t i = 0; i < nsyms; ++i) {
    const uint8_t* sym = syms + i * kSymSize;
    const uint32_t name = be32(sym), value = be32(sym + 4);
    // Symbols without a name or an address cannot be joined to a host function.
    if (!name || !value) continue;
    // The start is compared first, so the subtraction cannot wrap. For a range at 0x80000400 of
    // size 0x100, 0x800004FC is 0xFC in and matches, while 0x80000500 is 0x100 in and does not.
    for (uint32_t r = 0; r < nranges; ++r)
      if (value >= ranges[r].addr && value - ranges[r].addr < ranges[r].size) {
        pc_fnptr_join(value, table_string(file, str_off, str_size, name), host);
        // Stops at the first match, so overlapping ranges do not count a symbol twice.
        break;
      }
  }
  if (pc_verbose())
    std::fprintf(stderr, "[pc_loader] fnptr build: symtab=%d nsyms=%u ranges=%u total=%u resolved=%u hostsyms=%u\n",
                 symtab_index, nsyms, nranges, g_fntotal, g_fncount, host.count);
  // Must come before the data sections are converted, since that step looks up their function
  // addresses in this table.
  pc_fnptr_table_sort();

  const bool mirror_text = !pc_loader_no_text_mirror();
  int processed = 0;
  for (const ElfSection& s : sections) {
    if (s.kind == KIND_NONE) continue;
    // The data and zero flags come from the name, not from the kind. The index and capacity go
    // along, and processed keeps counting past record_count, so the result may exceed the number
    // of records.
    pc_loader_record(records, record_count, processed, s.name, s.addr, s.size, std::strstr(s.name, ".data") != nullptr,
                     std::strncmp(s.name, ".bss", 4) == 0);
    ++processed;
    ++stats->sections;
    const uint8_t* bytes = file.data() + s.offset;
    if (s.kind == KIND_CODE) {
      if (mirror_text) {
        pc_loader_copy_text(s.addr, bytes, s.size);
        if (pc_verbose())
          std::fprintf(stderr,
                       "[pc_loader] TEXT %-16s @0x%08x size 0x%x BE32-swapped into mirror (spDmaGbi; host code resident)\n",
                       s.name, s.addr, s.size);
      } else if (pc_verbose()) {
        std::fprintf(stderr,
                     "[pc_loader] SKIP text %-16s @0x%08x size 0x%x (QAVO_NO_TEXT_MIRROR; host matched code resident)\n",
                     s.name, s.addr, s.size);
      }
    } else if (s.kind == KIND_ZERO) {
      pc_loader_zero_section(s.name, s.addr, s.size, "", stats);
    } else if (pc_loader_convert_data(tables.layout, tables.layout_count, s.name, s.addr, bytes, s.size, stats) != 0) {
      // Layout errors show up only here, after earlier sections have been placed, so -1 does not
      // mean that guest memory is unchanged.
      return -1;
    }
  }

  // Names that were tried in the join but found no host function: with 100 tried and 97 resolved,
  // 3.
  stats->unresolved = g_fntotal - g_fncount;
  if (pc_verbose())
    std::fprintf(stderr,
                 "[pc_loader] entry=0x%08x sections=%u data_bytes=%u strings=%u fnptr_fixups=%u descriptors=%u "
                 "shadow=%u B; fnptr table resolved=%u\n",
                 stats->entry, stats->sections, stats->data_bytes, stats->strings_repaired, stats->fnptr_fixups,
                 stats->descriptors, stats->shadow, g_fncount);
  return processed;
}

// The usual entry point, with the tables built into the program; the other form lets the caller
// supply its own layout.
int pc_loader_load_elf(const char* path, PcLoadSection* records, int record_count, PcLoadStats* stats) {
  return pc_loader_load_elf_with(pc_loader_builtin_tables(), path, records, record_count, stats);
}
