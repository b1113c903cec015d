/*
 * Appends commands to a display list through two guest cells, the next free slot and the current
 * chunk's watermark. Reserving finds room and may start a new chunk; writing then stores the words
 * and moves the cursor past them.
 */
#include <cstdio>
#include <cstdlib>

#include "dl_arena.h"
#include "pc_hle_os_guest.h"
#include "pc_rate_line.h"

uint32_t dl_cmd_reserve(uint32_t cursor_cell, uint32_t watermark_cell, uint32_t bytes) {
  if (bytes == 0 || bytes > DL_CHUNK_CONTINUATION - DL_CHUNK_SLOTS || bytes % 8) {
    PC_RATE_LINE("[dl_chunk] a command of %u bytes cannot be placed in a chunk\n", bytes);
    std::abort();
  }
  const uint32_t c = pc_hle_guest_load32(cursor_cell);
  // Ending exactly at the watermark still fits, since slot 31 beyond it stays free for the
  // continuation.
  if (c + bytes <= pc_hle_guest_load32(watermark_cell)) return c;
  pc_hle_guest_store32(c, 0xB5000000u);
  pc_hle_guest_store32(c + 4, 0);
  const uint32_t first = dl_chunk_new(watermark_cell);
  pc_hle_guest_store32(cursor_cell, first);
  return first;
}

void dl_cmd_write(uint32_t cursor_cell, uint32_t watermark_cell, const uint32_t* words, uint32_t count) {
  const uint32_t at = dl_cmd_reserve(cursor_cell, watermark_cell, count * 4);
  for (uint32_t i = 0; i < count; ++i) pc_hle_guest_store32(at + 4 * i, words[i]);
  pc_hle_guest_store32(cursor_cell, at + count * 4);
}

void dl_cmd_put(uint32_t cursor_cell, uint32_t watermark_cell, const DlCommand& command) {
  dl_cmd_write(cursor_cell, watermark_cell, command.words, command.count);
}

void dl_cmd_end_placeholder(uint32_t cursor_cell) {
  const uint32_t c = pc_hle_guest_load32(cursor_cell);
  // The cursor stays put, so the next command written overwrites this end.
  pc_hle_guest_store32(c, 0xB8000000u);
  pc_hle_guest_store32(c + 4, 0);
}
