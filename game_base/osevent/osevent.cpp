/*
 * Keeps the OS library's timers, clock, event table and interrupt mask in guest-addressable
 * memory. Timers form a circular list around a sentinel, each holding its delay relative to the
 * one before it, so only the first has to be compared with COUNT. osSetTimer inserts a timer and
 * programs the compare register if it came first; __osTimerInterrupt takes expired ones off, sends
 * their messages and puts periodic ones back. __osTimerServicesInit must link the sentinel to
 * itself before a timer is set.
 */
#include "osevent.h"

#include <cstring>

#include "pc_cop0.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"

uint32_t __osTimerList = 0;
alignas(8) uint8_t __osBaseTimer[OS_TIMER_BYTES];
uint64_t __osCurrentTime = 0;
uint32_t __osBaseCounter = 0;
uint32_t __osViIntrCount = 0;
uint64_t osClockRate = 62500000;
uint32_t osViClock = 48681812;

namespace {

uint32_t base_timer() { return uint32_t(reinterpret_cast<uintptr_t>(__osBaseTimer)); }
uint64_t load64(uint32_t a) {
  uint64_t v;
  std::memcpy(&v, reinterpret_cast<const void*>(uintptr_t(a)), 8);
  return v;
}
void store64(uint32_t a, uint64_t v) { std::memcpy(reinterpret_cast<void*>(uintptr_t(a)), &v, 8); }
uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }

// Restores the state it found rather than switching interrupts on, so it also works where they are
// already off.
class IntBracket {
 public:
  IntBracket() : saved_(__osDisableInt()) {}
  ~IntBracket() { __osRestoreInt(saved_); }

 private:
  uint32_t saved_;
};

__attribute__((constructor)) void init_before_main() { pc_init_timer_list(); }

}  // namespace

extern "C" {

void pc_init_timer_list(void) { __osTimerList = base_timer(); }

void osSetEventMesg(int32_t event, uint32_t mq, uint32_t msg) {
  if (event < 0 || event >= int32_t(OS_EVENT_COUNT)) return;
  IntBracket ints;
  st(OS_EVENT_STATE_TAB + 8u * uint32_t(event), mq);
  st(OS_EVENT_STATE_TAB + 8u * uint32_t(event) + 4, msg);
}

uint64_t __osInsertTimer(uint32_t t) {
  IntBracket ints;
  const uint32_t head = __osTimerList;
  uint32_t at = ld(head + OS_TIMER_NEXT);
  uint64_t value = load64(t + OS_TIMER_VALUE);
  // Each step takes off the delay of the timer passed. Inserting 120 into delays 100, 50 leaves 20
  // for the new timer. The strict comparison puts an equal value in front of the existing one.
  while (at != head && load64(at + OS_TIMER_VALUE) < value) {
    value -= load64(at + OS_TIMER_VALUE);
    at = ld(at + OS_TIMER_NEXT);
  }
  store64(t + OS_TIMER_VALUE, value);
  // The follower now counts from the new timer, so its delay shrinks to keep its expiry time: in
  // the example 50 becomes 30. The sentinel's value is not touched.
  if (at != head) store64(at + OS_TIMER_VALUE, load64(at + OS_TIMER_VALUE) - value);
  const uint32_t prev = ld(at + OS_TIMER_PREV);
  st(t + OS_TIMER_NEXT, at);
  st(t + OS_TIMER_PREV, prev);
  st(prev + OS_TIMER_NEXT, t);
  st(at + OS_TIMER_PREV, t);
  return value;
}

void __osSetTimerIntr(uint64_t value) {
  IntBracket ints;
  const uint32_t count = uint32_t(os_get_count());
  st(OS_TIMER_COUNTER, count);
  __osSetCompare(uint32_t(count + value));
}

int32_t osSetTimer(uint32_t t, uint64_t countdown, uint64_t interval, uint32_t mq, uint32_t msg) {
  st(t + OS_TIMER_NEXT, 0);
  st(t + OS_TIMER_PREV, 0);
  store64(t + OS_TIMER_INTERVAL, interval);
  store64(t + OS_TIMER_VALUE, countdown ? countdown : interval);
  st(t + OS_TIMER_MQ, mq);
  st(t + OS_TIMER_MSG, msg);
  const uint64_t value = __osInsertTimer(t);
  // Only a new first timer changes the next expiry, and for it the relative value is the full
  // delay.
  if (ld(__osTimerList + OS_TIMER_NEXT) == t) __osSetTimerIntr(value);
  return 0;
}

void __osTimerServicesInit(void) {
  __osCurrentTime = 0;
  __osBaseCounter = 0;
  __osViIntrCount = 0;
  const uint32_t head = __osTimerList;
  st(head + OS_TIMER_NEXT, head);
  st(head + OS_TIMER_PREV, head);
  store64(head + OS_TIMER_INTERVAL, 0);
  store64(head + OS_TIMER_VALUE, 0);
  st(head + OS_TIMER_MQ, 0);
  st(head + OS_TIMER_MSG, 0);
}

void __osTimerInterrupt(void) {
  const uint32_t head = __osTimerList;
  if (ld(head + OS_TIMER_NEXT) == head) return;
  for (;;) {
    const uint32_t t = ld(head + OS_TIMER_NEXT);
    if (t == head) {
      __osSetCompare(0);
      st(OS_TIMER_COUNTER, 0);
      return;
    }
    const uint32_t count = uint32_t(os_get_count());
    // Unsigned 32-bit subtraction stays right when COUNT wraps: 0x10 - 0xFFFFFFF0 gives 0x20.
    const uint32_t elapsed = count - ld(OS_TIMER_COUNTER);
    st(OS_TIMER_COUNTER, count);
    const uint64_t value = load64(t + OS_TIMER_VALUE);
    if (elapsed < value) {
      store64(t + OS_TIMER_VALUE, value - elapsed);
      __osSetTimerIntr(value - elapsed);
      return;
    }
    const uint32_t next = ld(t + OS_TIMER_NEXT), prev = ld(t + OS_TIMER_PREV);
    st(prev + OS_TIMER_NEXT, next);
    st(next + OS_TIMER_PREV, prev);
    st(t + OS_TIMER_NEXT, 0);
    st(t + OS_TIMER_PREV, 0);
    // A handler must not wait, so a full queue loses the message.
    if (ld(t + OS_TIMER_MQ)) osSendMesg(ld(t + OS_TIMER_MQ), ld(t + OS_TIMER_MSG), PC_OS_MESG_NOBLOCK);
    const uint64_t interval = load64(t + OS_TIMER_INTERVAL);
    if (interval) {
      // Insertion overwrote the value with a relative one, so the full interval is loaded again.
      store64(t + OS_TIMER_VALUE, interval);
      __osInsertTimer(t);
    }
  }
}

uint64_t osGetTime(void) {
  IntBracket ints;
  // The count is kept whole: nothing here moves the base values on at each
  // retrace, so a 32-bit difference would send the time back every 2^32
  // counts (91.6 s).
  return __osCurrentTime + (os_get_count() - __osBaseCounter);
}

// __osBaseCounter stays as it is, so osGetTime still adds the counts since that base to the new
// time.
void osSetTime(uint64_t time) { __osCurrentTime = time; }

void __osSetGlobalIntMask(uint32_t bits) {
  IntBracket ints;
  st(OS_GLOBAL_INT_MASK, ld(OS_GLOBAL_INT_MASK) | bits);
}

void __osResetGlobalIntMask(uint32_t bits) {
  IntBracket ints;
  // Bits 0x401 are taken out of the request and so cannot be cleared here.
  st(OS_GLOBAL_INT_MASK, ld(OS_GLOBAL_INT_MASK) & ~(bits & ~0x401u));
}

uint32_t osVirtualToPhysical(uint32_t address) {
  if (address >= 0x80000000u && address <= 0xBFFFFFFFu) return address & 0x1FFFFFFFu;
  return __osProbeTLB(address);
}

}  // extern "C"
