/*
 * Walks, builds and edits a region as a run of adjacent cells, where a cell's length is the only
 * link to the next header and an end marker closes the run. The builder lays the chain, records
 * the region's end and then pins reservations; walks check every step against that recorded end
 * and abort on a bad header. The bounds table and its one-entry cache are host-side state shared
 * by all regions and take no lock here, so callers must serialise access. Code that moves a
 * region's end must update the record before walking again.
 */
#include "heap_chain.h"

#include <cstdio>
#include <cstdlib>

#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"

namespace heapchain {

namespace {

struct RegionBound {
  uint32_t head_cell;
  uint32_t end;
};
// Primary, secondary and tertiary, with room for the regions tests build.
constexpr int kRegionCapacity = 8;
// Keyed by head cell address; a zero head_cell marks an empty slot.
RegionBound g_regions[kRegionCapacity];
// The last region looked up: walks ask for the same one at every step.
RegionBound g_last{};

// The end of the guest window a region lies in, for regions the heap did not build.
uint32_t window_end(uint32_t a) {
  // The limit is the end of the window holding the address, so a region can't run from one window
  // into the next. Addresses outside both windows give 0.
  if (a >= PC_KUSEG_BASE && a < PC_KUSEG_BASE + PC_KUSEG_SIZE) return PC_KUSEG_BASE + PC_KUSEG_SIZE;
  if (a >= PC_KSEG0_BASE && a < PC_KSEG_END) return a < PC_KSEG1_BASE ? PC_KSEG1_BASE : PC_KSEG_END;
  return 0;
}

[[noreturn]] void corrupt(uint32_t head_cell, uint32_t cell, const char* why) {
  std::fprintf(stderr,
               "[heap] FATAL: corrupt heap cell 0x%08x in the region at 0x%08x (%s): length 0x%08x state 0x%02x "
               "flags 0x%02x\n",
               cell, head_cell, why, length(cell), state(cell), flags(cell));
  std::abort();
}


}  // namespace

void remember_region(uint32_t head_cell, uint32_t end) {
  // The cached copy may hold the old end of this very region, so it is dropped before the table
  // changes.
  g_last = {};
  RegionBound* free_slot = nullptr;
  for (RegionBound& r : g_regions) {
    if (r.head_cell == head_cell) {
      r.end = end;
      return;
    }
    // The search goes on after an empty slot is found, because the same head may sit in a later
    // slot and must not be entered twice.
    if (!r.head_cell && !free_slot) free_slot = &r;
  }
  if (!free_slot) {
    std::fprintf(stderr, "[heap] FATAL: more than %d heap regions\n", kRegionCapacity);
    std::abort();
  }
  *free_slot = {head_cell, end};
}

void forget_region(uint32_t head_cell) {
  g_last = {};
  for (RegionBound& r : g_regions)
    if (r.head_cell == head_cell) r = {};
}

uint32_t region_end(uint32_t head_cell) {
  // The zero test matters: an empty cache has head 0 and would otherwise match a missing region.
  if (head_cell && g_last.head_cell == head_cell) return g_last.end;
  for (const RegionBound& r : g_regions)
    if (r.head_cell == head_cell && head_cell) {
      g_last = r;
      return r.end;
    }
  return 0;
}

uint32_t next(uint32_t head_cell, uint32_t cell) {
  const uint32_t known_end = region_end(head_cell);
  // Without a recorded end, the guest window is the only bound.
  const uint32_t limit = known_end ? known_end : window_end(head_cell);
  if (!limit || cell < head_cell || cell > limit - HEAP_CELL_HEADER) corrupt(head_cell, cell, "outside its region");
  const uint8_t s = state(cell);
  // Valid states use only the low four bits, and at least one must be set.
  if (s == 0 || (s & 0xF0u)) corrupt(head_cell, cell, "unknown state");
  if (s & HEAP_STATE_END) {
    // This can be checked only with a recorded end; a window limit says nothing about where the
    // marker belongs.
    if (known_end && cell != known_end - HEAP_CELL_HEADER) corrupt(head_cell, cell, "end marker before the region end");
    return 0;
  }
  // The 64-bit sum keeps a huge length from wrapping to a lower address. Even a length of 0
  // advances by 16, so the walk always ends.
  const uint64_t n = uint64_t(cell) + HEAP_CELL_HEADER + length(cell);
  if (n > uint64_t(limit) - HEAP_CELL_HEADER) corrupt(head_cell, cell, "length runs past the region end");
  return uint32_t(n);
}

void build(uint32_t head_word, uint32_t count, uint32_t reservations, uint32_t base, uint32_t end, bool fresh) {
  // The smallest region is 32 bytes: one header with no payload, plus the end marker.
  if (end <= base || end - base < 2 * HEAP_CELL_HEADER || !window_end(base) || end > window_end(base)) {
    std::fprintf(stderr, "[heap] region [0x%08x, 0x%08x) refused: too small or outside guest memory\n", base, end);
    set_head(head_word, 0);
    return;
  }
  if (fresh) {
    set_head(head_word, base);
    make_cell(base, end - base - 2 * HEAP_CELL_HEADER, HEAP_STATE_FREE);
  } else {
    uint32_t last = base;
    // This walk still relies on the old end marker and recorded end, so both are replaced only
    // afterwards.
    for (uint32_t c = base; c; c = next(base, c))
      if (!(state(c) & HEAP_STATE_END)) last = c;
    const bool kept = (state(last) & HEAP_STATE_USED) != 0;
    // A free last cell may shrink to an empty payload, but a used one must keep its full length.
    if (uint64_t(end) < uint64_t(last) + 2 * HEAP_CELL_HEADER ||
        (kept && uint64_t(end) < uint64_t(cell_end(last)) + HEAP_CELL_HEADER)) {
      std::fprintf(stderr, "[heap] FATAL: new heap end 0x%08x cuts into the cell at 0x%08x\n", end, last);
      std::abort();
    }
    set_length(last, end - last - 2 * HEAP_CELL_HEADER);
  }
  make_cell(end - HEAP_CELL_HEADER, 0, HEAP_STATE_END);
  // Recorded before the reservations are pinned, because reserve walks the chain up to the new
  // end.
  remember_region(base, end);
  for (uint32_t i = 0; i < count; ++i) {
    // Each reservation is two u32, address then length, hence the step of 8.
    const uint32_t r = reservations + 8u * i;
    reserve(base, pc_hle_guest_load32(r), pc_hle_guest_load32(r + 4));
  }
}

void reserve(uint32_t head_cell, uint32_t address, uint32_t n) {
  const uint32_t header = address - HEAP_CELL_HEADER;
  uint32_t c = head_cell;
  for (; c; c = next(head_cell, c)) {
    if (state(c) & HEAP_STATE_END) return;  // no cell holds it: skipped
    if (c <= header && header < cell_end(c)) break;
  }
  if (!c) return;
  // Read before the cell is shortened below, since the end is computed from its length.
  const uint32_t old_end = cell_end(c);
  const uint32_t offset = address - (c + HEAP_CELL_HEADER);
  const uint32_t want = (n + 15u) & ~15u;
  // The block either reuses the cell's own header (offset 0) or leaves a front cell with at least
  // 16 payload bytes. Offset 32 leaves exactly 16; offset 16 would leave none and is refused.
  const bool placed = address >= c + HEAP_CELL_HEADER && (offset == 0 || offset >= 32);
  if ((address & 15u) || !placed || n > 0xFFFFFFF0u) {
    std::fprintf(stderr, "[heap] reservation {0x%08x, %u} refused: not a 16-byte block placed in its cell at 0x%08x\n",
                 address, n, c);
    return;
  }
  if (address != c + HEAP_CELL_HEADER) set_length(c, address - c - 2 * HEAP_CELL_HEADER);
  const uint32_t room = old_end - address;
  // A reservation longer than its cell is cut at the cell's end (a rebuild
  // pins the free cells beyond it in its second pass).
  if (want < room && room - want > 32) {
    make_cell(address + want, room - want - HEAP_CELL_HEADER, HEAP_STATE_FREE);
    make_cell(header, want, HEAP_STATE_RESERVED);
  } else {
    make_cell(header, room, HEAP_STATE_RESERVED);
  }
}

int release(uint32_t head_cell, uint32_t cell, bool free_pinned) {
  // Headers hold no backward link, so the walk carries the previous cell along for merging.
  uint32_t prev = 0;
  for (uint32_t c = head_cell; c; prev = c, c = next(head_cell, c)) {
    if (c != cell) continue;
    const uint8_t s = state(c);
    // Releasing a cell that is already free changes nothing.
    if (!(s & HEAP_STATE_USED) || (s & HEAP_STATE_END)) return 0;
    if ((s & HEAP_STATE_PINNED) && !free_pinned) return 0;
    set_state(c, HEAP_STATE_FREE);
    const uint32_t n = next(head_cell, c);
    // The following cell is absorbed first so that the previous one takes over the combined
    // length. Free 32, released 64 and free 48 become 64 + 48 + 16 = 128, then 32 + 128 + 16 =
    // 176.
    if (n && mergeable(n)) set_length(c, length(c) + length(n) + HEAP_CELL_HEADER);
    if (prev && mergeable(prev)) set_length(prev, length(prev) + length(c) + HEAP_CELL_HEADER);
    return 1;
  }
  return 0;
}

}  // namespace heapchain
