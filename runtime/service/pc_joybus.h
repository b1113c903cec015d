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

// Scripted input plan: buttons and stick held over an inclusive field range.
struct PcPadScriptEntry {
  uint64_t first;
  uint64_t last;
  uint16_t buttons;
  int8_t x;
  int8_t y;
};
enum : int { PC_PAD_SCRIPT_CAP = 1024, PC_PAD_SCRIPT_MAX_CHARS = 65535 };

// Parses "START-END=BUTTONS[,X,Y];..." into `out` (PC_PAD_SCRIPT_CAP entries).
// Returns the entry count, or -1 when any entry is malformed or overlaps an
// earlier one (the whole script is refused).
int pc_joybus_parse_pad_script(const char* text, PcPadScriptEntry* out);

struct PcPadState {
  uint16_t buttons;  // N64 layout, sent high byte first
  int8_t x;
  int8_t y;
};
// The controller state at a field: the script, else the host's pad in
// interactive mode, else nothing pressed. Loads QAVO_PAD_SCRIPT on first use.
PcPadState pc_joybus_pad_state(uint64_t field);
// The field the pad script counts in: the virtual tick in whole fields in
// virtual mode, the delivered field count otherwise.
uint64_t pc_joybus_current_field();

// The link-time wrap of the OS library's raw SI DMA start: in virtual mode the
// exchange completes inside the call and the SI message is queued before the
// game waits for it.
extern "C" int32_t __wrap___osSiRawStartDma(int32_t direction, uint32_t buffer);
