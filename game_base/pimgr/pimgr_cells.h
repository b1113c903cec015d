// The PI manager's cells, its request and handle records and the PI registers.
#pragma once
#include <cstdint>

enum : uint32_t {
  // `__osPiDevMgr`: seven u32 (active, thread, command queue, event queue,
  // access queue, DMA routine, handle DMA routine). Its first and third words
  // carry the misleading names `evtq_ctlblk_state_w` and `evtq_dq_handle_w`.
  OS_PI_DEV_MGR = 0x400479A0u,
  OS_PI_ACCESS_FLAG = 0x400479D0u,   // `pi_devmgr_mutex_flag_w`: the access queue exists
  OS_PI_ACCESS_QUEUE = 0x4006AC98u,  // `__osPiAccessQueue`: one-slot queue...
  OS_PI_ACCESS_SLOT = 0x4006AC90u,   // ...and its message slot
  OS_ROM_BASE_CELL = 0x80000308u,    // `osRomBase`

  // Manager words.
  OS_DEVMGR_ACTIVE = 0, OS_DEVMGR_THREAD = 4, OS_DEVMGR_CMDQ = 8, OS_DEVMGR_EVTQ = 12, OS_DEVMGR_ACSQ = 16,
  OS_DEVMGR_DMA = 20, OS_DEVMGR_EDMA = 24,

  // PI request (24 bytes).
  OS_PI_REQ_TYPE = 0,      // u16: 10 loopback, 11 read, 12 write, 15 handle read, 16 handle write
  OS_PI_REQ_PRIORITY = 2,  // u8: 1 high
  OS_PI_REQ_STATUS = 3,    // u8
  OS_PI_REQ_REPLY = 4,
  OS_PI_REQ_RAM = 8,
  OS_PI_REQ_DEVICE = 12,
  OS_PI_REQ_SIZE = 16,
  OS_PI_REQ_HANDLE = 20,
  OS_PI_REQ_BYTES = 24,

  // PI handle.
  OS_PI_HANDLE_NEXT = 0,
  OS_PI_HANDLE_TYPE = 4,        // u8: 0 cartridge, 2 disk drive
  OS_PI_HANDLE_LATENCY = 5,     // u8
  OS_PI_HANDLE_PAGE_SIZE = 6,   // u8
  OS_PI_HANDLE_RELEASE = 7,     // u8
  OS_PI_HANDLE_PULSE = 8,       // u8
  OS_PI_HANDLE_DOMAIN = 9,      // u8
  OS_PI_HANDLE_BASE = 12,
  OS_PI_HANDLE_SPEED = 16,
  OS_PI_HANDLE_TRANSFER = 20,   // 96 bytes of transfer information
  OS_PI_HANDLE_BYTES = 116,

  // A disk-drive handle's transfer information: its first words say what the
  // manager starts; the drive's interrupt service keeps the rest.
  OS_LEO_XFER_COMMAND = OS_PI_HANDLE_TRANSFER + 0,  // u32: 0 read, 1 write; any other is no transfer
  OS_LEO_XFER_MODE = OS_PI_HANDLE_TRANSFER + 4,     // u32: 1 = the manager yields after the transfer
  OS_LEO_XFER_BLOCKS = OS_PI_HANDLE_TRANSFER + 8,   // u32: blocks, one completion each (1 or 2)
  OS_LEO_XFER_CONTROL = OS_PI_HANDLE_TRANSFER + 12, // u32: the drive control word a transfer starts from
  OS_LEO_CMD_READ = 0, OS_LEO_CMD_WRITE = 1,
  OS_LEO_MODE_YIELD = 1,
  OS_LEO_XFER_MAX_BLOCKS = 2,
  OS_LEO_REG_CONTROL = 0x05000510u,   // the drive's control register, on the handle's base
  OS_LEO_CONTROL_START = 0x80000000u,
  OS_PI_REQ_STATUS_DISK = 1,          // request status: taken by the disk path
  OS_IM_CART = 0x00000C01u,           // the drive's interrupt in the global mask

  OS_PI_REG_DRAM = 0xA4600000u,
  OS_PI_REG_CART = 0xA4600004u,
  OS_PI_REG_RD_LEN = 0xA4600008u,  // RAM to cartridge
  OS_PI_REG_WR_LEN = 0xA460000Cu,  // cartridge to RAM
  OS_PI_REG_STATUS = 0xA4600010u,
  OS_PI_REG_DOM1_LATENCY = 0xA4600014u,  // then pulse width, page size, release
  OS_PI_REG_DOM2_LATENCY = 0xA4600024u,

  OS_PI_MGR_EVENT_MSG = 0x22222222u,
  PC_STATE_PIMGR_BYTES = 4536,
};

extern "C" {
// Handles and the records of the manager thread, in this program's memory.
extern uint8_t CartRomHandle[OS_PI_HANDLE_BYTES];
extern uint8_t LeoDiskHandle[OS_PI_HANDLE_BYTES];
extern uint32_t __osPiTable;          // head of the initialised handles
extern uint32_t __osCurrentHandle[2];  // per domain: the handle whose timing is programmed
extern uint32_t __osDiskHandle;
extern uint8_t piThread[432];
extern uint8_t piThreadStack[4096];
extern uint8_t piEventQueue[24];
extern uint8_t piEventBuf[8];
}
