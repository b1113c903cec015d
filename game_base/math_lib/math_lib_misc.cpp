// Random numbers and the memory and cell routines that stand in for the
// game's assembly helpers.
#include <cstring>

#include "math_lib.h"
#include "math_lib_cells.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"

extern "C" {

uint32_t rand_next(void) {
  const uint32_t s = pc_hle_guest_load32(MATH_RAND_STATE) * 0xA8351D63u;
  pc_hle_guest_store32(MATH_RAND_STATE, s);
  return (s >> 6) & 0x7FFFu;
}

void rand_seed_set(uint32_t seed) { pc_hle_guest_store32(MATH_RAND_STATE, seed); }

void c_memcpy(uint32_t dst, uint32_t src, int32_t n) {
  if (n <= 0) return;
  std::memmove(guest_ptr<void>(dst), guest_ptr<void>(src), static_cast<size_t>(n));
}

void mem_zero_dcache(uint32_t dst, int32_t n) {
  if (n <= 0) return;
  std::memset(guest_ptr<void>(dst), 0, static_cast<size_t>(n));
}

void sixteen_cell_yield_sweep(void) { std::memset(guest_ptr<void>(MATH_COG_VM_GLOBAL_WORDS), 0, MATH_COG_VM_GLOBAL_BYTES); }

void entry_point_init_pass(void) {}

}  // extern "C"
