// The OS library's system events, timers, time, interrupt mask and address
// conversion. The device service plays the devices: it posts the events
// registered here and expires the timers of the list.
#pragma once
#include <cstdint>

#include "osevent_cells.h"

extern "C" {
void osSetEventMesg(int32_t event, uint32_t mq, uint32_t msg);
// Starts `timer`: first after `countdown` COUNTs (0: the interval), then every `interval` (0 = once).
int32_t osSetTimer(uint32_t timer, uint64_t countdown, uint64_t interval, uint32_t mq, uint32_t msg);
// Puts a timer on the list, its value made relative; returns that value.
uint64_t __osInsertTimer(uint32_t timer);
void __osSetTimerIntr(uint64_t value);
void __osTimerServicesInit(void);
// The counter-event handler (the device service expires timers instead here).
void __osTimerInterrupt(void);
uint64_t osGetTime(void);
void osSetTime(uint64_t time);
void __osSetGlobalIntMask(uint32_t bits);
void __osResetGlobalIntMask(uint32_t bits);
// KSEG0/KSEG1 to physical; anything else through __osProbeTLB.
uint32_t osVirtualToPhysical(uint32_t address);
// Static initialiser: the timer list points at its sentinel before main.
void pc_init_timer_list(void);
}
