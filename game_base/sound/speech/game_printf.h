// The game's formatted-output primitive: formats into a bounded buffer and
// hands the text to an output function in one call.
#pragma once
#include <cstdarg>
#include <cstdint>

enum : uint32_t { GAME_PRINTF_BUFFER_BYTES = 8192 };

extern "C" {
/** Formats `format` with `args` (at most 8191 characters kept). Without an
 * output function (`out` 0) the full length is returned and nothing is
 * called; otherwise `out` (a guest word naming a known function) gets
 * (arg, the text, its length cut to 8191) once and that length is returned.
 * 0 when formatting fails or `out` is not a known function. */
int32_t _Printf(uint32_t out, uint32_t arg, const char* format, va_list args);
/** The same primitive under its other name. */
int32_t fmt_vsnprintf(uint32_t out, uint32_t arg, const char* format, va_list args);
}
