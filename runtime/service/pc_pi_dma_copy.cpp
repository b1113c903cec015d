// One cartridge transfer: where its bytes land and where they come from.
#include "pc_pi_dma_copy.h"

#include <cstdio>
#include <cstring>

#include "pc_guestmem.h"
#include "pc_hle_lowstack.h"
#include "pc_hle_svc.h"
#include "pc_pi_dma.h"
#include "pc_run_state.h"

namespace {

constexpr uint32_t kStackWindowLo = 0x1F800000u;
constexpr uint32_t kStackWindowEnd = 0x30000000u;
constexpr uint32_t kGameWindowLo = 0x40000000u;
constexpr uint32_t kGameWindowEnd = 0x80000000u;

// Inside the stack window only committed pool stacks exist: the range must
// lie in the usable part of one slot that is in use.
bool in_live_stack(uint32_t a, uint64_t end) {
  const int slot = pc_hle_low_stack_index_of(a);
  if (slot < 0 || !pc_hle_low_stack_in_use(slot)) return false;
  const uint64_t base = reinterpret_cast<uintptr_t>(pc_hle_low_stack_slot_base(slot));
  return a >= base + PC_LOW_STACK_GUARD && end <= base + PC_LOW_STACK_SLOT_SIZE;
}

}  // namespace

uint8_t* pi_dma_destination(uint32_t dram, uint32_t length) {
  if (dram == 0xFFFFFFFFu) return nullptr;
  const uint64_t end = static_cast<uint64_t>(dram) + length;
  if (dram >= kStackWindowLo && dram < kStackWindowEnd) {
    if (end > kStackWindowEnd || !in_live_stack(dram, end)) return nullptr;
    return guest_ptr<uint8_t>(dram);
  }
  if (dram >= kGameWindowLo && dram < kGameWindowEnd) {
    // Only KUSEG is mapped in this window; the rest is a no-access guard.
    if (end > PC_KUSEG_BASE + PC_KUSEG_SIZE) return nullptr;
    return guest_ptr<uint8_t>(dram);
  }
  const uint32_t a = kseg0_alias(dram);
  if (static_cast<uint64_t>(a) + length > PC_KSEG1_BASE) return nullptr;
  return guest_ptr<uint8_t>(a);
}

void pi_dma_report_refused(uint32_t cart, uint32_t dram, uint32_t length) {
  std::fprintf(stderr, "[boot] PI-DMA-REFUSED #%u cart=0x%08x dram_raw=0x%08x len=%u (invalid/wrapping destination)\n",
               g_pi_dma + 1, cart, dram, length);
}

int pi_do_copy(int32_t direction, uint32_t dram, uint32_t cart, uint32_t length) {
  uint8_t* dst = pi_dma_destination(dram, length);
  if (!dst) {
    if (direction == 0) pi_dma_report_refused(cart, dram, length);
    return 0;
  }
  if (direction == 1) return 0;  // nothing is ever written to the cartridge
  if (length > PC_PI_MAX_LEN) return 0;
  const uint32_t offset = cart - PC_PI_CART_BASE;
  // In 64 bits: a 32-bit sum could wrap and pass the bound.
  if (g_rom_mmap && static_cast<uint64_t>(offset) + length <= g_rom_size) {
    std::memcpy(dst, g_rom_mmap + offset, length);
    return 1;
  }
  if (!g_poll_rom) return 0;
  if (length == 0) return 1;
  if (std::fseek(g_poll_rom, static_cast<long>(offset), SEEK_SET) != 0) return 0;
  return std::fread(dst, 1, length, g_poll_rom) == length ? 1 : 0;
}
