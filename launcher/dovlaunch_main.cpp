// dovlaunch: finds and checks the ROM image, remembers it and starts dovrun.
#include <SDL3/SDL_main.h>

#include "launcher_window.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return launcher_main();
}
