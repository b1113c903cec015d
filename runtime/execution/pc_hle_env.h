// How the scheduler's environment switches read their text.
#pragma once
#include <cstdlib>

// A mode switch: on unless its value starts with "0"; no variable leaves it on.
inline bool pc_hle_env_on_unless_zero(const char* name) {
  const char* text = std::getenv(name);
  return !(text && text[0] == '0');
}

// A default-on switch turned off only by exactly "0".
inline bool pc_hle_env_on_unless_exactly_zero(const char* name) {
  const char* text = std::getenv(name);
  return !(text && text[0] == '0' && text[1] == 0);
}

// A trace or opt-in switch: on only when set to exactly "1".
inline bool pc_hle_env_is_one(const char* name) {
  const char* text = std::getenv(name);
  return text && text[0] == '1' && text[1] == 0;
}
