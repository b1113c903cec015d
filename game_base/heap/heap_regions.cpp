// Building and rebuilding the regions, and the statistics walks.
#include <algorithm>
#include <initializer_list>

#include "heap.h"
#include "heap_chain.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"

using namespace heapchain;

namespace {

void create_lock() {
  osCreateMesgQueue(HEAP_MUTEX, HEAP_MUTEX_SLOT, 1);
  // The queue starts with its message in place, which means unlocked; without it the first
  // allocation would wait forever.
  osSendMesg(HEAP_MUTEX, 0, PC_OS_MESG_NOBLOCK);
}

void record_layout(uint32_t count, uint32_t reservations, uint32_t base, uint32_t end) {
  pc_hle_guest_store32(HEAP_DESC_WORDS, reservations);
  pc_hle_guest_store32(HEAP_DESC_WORDS + 4, count);
  pc_hle_guest_store32(HEAP_DESC_WORDS + 8, base);
  pc_hle_guest_store32(HEAP_DESC_WORDS + 12, end);
}

void drop_secondary_and_tertiary() {
  // The bounds are looked up by head cell, so they must be forgotten before the heads are zeroed.
  forget_region(head(HEAP_HEAD_SECONDARY));
  forget_region(head(HEAP_HEAD_TERTIARY));
  set_head(HEAP_HEAD_SECONDARY, 0);
  set_head(HEAP_HEAD_TERTIARY, 0);
  uint32_t zero = 0;
  pc_state_heap_rw(0, &zero, &zero);
}

// Frees every block of the primary region that is not persistent, pinned or
// not, merging as it goes.
void drop_transient_blocks(uint32_t head_cell) {
  uint32_t prev = 0;
  for (uint32_t c = head_cell; c;) {
    const uint8_t s = state(c);
    // 0x80 is the persistent allocation flag. Cells pinned by a build carry flags 0, so old
    // reservations are dropped as well.
    if ((s & (HEAP_STATE_USED | HEAP_STATE_PINNED)) && !(s & HEAP_STATE_END) && !(flags(c) & 0x80u)) {
      set_state(c, HEAP_STATE_FREE);
      const uint32_t n = next(head_cell, c);
      if (n && mergeable(n)) set_length(c, length(c) + length(n) + HEAP_CELL_HEADER);
      if (prev && mergeable(prev)) {
        set_length(prev, length(prev) + length(c) + HEAP_CELL_HEADER);
        // After the merge this header lies inside the previous cell's payload, so the walk goes on
        // from the previous cell.
        c = prev;
      }
    }
    prev = c;
    c = next(head_cell, c);
  }
}

// The rebuild's second pass: every free cell overlapping [a, a + want) is pinned.
void pin_overlapping_free_cells(uint32_t head_cell, uint32_t a, uint32_t n) {
  // Such a length would wrap to 0 when rounded up.
  if (n > 0xFFFFFFF0u) return;
  const uint32_t want = (n + 15u) & ~15u;
  const uint32_t stop = a + want;
  for (uint32_t c = head_cell; c;) {
    const uint32_t old_end = cell_end(c);
    // Used cells are passed over, so persistent blocks inside the range stay as they are.
    if ((state(c) & HEAP_STATE_FREE) && !(state(c) & HEAP_STATE_END) && c + HEAP_CELL_HEADER < stop && old_end > a) {
      uint32_t pinned;
      if (c + HEAP_CELL_HEADER < a) {
        if (a < c + 2 * HEAP_CELL_HEADER) {  // no room for the new header: leave the cell
          c = next(head_cell, c);
          continue;
        }
        // The part before the range stays free and a new header goes 16 bytes below it. For a cell
        // at 0x1000 of length 0x100 and a range of 0x40 bytes at 0x1040, the front keeps 0x20, the
        // pinned cell starts at 0x1030 with 0x40, and a free cell of 0x80 follows at 0x1080.
        set_length(c, a - c - 2 * HEAP_CELL_HEADER);
        pinned = a - HEAP_CELL_HEADER;
        make_cell(pinned, std::min(old_end, stop) - a, HEAP_STATE_RESERVED);
      } else {
        // The cell's payload begins at or after the range's start, so its own header is reused.
        pinned = c;
        set_state_word(c, HEAP_STATE_RESERVED);
        set_length(c, std::min(old_end, stop) - (c + HEAP_CELL_HEADER));
      }
      if (stop < old_end) {
        const uint32_t rest = old_end - stop;
        if (rest >= HEAP_CELL_HEADER) {
          make_cell(stop, rest - HEAP_CELL_HEADER, HEAP_STATE_FREE);
        } else {
          // Too little is left for another header, so the pinned cell takes it and the chain has
          // no gap.
          set_length(pinned, old_end - (pinned + HEAP_CELL_HEADER));
        }
      }
      // The walk resumes at the cell's old end, because the pieces cut from it are already
      // settled.
      c = old_end;
      continue;
    }
    c = next(head_cell, c);
  }
}

// Sums or compares payload lengths over the primary and secondary regions; the tertiary one isn't
// counted. It takes no lock, and without a primary region the result is 0 even if a secondary
// exists.
uint32_t walk_free(bool largest) {
  const uint32_t primary = head(HEAP_HEAD_PRIMARY);
  if (!primary) return 0;
  uint32_t total = 0;
  // A zero secondary head makes the inner loop end at once.
  for (uint32_t h : {primary, head(HEAP_HEAD_SECONDARY)}) {
    for (uint32_t c = h; c; c = next(h, c)) {
      if (!(state(c) & HEAP_STATE_FREE)) continue;
      total = largest ? std::max(total, length(c)) : total + length(c);
    }
  }
  return total;
}

}  // namespace

extern "C" {

void heap_region_build_and_reserve_descs(uint32_t head_word, uint32_t count, uint32_t reservations, uint32_t base,
                                         uint32_t end, int32_t fresh) {
  build(head_word, count, reservations, base, end, fresh != 0);
}

void heap_inline_desc_init(uint32_t head_word, uint32_t count, uint32_t reservations, uint32_t base, uint32_t end,
                           int32_t fresh) {
  build(head_word, count, reservations, base, end, fresh != 0);
}

void heap_region_init_reserve_desc_blocks(uint32_t count, uint32_t reservations, uint32_t base, uint32_t end) {
  record_layout(count, reservations, base, end);
  // The chain is built from scratch, so blocks from an earlier primary region are lost, persistent
  // ones included.
  build(HEAP_HEAD_PRIMARY, count, reservations, base, end, true);
  drop_secondary_and_tertiary();
  create_lock();
}

void heap_region_reinit_and_reserve_descs(uint32_t count, uint32_t reservations, uint32_t base, uint32_t end) {
  record_layout(count, reservations, base, end);
  const uint32_t primary = head(HEAP_HEAD_PRIMARY);
  // Must come before the build: freed blocks merge into the last cell where they can, and only a
  // free last cell lets the region shrink.
  if (primary) drop_transient_blocks(primary);
  create_lock();
  // No reservations are passed because the two loops below pin them. With no primary region yet,
  // this starts a fresh one.
  build(HEAP_HEAD_PRIMARY, 0, 0, base, end, primary == 0);
  // The first pass pins each reservation in the single cell that holds its header. The second runs
  // once all are placed and covers the rest of a range that spans several cells, for instance
  // beyond a persistent block.
  for (uint32_t i = 0; i < count; ++i)
    reserve(base, pc_hle_guest_load32(reservations + 8u * i), pc_hle_guest_load32(reservations + 8u * i + 4));
  for (uint32_t i = 0; i < count; ++i)
    pin_overlapping_free_cells(base, pc_hle_guest_load32(reservations + 8u * i),
                               pc_hle_guest_load32(reservations + 8u * i + 4));
  drop_secondary_and_tertiary();
}

void heap_role_region_build_from_base_size(uint32_t base, uint32_t size) {
  if (!base || !size) {
    forget_region(head(HEAP_HEAD_SECONDARY));
    set_head(HEAP_HEAD_SECONDARY, 0);
    return;
  }
  // Always a fresh chain, so blocks of an earlier secondary region at this base are not kept.
  build(HEAP_HEAD_SECONDARY, 0, 0, base, base + size, true);
}

uint32_t heap_free_cell_size_sum(void) { return walk_free(false); }
uint32_t heap_largest_free_cell_size(void) { return walk_free(true); }

}  // extern "C"
