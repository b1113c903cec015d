/* The standard-library entry points the game image expects under console
   names. A C unit: bzero, bcopy and bcmp are declared by the C library's
   headers with these exact signatures, and C++ headers would clash. Defining
   them (and sqrtf) in the program replaces the C library's for every user. */
#include "pc_hle_os_libc.h"

#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

void bzero(void* p, size_t n) { memset(p, 0, n); }

void bcopy(const void* src, void* dst, size_t n) { memmove(dst, src, n); }

int bcmp(const void* a, const void* b, size_t n) { return memcmp(a, b, n); }

void boot_bss_clear(void* p, int32_t n) {
  if (n > 0) memset(p, 0, (size_t)n);
}

void mem_fill_byte_fast(void* p, uint32_t value, int32_t n) {
  if (n > 0) memset(p, (int)(value & 0xFFu), (size_t)n);
}

float __cosf(float x) { return cosf(x); }
float math_cos(float x) __attribute__((alias("__cosf"), copy(__cosf)));
float __sinf(float x) { return sinf(x); }
float math_sin(float x) __attribute__((alias("__sinf"), copy(__sinf)));

/* The instruction itself: a call through the compiler's builtin would come
   back here for negative arguments (errno handling). A negative argument gives
   the default quiet NaN, -0 gives -0, NaN stays NaN. */
float sqrtf(float x) {
  float r;
  __asm__("sqrtss %1, %0" : "=x"(r) : "x"(x));
  return r;
}

/* The game's sprintf: no length bound, as the game's own; the caller's buffer
   holds the whole text. */
int fmt_snprintf(char* buf, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsprintf(buf, fmt, ap);
  va_end(ap);
  return n;
}

void* proutSprintf(void* dst, const char* src, size_t n) {
  memcpy(dst, src, n);
  return (char*)dst + n;
}

char* str_char_search(const char* s, int c) { return strchr(s, c); }

size_t get_string_length(const char* s) { return strlen(s); }
