/*
 * Keeps the guest's processor state in four plain words and derives its cycle counter from either
 * virtual ticks or the host's monotonic clock. Most routines only store or return a word. Three
 * reach further: reading the counter can advance virtual time, disabling interrupts can give up
 * the token, and setting the FPU word changes host rounding. The second names are aliases, so both
 * names run the same function on the same state.
 */
#include "pc_cop0.h"

#include <cfenv>

#include "pc_hle_os.h"
#include "pc_hle_token.h"
#include "pc_hle_vtime.h"
#include "plat_time.h"

namespace {

// Plain words: in fiber mode one guest thread runs at a time, in thread mode
// the token serialises guest code.
uint32_t g_status = PC_STATUS_INITIAL;
// Only stored and handed back; nothing here checks it against the counter.
uint32_t g_compare = 0;
uint32_t g_fcr31 = 0;
uint32_t g_gp = 0;

}  // namespace

extern "C" {

uint64_t pc_hle_count(void) {
  if (pc_hle_virtual_inject_enabled()) {
    // The tick moves before it is read, so a token holder that polls the counter in a loop sees
    // time pass.
    if (pc_hle_token_is_owner()) pc_hle_virtual_tick_bump();
    // Multiplies before dividing so that ticks within a field still count.
    return pc_hle_virtual_tick() * PC_COUNTS_PER_FIELD / pc_hle_ticks_per_field();
  }
  const PlatTime now = plat_time_monotonic();
  const uint64_t us = uint64_t(now.sec) * 1000000u + uint64_t(now.nsec) / 1000u;
  // Scales microseconds by 46.875, as 46875 / 8 / 125: 1000000 us gives 46875000 counts.
  return ((us * 46875u) >> 3) / 125u;
}
uint64_t osGetCount(void) __attribute__((alias("pc_hle_count")));
uint64_t os_get_count(void) __attribute__((alias("pc_hle_count")));

void pc_hle_set_compare(uint32_t value) { g_compare = value; }
void __osSetCompare(uint32_t value) __attribute__((alias("pc_hle_set_compare")));
uint32_t pc_hle_get_compare(void) { return g_compare; }

uint32_t pc_hle_status_get(void) { return g_status; }
uint32_t __osGetSR(void) __attribute__((alias("pc_hle_status_get")));
void pc_hle_status_set(uint32_t value) { g_status = value; }
void __osSetSR(uint32_t value) __attribute__((alias("pc_hle_status_set")));

uint32_t __osDisableInt(void) {
  // Comes before the status word is touched, so a switch here happens with the interrupt bit still
  // as the caller had it.
  if (pc_hle_queue_depth() == 0) pc_hle_token_maybe_quantum();
  const uint32_t previous = g_status & PC_STATUS_IE;
  g_status &= ~PC_STATUS_IE;
  return previous;
}
uint32_t os_disable_interrupts(void) __attribute__((alias("__osDisableInt")));

uint32_t __osRestoreInt(uint32_t mask) {
  const uint32_t previous = g_status & PC_STATUS_IE;
  // ORing makes nested pairs work: the inner disable returns 0 and its restore changes nothing,
  // while the outer one returns 1 and its restore sets the bit again.
  g_status |= mask;
  return previous;
}
uint32_t os_enable_interrupts(uint32_t mask) __attribute__((alias("__osRestoreInt")));

uint32_t pc_hle_fcr31_exchange(uint32_t value) {
  // Indexed by the low two bits of the word, so the order is fixed: a value ending in binary 10
  // selects FE_UPWARD.
  static const int kRounding[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
  const uint32_t previous = g_fcr31;
  g_fcr31 = value;
  std::fesetround(kRounding[value & 3u]);
  return previous;
}
uint32_t __osSetFpcCsr(uint32_t value) __attribute__((alias("pc_hle_fcr31_exchange")));
uint32_t pc_hle_fcr31_peek(void) { return g_fcr31; }

void pc_hle_set_gp(uint32_t value) { g_gp = value; }
uint32_t pc_hle_get_gp(void) { return g_gp; }

void osInvalDCache(uint32_t, int32_t) {}
void os_inval_dcache(uint32_t, int32_t) __attribute__((alias("osInvalDCache")));
void osWritebackDCache(uint32_t, int32_t) {}
void os_writeback_dcache(uint32_t, int32_t) __attribute__((alias("osWritebackDCache")));
void osInvalICache(uint32_t, int32_t) {}
void osMapTLB(int32_t, uint32_t, uint32_t, uint32_t, uint32_t, int32_t) {}
void osMapTLBRdb(void) {}
int32_t exception_vector_install_entry(void) { return 0; }

uint32_t __osProbeTLB(uint32_t addr) {
  // Both ends of each range are inclusive.
  const bool stack_window = addr >= PC_GUEST_STACK_WINDOW_LO && addr <= PC_GUEST_STACK_WINDOW_HI;
  const bool kuseg = addr >= 0x40000000u && addr <= 0x7FFFFFFFu;
  return stack_window || kuseg ? addr : 0xFFFFFFFFu;
}

}  // extern "C"
