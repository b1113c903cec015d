// The few OS-library routines the fake game needs, in the forms the device
// service expects of the game's own library: the event table, one VI
// context, the timer list and the raw PI and SI DMA starts (which the
// program links with the runtime's wraps around them).
#pragma once
#include <cstdint>

#include "pc_hle_svc.h"

namespace fakeos {

enum : uint32_t {
  kViContext = 0x80410000u,
  kViMode = 0x80410100u,
  kTimerHead = 0x80411000u,
  kTimerListCell = 0x80411100u,
  kPiEventQueue = 0x80412000u,
  kFrameBuffer = 0x00380000u,
  kCountsPerSecond = 46875000u,
};

void set_event_mesg(int event, uint32_t mq, uint32_t msg);
void vi_set_event(uint32_t mq, uint32_t msg, uint16_t retrace);
void vi_set_mode(uint32_t mode);
// A timer record at `timer`: first expiry after `countdown` CPU counts, then
// every `interval` counts (0 = once).
void set_timer(uint32_t timer, uint64_t countdown, uint64_t interval, uint32_t mq, uint32_t msg);
// Resets the records and gives the service its hooks.
void install();

}  // namespace fakeos

extern "C" {
int32_t __osPiRawStartDma(int32_t direction, uint32_t cart, uint32_t dram, uint32_t length);
int32_t osEPiRawStartDma(uint32_t handle, int32_t direction, uint32_t cart, uint32_t dram, uint32_t length);
int32_t __osSiRawStartDma(int32_t direction, uint32_t buffer);
}
