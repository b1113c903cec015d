// The console start-up routine of the OS library. The game boots with its
// own start-up sequence, so nothing calls it there; it is kept whole.
#pragma once
#include <cstdint>

extern "C" {
extern uint32_t __osFinalrom;
// The four words copied to the exception vectors (game data; no fixed address).
extern uint32_t __osExceptionPreamble[4];
void osInitialize(void);
}
