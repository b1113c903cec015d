// A console with no game for device-service tests: guest memory installed,
// the service state at its start values, test queues in KUSEG and a small
// OS library stand-in (one VI context, a timer list) the pass works on.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "os_records.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_svc.h"
#include "pc_hle_vtime.h"
#include "pc_run_state.h"

namespace devtest {

// Guest addresses of the fixture's own records (KUSEG, clear of the game's
// fixed cells).
enum : uint32_t {
  kQueueArea = 0x40200000u,    // queues, 0x100 apart, message arrays follow each
  kRecvCell = 0x402F0000u,     // where osRecvMesg stores a message
  kViContext = 0x40300000u,    // the one VI context
  kTimerHead = 0x40310000u,    // the timer list's sentinel
  kTimerListCell = 0x40310100u,
  kTimerArea = 0x40310200u,    // OSTimer records, 0x40 apart
  kPiEventQueue = 0x40320000u, // the PI manager's own queue
};

inline uint32_t g_vi_context_addr = 0;
inline uint32_t fixture_vi_context() { return g_vi_context_addr; }
inline void fixture_vi_swap() {}

inline void fixture_insert_timer(uint32_t t) { os_records::insert_timer(kTimerHead, t); }

struct DeviceConsole {
  explicit DeviceConsole(bool virtual_mode) {
    EXPECT_EQ(pc_guestmem_init(), 0);
    g_virtual_mode = virtual_mode ? 1 : 0;
    g_fiber_mode = virtual_mode ? 1 : 0;
    g_run = 1;
    svc_reset_state(pc_hle_ticks_per_field());
    os_records::init_timer_list(kTimerHead, kTimerListCell);
    osCreateMesgQueue(kPiEventQueue, kPiEventQueue + 0x20, 8);
    PcSvcHooks hooks{};
    hooks.vi_current_context = fixture_vi_context;
    hooks.vi_swap_context = fixture_vi_swap;
    hooks.timer_list_cell = kTimerListCell;
    hooks.insert_timer = fixture_insert_timer;
    hooks.pi_event_queue = kPiEventQueue;
    svc_set_hooks(&hooks);
  }

  // Queue n of the fixture with room for `capacity` messages.
  uint32_t queue(int n, int capacity) {
    const uint32_t mq = kQueueArea + 0x100u * static_cast<uint32_t>(n);
    osCreateMesgQueue(mq, mq + 0x20, capacity);
    return mq;
  }
  void set_event(int event, uint32_t mq, uint32_t msg) { os_records::set_event_mesg(event, mq, msg); }
  // Takes every waiting message off a queue.
  std::vector<uint32_t> drain(uint32_t mq) {
    std::vector<uint32_t> out;
    while (osRecvMesg(mq, kRecvCell, PC_OS_MESG_NOBLOCK) == 0) out.push_back(pc_hle_guest_load32(kRecvCell));
    return out;
  }
  // A VI context with a mode set, retrace count n, posting to mq.
  void video_mode(uint16_t retrace, uint32_t mq, uint32_t msg) {
    g_vi_context_addr = kViContext;
    *guest_ptr<uint16_t>(kViContext + 2) = retrace;
    pc_hle_guest_store32(kViContext + 8, 0x40300100u);
    pc_hle_guest_store32(kViContext + 16, mq);
    pc_hle_guest_store32(kViContext + 20, msg);
  }
  // A timer record n, put on the list with a value and interval.
  uint32_t timer(int n, uint64_t value, uint64_t interval, uint32_t mq, uint32_t msg) {
    const uint32_t t = kTimerArea + 0x40u * static_cast<uint32_t>(n);
    os_records::set_timer(kTimerHead, t, value, interval, mq, msg);
    return t;
  }
  // Moves virtual time forward to an absolute tick.
  static void at_tick(uint64_t tick) {
    const uint64_t now = pc_hle_virtual_tick();
    if (tick > now) pc_hle_virtual_tick_add(tick - now);
  }
};

}  // namespace devtest
