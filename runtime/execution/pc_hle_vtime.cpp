/*
 * Holds the virtual clock and the state that travels with it: host work not yet charged to it, and
 * the latest audio registration. Yields and direct charges collect in a pending total that tick
 * readers cannot see; a flush then moves the whole total into the tick at once. The plain flag,
 * set by the scheduler, decides both how the tick is updated and whether the audio registration
 * takes the token lock.
 */
#include "pc_hle_vtime.h"

#include <atomic>
#include <cstdlib>

#include "pc_hle_token.h"
#include "pc_switches.h"

namespace {

std::atomic<uint64_t> g_virt_tick{0};
bool g_plain = false;  // the fiber loop: one host thread touches the tick
uint64_t g_cpu_pending_ticks = 0;

int g_ai_reg_pending = 0;
uint64_t g_ai_reg_tick = 0;
uint32_t g_ai_reg_len = 0;
uint32_t g_ai_reg_addr = 0;
uint64_t g_ai_last_due = 0;

// Base 0 lets the text choose its base: "125", "0x7D" and "0175" all give 125. Text after the
// number is ignored.
uint64_t parse_u64_any_base(PcSwitch sw, uint64_t fallback) {
  const char* text = pc_switch_text(sw);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (end == text) return fallback;
  return v;
}

}  // namespace

uint64_t pc_hle_virtual_tick(void) { return g_virt_tick.load(std::memory_order_acquire); }

void pc_hle_virtual_tick_add(uint64_t n) {
  // The separate load and store would lose an addition if two threads ran them together, so this
  // path depends on a single host thread touching the tick.
  if (g_plain)
    g_virt_tick.store(g_virt_tick.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  else
    g_virt_tick.fetch_add(n, std::memory_order_acq_rel);
}

void pc_hle_virtual_tick_bump(void) { pc_hle_virtual_tick_add(1); }

void pc_hle_virtual_tick_set(uint64_t tick) { g_virt_tick.store(tick, std::memory_order_release); }

void pc_hle_vtime_set_plain(bool plain) { g_plain = plain; }

uint64_t pc_hle_ticks_per_field_parse(const char* text) {
  if (!text || !*text) return PC_DEFAULT_TICKS_PER_FIELD;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  // Only base 10 is read, so "0x100" stops after its leading 0 and gives the default.
  if (end == text || v <= 0) return PC_DEFAULT_TICKS_PER_FIELD;
  return uint64_t(v);
}

uint64_t pc_hle_ticks_per_field(void) {
  static const uint64_t tpf = pc_hle_ticks_per_field_parse(pc_switch_text(PcSwitch::QAVO_TICKS_PER_FIELD));
  return tpf;
}

uint64_t pc_hle_virtual_force_field(void) {
  static const bool preserve = pc_switch_on(PcSwitch::QAVO_FORCE_PRESERVE);
  const uint64_t tpf = pc_hle_ticks_per_field();
  const uint64_t tick = pc_hle_virtual_tick();
  if (preserve) {
    pc_hle_virtual_tick_add(tpf);
    return 1;
  }
  // With 15625 ticks per field, tick 20000 gains 11250, lands on 31250 and returns 1. On an exact
  // boundary the remainder is 0 and a whole field is added, so the tick always moves.
  pc_hle_virtual_tick_add(tpf - tick % tpf);
  return tick / tpf;
}

int pc_hle_cpucharge_enabled(void) {
  static const int on = pc_switch_on(PcSwitch::QAVO_CPUCHARGE) ? 1 : 0;
  return on;
}

uint64_t pc_hle_cpucharge_k(void) {
  static const uint64_t k = [] {
    uint64_t v = parse_u64_any_base(PcSwitch::QAVO_CPUCHARGE_K, 125);
    // K is a divisor in the yield charge, so a configured 0 falls back to 125.
    return v ? v : uint64_t(125);
  }();
  return k;
}

uint64_t pc_hle_cpucharge_cap(void) {
  static const uint64_t cap = parse_u64_any_base(PcSwitch::QAVO_CPUCHARGE_CAP, 9000000);
  return cap;
}

void pc_hle_cpucharge_on_yield(uint64_t stamp, uint64_t now, uint64_t* remainder) {
  // The cap is compared with the virtual tick itself, not with the size of the charge.
  if (pc_hle_virtual_tick() >= pc_hle_cpucharge_cap()) {
    *remainder = 0;
    return;
  }
  const uint64_t k = pc_hle_cpucharge_k();
  // A stamp later than now counts as zero cycles instead of wrapping. With K = 125, 1040 new
  // cycles and a remainder of 10 add 8 ticks and leave 50.
  const uint64_t cycles = (now > stamp ? now - stamp : 0) + *remainder;
  g_cpu_pending_ticks += cycles / k;
  *remainder = cycles % k;
}

void pc_hle_charge_add(uint64_t n) {
  if (pc_hle_virtual_inject_enabled()) g_cpu_pending_ticks += n;
}

uint64_t pc_hle_cpucharge_flush(void) {
  const uint64_t owed = g_cpu_pending_ticks;
  if (!owed) return 0;
  g_cpu_pending_ticks = 0;
  pc_hle_virtual_tick_add(owed);
  return owed;
}

uint64_t pc_hle_cpucharge_pending(void) { return g_cpu_pending_ticks; }
void pc_hle_cpucharge_set_pending(uint64_t ticks) { g_cpu_pending_ticks = ticks; }

// Outside the fiber loop the audio registration is shared with the device
// poller's thread, so it is kept under the token lock.
namespace {
struct AiRegLock {
  bool locked;
  // The choice is stored so that the destructor unlocks exactly when the constructor locked, even
  // if the plain flag changes in between.
  AiRegLock() : locked(!g_plain) {
    if (locked) pc_hle_token_lock();
  }
  ~AiRegLock() {
    if (locked) pc_hle_token_unlock();
  }
};
}  // namespace

void pc_hle_ai_reg_record(uint64_t tick, uint32_t len, uint32_t addr) {
  AiRegLock lock;
  g_ai_reg_pending = 1;
  g_ai_reg_tick = tick;
  g_ai_reg_len = len;
  g_ai_reg_addr = addr;
}

// Each registration is handed out once. Only the pending flag is cleared, so the tick, length and
// address getters still answer afterwards.
int pc_hle_ai_reg_take(uint64_t* tick_out) {
  AiRegLock lock;
  if (!g_ai_reg_pending) return 0;
  if (tick_out) *tick_out = g_ai_reg_tick;
  g_ai_reg_pending = 0;
  return 1;
}

int pc_hle_ai_reg_pending(void) { return g_ai_reg_pending; }
uint64_t pc_hle_ai_reg_tick(void) { return g_ai_reg_tick; }
uint32_t pc_hle_ai_reg_last_len(void) { return g_ai_reg_len; }
uint32_t pc_hle_ai_reg_last_addr(void) { return g_ai_reg_addr; }

void pc_hle_ai_last_due_set(uint64_t tick) {
  AiRegLock lock;
  g_ai_last_due = tick;
}
uint64_t pc_hle_ai_last_due(void) { return g_ai_last_due; }

void pc_hle_ai_reg_restore(uint64_t reg_tick, uint64_t last_due) {
  g_ai_reg_tick = reg_tick;
  g_ai_last_due = last_due;
}
