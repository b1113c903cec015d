// A bounded formatter for the game's own format texts: the text is data, so
// it only ever reads the values it was given, in order, and writes within
// the buffer.
#include <cstdio>
#include <cstring>

#include "heap.h"
#include "pc_guestmem.h"

namespace {

// Writes into a buffer owned by the caller and silently drops what doesn't fit.
class Out {
 public:
  Out(char* buf, uint32_t capacity) : buf_(buf), cap_(capacity) {}
  void put(char c) {
    // One byte is always held back for the terminator.
    if (n_ + 1 < cap_) buf_[n_++] = c;
  }
  void put(const char* s, uint32_t len, int width, bool left, char pad) {
    // A text longer than the width is written in full; the width never cuts it.
    const int fill = width > int(len) ? width - int(len) : 0;
    if (!left)
      for (int i = 0; i < fill; ++i) put(pad);
    for (uint32_t i = 0; i < len; ++i) put(s[i]);
    if (left)
      for (int i = 0; i < fill; ++i) put(' ');
  }
  uint32_t finish() {
    // With a capacity of 0 there is no room even for the terminator, so nothing is written.
    if (cap_) buf_[n_] = 0;
    return n_;
  }

 private:
  char* buf_;
  uint32_t cap_;
  uint32_t n_ = 0;
};

// A guest string for %s, read only inside guest RAM and the game's window.
uint32_t guest_text(uint32_t a, char* out, uint32_t cap) {
  const bool inside = (a >= PC_KUSEG_BASE && a < PC_KUSEG_BASE + PC_KUSEG_SIZE) ||
                      (a >= PC_KSEG0_BASE && a < PC_KSEG0_BASE + PC_RDRAM_SIZE);
  if (!inside) {
    // An address outside those ranges appears in the text as its hex value and is not read.
    std::snprintf(out, cap, "(0x%08x)", a);
    return uint32_t(std::strlen(out));
  }
  // Bytes left up to the end of the range, so a string without a terminator stops there.
  const uint32_t limit = (a < PC_KSEG0_BASE ? PC_KUSEG_BASE + PC_KUSEG_SIZE : PC_KSEG0_BASE + PC_RDRAM_SIZE) - a;
  uint32_t n = 0;
  const char* s = guest_ptr<const char>(a);
  while (n + 1 < cap && n < limit && s[n]) {
    out[n] = s[n];
    ++n;
  }
  // The copied text has no terminator; the caller must use the returned length.
  return n;
}

}  // namespace

uint32_t heap_format_text(char* buf, uint32_t capacity, const char* format, const uint32_t* values, int count) {
  Out out(buf, capacity);
  int used = 0;
  // Conversions beyond the supplied values print 0.
  const auto value = [&]() { return used < count ? values[used++] : 0u; };
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      out.put(*p);
      continue;
    }
    // Remembered so that an unknown conversion can be copied out from its percent sign.
    const char* start = p;
    ++p;
    bool left = false;
    char pad = ' ';
    // The flags +, space and # are accepted but have no effect, as are a precision and the l and h
    // prefixes further down.
    for (; *p == '-' || *p == '0' || *p == '+' || *p == ' ' || *p == '#'; ++p) {
      if (*p == '-') left = true;
      if (*p == '0') pad = '0';
    }
    int width = 0;
    // The width stops growing once it reaches 1000, so it can't exceed 9999 or overflow.
    for (; *p >= '0' && *p <= '9'; ++p) width = width < 1000 ? width * 10 + (*p - '0') : width;
    if (*p == '.')
      for (++p; *p >= '0' && *p <= '9'; ++p) {
      }
    while (*p == 'l' || *p == 'h') ++p;
    // Large enough for any 32-bit number; a %s string is cut at 159 characters.
    char tmp[160];
    uint32_t len = 0;
    switch (*p) {
      case 'd':
      case 'i':
        len = uint32_t(std::snprintf(tmp, sizeof tmp, "%d", int32_t(value())));
        break;
      case 'u':
        len = uint32_t(std::snprintf(tmp, sizeof tmp, "%u", value()));
        break;
      case 'x':
        len = uint32_t(std::snprintf(tmp, sizeof tmp, "%x", value()));
        break;
      case 'X':
        len = uint32_t(std::snprintf(tmp, sizeof tmp, "%X", value()));
        break;
      case 'p':
        len = uint32_t(std::snprintf(tmp, sizeof tmp, "0x%08x", value()));
        break;
      case 'c':
        tmp[0] = char(value());
        len = 1;
        break;
      case 's':
        len = guest_text(value(), tmp, sizeof tmp);
        break;
      case '%':
        out.put('%');
        // Continues the outer loop, so %% takes no value and skips the padding below.
        continue;
      default:  // not a conversion: the text as it stands
        for (const char* q = start; q <= p && *q; ++q) out.put(*q);
        // The format ended inside a conversion; going round the loop again would step past its
        // terminator.
        if (!*p) return out.finish();
        continue;
    }
    // Left alignment overrides zero padding: 0x2a prints as 002a with %04x, but as 2a and two
    // spaces with %-04x.
    out.put(tmp, len, width, left, pad == '0' && !left ? '0' : ' ');
  }
  return out.finish();
}
