// dov-elfwrite DESCRIPTION OUT.elf: writes the big-endian game-image ELF that a
// text description (see elf32_describe.h) gives.
#include <cstdio>
#include <string>
#include <vector>

#include "elf32_describe.h"
#include "elf32_reader.h"
#include "elf32_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dov-elfwrite DESCRIPTION OUT.elf\n");
    return 2;
  }
  std::vector<uint8_t> text;
  std::string error;
  Elf32Image image;
  if (!read_whole_file(argv[1], &text, &error) ||
      !elf32_parse_description(std::string(text.begin(), text.end()), &image, &error) ||
      !elf32_write_file(image, argv[2], &error)) {
    std::fprintf(stderr, "dov-elfwrite: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return 0;
}
