// Stamp tables: per key a list head and a tag byte; a head counts only while
// its tag byte equals the current tag, so advancing the tag empties every
// list at once.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dl_material.h"
#include "pc_hle_os_guest.h"
#include "pc_rate_line.h"
#include "vi_mode.h"

namespace {

uint32_t g_sweep_slice = 0;

uint32_t keys() { return pc_hle_guest_load32(VI_STAMP_KEY_COUNT); }
uint8_t& tag_byte(uint32_t table, uint32_t key) { return *reinterpret_cast<uint8_t*>(uintptr_t(g_stamp_tags[table] + key)); }

void check(uint32_t table, uint32_t key) {
  if (table < 2 && key < keys() && g_stamp_tags[table]) return;
  PC_RATE_LINE("[dl_material] stamp key %u of table %u outside its %u keys\n", key, table, keys());
  std::abort();
}

}  // namespace

extern "C" {

uint32_t stamp_tag_sweep(void) {
  g_stamp_tag = g_stamp_tag >= 255 ? 1 : uint8_t(g_stamp_tag + 1);
  // One slice of both tag tables per call; with the group count of slices
  // every byte is cleared well before its tag value comes round again.
  const uint32_t n = keys(), groups = g_stamp_group_count ? g_stamp_group_count : 1;
  const uint32_t slice = (n + groups - 1) / groups;
  const uint32_t from = g_sweep_slice * slice;
  for (uint32_t k = from; k < from + slice && k < n; ++k)
    for (uint32_t t = 0; t < 2; ++t)
      if (g_stamp_tags[t]) tag_byte(t, k) = 0;
  g_sweep_slice = (g_sweep_slice + 1) % groups;
  return g_emit_stats_table;
}

void stamp_push(uint32_t table, uint32_t key, uint32_t cell, uint32_t item) {
  check(table, key);
  const uint32_t head_cell = g_stamp_heads[table] + 4 * key;
  uint32_t next = 0;
  if (tag_byte(table, key) == g_stamp_tag)
    next = pc_hle_guest_load32(head_cell);
  else
    tag_byte(table, key) = g_stamp_tag;
  pc_hle_guest_store32(cell, next);
  pc_hle_guest_store32(cell + 4, item);
  pc_hle_guest_store32(head_cell, cell);
}

void reset_stamp_table_heads_and_cursors(void) {
  for (uint32_t t = 0; t < 2; ++t)
    if (g_stamp_tags[t]) std::memset(reinterpret_cast<void*>(uintptr_t(g_stamp_tags[t])), 0, keys());
  g_sweep_slice = 0;
  g_stamp_tag = 1;
}

int32_t stamp_key_valid(uint32_t key) { return key < keys() ? 1 : 0; }

uint32_t stamp_head(uint32_t table, uint32_t key) {
  check(table, key);
  return tag_byte(table, key) == g_stamp_tag ? pc_hle_guest_load32(g_stamp_heads[table] + 4 * key) : 0;
}
}
