#include "snd_guest.h"

#include <cstdarg>
#include <cstdio>

#include "pc_guestmem.h"

bool snd_guest_span_ok(uint32_t addr, uint64_t length) {
  const uint64_t end = uint64_t(addr) + length;
  const auto inside = [&](uint64_t base, uint64_t size) { return addr >= base && end <= base + size; };
  return inside(PC_KUSEG_BASE, PC_KUSEG_SIZE) || inside(PC_KSEG0_BASE, PC_KSEG_SIZE) ||
         inside(PC_KSEG1_BASE, PC_KSEG_SIZE);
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
