// The stream table: which recordings there are, where they start and at
// which rate they were made.
#include <cstdio>
#include <cstring>

#include "hw_hooks.h"
#include "pc_audio_guest.h"
#include "stream_guest.h"

using namespace streammem;

namespace {

// Room for a DMA of `bytes`: the stream DMA moves whole 16-byte lines.
uint32_t dma_room(uint32_t bytes) { return (bytes + 15) & ~15u; }

void release_entries() {
  if (u8(STREAM_TABLE_ALLOCATED)) hw_hook_free(u32(STREAM_TABLE_ENTRIES));
  put<uint8_t>(STREAM_TABLE_ALLOCATED, 0);
  put<uint32_t>(STREAM_TABLE_ENTRIES, 0);
  put<uint32_t>(STREAM_TABLE_COUNT, 0);
}

}  // namespace

extern "C" {

void _kq_be32_array_swap(uint32_t array, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) put(array + 4 * i, __builtin_bswap32(u32(array + 4 * i)));
}

uint32_t streamSetTable(uint32_t table, uint32_t data_base) {
  if (!layer_active()) return 0;
  release_entries();
  if ((table >> 28) == 0x8) {
    // A table already in RAM is used where it lies.
    put(STREAM_TABLE_SOURCE, table);
    put(STREAM_DATA_BASE, hw_hook_translate(data_base, data_base, 0));
    put(STREAM_TABLE_ENTRIES, table + 4);
    put(STREAM_TABLE_COUNT, u32(table));
    return 1;
  }
  const uint32_t source = hw_hook_translate(table, table, 0);
  put(STREAM_DATA_BASE, source);
  put(STREAM_TABLE_SOURCE, source);
  const uint32_t head = hw_hook_alloc(dma_room(4), 0);
  if (!head) return 0;
  zyt_strm_dma(head, source, 4);
  _kq_be32_array_swap(head, 1);
  const uint32_t count = u32(head);
  hw_hook_free(head);
  // A count from the cartridge whose entries would not fit in memory is refused.
  const uint32_t entries = count <= 0x00FFFFFFu ? hw_hook_alloc(dma_room(count * 4), 0) : 0;
  if (!entries) {
    static bool told = false;
    if (!told && count) std::fprintf(stderr, "[yelmo] stream table of %u entries refused: no room for it\n", count);
    told = true;
    put<uint32_t>(STREAM_TABLE_COUNT, 0);
    return 0;
  }
  if (count) zyt_strm_dma(entries, source + 4, count * 4);
  _kq_be32_array_swap(entries, count);
  put(STREAM_TABLE_ENTRIES, entries);
  put(STREAM_TABLE_COUNT, count);
  put<uint8_t>(STREAM_TABLE_ALLOCATED, 1);
  return 1;
}
}

// The table entry of `track`, 0 when there is none.
bool stream_table_entry(uint32_t track, uint32_t* entry) {
  if (!u32(STREAM_TABLE_ENTRIES) || track >= u32(STREAM_TABLE_COUNT)) return false;
  const uint32_t at = u32(STREAM_TABLE_ENTRIES) + 4 * track;
  // An in-place table's count is guest data: its entry must lie in memory.
  const uint8_t* bytes = pc_audio_guest_span(at, 4);
  if (!bytes) return false;
  std::memcpy(entry, bytes, 4);
  return true;
}
