/*
 * Converts UTF-8 to UTF-16 one code point at a time. decodeOne checks a sequence and advances the
 * shared index, then Utf8ToUtf16 appends one unit or a surrogate pair. A malformed sequence throws
 * through invalid, so no partial result is returned.
 */
#include "tessel_utf8.h"

#include <climits>

namespace win32 {

namespace {

[[noreturn]] void invalid() {
  throw Utf8ConversionException("Invalid UTF-8 sequence found in input string.", ErrorNoUnicodeTranslation);
}

// Decodes the code point at `i` and moves past it.
char32_t decodeOne(std::string_view s, size_t& i) {
  const auto lead = uint8_t(s[i++]);
  if (lead < 0x80) return lead;
  int trail;
  char32_t cp, minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3, cp = lead & 0x07, minimum = 0x10000;
  } else {
    invalid();  // a trail byte, an overlong two-byte lead, or past U+10FFFF
  }
  for (int k = 0; k < trail; ++k) {
    if (i >= s.size()) invalid();
    const auto b = uint8_t(s[i++]);
    if ((b & 0xC0) != 0x80) invalid();
    // Each trail byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum catches overlong forms: E0 80 AF decodes to 0x2F, below 0x800.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) invalid();
  return cp;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  if (utf8.empty()) return out;
  if (utf8.size() > size_t(INT_MAX))
    throw std::overflow_error("Input string too long: size_t-length doesn't fit into int.");
  // Enough for any input, as one to three bytes give one unit and four bytes give two.
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const char32_t cp = decodeOne(utf8, i);
    if (cp < 0x10000) {
      out.push_back(char16_t(cp));
    } else {
      // U+1F600 leaves 0xF600 after the subtraction: the high ten bits give D83D, the low ten
      // DE00.
      out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

}  // namespace win32
