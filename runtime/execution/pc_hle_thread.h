// The OS thread calls on the guest thread registry (one host-side slot per OS
// thread record of the game, keyed by the record's guest address).
#pragma once
#include <cstdint>

#include "pc_hle_thread_registry.h"
#include "pc_hle_thread_state.h"

extern "C" {
// OS calls (guest addresses are 32-bit values).
void osCreateThread(uint32_t thread, int32_t id, uint32_t entry, uint32_t arg, uint32_t stack, int32_t pri);
void os_create_thread(uint32_t thread, int32_t id, uint32_t entry, uint32_t arg, uint32_t stack, int32_t pri);
void osStartThread(uint32_t thread);
void os_start_thread(uint32_t thread);
void osStopThread(uint32_t thread);
void os_stop_thread(uint32_t thread);
void osDestroyThread(uint32_t thread);
void os_destroy_thread(uint32_t thread);
uint32_t __osCleanupThread(void);
uint32_t os_thread_cleanup(void);
void osYieldThread(void);
void os_thread_yield(void);
int32_t osGetThreadPri(uint32_t thread);
int32_t os_get_thread_pri(uint32_t thread);
void osSetThreadPri(uint32_t thread, int32_t pri);
void os_set_thread_pri(uint32_t thread, int32_t pri);
}
