/*
 * Prints the usage line to standard error and returns status 2, whatever the arguments.
 */
#include <cstdio>

int main(int argc, char** argv) {
  std::fprintf(stderr, "usage: dovrun [--elf=ELF] [--rom=ROM] [--seconds=N] [--frames=F] [--realtime] "
                       "[--legacy-wall] [--shot=PREFIX] [--verbose] [--config=PATH]\n");
  return 2;
}
