// Functions of the host front end and the RSP emulation
// that the device service calls. They live in libraries not every program
// links (the runtime's own tests link none of them), so they are weak: a
// missing one reads as "not there" and the service goes on without it.
#pragma once
#include <cstdint>

extern "C" {
int pc_interactive_poll(uint64_t vi, uint32_t submits) __attribute__((weak));
bool pc_interactive_paused(void) __attribute__((weak));
int32_t pc_interactive_speed(void) __attribute__((weak));
void pc_interactive_audio_feed(uint32_t addr, uint32_t len, uint32_t rate) __attribute__((weak));
void pc_state_request_save(const char* path, int32_t slot) __attribute__((weak));
void pc_state_request_load(const char* path, int32_t slot) __attribute__((weak));
int pc_state_request_pending(void) __attribute__((weak));
void pc_state_service_pending(void) __attribute__((weak));
}
uint32_t pc_spdma_rd_count(void) __attribute__((weak));
uint32_t pc_spdma_wr_count(void) __attribute__((weak));
uint32_t pc_spdma_refused_count(void) __attribute__((weak));
void pc_spdma_flush_charge(void) __attribute__((weak));

inline bool svc_state_request_pending() { return pc_state_request_pending && pc_state_request_pending(); }
