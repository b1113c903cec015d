// Link-time wraps of the OS library's two raw PI start routines.
#pragma once
#include <cstdint>

// Each starts the transfer through the real routine; in virtual mode the
// request is then served at once, before the game waits for it.
extern "C" int32_t __wrap___osPiRawStartDma(int32_t direction, uint32_t cart, uint32_t dram, uint32_t length);
extern "C" int32_t __wrap_osEPiRawStartDma(uint32_t handle, int32_t direction, uint32_t cart, uint32_t dram,
                                           uint32_t length);
