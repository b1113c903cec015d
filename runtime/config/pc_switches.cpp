#include "pc_switches.h"

#include <cstdlib>

bool pc_switch_on_unless_zero(const char* name) {
  const char* text = std::getenv(name);
  return !(text && text[0] == '0');
}

bool pc_switch_on_unless_exactly_zero(const char* name) {
  const char* text = std::getenv(name);
  return !(text && text[0] == '0' && text[1] == 0);
}

bool pc_switch_is_one(const char* name) {
  const char* text = std::getenv(name);
  return text && text[0] == '1' && text[1] == 0;
}

bool pc_switch_starts_with_one(const char* name) {
  const char* text = std::getenv(name);
  return text && text[0] == '1';
}
