// The joybus service: plays the PIF and the devices behind it. On an SI read
// DMA the 64-byte command block in the game's buffer is executed in place and
// the replies are written into it. Channel 0 is a standard controller (with a
// controller pak when the pak image is enabled), channels 1 to 3 are empty
// and channel 4 is the cartridge EEPROM.
#pragma once
#include <cstdint>

enum : uint32_t {
  PC_PIF_BLOCK_BYTES = 64,
  PC_OS_EEP_PIF_RAM = 0x400684B0u,   // __osEepPifRam
  PC_OS_CONT_PIF_RAM = 0x400684F0u,  // __osContPifRam
  PC_OS_PFS_PIF_RAM = 0x40069A00u,   // __osPfsPifRam
};

// Executes the command block at a guest address in place.
void pif_service_buffer(uint32_t addr);
// The same on a block in host memory.
void pc_joybus_execute_block(uint8_t block[PC_PIF_BLOCK_BYTES]);
// Executes the OS library's three blocks in turn: EEPROM, controllers, pak.
void pif_service_os_buffers();
