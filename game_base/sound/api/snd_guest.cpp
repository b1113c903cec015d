/*
 * Bounds checks for sound data: snd_file_of finds the heap block around an address, and
 * snd_file_has tests a span against guest memory first, then against that block.
 */
#include "snd_guest.h"

#include <cstdarg>
#include <cstdio>

#include "heap.h"
#include "pc_guestmem.h"

bool snd_guest_span_ok(uint32_t addr, uint64_t length) {
  // Summed in 64 bits: 0xFFFFFFF0 plus 0x20 would wrap to 0x10 in 32 bits and pass the end test.
  const uint64_t end = uint64_t(addr) + length;
  const auto inside = [&](uint64_t base, uint64_t size) { return addr >= base && end <= base + size; };
  return inside(PC_KUSEG_BASE, PC_KUSEG_SIZE) || inside(PC_KSEG0_BASE, PC_KSEG_SIZE) ||
         inside(PC_KSEG1_BASE, PC_KSEG_SIZE);
}

SndFile snd_file_of(uint32_t holder) {
  SndFile file{false, 0, 0};
  if (heap_block_of(holder, &file.start, &file.bytes)) file.in_heap = true;
  return file;
}

bool snd_file_has(const SndFile& file, uint32_t addr, uint64_t length) {
  if (!snd_guest_span_ok(addr, length)) return false;
  // The start test must come first, since the unsigned subtraction would wrap.
  return !file.in_heap || (addr >= file.start && uint64_t(addr - file.start) + length <= file.bytes);
}

void snd_report_once(bool* told, const char* fmt, ...) {
  if (*told) return;
  *told = true;
  std::va_list args;
  va_start(args, fmt);
  std::fputs("[yelmo] ", stderr);
  std::vfprintf(stderr, fmt, args);
  std::fputc('\n', stderr);
  va_end(args);
}
