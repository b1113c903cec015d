/*
 * Turns guest addresses into host pointers after checking the range against one memory window, and
 * builds the copying read and write on that check. A physical address is first moved into KSEG0.
 * An address that matches no window keeps a limit of 0 and is refused.
 */
#include "pc_audio_guest.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "pc_guestmem.h"

namespace {

constexpr uint32_t kPhysMax = 0x007FFFFFu;
std::atomic<bool> g_reported{false};

void report_outside(uint32_t addr, uint64_t length) {
  if (g_reported.exchange(true)) return;
  std::fprintf(stderr,
               "[yelmo-hle] address 0x%08x (%llu bytes) lies outside guest memory; read as silence "
               "(reported once)\n",
               addr, static_cast<unsigned long long>(length));
}

}  // namespace

uint8_t* pc_audio_guest_span(uint32_t addr, uint64_t length) {
  // Zero is refused before the report, so it prints nothing and leaves the single report unused.
  if (addr == 0) return nullptr;
  uint64_t a = addr;
  uint64_t limit = 0;
  if (a <= kPhysMax) {
    a |= PC_KSEG0_BASE;
    limit = PC_KSEG1_BASE;
  } else if (a >= PC_KUSEG_BASE && a < PC_KUSEG_GUARD_BASE) {
    limit = PC_KUSEG_GUARD_BASE;
  } else if (a >= PC_KSEG0_BASE && a < PC_KSEG1_BASE) {
    limit = PC_KSEG1_BASE;
  }
  // For example, 0x47FFFFF0 with 32 bytes would end at 0x48000010, past the KUSEG limit, and is
  // refused.
  if (limit == 0 || a + length > limit) {
    report_outside(addr, length);
    return nullptr;
  }
  return guest_ptr<uint8_t>(static_cast<uint32_t>(a));
}

bool pc_audio_guest_read(uint32_t addr, void* dst, uint32_t length) {
  const uint8_t* p = pc_audio_guest_span(addr, length);
  if (!p) {
    std::memset(dst, 0, length);
    return false;
  }
  std::memcpy(dst, p, length);
  return true;
}

bool pc_audio_guest_write(uint32_t addr, const void* src, uint32_t length) {
  uint8_t* p = pc_audio_guest_span(addr, length);
  if (!p) return false;
  std::memcpy(p, src, length);
  return true;
}
