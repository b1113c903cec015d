// The OS library's event, timer and time cells. Those with a fixed guest
// address are the game's own; the rest are statics of this program (below
// 4 GiB, so their addresses are valid guest addresses too).
#pragma once
#include <cstdint>

enum : uint32_t {
  OS_EVENT_STATE_TAB = 0x4006ACB0u,  // `__osEventStateTab`: 15 × {u32 queue, u32 message}
  OS_EVENT_COUNT = 15,
  OS_TIMER_COUNTER = 0x4006ADC0u,    // `os_timer_counter_w`: u32 COUNT at the last timer set-up
  OS_GLOBAL_INT_MASK = 0x40047980u,  // `__OSGlobalIntMask`: bookkeeping only, gates nothing
  OS_TV_TYPE = 0x80000300u,          // `osTvType`: 0 PAL, 1 NTSC, 2 MPAL
  OS_ROM_BASE = 0x80000308u,         // `osRomBase`
  OS_RESET_TYPE = 0x8000030Cu,       // `osResetType`: 0 cold
  OS_APP_NMI_BUFFER = 0x8000031Cu,   // `osAppNMIBuffer`, 64 bytes
};

// Event numbers of the table.
enum : int32_t {
  OS_EVENT_SW1 = 0, OS_EVENT_SW2 = 1, OS_EVENT_CART = 2, OS_EVENT_COUNTER = 3, OS_EVENT_SP = 4, OS_EVENT_SI = 5,
  OS_EVENT_AI = 6, OS_EVENT_VI = 7, OS_EVENT_PI = 8, OS_EVENT_DP = 9, OS_EVENT_CPU_BREAK = 10, OS_EVENT_SP_BREAK = 11,
  OS_EVENT_FAULT = 12, OS_EVENT_THREADSTATUS = 13, OS_EVENT_PRENMI = 14,
};

// OSTimer: 32 bytes.
enum : uint32_t {
  OS_TIMER_NEXT = 0,
  OS_TIMER_PREV = 4,
  OS_TIMER_INTERVAL = 8,  // u64
  OS_TIMER_VALUE = 16,    // u64, relative to the timer before it
  OS_TIMER_MQ = 24,
  OS_TIMER_MSG = 28,
  OS_TIMER_BYTES = 32,
};

extern "C" {
// The timer list: `__osTimerList` points at the sentinel `__osBaseTimer`.
extern uint32_t __osTimerList;
extern uint8_t __osBaseTimer[OS_TIMER_BYTES];
// The time and COUNT at the last retrace the VI manager saw (nothing moves them here).
extern uint64_t __osCurrentTime;
extern uint32_t __osBaseCounter;
extern uint32_t __osViIntrCount;
extern uint64_t osClockRate;
extern uint32_t osViClock;
}
