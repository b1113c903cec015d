// The cell chain of one region, shared by the heap's units: checked walks,
// the region builder and the release with merging.
#pragma once
#include <cstdint>

#include "heap_cells.h"

namespace heapchain {

inline uint32_t length(uint32_t cell) { return *reinterpret_cast<volatile uint32_t*>(uintptr_t(cell)); }
inline void set_length(uint32_t cell, uint32_t n) { *reinterpret_cast<volatile uint32_t*>(uintptr_t(cell)) = n; }
inline uint8_t state(uint32_t cell) { return *reinterpret_cast<volatile uint8_t*>(uintptr_t(cell + HEAP_CELL_STATE)); }
inline void set_state(uint32_t cell, uint8_t s) {
  *reinterpret_cast<volatile uint8_t*>(uintptr_t(cell + HEAP_CELL_STATE)) = s;
}
inline uint8_t flags(uint32_t cell) { return *reinterpret_cast<volatile uint8_t*>(uintptr_t(cell + HEAP_CELL_FLAGS)); }
inline void set_flags(uint32_t cell, uint8_t f) {
  *reinterpret_cast<volatile uint8_t*>(uintptr_t(cell + HEAP_CELL_FLAGS)) = f;
}
// State and flags written together as one 16-bit value: the flags become 0.
inline void set_state_word(uint32_t cell, uint8_t s) {
  *reinterpret_cast<volatile uint16_t*>(uintptr_t(cell + HEAP_CELL_STATE)) = s;
}
inline void make_cell(uint32_t cell, uint32_t n, uint8_t s) {
  set_length(cell, n);
  set_state_word(cell, s);
}
inline uint32_t cell_end(uint32_t cell) { return cell + HEAP_CELL_HEADER + length(cell); }
inline bool mergeable(uint32_t cell) { return (state(cell) & (HEAP_STATE_FREE | HEAP_STATE_PINNED)) == HEAP_STATE_FREE; }
inline uint32_t head(uint32_t head_word) { return *reinterpret_cast<volatile uint32_t*>(uintptr_t(head_word)); }
inline void set_head(uint32_t head_word, uint32_t cell) {
  *reinterpret_cast<volatile uint32_t*>(uintptr_t(head_word)) = cell;
}

// The end a region was built with, by its head cell (0 when the heap did not
// build it); a walk never leaves it.
void remember_region(uint32_t head_cell, uint32_t end);
void forget_region(uint32_t head_cell);
uint32_t region_end(uint32_t head_cell);

// The cell after `cell`, checked: the program ends with a line naming the
// cell when its header is corrupt. Returns 0 after the end marker.
uint32_t next(uint32_t head_cell, uint32_t cell);

// Builds a region as the heap does at boot (`fresh`) or at a rebuild (the
// last cell before the end marker grows or shrinks to the new end), then
// pins the reservations.
void build(uint32_t head_word, uint32_t count, uint32_t reservations, uint32_t base, uint32_t end, bool fresh);
// Pins one reservation in the cell that holds its header (the builder's step).
void reserve(uint32_t head_cell, uint32_t address, uint32_t length);

// Releases the in-use cell `cell` of the region (state bit 0x02) and merges
// it with free neighbours; a pinned cell only when `free_pinned`. 1 freed.
int release(uint32_t head_cell, uint32_t cell, bool free_pinned);

}  // namespace heapchain
