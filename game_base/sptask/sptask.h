// The OS library's RSP task and audio interface calls. The runtime wraps the
// raw SP DMA start, the SP status write and the AI buffer hand-over, so these
// register writes are what runs the emulated task and times the buffer.
#pragma once
#include <cstdint>

#include "sptask_cells.h"

extern "C" {
int32_t osSpTaskLoad(uint32_t task);
int32_t osSpTaskStartGo(uint32_t task);
void osSpTaskYield(void);
uint32_t osSpTaskYielded(uint32_t task);
uint32_t _VirtualToPhysicalTask(uint32_t task);
int32_t __osSpRawStartDma(int32_t direction, uint32_t rsp_addr, uint32_t ram_addr, uint32_t size);
void __osSpSetStatus(uint32_t value);
uint32_t __osSpGetStatus(void);
int32_t __osSpSetPc(uint32_t pc);
uint32_t __osSpDeviceBusy(void);

// The frequency obtained, or 0xFFFFFFFF when it is too high.
uint32_t osAiSetFrequency(uint32_t frequency);
int32_t osAiSetNextBuffer(uint32_t buffer, uint32_t size);
uint32_t __osAiDeviceBusy(void);
}
