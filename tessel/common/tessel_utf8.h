// Strict UTF-8 to UTF-16 conversion, for names that must reach wide-character
// system calls.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace win32 {

// The system error code of input that is not valid UTF-8.
constexpr unsigned long ErrorNoUnicodeTranslation = 1113;

class Utf8ConversionException : public std::runtime_error {
 public:
  Utf8ConversionException(const std::string& message, unsigned long errorCode)
      : std::runtime_error(message), errorCode(errorCode) {}
  unsigned long errorCode;
};

// The UTF-16 form of `utf8`: exactly the converted units, NUL characters
// included. Throws Utf8ConversionException ("Invalid UTF-8 sequence found in
// input string.", ErrorNoUnicodeTranslation) for malformed, overlong,
// surrogate or out-of-range sequences, and std::overflow_error for input
// longer than 2147483647 bytes.
std::u16string Utf8ToUtf16(std::string_view utf8);

}  // namespace win32
