// The game heap: up to three regions of guest RAM as chains of 16-byte cell
// headers. The primary region runs from the end of the game's zeroed data up
// to what the current mode keeps at the top of RAM, with the mode's fixed
// buffers pinned in it; an optional secondary region; and a tertiary region
// that borrows a free frame buffer on demand. A mode switch rebuilds the
// primary region and keeps only the persistent blocks. One lock (a one-slot
// queue) serialises allocation and release.
//
// A corrupt cell header (a length that leaves the region, an unknown state)
// ends the program with a line naming the cell, before anything is written.
#pragma once
#include <cstdint>

#include "heap_cells.h"

// What the heap needs of the display code for the tertiary region; the
// display layer installs it (a null entry means no tertiary region).
struct HeapDisplayHooks {
  uint32_t (*frame_size_bytes)();       // `coldtbl_wh_frame_size_bytes`
  uint32_t (*free_frame_buffer_wait)();  // `vi_free_slot_wait_value`: may block until one is free
};
void heap_set_display_hooks(const HeapDisplayHooks* hooks);

// A reservation: payload address and length of a block pinned at a build.
struct HeapReservation {
  uint32_t address;
  uint32_t length;
};

extern "C" {
// Nonzero: no tertiary region is lent.
extern uint32_t g_heap_tertiary_inhibit_flag;

// The payload address of a block of at least `length` bytes, or 0.
uint32_t heap_alloc(uint32_t length, uint32_t flags);
// Releases a block and merges it with free neighbours; 0, unknown addresses,
// free and pinned cells are ignored.
void heap_free(uint32_t payload);

// Boot: builds the primary region over [base, end) and creates the lock.
void heap_region_init_reserve_desc_blocks(uint32_t count, uint32_t reservations, uint32_t base, uint32_t end);
// Mode switch: drops every block that is not persistent, grows or shrinks the
// primary region to `end` and pins the reservations.
void heap_region_reinit_and_reserve_descs(uint32_t count, uint32_t reservations, uint32_t base, uint32_t end);
// One region over [base, end) whose head cell is kept at `head_word`; `fresh`
// 0 extends the existing chain instead of starting a new one.
void heap_region_build_and_reserve_descs(uint32_t head_word, uint32_t count, uint32_t reservations, uint32_t base,
                                         uint32_t end, int32_t fresh);
void heap_inline_desc_init(uint32_t head_word, uint32_t count, uint32_t reservations, uint32_t base, uint32_t end,
                           int32_t fresh);
// The secondary region over [base, base + size); either 0 removes it.
void heap_role_region_build_from_base_size(uint32_t base, uint32_t size);
void heap_tertiary_region_lazy_build(void);
// Gives the borrowed frame buffer back (the display takes it again).
void heap_tertiary_region_ptr_zero(void);

// Release of one cell of one region (the head cell is given, not its word).
int32_t heap_free_region(uint32_t head, uint32_t cell);
void heap_free_pinned(uint32_t head, uint32_t cell);
int32_t heap_release_cell_and_coalesce_neighbors(uint32_t cell, uint32_t head, int32_t refuse_pinned);

// The block in use whose payload holds `address`: 1 with its payload
// address and length, 0 when no block does.
int32_t heap_block_of(uint32_t address, uint32_t* payload, uint32_t* bytes);

// Payload bytes of the free cells (headers never count), and the largest one.
uint32_t heap_free_cell_size_sum(void);
uint32_t heap_largest_free_cell_size(void);

// count × size bytes, tertiary first, then last fit; zero-filled.
uint32_t heap_sized_zero_alloc_with_flag_fallback(uint32_t count, uint32_t size);
uint32_t heap_alloc_with_fallback(uint32_t length);
void heap_free_forward_arg_thunk(uint32_t payload);

uint32_t get_dslot_dev_base_offset(void);
void write_app_nmi_buffer_addr_and_size(uint32_t* address, uint32_t* size);
// The game's fatal assertion: its text goes to the NMI buffer and the
// calling thread stops for good.
[[noreturn]] void assert_fail_format_copy_and_halt(uint32_t a, uint32_t b, uint32_t c);

// Save-state access to the remembered tertiary base and size.
void pc_state_heap_rw(int32_t direction, uint32_t* base, uint32_t* size);
}

// Formats `format` with the game's three 32-bit values as text only (the
// format is game data: conversions take the values in order and nothing else;
// %s reads a string of guest memory). Writes at most `capacity` bytes with the
// terminator; returns the length written.
uint32_t heap_format_text(char* out, uint32_t capacity, const char* format, const uint32_t* values, int count);
// The assertion's text step: formats (a, c, b) with the game's format text
// and copies it to the NMI buffer; the length copied, without the terminator.
uint32_t heap_assert_text_to_nmi(uint32_t a, uint32_t b, uint32_t c);
