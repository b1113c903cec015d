// The tertiary region lent from a free frame buffer, the save-state access to
// what it remembers, and the small cells the heap answers for.
#include <cstdio>
#include <cstring>

#include "heap.h"
#include "heap_chain.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"

using namespace heapchain;

// Non-zero makes heap_tertiary_region_lazy_build return before it asks for a buffer; a region
// already built stays.
uint32_t g_heap_tertiary_inhibit_flag = 0;

namespace {

HeapDisplayHooks g_display{};
uint32_t s_pc_tertiary_fb_base = 0;
uint32_t s_pc_tertiary_fb_size = 0;

// Read afresh on each call, so a mode switch counts at once. A null record pointer gives 0, which
// forbids nothing.
uint32_t mode_flags() {
  const uint32_t mode = pc_hle_guest_load32(HEAP_MODE_RECORD_CELL);
  return mode ? pc_hle_guest_load32(mode + HEAP_MODE_FLAGS_OFFSET) : 0;
}

// Room for the one reservation of the tertiary build (a guest address is needed).
uint32_t g_tertiary_reservation[2];

}  // namespace

// The hooks are copied, so the caller's struct may go away. Null clears both, and the lazy build
// then does nothing.
void heap_set_display_hooks(const HeapDisplayHooks* hooks) { g_display = hooks ? *hooks : HeapDisplayHooks{}; }

extern "C" {

void heap_tertiary_region_lazy_build(void) {
  if (head(HEAP_HEAD_TERTIARY) || g_heap_tertiary_inhibit_flag || (mode_flags() & HEAP_MODE_NO_TERTIARY)) return;
  if (!g_display.frame_size_bytes || !g_display.free_frame_buffer_wait) return;
  const uint32_t size = g_display.frame_size_bytes();
  const uint32_t base = g_display.free_frame_buffer_wait();
  // Another thread may have built it while this one waited.
  if (head(HEAP_HEAD_TERTIARY) || !base || !size) return;
  s_pc_tertiary_fb_base = base;
  s_pc_tertiary_fb_size = size;
  const uint32_t depth = pc_hle_guest_load32(HEAP_LAYOUT_WORDS + 12);
  const uint32_t top = base + size;
  // The depth buffer is taken to be as large as the frame buffer, and the gap between them is
  // reserved. With base 0x80380000, size 0x1000 and depth 0x80383000, the reservation is 0x2000
  // bytes at 0x80381000 and the region ends at 0x80384000.
  if (!(mode_flags() & HEAP_MODE_NO_DEPTH) && depth != top && depth > top) {
    g_tertiary_reservation[0] = top;
    g_tertiary_reservation[1] = depth - top;
    const uint32_t array = uint32_t(reinterpret_cast<uintptr_t>(g_tertiary_reservation));
    build(HEAP_HEAD_TERTIARY, 1, array, base, depth + size, true);
  } else {
    build(HEAP_HEAD_TERTIARY, 0, 0, base, top, true);
  }
}

void heap_tertiary_region_ptr_zero(void) {
  const uint32_t base = s_pc_tertiary_fb_base, size = s_pc_tertiary_fb_size;
  s_pc_tertiary_fb_base = s_pc_tertiary_fb_size = 0;
  const uint32_t h = head(HEAP_HEAD_TERTIARY);
  set_head(HEAP_HEAD_TERTIARY, 0);
  forget_region(h);
  // Wipes only if the remembered base still names the region just dropped, since pc_state_heap_rw
  // can replace it. The size test keeps the unsigned subtraction from wrapping, and a depth buffer
  // is not cleared.
  if (h && h == base && size > HEAP_CELL_HEADER) std::memset(guest_ptr<void>(base), 0, size - HEAP_CELL_HEADER);
}

// Non-zero direction copies the remembered pair out, zero takes it in. Either pointer may be null,
// and the region head is not touched.
void pc_state_heap_rw(int32_t direction, uint32_t* base, uint32_t* size) {
  if (direction) {
    if (base) *base = s_pc_tertiary_fb_base;
    if (size) *size = s_pc_tertiary_fb_size;
  } else {
    if (base) s_pc_tertiary_fb_base = *base;
    if (size) s_pc_tertiary_fb_size = *size;
  }
}

uint32_t get_dslot_dev_base_offset(void) {
  return (mode_flags() & HEAP_MODE_4MB) ? 0x400000u : pc_hle_guest_load32(HEAP_RAM_SIZE_CELL);
}

void write_app_nmi_buffer_addr_and_size(uint32_t* address, uint32_t* size) {
  *address = HEAP_APP_NMI_BUFFER;
  *size = HEAP_APP_NMI_BYTES;
}

}  // extern "C"
