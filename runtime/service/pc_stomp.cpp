/*
 * Polls a short list of guest addresses from a thread of its own, scanning a small window of words
 * at each and printing a dump when a long enough run of pattern words turns up. A reported address
 * stays quiet until a pass finds its window free of pattern words. The switches for addresses,
 * interval and wide census are read once when the thread starts. No lock is held across the loads,
 * so memory can change between the scan that triggers a report and the words the report prints.
 */
#include "pc_stomp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc_door.h"
#include "pc_gfx_tessel.h"
#include "pc_hle_os_guest.h"
#include "pc_run_state.h"
#include "pc_switches.h"
#include "plat_time.h"

namespace {

constexpr uint32_t kPattern[] = {0x00010001u, 0x01000100u, 0xFCFFFEFEu, 0xFCFFFEFFu, 0xFEFFFCFFu,
                                 0xFEFFFEFFu, 0xFFFCFFFEu, 0xFFFEFFFCu, 0xFFFEFFFEu, 0xFFFFFEFFu};
constexpr unsigned kWindowWords = 21;
constexpr unsigned kMaxAddresses = 32;
constexpr uint32_t kCensusLo = 0x80000000u;
constexpr uint32_t kCensusHi = 0x80200000u;
constexpr unsigned kWideEvery = 25000;

// Takes comma-separated numbers in C notation, so "0x80100000,4096" gives two, and stops at the
// first item that does not parse. Unset or empty text selects the three defaults; text that starts
// with no number gives 0, and no window is watched. `out` needs room for kMaxAddresses entries.
unsigned parse_addresses(uint32_t* out) {
  const char* v = pc_switch_text(PcSwitch::QAVO_STOMP_SB);
  if (!v || !*v) {
    out[0] = 0x80081DB0u;
    out[1] = 0x800821D0u;
    out[2] = 0x8017A5F0u;
    return 3;
  }
  unsigned n = 0;
  const char* s = v;
  while (n < kMaxAddresses) {
    char* end = nullptr;
    const unsigned long a = std::strtoul(s, &end, 0);
    if (end == s) break;
    out[n++] = static_cast<uint32_t>(a);
    if (*end != ',') break;
    s = end + 1;
  }
  return n;
}

// Calls fn(start, end, first word) for each run of at least `min_len`
// pattern words in the census range.
template <class Fn>
void for_each_run(unsigned min_len, Fn fn) {
  uint32_t run_start = 0;
  unsigned len = 0;
  for (uint32_t a = kCensusLo; a < kCensusHi; a += 4) {
    if (pc_stomp_is_pattern_word(pc_hle_guest_load32(a))) {
      if (len++ == 0) run_start = a;
      continue;
    }
    // `min_len` must be above zero, or each non-pattern word would pass as an empty run.
    if (len >= min_len) fn(run_start, a, pc_hle_guest_load32(run_start));
    len = 0;
  }
  // A run that reaches the end of the range meets no word that breaks it, so it is closed here.
  if (len >= min_len) fn(run_start, kCensusHi, pc_hle_guest_load32(run_start));
}

void report(uint32_t sb, const PcStompRun& r) {
  std::string line;
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "[stomp] DETECT sb=0x%08x run=%u word=0x%08x at=0x%08x submits=%u door_seq=%u walk_active=%u "
                "door_head=0x%08x door_nchunk=%u door_phys=0x%08x door_len=%u obj:",
                sb, r.longest, r.last_word, r.last_at, pc_gfx_submitted_count(), g_stomp_door_seq.load(),
                g_stomp_walk_active.load(), g_stomp_door_head.load(), g_stomp_door_nchunk.load(),
                g_stomp_door_phys.load(), g_stomp_door_len.load());
  line = buf;
  for (unsigned i = 0; i < kWindowWords; ++i) {
    std::snprintf(buf, sizeof buf, " %08x", pc_hle_guest_load32(sb + 4 * i));
    line += buf;
  }
  // Written in one call so that output from other threads cannot split the line.
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::fflush(stdout);
  // Only this thread sleeps, for 0.1 s; the census below therefore sees memory as it is after the
  // pause.
  if (pc_switch_on(PcSwitch::QAVO_STOMP_FREEZE_FIRST)) {
    std::fprintf(stderr, "[stomp] FREEZE_FIRST sigstop\n");
    plat_sleep_us(100000);
    std::fprintf(stderr, "[stomp] freeze-first resumed\n");
  }
  std::fprintf(stderr, "[stomp-bt] dump-all unavailable on WIN32\n");
  std::fprintf(stderr, "[stomp] census at catch (runs>=8 pattern words):");
  for_each_run(8, [](uint32_t lo, uint32_t hi, uint32_t) {
    std::fprintf(stderr, " [0x%x,0x%x)n=%u", lo, hi, (hi - lo) / 4);
  });
  std::fprintf(stderr, "\n");
  std::fflush(stderr);
  if (pc_switch_on(PcSwitch::QAVO_STOMP_FREEZE)) plat_sleep_us(100000);
  std::fprintf(stderr, "[stomp] dump done sb=0x%x submits=%u\n", sb, pc_gfx_submitted_count());
  std::fflush(stderr);
}

// Sorts runs by their first word alone: 0x00010001 against the other nine. The printed range spans
// from the lowest start to the highest end, gaps included.
void wide_census() {
  unsigned runs = 0, fff = 0, w0001 = 0;
  uint32_t lo = 0xFFFFFFFFu, hi = 0;
  for_each_run(16, [&](uint32_t a, uint32_t b, uint32_t first) {
    ++runs;
    (first == 0x00010001u ? w0001 : fff)++;
    if (a < lo) lo = a;
    if (b > hi) hi = b;
  });
  if (!runs) lo = 0;
  std::fprintf(stderr, "[stomp-wide] submits=%u runs=%u fff=%u w0001=%u range=[0x%x,0x%x)\n",
               pc_gfx_submitted_count(), runs, fff, w0001, lo, hi);
}

}  // namespace

bool pc_stomp_is_pattern_word(uint32_t w) {
  for (uint32_t p : kPattern)
    if (w == p) return true;
  return false;
}

// The last_* fields describe the last run, which need not be the longest. With words P P x P, P
// being a pattern word, longest is 2, last_len is 1 and last_at is addr + 12.
PcStompRun pc_stomp_scan(uint32_t addr, unsigned count) {
  PcStompRun r{};
  unsigned len = 0;
  for (unsigned i = 0; i < count; ++i) {
    const uint32_t w = pc_hle_guest_load32(addr + 4 * i);
    if (!pc_stomp_is_pattern_word(w)) {
      len = 0;
      continue;
    }
    r.any = true;
    if (len++ == 0) {
      r.last_word = w;
      r.last_at = addr + 4 * i;
    }
    r.last_len = len;
    if (len > r.longest) r.longest = len;
  }
  return r;
}

void stomp_scanner_thread() {
  uint32_t sbs[kMaxAddresses];
  const unsigned n = parse_addresses(sbs);
  const bool wide = pc_switch_on(PcSwitch::QAVO_STOMP_WIDE);
  const char* us_text = pc_switch_text(PcSwitch::QAVO_STOMP_US);
  // Microseconds, read as decimal: text without leading digits gives 0, and "0x10" does too.
  const unsigned interval = us_text && *us_text ? static_cast<unsigned>(std::strtoul(us_text, nullptr, 10)) : 20;
  bool armed[kMaxAddresses];
  std::fprintf(stderr, "[stomp] scanner armed n=%u interval=%uus wide=%d sbs:", n, interval, wide ? 1 : 0);
  for (unsigned i = 0; i < n; ++i) {
    std::fprintf(stderr, " 0x%x", sbs[i]);
    armed[i] = true;
  }
  std::fprintf(stderr, "\n");
  unsigned long iters = 0;
  while (g_run) {
    for (unsigned i = 0; i < n; ++i) {
      const PcStompRun r = pc_stomp_scan(sbs[i], kWindowWords);
      // A run of one or two words changes nothing, so a run that shrinks from three to two and
      // grows again is not reported twice.
      if (!r.any) {
        armed[i] = true;
      } else if (armed[i] && r.longest >= 3) {
        armed[i] = false;
        report(sbs[i], r);
      }
    }
    ++iters;
    // At the default interval, 25000 passes hold at least half a second of sleep.
    if (wide && iters % kWideEvery == 0) wide_census();
    plat_sleep_us(interval);
  }
  std::fprintf(stderr, "[stomp] scanner stopped iters=%lu\n", iters);
}

void stomp_scanner_thread_entry(void*) { stomp_scanner_thread(); }
