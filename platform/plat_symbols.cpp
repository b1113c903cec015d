// Linux form: the ELF64 .symtab and .strtab of /proc/self/exe. Programs are
// linked non-PIE, so a symbol's value is its address in the running image.
#include "plat_symbols.h"

#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
extern char __executable_start[];
extern char _end[];
// Set by the guest-program linker script; absent (null) in other programs.
extern char __dov_image_end[] __attribute__((weak));
}

namespace {

bool fail(char* why, size_t why_size, const char* text) {
  if (why && why_size) std::snprintf(why, why_size, "%s", text);
  return false;
}

// Compares by subtraction because offset + size could wrap. In a 200-byte file, offset 100 and
// size 2^64 - 50 would add up to 50 and pass; here the size is held against the remaining 100
// bytes and fails.
bool inside(uint64_t offset, uint64_t size, size_t file_size) { return offset <= file_size && size <= file_size - offset; }

bool read_file(const char* path, std::vector<unsigned char>* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  unsigned char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  // fread returns 0 at the end of the file and on an error alike, so only ferror tells a complete
  // read from a broken one.
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace

void plat_image_range(uint64_t* lo, uint64_t* hi) {
  *lo = reinterpret_cast<uintptr_t>(__executable_start);
  *hi = reinterpret_cast<uintptr_t>(__dov_image_end ? __dov_image_end : _end);
}

bool plat_symbols_read(PlatSymbolTable* out, char* why, size_t why_size) {
  *out = PlatSymbolTable{};
  // Filled in before the first check, so a caller gets the image range even when the symbols
  // cannot be read.
  plat_image_range(&out->image_lo, &out->image_hi);

  std::vector<unsigned char> file;
  if (!read_file("/proc/self/exe", &file)) return fail(why, why_size, "cannot read /proc/self/exe");
  if (file.size() < sizeof(Elf64_Ehdr)) return fail(why, why_size, "executable shorter than an ELF header");
  Elf64_Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB)
    return fail(why, why_size, "executable is not ELF64 little-endian");
  // The entry size must match exactly because the headers are copied below as one array. A count
  // of zero passes here and ends at the missing symbol table.
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || !inside(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr), file.size()))
    return fail(why, why_size, "executable section headers out of bounds");

  std::vector<Elf64_Shdr> sh(eh.e_shnum);
  if (eh.e_shnum) std::memcpy(sh.data(), file.data() + eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
  const Elf64_Shdr* symtab = nullptr;
  for (const Elf64_Shdr& s : sh)
    if (s.sh_type == SHT_SYMTAB) {
      symtab = &s;
      break;
    }
  if (!symtab) return fail(why, why_size, "no symbol table (stripped executable)");
  if (symtab->sh_link >= sh.size()) return fail(why, why_size, "symbol table without a string table");
  const Elf64_Shdr& strtab = sh[symtab->sh_link];
  if (symtab->sh_entsize != sizeof(Elf64_Sym) || !inside(symtab->sh_offset, symtab->sh_size, file.size()) ||
      !inside(strtab.sh_offset, strtab.sh_size, file.size()) || strtab.sh_size == 0)
    return fail(why, why_size, "symbol or string table out of bounds");

  const char* names = reinterpret_cast<const char*>(file.data() + strtab.sh_offset);
  const size_t nsyms = symtab->sh_size / sizeof(Elf64_Sym);
  std::vector<Elf64_Sym> taken;
  size_t name_bytes = 0;
  for (size_t i = 1; i < nsyms; ++i) {
    Elf64_Sym sym;
    std::memcpy(&sym, file.data() + symtab->sh_offset + i * sizeof(Elf64_Sym), sizeof sym);
    // Weak definitions count too: the one the program was linked with is the
    // function that runs (COMDAT copies and overridable defaults).
    const int bind = ELF64_ST_BIND(sym.st_info);
    if ((bind != STB_GLOBAL && bind != STB_WEAK) || ELF64_ST_TYPE(sym.st_info) != STT_FUNC) continue;
    // Undefined symbols are imports, and reserved indexes such as SHN_ABS name no section, so
    // neither marks a function in this image.
    if (sym.st_shndx == SHN_UNDEF || sym.st_shndx >= SHN_LORESERVE) continue;
    if (sym.st_name == 0 || sym.st_name >= strtab.sh_size) continue;
    const size_t len = strnlen(names + sym.st_name, strtab.sh_size - sym.st_name);
    // A name without a terminator runs to the end of the table: with 10 bytes and st_name 7, len
    // is 3 and 7 + 3 reaches 10, so it is dropped. The strlen and the len + 1 copy below depend on
    // this.
    if (len == 0 || sym.st_name + len >= strtab.sh_size) continue;
    taken.push_back(sym);
    name_bytes += len + 1;
  }

  // Asks for at least one byte, so that a null result can only mean that memory ran out.
  out->strings = static_cast<char*>(std::malloc(name_bytes ? name_bytes : 1));
  out->symbols = static_cast<PlatSymbol*>(std::malloc((taken.empty() ? 1 : taken.size()) * sizeof(PlatSymbol)));
  if (!out->strings || !out->symbols) {
    plat_symbols_free(out);
    // The free above also cleared the range, so it is set again.
    plat_image_range(&out->image_lo, &out->image_hi);
    return fail(why, why_size, "out of memory for the symbol table");
  }
  char* cursor = out->strings;
  for (const Elf64_Sym& sym : taken) {
    size_t len = std::strlen(names + sym.st_name);
    std::memcpy(cursor, names + sym.st_name, len + 1);
    out->symbols[out->count++] = {cursor, sym.st_value};
    cursor += len + 1;
  }
  // Only the name and address pairs move; the text stays put, so the name pointers remain valid.
  // Equal names end up in no particular order.
  std::sort(out->symbols, out->symbols + out->count,
            [](const PlatSymbol& a, const PlatSymbol& b) { return std::strcmp(a.name, b.name) < 0; });
  return true;
}

// Clears the table after freeing, so a repeated call frees only null pointers, which does nothing.
void plat_symbols_free(PlatSymbolTable* table) {
  std::free(table->symbols);
  std::free(table->strings);
  *table = PlatSymbolTable{};
}
