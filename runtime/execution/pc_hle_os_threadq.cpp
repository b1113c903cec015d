// The OS library's thread-list helpers and the blocking step. The runtime
// never links a waiting thread into a guest list: waiters are kept in the
// thread registry and the tick-token scheduler wakes them.
#include "pc_hle_os_threadq.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "pc_cop0.h"
#include "pc_hle_os.h"
#include "pc_hle_thread.h"
#include "pc_hle_threadmode.h"
#include "pc_hle_token.h"
#include "plat_time.h"
#include "pc_switches.h"

namespace {

// One flag for both notices: only the first of them ever prints.
std::atomic<bool> g_context_switch_notice_printed{false};

void context_switch_notice(const char* line) {
  if (g_context_switch_notice_printed.exchange(true)) return;
  std::fputs(line, stderr);
}

// Yields and all other samples are counted apart but share one interval.
struct ParkTrace {
  bool on = false;
  std::atomic<unsigned long> interval{2000};
  std::atomic<unsigned long> yields{0};
  std::atomic<unsigned long> others{0};
};

ParkTrace& park_trace() {
  static ParkTrace* trace = [] {
    ParkTrace* t = new ParkTrace;
    t->on = pc_switch_on(PcSwitch::PC_PARKTRACE);
    if (const char* n = pc_switch_text(PcSwitch::PC_PARKTRACE_N)) {
      // Text that parses to 0, including text that is no number, keeps the default of 2000. The
      // interval is therefore never 0 when it is used as a divisor.
      unsigned long v = std::strtoul(n, nullptr, 10);
      if (v) t->interval = v;
    }
    return t;
  }();
  return *trace;
}

int32_t thread_priority(uint32_t thread) { return int32_t(pc_hle_guest_load32(thread + PC_OS_THREAD_PRIORITY)); }

}  // namespace

void pc_hle_parktrace_sample(const char* name) {
  ParkTrace& trace = park_trace();
  if (!trace.on) return;
  unsigned long count;
  // The first letter alone picks the counter: any name starting with y is a yield, while
  // "suspend_park" counts among the others.
  if (name[0] == 'y') {
    count = ++trace.yields;
    unsigned long interval = trace.interval;
    // The first yield raises an interval of 99999 or less to 500000, for both counters. The
    // default 2000 thus holds only until then, while a setting of 100000 or more is kept.
    if (count == 1 && interval <= 99999) trace.interval = 500000;
  } else {
    count = ++trace.others;
  }
  if (count % trace.interval != 0) return;
  std::fputs("[winport] execinfo backtrace: NO WINDOWS HOST BACKEND (frames returned: 0)\n", stderr);
  std::fprintf(stderr, "[parktrace %s #%lu tid_guest=%p]\n", name, count,
               reinterpret_cast<void*>(pc_hle_current_thread_va()));
  std::fputs("[winport] execinfo backtrace_symbols_fd: NO WINDOWS HOST BACKEND\n", stderr);
  std::fflush(stderr);
}

extern "C" {

// Blocks the caller without linking it into wait_list; the address is only passed on to the
// scheduler. With no token scheduler or no current guest thread it merely sleeps 500 microseconds
// and returns, so a return does not prove that the wait is over. Callers must test their condition
// again, as the message queue loop does.
void __osEnqueueAndYield(uint32_t wait_list) {
  const uint32_t running = pc_hle_guest_load32(PC_OS_RUNNING_THREAD);
  if (running) pc_hle_guest_store32(running + PC_OS_THREAD_SAVED_STATUS, pc_hle_status_get() | 2u);
  context_switch_notice(
      "pc_hle_os: TODO-HLE2B os_thread_suspend_park: guest context switch not performed (state saved only)\n");
  pc_hle_parktrace_sample("suspend_park");
  if (pc_hle_token_enabled() && pc_hle_current_thread_va()) {
    if (pc_hle_token_park(wait_list)) pc_hle_threadmode_exit_thread(pc_hle_slot_self());
  } else {
    plat_sleep_us(500);
  }
  // Checked after either kind of wait, since the thread may have been destroyed meanwhile and must
  // not go on into guest code.
  if (pc_hle_self_destroyed()) pc_hle_threadmode_exit_thread(pc_hle_slot_self());
}
void os_thread_suspend_park(uint32_t) __attribute__((alias("__osEnqueueAndYield")));

void __osEnqueueThread(uint32_t list, uint32_t thread) {
  const int32_t pri = thread_priority(thread);
  uint32_t pred = list;
  uint32_t succ = pc_hle_guest_load32(pred);
  // Keeps the list in falling priority, with equals in order of arrival. Into 20, 10, 10 a new 15
  // goes after the 20, and a new 10 goes after both others. A zero link also ends the walk.
  while (succ && thread_priority(succ) >= pri) {
    pred = succ;
    succ = pc_hle_guest_load32(succ + PC_OS_THREAD_NEXT);
  }
  pc_hle_guest_store32(thread + PC_OS_THREAD_NEXT, succ);
  // pred is either the list head or a thread record. One store serves both, which relies on
  // PC_OS_THREAD_NEXT being 0.
  pc_hle_guest_store32(pred, thread);
  pc_hle_guest_store32(thread + PC_OS_THREAD_QUEUE, list);
}
void os_thread_enqueue(uint32_t, uint32_t) __attribute__((alias("__osEnqueueThread")));

// Returns 0 for a zero head and otherwise moves the head to the next link. The popped record keeps
// its own link and queue fields. The sentinel is not told apart here, so a caller has to check for
// it first, as start_first_waiter does.
uint32_t __osPopThread(uint32_t list) {
  const uint32_t first = pc_hle_guest_load32(list);
  if (first) pc_hle_guest_store32(list, pc_hle_guest_load32(first + PC_OS_THREAD_NEXT));
  return first;
}
uint32_t os_thread_pop(uint32_t) __attribute__((alias("__osPopThread")));

void __osDequeueThread(uint32_t, uint32_t) {}
void os_thread_dequeue(uint32_t, uint32_t) __attribute__((alias("__osDequeueThread")));

// Updates the guest's records and the status register only, then returns to its caller; no host
// thread or fiber is switched. An empty run queue leaves everything as it was.
void __osDispatchThread(void) {
  context_switch_notice(
      "pc_hle_os: TODO-HLE2B os_dispatch_next_thread: guest context switch not performed (state set only)\n");
  const uint32_t thread = __osPopThread(PC_OS_RUN_QUEUE);
  if (!thread) return;
  pc_hle_guest_store16(thread + PC_OS_THREAD_STATE, PC_OS_STATE_RUNNING);
  pc_hle_guest_store32(PC_OS_RUNNING_THREAD, thread);
  const uint32_t saved = pc_hle_guest_load32(thread + PC_OS_THREAD_SAVED_STATUS);
  const uint32_t mask = pc_hle_guest_load32(PC_OS_GLOBAL_INT_MASK);
  // Bits 8 to 15 survive only where the global mask has them too; the rest come from the saved
  // status. Saved 0xFF03 with mask 0x0500 gives 0x0503.
  pc_hle_status_set((saved & ~0xFF00u) | (saved & mask & 0xFF00u));
}
void os_dispatch_next_thread(void) __attribute__((alias("__osDispatchThread")));

}  // extern "C"
