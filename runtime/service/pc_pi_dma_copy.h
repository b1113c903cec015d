// One cartridge transfer: where its bytes land and where they come from.
#pragma once
#include <cstdint>

// One transfer; 1 when the bytes were copied.
int pi_do_copy(int32_t direction, uint32_t dram, uint32_t cart, uint32_t length);
// The host address a transfer of `length` bytes to `dram` lands at, or null
// when that range is not guest memory the game may receive data in.
uint8_t* pi_dma_destination(uint32_t dram, uint32_t length);
// The line for a cartridge-to-RAM transfer refused for its destination.
void pi_dma_report_refused(uint32_t cart, uint32_t dram, uint32_t length);
