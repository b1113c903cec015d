// Stand-ins for pieces of the game's OS library that the device-service tests
// and the fake game share: the event table entry and the timer delta list.
#pragma once
#include <cstdint>
#include <cstring>

#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_svc.h"

namespace os_records {

// The queue and message an OS event posts.
inline void set_event_mesg(int event, uint32_t mq, uint32_t msg) {
  pc_hle_guest_store32(PC_OS_EVENT_TABLE + 8u * event, mq);
  pc_hle_guest_store32(PC_OS_EVENT_TABLE + 8u * event + 4, msg);
}

// __osInsertTimer on the delta list whose sentinel is `head`: each value is
// kept relative to the timer before it.
inline void insert_timer(uint32_t head, uint32_t t) {
  const auto load64 = [](uint32_t a) {
    uint64_t v;
    std::memcpy(&v, guest_ptr<void>(a), 8);
    return v;
  };
  const auto store64 = [](uint32_t a, uint64_t v) { std::memcpy(guest_ptr<void>(a), &v, 8); };
  uint64_t value = load64(t + 16);
  uint32_t at = pc_hle_guest_load32(head);
  while (at != head) {
    const uint64_t v = load64(at + 16);
    if (value < v) {
      store64(at + 16, v - value);
      break;
    }
    value -= v;
    at = pc_hle_guest_load32(at);
  }
  store64(t + 16, value);
  const uint32_t prev = pc_hle_guest_load32(at + 4);
  pc_hle_guest_store32(t, at);
  pc_hle_guest_store32(t + 4, prev);
  pc_hle_guest_store32(prev, t);
  pc_hle_guest_store32(at + 4, t);
}

// An empty timer list: the sentinel linked to itself, and the list cell
// (__osTimerList) holding it.
inline void init_timer_list(uint32_t head, uint32_t list_cell) {
  pc_hle_guest_store32(head, head);
  pc_hle_guest_store32(head + 4, head);
  pc_hle_guest_store32(list_cell, head);
}

// Fills the OSTimer record at `t` (first expiry after `value` counts, then
// every `interval`, 0 = once) and puts it on the list.
inline void set_timer(uint32_t head, uint32_t t, uint64_t value, uint64_t interval, uint32_t mq, uint32_t msg) {
  std::memcpy(guest_ptr<void>(t + 8), &interval, 8);
  std::memcpy(guest_ptr<void>(t + 16), &value, 8);
  pc_hle_guest_store32(t + 24, mq);
  pc_hle_guest_store32(t + 28, msg);
  insert_timer(head, t);
}

}  // namespace os_records
