/*
 * Prints to unbuffered stderr, so the line is out before the abort.
 */
#include <cstdio>
#include <cstdlib>

#include "pc_sound_links.h"

void pc_sound_wrap_missing(const char* name) {
  std::fprintf(stderr, "[yelmo-hle] FATAL %s is wrapped but not in this build\n", name);
  std::abort();
}
