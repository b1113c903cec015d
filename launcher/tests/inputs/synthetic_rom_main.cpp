// Writes the launcher tests' synthetic 32 MiB big-endian ROM image: the .z64
// header magic, a name, and a byte pattern so every block hashes differently.
#include <cstdio>
#include <string>

#include "rom_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: launcher_synthetic_rom OUT.z64\n");
    return 2;
  }
  const size_t size = 33554432;
  RomImage rom = rom_new(size);
  for (size_t i = 64; i < size; i += 4096) rom.bytes[i] = uint8_t(i >> 12);
  const unsigned char header[] = {0x80, 0x37, 0x12, 0x40, 0, 0, 0, 0x0F};
  const char name[] = "LAUNCHER TEST";
  std::string error;
  if (!rom_place(&rom, 0, header, sizeof header, &error) || !rom_place(&rom, 0x20, name, sizeof name - 1, &error) ||
      !rom_write_file(rom, argv[1], &error)) {
    std::fprintf(stderr, "launcher_synthetic_rom: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
