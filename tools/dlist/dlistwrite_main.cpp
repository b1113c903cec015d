// dov-dlistwrite: writes an RDRAM image holding a small ostra frame (a filled
// 320x240 16-bit colour image shown by the VI registers) for manual runs of
// the renderer. Usage: dov-dlistwrite OUT.bin  (prints the list address)
#include <cstdio>

#include "dlist_commands.h"
#include "dlist_ostra_chain.h"
#include "dlist_records.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dov-dlistwrite OUT.bin\n");
    return 2;
  }
  dlist::Rdram rdram(dlist::kRdramWithViSize);
  const uint32_t width = 320, height = 240;
  uint32_t fb = rdram.alloc(width * height * 2, 64);
  dlist::OstraChain chain(rdram);
  chain.add(dlist::rdp::setColorImage(0, 2, width, fb))
      .add(dlist::rdp::setOtherMode(dlist::rdp::kCycleFill, 0))
      .add(dlist::rdp::setFillColor(0xF801F801))
      .add(dlist::rdp::fillRect(0, 0, (width - 1) * 4, (height - 1) * 4))
      .add(dlist::rdp::fullSync())
      .end();
  dlist::writeViRegisters(rdram, dlist::visibleFrame(fb, width, height, 2));
  FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(rdram.data(), 1, rdram.size(), f) != rdram.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "dov-dlistwrite: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("0x%08x\n", chain.head());
  return 0;
}
