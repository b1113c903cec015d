/*
 * Parses ELF bytes in three passes: file header, section headers, then the first symbol table. All
 * section headers are decoded into a local array before a name is looked up, because the name
 * table and the string table may come later in the file than the sections that refer to them.
 * Failures go through one helper that stores a message, if the caller wants one, and yields false;
 * the output may then hold what was read so far. The two whole-file helpers follow the same error
 * convention.
 */
#include "elf32_reader.h"

#include <cstdio>
#include <cstring>

namespace {

bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Compares the size with the room left after the offset instead of adding the two, so nothing can
// wrap: offset 100 and size 20 in a 110-byte file fails because 20 > 10. The first test keeps the
// subtraction from going below zero.
bool inside(uint64_t offset, uint64_t size, size_t file_size) { return offset <= file_size && size <= file_size - offset; }

bool string_at(const uint8_t* file, size_t file_size, uint32_t table_off, uint32_t table_size, uint32_t at,
               std::string* out) {
  if (at >= table_size || !inside(table_off, table_size, file_size)) return false;
  const char* begin = reinterpret_cast<const char*>(file + table_off + at);
  // The terminator must lie within the table: a 10-byte table read at 7 searches 3 bytes and fails
  // if none is zero.
  const void* end = std::memchr(begin, 0, table_size - at);
  if (!end) return false;
  out->assign(begin, static_cast<const char*>(end));
  return true;
}

}  // namespace

bool elf32_read(const uint8_t* file, size_t size, Elf32Image* out, std::string* error) {
  *out = Elf32Image{};
  if (size < ELF32_HEADER_SIZE) return fail(error, "shorter than an ELF32 header");
  if (std::memcmp(file, "\x7F" "ELF", 4) != 0) return fail(error, "no ELF identification");
  if (file[4] != 1 || file[5] != 2) return fail(error, "not ELF32 big-endian");
  out->entry = be_get32(file + 24);
  uint32_t shoff = be_get32(file + 32);
  uint16_t shentsize = be_get16(file + 46), shnum = be_get16(file + 48), shstrndx = be_get16(file + 50);
  // A file without section headers is a success that yields only the entry point.
  if (shnum == 0) return true;
  if (shentsize != ELF32_SHDR_SIZE) return fail(error, "unexpected section header size");
  if (!inside(shoff, uint64_t(shnum) * ELF32_SHDR_SIZE, size)) return fail(error, "section headers past the end of the file");
  if (shstrndx >= shnum) return fail(error, "section name table index out of range");

  struct Header { uint32_t name, type, flags, addr, offset, size, link, info; };
  std::vector<Header> headers(shnum);
  for (uint32_t i = 0; i < shnum; ++i) {
    const uint8_t* p = file + shoff + i * ELF32_SHDR_SIZE;
    headers[i] = {be_get32(p), be_get32(p + 4), be_get32(p + 8), be_get32(p + 12),
                  be_get32(p + 16), be_get32(p + 20), be_get32(p + 24), be_get32(p + 28)};
    // A NOBITS size is a size in memory with no bytes behind it in the file, so it is not held
    // against the file length.
    if (headers[i].type != ELF32_SHT_NOBITS && headers[i].type != ELF32_SHT_NULL &&
        !inside(headers[i].offset, headers[i].size, size))
      return fail(error, "section " + std::to_string(i) + " data past the end of the file");
  }
  const Header& names = headers[shstrndx];
  // Header i becomes sections[i - 1], while link and info keep the file's numbering: a link of 5
  // means sections[4].
  for (uint32_t i = 1; i < shnum; ++i) {
    const Header& h = headers[i];
    Elf32Section s;
    if (!string_at(file, size, names.offset, names.size, h.name, &s.name))
      return fail(error, "section " + std::to_string(i) + " name outside the name table");
    s.type = h.type;
    s.flags = h.flags;
    s.addr = h.addr;
    s.link = h.link;
    s.info = h.info;
    if (h.type == ELF32_SHT_NOBITS) s.nobits_size = h.size;
    else s.bytes.assign(file + h.offset, file + h.offset + h.size);
    out->sections.push_back(std::move(s));
  }

  for (uint32_t i = 1; i < shnum; ++i) {
    if (headers[i].type != ELF32_SHT_SYMTAB) continue;
    const Header& symtab = headers[i];
    if (symtab.link == 0 || symtab.link >= shnum) return fail(error, "symbol table without a string table");
    const Header& strtab = headers[symtab.link];
    // Starts at the second entry to pass over the null symbol. A partial entry at the end is
    // ignored: 40 bytes of 16-byte entries give one symbol, at 16.
    for (uint32_t at = ELF32_SYM_SIZE; at + ELF32_SYM_SIZE <= symtab.size; at += ELF32_SYM_SIZE) {
      const uint8_t* p = file + symtab.offset + at;
      Elf32Symbol sym;
      uint32_t name = be_get32(p);
      if (name && !string_at(file, size, strtab.offset, strtab.size, name, &sym.name))
        return fail(error, "symbol name outside the string table");
      sym.value = be_get32(p + 4);
      sym.size = be_get32(p + 8);
      // One byte packs both fields: 0x12 is type 2 with binding 1.
      sym.type = p[12] & 15;
      sym.bind = p[12] >> 4;
      sym.shndx = be_get16(p + 14);
      out->symbols.push_back(std::move(sym));
    }
    break;
  }
  return true;
}

bool read_whole_file(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return fail(error, "cannot open " + path);
  out->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok ? true : fail(error, "cannot read " + path);
}

bool write_whole_file(const std::string& path, const void* data, size_t size, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return fail(error, "cannot create " + path);
  bool ok = std::fwrite(data, 1, size, f) == size;
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // because buffered bytes may fail to reach the disk only then.
  ok = std::fclose(f) == 0 && ok;
  return ok ? true : fail(error, "cannot write " + path);
}
