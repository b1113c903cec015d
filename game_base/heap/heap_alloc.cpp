// Allocation and release under the heap lock.
#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "heap.h"
#include "heap_chain.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"

using namespace heapchain;

namespace {

// The queue's single message stands for the lock: receiving it takes the lock, and an empty queue
// makes the caller wait.
void lock() { osRecvMesg(HEAP_MUTEX, 0, PC_OS_MESG_BLOCK); }
// The holder took the only message, so the slot is empty and sending never needs to wait.
void unlock() { osSendMesg(HEAP_MUTEX, 0, PC_OS_MESG_NOBLOCK); }

// The payload of the cell taken from one region for `want` bytes, or 0.
uint32_t take_from(uint32_t head_cell, uint32_t want, uint32_t flags) {
  // A zero head means the region doesn't exist, which counts as no room.
  if (!head_cell) return 0;
  // Persistent overrides last fit: flags 0x88 search first fit, flags 0x08 alone last fit.
  const bool last_fit = (flags & (HEAP_ALLOC_LAST_FIT | HEAP_ALLOC_PERSISTENT)) == HEAP_ALLOC_LAST_FIT;
  uint32_t taken = 0;
  for (uint32_t c = head_cell; c; c = next(head_cell, c)) {
    if (!(state(c) & HEAP_STATE_FREE) || length(c) < want) continue;
    taken = c;
    // First fit stops at the lowest fitting cell; last fit keeps overwriting the choice and ends
    // with the highest.
    if (!last_fit) break;
  }
  if (!taken) return 0;
  set_state(taken, HEAP_STATE_USED);
  // The low byte stays in the header because a mode switch reads the persistent bit there to
  // decide which blocks survive.
  set_flags(taken, uint8_t(flags));
  const uint32_t len = length(taken);
  // A split needs 16 bytes for the new header and at least 16 for its payload. With 32 wanted, a
  // cell of 80 leaves a free cell of 32, while a cell of 48 is handed out whole.
  if (len - want > 31) {
    const uint32_t rest = taken + HEAP_CELL_HEADER + want;
    set_length(rest, len - want - HEAP_CELL_HEADER);
    set_state(rest, HEAP_STATE_FREE);
    set_length(taken, want);
  }
  return taken + HEAP_CELL_HEADER;
}

}  // namespace

extern "C" {

uint32_t heap_alloc(uint32_t length, uint32_t flags) {
  if (length == 0) return 0;
  // Anything above 0xFFFFFFF0 would wrap to 0 when rounded up to 16 and would then match every
  // free cell.
  if (length > 0xFFFFFFF0u) {
    std::fprintf(stderr, "[heap] request of %u bytes refused: its rounded size does not fit 32 bits\n", length);
    return 0;
  }
  // Rounds up to a multiple of 16: 1 gives 16, 16 stays 16, 17 gives 32.
  const uint32_t want = (length + 15u) & ~15u;
  // The tertiary build may wait for a free frame buffer: never with the lock held.
  if ((flags & HEAP_ALLOC_TERTIARY) && !head(HEAP_HEAD_TERTIARY)) heap_tertiary_region_lazy_build();
  lock();
  uint32_t p = 0;
  if (flags & HEAP_ALLOC_TERTIARY) {
    // A tertiary request doesn't fall through to the other regions; heap_alloc_with_fallback makes
    // that second attempt.
    p = take_from(head(HEAP_HEAD_TERTIARY), want, flags);
  } else {
    const uint32_t primary = head(HEAP_HEAD_PRIMARY), secondary = head(HEAP_HEAD_SECONDARY);
    const bool secondary_first = secondary && (flags & HEAP_ALLOC_SECONDARY_FIRST);
    p = take_from(secondary_first ? secondary : primary, want, flags);
    if (!p && secondary) p = take_from(secondary_first ? primary : secondary, want, flags);
  }
  unlock();
  return p;
}

void heap_free(uint32_t payload) {
  if (!payload) return;
  lock();
  const uint32_t cell = payload - HEAP_CELL_HEADER;
  // Release matches the exact cell address, so a region that doesn't contain the block returns 0
  // and the next one is tried.
  for (uint32_t word : {HEAP_HEAD_PRIMARY, HEAP_HEAD_SECONDARY, HEAP_HEAD_TERTIARY}) {
    const uint32_t h = head(word);
    if (h && release(h, cell, false)) break;
  }
  unlock();
}

// Unlike heap_free, the three direct releases below don't take the heap lock.
int32_t heap_free_region(uint32_t head_cell, uint32_t cell) { return release(head_cell, cell, false); }

void heap_free_pinned(uint32_t head_cell, uint32_t cell) { release(head_cell, cell, true); }

int32_t heap_release_cell_and_coalesce_neighbors(uint32_t cell, uint32_t head_cell, int32_t refuse_pinned) {
  // The flag's sense is inverted here: refuse_pinned 0 lets a pinned cell be released.
  return release(head_cell, cell, refuse_pinned == 0);
}

uint32_t heap_alloc_with_fallback(uint32_t length) {
  const uint32_t p = heap_alloc(length, HEAP_ALLOC_TERTIARY);
  return p ? p : heap_alloc(length, HEAP_ALLOC_LAST_FIT);
}

uint32_t heap_sized_zero_alloc_with_flag_fallback(uint32_t count, uint32_t size) {
  // The product is formed in 64 bits, since 0x10000 x 0x10000 would be 0 in 32 bits.
  const uint64_t total = uint64_t(count) * size;
  if (total > 0xFFFFFFFFu) {
    std::fprintf(stderr, "[heap] request of %u x %u bytes refused: the size does not fit 32 bits\n", count, size);
    return 0;
  }
  const uint32_t p = heap_alloc_with_fallback(uint32_t(total));
  // Clears the bytes asked for, not the padding added by rounding.
  if (p) std::memset(guest_ptr<void>(p), 0, uint32_t(total));
  return p;
}

void heap_free_forward_arg_thunk(uint32_t payload) { heap_free(payload); }

}  // extern "C"
