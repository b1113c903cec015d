// dov-cartwrite MANIFEST OUT.z64: a 32 MiB cartridge image holding the file
// system the manifest describes.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "cart_builder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dov-cartwrite MANIFEST OUT.z64\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "dov-cartwrite: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::vector<CartVolume> volumes;
  CartLayout layout;
  std::string error;
  RomImage rom = rom_new(CART_ROM_BYTES);
  if (!cart_parse_manifest(text.str(), &volumes, &error) || !cart_place_volumes(&rom, volumes, &layout, &error) ||
      !rom_write_file(rom, argv[2], &error)) {
    std::fprintf(stderr, "dov-cartwrite: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
