// Starting and stopping the sound hardware layer, and the audio daemon that
// keeps the AI fed with a ring of output buffers.
#pragma once
#include <cstdint>

extern "C" {
// Starts the layer and its daemon; the rate the AI accepted is stored back
// through `rate_addr`. Flags: bit 20 24-buffer mode; bits 16-19 the cache mode.
void hwInit(uint32_t rate_addr, uint32_t voices, uint32_t studio_delay_ms, uint32_t flags);
// The same without a daemon: only the AI rate is set.
void hwInitEx(uint32_t rate_addr, uint32_t voices, uint32_t studio_delay_ms, uint32_t flags);
void hwInitBody(uint32_t rate_addr, uint32_t voices, uint32_t studio_delay_ms, uint32_t cache_mode);
// Waits for the last frames and task, then gives everything back.
void hwExit(void);
// Sets the AI rate; the rate accepted, also stored through `rate_addr`.
uint32_t hwSetAiFrequency(uint32_t rate_addr);
void hwSpawnDaemon(uint32_t rate_addr);
// The daemon thread's entry.
void hwDaemonThread(uint32_t arg);
// Stops the daemon re-arming AI buffers.
void hwSetActive(void);
// A sample address as the DMA sees it: RAM and cartridge addresses as they
// are, anything else through the game's translation hook.
uint32_t hwTransAddr(uint32_t address, uint32_t unused, uint32_t context);
}
