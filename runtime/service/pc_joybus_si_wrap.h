// Link-time wrap of the OS library's raw SI DMA start.
#pragma once
#include <cstdint>

// The link-time wrap of the OS library's raw SI DMA start: in virtual mode the
// exchange completes inside the call and the SI message is queued before the
// game waits for it.
extern "C" int32_t __wrap___osSiRawStartDma(int32_t direction, uint32_t buffer);
