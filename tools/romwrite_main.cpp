// dov-romwrite --size N [--fill BYTE] [--elf GAME.elf --map NAME=OFFSET...]
//              [--place OFFSET=FILE...] OUT.z64
// Writes a cartridge image of N bytes with a game image's code and data
// sections at their ROM offsets and any further files placed whole.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "elf32_reader.h"
#include "game_sections.h"
#include "rom_writer.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: dov-romwrite --size N [--fill BYTE] [--elf GAME.elf --map NAME=OFFSET...] "
               "[--place OFFSET=FILE...] OUT.z64\n");
  // Exit status 2 means a bad command line, 1 a failure while reading, placing or writing.
  return 2;
}

int failed(const std::string& why) {
  std::fprintf(stderr, "dov-romwrite: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A size of 0 doubles as "not given", which is why --size refuses it.
  uint64_t size = 0, fill = 0;
  std::string elf_path, out_path;
  RomOffsetMap map;
  std::vector<RomOffset> places;  // offset and, in `section`, the file
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An option missing its value matches no option branch and, as it starts with '-', ends in the
    // usage message.
    bool has_value = i + 1 < argc;
    if (arg == "--size" && has_value) {
      // Up to 4 GiB, the span that 32-bit offsets can reach.
      if (!parse_u64(argv[++i], &size) || size == 0 || size > (1ull << 32)) return usage();
    } else if (arg == "--fill" && has_value) {
      if (!parse_u64(argv[++i], &fill) || fill > 0xFF) return usage();
    } else if (arg == "--elf" && has_value) {
      elf_path = argv[++i];
    } else if (arg == "--map" && has_value) {
      RomOffset r;
      if (!rom_offset_parse(argv[++i], &r)) return usage();
      map.push_back(r);
    } else if (arg == "--place" && has_value) {
      std::string v = argv[++i];
      // Splits at the first '=', unlike --map, because the number comes first here and the path
      // may contain one: "0x100=a=b.bin" places a=b.bin at 256.
      size_t eq = v.find('=');
      uint64_t off;
      if (eq == std::string::npos || !parse_u64(v.substr(0, eq), &off) || off > 0xFFFFFFFFu) return usage();
      places.push_back({v.substr(eq + 1), uint32_t(off)});
    } else if (out_path.empty() && arg[0] != '-') {
      out_path = arg;
    } else {
      return usage();
    }
  }
  if (size == 0 || out_path.empty()) return usage();

  RomImage rom = rom_new(size_t(size), uint8_t(fill));
  std::string error;
  if (!elf_path.empty()) {
    std::vector<uint8_t> file;
    Elf32Image image;
    if (!read_whole_file(elf_path, &file, &error) || !elf32_read(file.data(), file.size(), &image, &error) ||
        !rom_place_game_sections(&rom, image, map, &error))
      return failed(elf_path + ": " + error);
  }
  // Runs after the ELF sections and in command-line order, so where ranges overlap the later file
  // overwrites what was there.
  for (const RomOffset& p : places) {
    std::vector<uint8_t> file;
    if (!read_whole_file(p.section, &file, &error) || !rom_place(&rom, p.offset, file.data(), file.size(), &error))
      return failed(p.section + ": " + error);
  }
  // The output is opened only once every placement has succeeded, so an earlier failure leaves an
  // existing file untouched.
  if (!rom_write_file(rom, out_path, &error)) return failed(error);
  return 0;
}
