// The game's fatal assertion.
#include <cstdio>
#include <cstring>

#include "heap.h"
#include "pc_guestmem.h"
#include "pc_hle_token.h"

uint32_t heap_assert_text_to_nmi(uint32_t a, uint32_t b, uint32_t c) {
  enum : uint32_t { kBufferBytes = 512 };
  char format[kBufferBytes];
  const char* text = guest_ptr<const char>(HEAP_ASSERT_FORMAT);
  uint32_t n = 0;
  // Stops at 511 characters so the terminator still fits.
  while (n + 1 < kBufferBytes && text[n]) {
    format[n] = text[n];
    ++n;
  }
  format[n] = 0;
  char message[kBufferBytes];
  const uint32_t values[3] = {a, c, b};
  const uint32_t len = heap_format_text(message, kBufferBytes, format, values, 3);
  // The count includes the terminator and is capped at 228 bytes. A message of 300 characters
  // copies 228, the next line turns the last of them into the terminator, and 227 is returned.
  const uint32_t copy = len + 1 < HEAP_APP_NMI_BYTES ? len + 1 : HEAP_APP_NMI_BYTES;
  std::memcpy(guest_ptr<void>(HEAP_APP_NMI_BUFFER), message, copy);
  guest_ptr<char>(HEAP_APP_NMI_BUFFER)[copy - 1] = 0;
  std::fprintf(stderr, "[heap] game assertion, thread halted: %.*s\n", int(copy - 1), message);
  return copy - 1;
}

extern "C" void assert_fail_format_copy_and_halt(uint32_t a, uint32_t b, uint32_t c) {
  heap_assert_text_to_nmi(a, b, c);
  pc_hle_idle_forever();
  // Keeps the promise of not returning even if the idle call comes back.
  for (;;) {
  }
}
