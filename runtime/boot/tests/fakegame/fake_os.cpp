/*
 * Keeps a small set of OS records at fixed guest addresses and gives the device service the hooks
 * to reach them. Event and timer calls pass on to os_records, while the VI setters write fields of
 * the one context directly. install() has to come first, since it clears that context and starts
 * the timer list anew.
 */
#include "fake_os.h"

#include <cstring>

#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "support/os_records.h"

namespace fakeos {

namespace {

uint32_t vi_current_context() { return kViContext; }

// The swap shows a picture address and width in the VI registers, as the
// OS library's swap would.
void vi_swap_context() {
  pc_hle_guest_store32(PC_REG_VI_ORIGIN, kFrameBuffer);
  pc_hle_guest_store32(PC_REG_VI_WIDTH, 320);
}

void insert_timer(uint32_t t) { os_records::insert_timer(kTimerHead, t); }

}  // namespace

void set_event_mesg(int event, uint32_t mq, uint32_t msg) { os_records::set_event_mesg(event, mq, msg); }

void vi_set_event(uint32_t mq, uint32_t msg, uint16_t retrace) {
  *guest_ptr<uint16_t>(kViContext + 2) = retrace;
  pc_hle_guest_store32(kViContext + 16, mq);
  pc_hle_guest_store32(kViContext + 20, msg);
}

void vi_set_mode(uint32_t mode) { pc_hle_guest_store32(kViContext + 8, mode); }

void set_timer(uint32_t timer, uint64_t countdown, uint64_t interval, uint32_t mq, uint32_t msg) {
  os_records::set_timer(kTimerHead, timer, countdown, interval, mq, msg);
}

void install() {
  // Covers 0x80410000 to 0x804101FF, so the mode record at kViMode (+0x100) is cleared too.
  std::memset(guest_ptr<void>(kViContext), 0, 0x200);
  os_records::init_timer_list(kTimerHead, kTimerListCell);
  // The eight message slots start 0x40 bytes past the queue record.
  osCreateMesgQueue(kPiEventQueue, kPiEventQueue + 0x40, 8);
  PcSvcHooks hooks{};
  hooks.vi_current_context = vi_current_context;
  hooks.vi_swap_context = vi_swap_context;
  hooks.timer_list_cell = kTimerListCell;
  hooks.insert_timer = insert_timer;
  hooks.pi_event_queue = kPiEventQueue;
  svc_set_hooks(&hooks);
}

}  // namespace fakeos
