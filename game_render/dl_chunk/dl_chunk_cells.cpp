/*
 * Holds the main lists' cursor and watermark cells, and reads or advances such cells in guest
 * memory.
 */
#include "dl_chunk.h"

#include "pc_hle_os_guest.h"

extern "C" {

uint32_t dl_write_cursor_ptr = 0;
uint32_t dl_capacity_watermark = 0;

uint32_t _kq_ptr32_load(uint32_t cell) { return pc_hle_guest_load32(cell); }
void _kq_ptr32_store(uint32_t cell, uint32_t value) { pc_hle_guest_store32(cell, value); }
// With 0x100 in the cell and 8 bytes, returns 0x100 and leaves 0x108.
uint32_t _kq_ptr32_postinc(uint32_t cell, uint32_t bytes) {
  const uint32_t old = pc_hle_guest_load32(cell);
  pc_hle_guest_store32(cell, old + bytes);
  return old;
}
uint32_t _kq_ptr32_add(uint32_t cell, uint32_t bytes) {
  const uint32_t now = pc_hle_guest_load32(cell) + bytes;
  pc_hle_guest_store32(cell, now);
  return now;
}
}
