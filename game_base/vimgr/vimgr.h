// The OS library's video interface: two contexts, the current one (what the
// registers show) and the next one (what the game asked for), swapped at each
// field. The device service plays the retrace: it calls __osViSwapContext
// once per field and sends the retrace message itself, so the library's VI
// manager thread is created but never receives an event.
#pragma once
#include <cstdint>

#include "vimgr_cells.h"

extern "C" {
// The VI manager thread's retrace countdown.
extern uint16_t viRetraceCountdown;

void osCreateViManager(int32_t priority);
void __osViInit(void);
void osViSetMode(uint32_t mode);
void osViSetEvent(uint32_t mq, uint32_t msg, uint32_t retrace_count);
void osViSwapBuffer(uint32_t frame_buffer);
void osViBlack(uint32_t black);
void osViSetSpecialFeatures(uint32_t features);
uint32_t __osViGetCurrentContext(void);
uint32_t osViGetCurrentField(void);
void __osViSwapContext(void);
void viMgrMain(void* manager);
// The VI manager's part of a machine save state (4642 bytes): null buffer
// gives the size; 0, or -1 when the buffer is too small.
int32_t pc_state_vimgr_rw(int32_t save, uint8_t* buffer, uint32_t* size);
}
