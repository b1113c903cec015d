/*
 * Tests a guest range against three windows, with a 64-bit end so a range near 0xFFFFFFFF does not
 * wrap.
 */
#include "codec.h"
#include "pc_guestmem.h"

bool codec_guest_range_ok(uint32_t addr, uint64_t len) {
  const uint64_t end = uint64_t(addr) + len;
  auto inside = [&](uint64_t lo, uint64_t size) { return addr >= lo && end <= lo + size; };
  return inside(PC_KUSEG_BASE, PC_KUSEG_SIZE) || inside(PC_KSEG0_BASE, PC_RDRAM_SIZE) ||
         inside(PC_KSEG1_BASE, PC_RDRAM_SIZE);
}
