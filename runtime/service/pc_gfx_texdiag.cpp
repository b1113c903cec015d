#include "pc_gfx_texdiag.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "pc_guestmem.h"

namespace {

constexpr uint32_t kMaxScan = 512;
constexpr uint32_t kEndCommand = 0xB8000000;
constexpr size_t kDistinctCap = 4096;
constexpr uint32_t kSubListsShown = 12;

struct Lists {
  std::vector<uint32_t> seen;
  uint32_t hist[256] = {};
};
Lists g_called, g_sub;
uint32_t g_sub_shown = 0;

// The end of the readable guest memory that holds `address`, or 0 when no
// list can be read there. Lists lie on 8-byte boundaries.
uint64_t readable_end(uint32_t address) {
  if ((address & 7) != 0) return 0;
  if (address >= PC_KUSEG_BASE && address < PC_KUSEG_BASE + PC_KUSEG_SIZE) return uint64_t(PC_KUSEG_BASE) + PC_KUSEG_SIZE;
  for (uint32_t window : {uint32_t(PC_KSEG0_BASE), uint32_t(PC_KSEG1_BASE)}) {
    if (address >= window && address < window + PC_RDRAM_SIZE) return uint64_t(window) + PC_RDRAM_SIZE;
  }
  return 0;
}

// True the first time `key` is met (while fewer than kDistinctCap are kept).
bool first_sighting(Lists& lists, uint32_t key) {
  if (lists.seen.size() >= kDistinctCap) return false;
  if (std::find(lists.seen.begin(), lists.seen.end(), key) != lists.seen.end()) return false;
  lists.seen.push_back(key);
  return true;
}

// Counts the commands of the list at `address` into `lists` and, when
// `shown` is not 0, prints up to `shown` of its first commands after the
// line's head. The scan ends at the list's end command, after kMaxScan
// commands, or at the end of the memory that holds it.
void scan(Lists& lists, uint32_t address, uint32_t shown) {
  const uint64_t end = readable_end(address);
  uint32_t printed = 0;
  for (uint64_t a = address, n = 0; end != 0 && a + 8 <= end && n < kMaxScan; a += 8, n++) {
    const uint32_t w0 = *guest_ptr<const uint32_t>(uint32_t(a));
    const uint32_t w1 = *guest_ptr<const uint32_t>(uint32_t(a + 4));
    lists.hist[w0 >> 24]++;
    if (printed < shown) {
      std::fprintf(stderr, " %08x/%08x", w0, w1);
      printed++;
    }
    if (w0 == kEndCommand) break;
  }
  if (shown != 0) std::fprintf(stderr, "\n");
}

void histogram(const char* head, uint32_t submit, const Lists& lists) {
  std::fprintf(stderr, head, submit, lists.seen.size());
  for (uint32_t op = 0; op < 256; op++) {
    if (lists.hist[op] != 0) std::fprintf(stderr, " %02x:%u", op, lists.hist[op]);
  }
  std::fprintf(stderr, "\n");
}

}  // namespace

void pc_gfx_texdiag_command(uint32_t w0, uint32_t w1) {
  const uint32_t op = w0 >> 24;
  if (op == 0x06) {
    const uint32_t address = w1 >= PC_KUSEG_BASE ? w1 : kseg0_alias(w1);
    if (!first_sighting(g_called, w1)) return;
    std::fprintf(stderr, "[texdiag-06] target=0x%08x hva=0x%08x pairs:", w1, address);
    scan(g_called, address, 12);
  } else if (op == 0xBC && (w0 & 0xFFF) == 0x58C) {
    const uint32_t address = w1 >= PC_KSEG0_BASE ? w1 : kseg0_alias(w1);
    if (!first_sighting(g_sub, w1)) return;
    const bool show = g_sub_shown < kSubListsShown;
    if (show) {
      g_sub_shown++;
      std::fprintf(stderr, "[texdiag-sub] pendingCall=0x%08x pairs:", w1);
    }
    scan(g_sub, address, show ? 20 : 0);
  }
}

void pc_gfx_texdiag_report(uint32_t submit) {
  histogram("[texdiag-06] after %u submits distinct=%zu hist:", submit, g_called);
  histogram("[texdiag-sub] after %u submits distinct=%zu subhist:", submit, g_sub);
}
