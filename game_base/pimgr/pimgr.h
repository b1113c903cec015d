// The OS library's PI manager: cartridge DMA requests go request → command
// queue → manager thread → (wrapped) raw DMA start → the runtime's PI
// service → completion event → reply queue. A disk-drive transfer instead
// starts the drive and replies once per block the drive's interrupt service
// completes (nothing raises that interrupt here). Also cartridge handles, raw
// PI access and the disk-drive routines.
#pragma once
#include <cstdint>

#include "pimgr_cells.h"

extern "C" {
void osCreatePiManager(int32_t priority, uint32_t cmd_queue, uint32_t cmd_buf, int32_t count);
// -1 when the manager is not running, else the queue operation's result
// (-1 for a full command queue); a high-priority request jumps the queue.
int32_t osPiStartDma(uint32_t request, int32_t priority, int32_t direction, uint32_t device, uint32_t ram,
                     uint32_t size, uint32_t reply_queue);
uint32_t osPiGetCmdQueue(void);
uint32_t osPiGetStatus(void);
void __osPiCreateAccessQueue(void);
void __osPiGetAccess(void);
void __osPiRelAccess(void);
void __osDevMgrMain(void* manager);

int32_t __osPiRawStartDma(int32_t direction, uint32_t cart, uint32_t ram, uint32_t size);
int32_t osEPiRawStartDma(uint32_t handle, int32_t direction, uint32_t cart, uint32_t ram, uint32_t size);
int32_t __osPiRawReadIo(uint32_t address, uint32_t* result);
int32_t osEPiRawReadIo(uint32_t handle, uint32_t address, uint32_t* result);
int32_t osEPiRawWriteIo(uint32_t handle, uint32_t address, uint32_t value);
uint32_t osCartRomInit(void);

uint32_t osLeoDiskInit(void);
int32_t __osLeoInterrupt(void);
void __osLeoResume(void);
void __osLeoAbnormalResume(void);

// The PI manager's part of a machine save state (4536 bytes).
int32_t pc_state_pimgr_rw(int32_t save, uint8_t* buffer, uint32_t* size);
// Static initialiser: both domains' current handles.
void pc_init_current_handle(void);
}

// Waits while the PI is busy (status bits 0 or 1). On the console this is a
// spin; under the tick token nothing else would run to end it, so the wait
// gives the token away until the transfer in flight completes.
void pimgr_wait_idle();
// The manager's event queue, for the device service's PI completion.
uint32_t pimgr_event_queue();
