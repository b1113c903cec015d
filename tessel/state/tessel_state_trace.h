// The state's trace switches: environment variables read once per process,
// each enabling one kind of bracketed line on standard error.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Tessel::trace {

// The switch is set (present in the environment).
inline bool present(const char* name) { return std::getenv(name) != nullptr; }
// The switch's value begins with "1".
inline bool on(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '1';
}

inline bool fbTrace() {
  static const bool value = on("QAVO_FBTRACE");
  return value;
}
inline bool fbResizeTrace() {
  static const bool value = present("QAVO_FBRESIZE_TRACE");
  return value;
}
inline bool texRectTrace() {
  static const bool value = present("QAVO_DLTEX_RECT");
  return value;
}
inline bool texLoadTrace() {
  static const bool value = present("QAVO_DLTEX_LOAD");
  return value;
}
inline bool fblcTrace() {
  static const bool value = present("QAVO_FBLC");
  return value;
}

}  // namespace Tessel::trace
