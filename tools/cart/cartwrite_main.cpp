// dov-cartwrite [--base ROM.z64] [--clock HZ] MANIFEST OUT.z64: a 32 MiB
// cartridge image holding the file system the manifest describes, written
// over a given image (for example one holding the game image's sections),
// with the clock rate in the cartridge header's second word when given.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "cart_builder.h"

namespace {
int usage() {
  std::fprintf(stderr, "usage: dov-cartwrite [--base ROM.z64] [--clock HZ] MANIFEST OUT.z64\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  std::string base, manifest, out;
  uint32_t clock = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--base" && i + 1 < argc) {
      base = argv[++i];
    } else if (a == "--clock" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(argv[++i], &end, 0);
      if (!*argv[i] || *end || v == 0 || v > 0xFFFFFFFFul) return usage();
      clock = uint32_t(v);
    } else if (manifest.empty()) {
      manifest = a;
    } else if (out.empty()) {
      out = a;
    } else {
      return usage();
    }
  }
  if (manifest.empty() || out.empty()) return usage();
  std::ifstream in(manifest);
  if (!in) {
    std::fprintf(stderr, "dov-cartwrite: cannot read %s\n", manifest.c_str());
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  RomImage rom = rom_new(CART_ROM_BYTES);
  if (!base.empty()) {
    std::ifstream b(base, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
    if (!b.good() && !b.eof()) {
      std::fprintf(stderr, "dov-cartwrite: cannot read %s\n", base.c_str());
      return 1;
    }
    if (bytes.size() > rom.bytes.size()) {
      std::fprintf(stderr, "dov-cartwrite: %s is larger than a cartridge\n", base.c_str());
      return 1;
    }
    std::memcpy(rom.bytes.data(), bytes.data(), bytes.size());
  }
  if (clock)
    for (int i = 0; i < 4; ++i) rom.bytes[4 + i] = uint8_t(clock >> (24 - 8 * i));
  std::vector<CartVolume> volumes;
  CartLayout layout;
  std::string error;
  if (!cart_parse_manifest(text.str(), &volumes, &error) || !cart_place_volumes(&rom, volumes, &layout, &error) ||
      !rom_write_file(rom, out, &error)) {
    std::fprintf(stderr, "dov-cartwrite: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
