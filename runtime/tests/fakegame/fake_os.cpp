/*
 * Keeps a few OS records in guest memory and gives the device service hooks that work on them.
 * install() has to run before the setters, since it clears the VI context and empties the timer
 * list. set_timer() and the timer hook insert into the same delta list.
 */
#include "fake_os.h"

#include <cstring>

#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"

namespace fakeos {

namespace {

uint32_t vi_current_context() { return kViContext; }

// The swap shows a picture address and width in the VI registers, as the
// OS library's swap would.
void vi_swap_context() {
  pc_hle_guest_store32(PC_REG_VI_ORIGIN, kFrameBuffer);
  pc_hle_guest_store32(PC_REG_VI_WIDTH, 320);
}

uint64_t load64(uint32_t a) {
  uint64_t v;
  std::memcpy(&v, guest_ptr<void>(a), 8);
  return v;
}
void store64(uint32_t a, uint64_t v) { std::memcpy(guest_ptr<void>(a), &v, 8); }

// Inserts into the delta list: each value is relative to the timer before.
void insert_timer(uint32_t t) {
  uint64_t value = load64(t + 16);
  uint32_t at = pc_hle_guest_load32(kTimerHead);
  while (at != kTimerHead) {
    const uint64_t v = load64(at + 16);
    // Equal times move on, so the new timer lands behind its equal with delta 0. Inserting 30 into
    // deltas 10, 40 arrives here with 20: the 40 becomes 20 and the new timer stores 20.
    if (value < v) {
      store64(at + 16, v - value);
      break;
    }
    value -= v;
    at = pc_hle_guest_load32(at);
  }
  store64(t + 16, value);
  // In an empty list at and prev are both the sentinel, so these stores need no special case.
  const uint32_t prev = pc_hle_guest_load32(at + 4);
  pc_hle_guest_store32(t, at);
  pc_hle_guest_store32(t + 4, prev);
  pc_hle_guest_store32(prev, t);
  pc_hle_guest_store32(at + 4, t);
}

}  // namespace

void set_event_mesg(int event, uint32_t mq, uint32_t msg) {
  pc_hle_guest_store32(PC_OS_EVENT_TABLE + 8u * event, mq);
  pc_hle_guest_store32(PC_OS_EVENT_TABLE + 8u * event + 4, msg);
}

void vi_set_event(uint32_t mq, uint32_t msg, uint16_t retrace) {
  *guest_ptr<uint16_t>(kViContext + 2) = retrace;
  pc_hle_guest_store32(kViContext + 16, mq);
  pc_hle_guest_store32(kViContext + 20, msg);
}

void vi_set_mode(uint32_t mode) { pc_hle_guest_store32(kViContext + 8, mode); }

void set_timer(uint32_t timer, uint64_t countdown, uint64_t interval, uint32_t mq, uint32_t msg) {
  store64(timer + 8, interval);
  store64(timer + 16, countdown);
  pc_hle_guest_store32(timer + 24, mq);
  pc_hle_guest_store32(timer + 28, msg);
  // Comes last because insertion reads the countdown from the record and overwrites it with the
  // delta.
  insert_timer(timer);
}

void install() {
  std::memset(guest_ptr<void>(kViContext), 0, 0x200);
  // Linked to itself, the sentinel ends the insert walk at once.
  pc_hle_guest_store32(kTimerHead, kTimerHead);
  pc_hle_guest_store32(kTimerHead + 4, kTimerHead);
  pc_hle_guest_store32(kTimerListCell, kTimerHead);
  osCreateMesgQueue(kPiEventQueue, kPiEventQueue + 0x40, 8);
  PcSvcHooks hooks{};
  hooks.vi_current_context = vi_current_context;
  hooks.vi_swap_context = vi_swap_context;
  hooks.timer_list_cell = kTimerListCell;
  hooks.insert_timer = insert_timer;
  hooks.pi_event_queue = kPiEventQueue;
  pc_svc_set_hooks(&hooks);
}

}  // namespace fakeos
