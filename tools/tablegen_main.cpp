// dov-tablegen --elf GAME.elf --map NAME=OFFSET... [--widths HINTS] --out TABLES.cpp
// dov-tablegen --empty --out TABLES.cpp
// Writes the built-in tables of a game image as C++ source (see
// tables_from_elf.h for how they are derived); --empty writes the tables of a
// build without a game image.
#include <cstdio>
#include <string>
#include <vector>

#include "elf32_reader.h"
#include "tables_from_elf.h"
#include "tables_writer.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: dov-tablegen --elf GAME.elf --map NAME=OFFSET... [--widths HINTS] --out TABLES.cpp\n"
               "       dov-tablegen --empty --out TABLES.cpp\n");
  return 2;
}

int failed(const std::string& why) {
  std::fprintf(stderr, "dov-tablegen: %s\n", why.c_str());
  return 1;
}

std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::string elf_path, widths_path, out_path;
  bool empty = false;
  RomOffsetMap map;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--elf" && has_value) elf_path = argv[++i];
    else if (arg == "--widths" && has_value) widths_path = argv[++i];
    else if (arg == "--out" && has_value) out_path = argv[++i];
    else if (arg == "--empty") empty = true;
    else if (arg == "--map" && has_value) {
      RomOffset r;
      if (!rom_offset_parse(argv[++i], &r)) return usage();
      map.push_back(r);
    } else {
      return usage();
    }
  }
  if (out_path.empty() || empty == !elf_path.empty()) return usage();

  EmbeddedTables tables;
  std::string error, origin = "no game image";
  if (!empty) {
    std::vector<uint8_t> file, hint_text;
    WidthHints hints;
    if (!read_whole_file(elf_path, &file, &error)) return failed(error);
    if (!widths_path.empty() &&
        (!read_whole_file(widths_path, &hint_text, &error) ||
         !width_hints_parse(std::string(hint_text.begin(), hint_text.end()), &hints, &error)))
      return failed(widths_path + ": " + error);
    if (!tables_from_elf(file.data(), file.size(), map, hints, &tables, &error)) return failed(elf_path + ": " + error);
    origin = base_name(elf_path);
  }
  // Rewritten only when the text changes, so that an unchanged image does not
  // rebuild what links the tables.
  std::string text = tables_to_cpp(tables, origin);
  std::vector<uint8_t> old;
  if (read_whole_file(out_path, &old, nullptr) && std::string(old.begin(), old.end()) == text) return 0;
  if (!write_text_file(out_path, text, &error)) return failed(error);
  return 0;
}
