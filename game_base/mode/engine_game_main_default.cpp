#include <cstdio>

#include "mode_links.h"
#include "mode_starter_thread.h"

// Stands in for the game's top-level flow until it is built: says so once
// and idles, so the rest of the game runs on.
extern "C" __attribute__((weak)) void engine_game_main(void*) {
  std::fprintf(stderr, "[boot] engine_game_main: entered; the top-level flow is not in this build, idling\n");
  mode_block_forever();
}
