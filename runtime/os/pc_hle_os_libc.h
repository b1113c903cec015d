/* The standard-library entry points the game image expects under console
   names. bzero, bcopy, bcmp, sqrtf, __cosf and __sinf keep the C library's
   own declarations; the others are the game's names for the same work. */
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* memset of n bytes to 0 (nothing when n <= 0). */
void boot_bss_clear(void* p, int32_t n);
/* memset of n bytes to the low byte of value (nothing when n <= 0). */
void mem_fill_byte_fast(void* p, uint32_t value, int32_t n);
/* Single-precision cosine and sine: the same functions as __cosf and __sinf. */
float math_cos(float x);
float math_sin(float x);
/* The game's sprintf: no length bound; the caller's buffer holds the whole text. */
int fmt_snprintf(char* buf, const char* fmt, ...);
/* Copies n bytes to dst and returns the end of the copy (the OS library's
   sprintf output step). */
void* proutSprintf(void* dst, const char* src, size_t n);
/* strchr and strlen under the game's names. */
char* str_char_search(const char* s, int c);
size_t get_string_length(const char* s);

#ifdef __cplusplus
}
#endif
