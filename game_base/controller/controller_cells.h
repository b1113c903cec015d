// The serial devices' PIF RAM buffers, the library's cells and the records it
// fills for its callers.
#pragma once
#include <cstdint>

enum : uint32_t {
  OS_EEP_PIF_RAM = 0x400684B0u,    // `__osEepPifRam`
  OS_CONT_PIF_RAM = 0x400684F0u,   // `__osContPifRam`
  OS_PFS_PIF_RAM = 0x40069A00u,    // `__osPfsPifRam`
  OS_PIF_STATUS_WORD = 60,         // last word of a buffer: 1 before a command that needs it
  OS_CONT_LAST_CMD = 0x40068530u,  // u8: 0 status, 1 buttons, 2 pak read, 3 pak write, 4 EEPROM read, 5 EEPROM write
  OS_MAX_CONTROLLERS = 0x40068531u,  // u8
  OS_CONT_INITIALIZED = 0x40047940u,
  OS_EEPROM_TIMER = 0x40068538u,     // OSTimer for the wait after each written block
  OS_EEPROM_TIMER_Q = 0x40068558u,
  OS_EEPROM_TIMER_MSG = 0x40068570u,  // the queue's message slot
  OS_SI_ACCESS_FLAG = 0x400479E0u,    // `__osSiAccessQueueEnabled`
  OS_SI_ACCESS_QUEUE = 0x4006AD38u,   // `si_lock_msgq`: one-slot queue...
  OS_SI_ACCESS_SLOT = 0x4006AD30u,    // ...and its slot
  OS_MOTOR_INITIALIZED = 0x40047990u,  // u32 per channel
  OS_MOTOR_START_PATTERN = 0x400699E0u,  // 32 bytes of 0x01
  OS_MOTOR_STOP_PATTERN = 0x400699C0u,   // 32 bytes of 0x00
  OS_MOTOR_START_BLOCKS = 0x400698C0u,   // + 64 × channel: the pak-write blocks
  OS_MOTOR_STOP_BLOCKS = 0x400697C0u,

  OS_SI_REG_DRAM = 0xA4800000u,
  OS_SI_REG_PIF_RD64B = 0xA4800004u,
  OS_SI_REG_PIF_WR64B = 0xA4800010u,
  OS_SI_REG_STATUS = 0xA4800018u,
  OS_PIF_RAM_PHYS = 0x1FC007C0u,

  // Controller status record (4 bytes): u16 type, u8 status, u8 error.
  OS_CONT_STATUS_BYTES = 4,
  // Pad record (6 bytes): u16 buttons, s8 x, s8 y, u8 error.
  OS_CONT_PAD_BYTES = 6,
  // Motor record fields.
  OS_MOTOR_STATUS = 0, OS_MOTOR_QUEUE = 4, OS_MOTOR_CHANNEL = 8, OS_MOTOR_BANK = 101,

  OS_EEPROM_WAIT_COUNTS = 562500,  // 12 ms after each written block
  OS_CONT_INIT_WAIT_COUNTS = 23437500,
};

// Results of the pak and EEPROM calls.
enum : int32_t {
  OS_PFS_ERR_NOPACK = 1, OS_PFS_ERR_NEW_PACK = 2, OS_PFS_ERR_CONTRFAIL = 4, OS_PFS_ERR_INVALID = 5,
  OS_PFS_ERR_DEVICE = 11, OS_CONT_NO_RESPONSE_ERROR = 8, OS_CONT_OVERRUN_ERROR = 4,
};
