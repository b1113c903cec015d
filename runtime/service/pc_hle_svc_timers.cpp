// OS timer expiry: the work of the console's timer interrupt, done on the
// OS library's own delta list of OSTimer records.
#include "pc_hle_svc_timers.h"

#include <cstdio>
#include <cstring>

#include "pc_config.h"
#include "pc_cop0.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_svc.h"

namespace {

// OSTimer fields (host byte order).
enum : uint32_t {
  kTimerNext = 0,
  kTimerPrev = 4,
  kTimerInterval = 8,
  kTimerValue = 16,
  kTimerQueue = 24,
  kTimerMsg = 28,
};
constexpr int kMaxExpiriesPerPass = 64;

// The CPU count at the last timer service; 0 = not started.
uint32_t __osTimerCounter;
bool g_refusal_printed;
unsigned g_expiries;

uint64_t load64(uint32_t a) {
  uint64_t v;
  std::memcpy(&v, reinterpret_cast<const void*>(static_cast<uintptr_t>(a)), 8);
  return v;
}

void store64(uint32_t a, uint64_t v) { std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(a)), &v, 8); }

// A timer record can only live in guest memory or the program's own statics;
// anything else is a corrupted link that must not be followed.
bool plausible(uint32_t t) {
  return (t & 3u) == 0 && t >= 0x00400000u && t <= 0xBFFFFFFFu && !(t >= 0x30000000u && t <= 0x3FFFFFFFu);
}

void refuse(uint32_t t) {
  if (!g_refusal_printed) {
    g_refusal_printed = true;
    std::fprintf(stderr, "[padpresent] OSTimer walk REFUSED implausible node 0x%lx; service disabled\n",
                 static_cast<unsigned long>(t));
  }
}

}  // namespace

void svc_service_timers() {
  const PcSvcHooks& hooks = svc_hooks();
  if (!hooks.timer_list_cell) return;
  const uint32_t head = pc_hle_guest_load32(hooks.timer_list_cell);
  if (head == 0 || !plausible(head) || pc_hle_guest_load32(head + kTimerNext) == head) return;
  if (__osTimerCounter == 0) {
    __osTimerCounter = static_cast<uint32_t>(pc_hle_count());
    return;
  }
  for (int n = 0; n < kMaxExpiriesPerPass; ++n) {
    const uint32_t t = pc_hle_guest_load32(head + kTimerNext);
    if (t == head) break;
    if (!plausible(t)) {
      refuse(t);
      break;
    }
    const uint32_t count = static_cast<uint32_t>(pc_hle_count());
    const uint32_t elapsed = count - __osTimerCounter;
    __osTimerCounter = count;
    const uint64_t value = load64(t + kTimerValue);
    if (elapsed < value) {
      store64(t + kTimerValue, value - elapsed);
      break;
    }
    const uint32_t next = pc_hle_guest_load32(t + kTimerNext);
    const uint32_t prev = pc_hle_guest_load32(t + kTimerPrev);
    if (!plausible(next)) {
      refuse(next);
      break;
    }
    if (!plausible(prev)) {
      refuse(prev);
      break;
    }
    pc_hle_guest_store32(prev + kTimerNext, next);
    pc_hle_guest_store32(next + kTimerPrev, prev);
    pc_hle_guest_store32(t + kTimerNext, 0);
    pc_hle_guest_store32(t + kTimerPrev, 0);
    const uint32_t mq = pc_hle_guest_load32(t + kTimerQueue);
    const uint32_t msg = pc_hle_guest_load32(t + kTimerMsg);
    if (mq) svc_post(mq, msg);
    const uint64_t interval = load64(t + kTimerInterval);
    if (interval) {
      store64(t + kTimerValue, interval);
      if (hooks.insert_timer) hooks.insert_timer(t);
    }
    ++g_expiries;
    if (g_expiries <= 8 && pc_verbose())
      std::fprintf(stderr, "[padpresent] OSTimer expiry #%u mq=0x%08x msg=0x%x interval=%llu count=%u\n", g_expiries,
                   mq, msg, static_cast<unsigned long long>(interval), count);
  }
}

void svc_timers_reset() {
  __osTimerCounter = 0;
  g_refusal_printed = false;
  g_expiries = 0;
}
