// The OS library's thread-list helpers and the blocking step. Waiters are kept
// in the thread registry, never linked into a guest list.
#pragma once
#include <cstdint>

extern "C" {
// The blocking step, given a wait-list address (the queue, or queue + 4).
void __osEnqueueAndYield(uint32_t wait_list);
void os_thread_suspend_park(uint32_t wait_list);
void __osEnqueueThread(uint32_t list, uint32_t thread);
void os_thread_enqueue(uint32_t list, uint32_t thread);
uint32_t __osPopThread(uint32_t list);
uint32_t os_thread_pop(uint32_t list);
void __osDequeueThread(uint32_t list, uint32_t thread);
void os_thread_dequeue(uint32_t list, uint32_t thread);
void __osDispatchThread(void);
void os_dispatch_next_thread(void);
}

// Diagnostic backtrace sample (PC_PARKTRACE); names starting with "y" are yields.
void pc_hle_parktrace_sample(const char* name);
