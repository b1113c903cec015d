/*
 * Formats text into one static buffer that the next call overwrites, so the output function must
 * use or copy the text before formatting anything else.
 */
#include "game_printf.h"

#include <cstdio>

#include "pc_loader_fncheck.h"

extern "C" {

int32_t _Printf(uint32_t out, uint32_t arg, const char* format, va_list args) {
  static char buffer[GAME_PRINTF_BUFFER_BYTES];
  if (!format) return 0;
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (length < 0) return 0;
  if (!out) return length;
  auto* write = pc_guest_function<void(uint32_t, const char*, uint32_t)>(out, "formatted output");
  if (!write) return 0;
  // vsnprintf returns the uncut length: 9000 becomes 8191 here, the terminating zero not counted.
  const uint32_t kept = length < int(sizeof buffer) ? uint32_t(length) : uint32_t(sizeof buffer - 1);
  write(arg, buffer, kept);
  return int32_t(kept);
}

int32_t fmt_vsnprintf(uint32_t out, uint32_t arg, const char* format, va_list args) {
  return _Printf(out, arg, format, args);
}
}
