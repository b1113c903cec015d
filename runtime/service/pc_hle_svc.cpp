// Posting device messages to the game's queues. In virtual mode a queue that
// is full (or not yet set up) gets its message later: it waits in a short
// deferred list that every service pass retries.
#include "pc_hle_svc.h"
#include "pc_svc_saved_state.h"

#include <cstdio>
#include <cstdlib>

#include "pc_hle_os.h"
#include "pc_hle_vtime.h"
#include "pc_run_state.h"
#include "pc_upward_links.h"
#include "pc_switches.h"

// Carried by machine save states (pc_svc_saved_state.h).
uint32_t g_pend_mq[PC_SVC_PENDING_CAP];
// Runs parallel to g_pend_mq: index i in both arrays is one deferred post, and entries from
// g_pend_n upward are stale.
uint32_t g_pend_msg[PC_SVC_PENDING_CAP];
int g_pend_n;

namespace {


// Sent when completion goes to the hook's queue and not through the event table.
constexpr uint32_t kPiCompleteMsg = 0x22222222u;
// A larger capacity is taken as a sign that the header does not describe a queue that has been set
// up.
constexpr int32_t kMaxQueueCapacity = 1024;

PcSvcHooks g_hooks;

bool spdue_trace() {
  static const int on = pc_switch_on(PcSwitch::QAVO_SPDUE_TRACE);
  return on != 0;
}

// Does not block and drops the result, so a send to a full queue is lost; in virtual mode svc_post
// and the drain test for room first.
void send_now(uint32_t mq, uint32_t msg) { osSendMesg(mq, msg, PC_OS_MESG_NOBLOCK); }

}  // namespace

void svc_set_hooks(const PcSvcHooks* hooks) { g_hooks = hooks ? *hooks : PcSvcHooks{}; }
const PcSvcHooks& svc_hooks() { return g_hooks; }

// Checks the whole queue header, not just the count. A zeroed header fails on capacity 0, and a
// queue of capacity 8 holding 8 messages fails the last test.
bool svc_queue_has_room(uint32_t mq) {
  if (mq == 0) return false;
  const int32_t capacity = static_cast<int32_t>(pc_hle_guest_load32(mq + PC_MQ_CAPACITY));
  const int32_t valid = static_cast<int32_t>(pc_hle_guest_load32(mq + PC_MQ_VALID));
  const int32_t first = static_cast<int32_t>(pc_hle_guest_load32(mq + PC_MQ_FIRST));
  const uint32_t array = pc_hle_guest_load32(mq + PC_MQ_MSG_ARRAY);
  return capacity >= 1 && capacity <= kMaxQueueCapacity && valid >= 0 && capacity >= valid && first >= 0 &&
         first < capacity && array != 0 && valid < capacity;
}

// Outside virtual mode the message is sent at once, whatever the queue's state. A message that
// finds room does not wait behind older ones deferred for the same queue.
void svc_post(uint32_t mq, uint32_t msg) {
  if (mq == 0) return;
  if (!g_virtual_mode || svc_queue_has_room(mq)) {
    send_now(mq, msg);
    return;
  }
  // The same message for the same queue waits only once, so two such posts made while it is full
  // arrive as one.
  for (int i = 0; i < g_pend_n; ++i) {
    if (g_pend_mq[i] == mq && g_pend_msg[i] == msg) {
      if (spdue_trace())
        std::fprintf(stderr, "[spdue] SVCPOST DEDUP-DROP mq=%p msg=%p tick=%llu pend=%d\n",
                     reinterpret_cast<void*>(static_cast<uintptr_t>(mq)),
                     reinterpret_cast<void*>(static_cast<uintptr_t>(msg)),
                     static_cast<unsigned long long>(pc_hle_virtual_tick()), g_pend_n);
      return;
    }
  }
  if (g_pend_n == PC_SVC_PENDING_CAP) {
    std::fprintf(stderr, "[tick-stage2] svc_post PENDING OVERFLOW mq=%p msg=%p (post DROPPED; loud residual)\n",
                 reinterpret_cast<void*>(static_cast<uintptr_t>(mq)),
                 reinterpret_cast<void*>(static_cast<uintptr_t>(msg)));
    return;
  }
  g_pend_mq[g_pend_n] = mq;
  g_pend_msg[g_pend_n] = msg;
  ++g_pend_n;
}

// Sends every deferred message whose queue now has room; a sent entry is
// replaced by the last one, which is then examined in its place.
void svc_drain_pending() {
  int i = 0;
  while (i < g_pend_n) {
    // Room is read again for every entry, since each send may take the last slot: two messages
    // waiting for one free slot leave one deferred.
    if (svc_queue_has_room(g_pend_mq[i])) {
      send_now(g_pend_mq[i], g_pend_msg[i]);
      --g_pend_n;
      g_pend_mq[i] = g_pend_mq[g_pend_n];
      g_pend_msg[i] = g_pend_msg[g_pend_n];
    } else {
      ++i;
    }
  }
}

int svc_pending_count() { return g_pend_n; }

// An index outside the list yields 0 for both values.
void svc_pending_get(int index, uint32_t* mq, uint32_t* msg) {
  const bool ok = index >= 0 && index < g_pend_n;
  *mq = ok ? g_pend_mq[index] : 0;
  *msg = ok ? g_pend_msg[index] : 0;
}

void svc_pending_clear() { g_pend_n = 0; }

// Table entries are 8 bytes, the queue first and its message at +4, so event 3 has its queue at
// +24 and message at +28. The event number is not range-checked.
uint32_t svc_event_queue(int event) { return pc_hle_guest_load32(PC_OS_EVENT_TABLE + 8u * event); }

void svc_post_event(int event) {
  const uint32_t mq = svc_event_queue(event);
  if (mq) svc_post(mq, pc_hle_guest_load32(PC_OS_EVENT_TABLE + 8u * event + 4));
}

void pi_post_complete() {
  const uint32_t pi_queue = g_hooks.pi_event_queue;
  if (!g_virtual_mode) {
    svc_post(pi_queue, kPiCompleteMsg);
    return;
  }
  if (svc_event_queue(PC_OS_EVENT_PI)) {
    // A registered PI event takes precedence and may be deferred. The fallback queue is tested for
    // room first, so a completion that does not fit there is dropped and never enters the deferred
    // list.
    svc_post_event(PC_OS_EVENT_PI);
  } else if (svc_queue_has_room(pi_queue)) {
    svc_post(pi_queue, kPiCompleteMsg);
  }
}

bool svc_state_request_pending() { return pc_state_request_pending && pc_state_request_pending(); }
