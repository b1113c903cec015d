/*
 * Keeps two pools of guest RAM in front of cartridge sample data and gathers the transfers that
 * fill them into one DMA list. hwAllocSampleBlock and hwFetchStreamSegments hand out RAM addresses
 * straight away and append what is missing through hw_queue_dma, so new data is there only after
 * hwStartSampleDma and hwWaitRspDone. hwInitCaches has to run first, and hwResetDmaQueue empties
 * the list before the next round of lookups. Cache state lives in guest memory cells, where
 * entries link to each other by guest address and zero ends a list.
 */
#include "hw_caches.h"

#include <cstdio>
#include <initializer_list>
#include <utility>

#include "hw_guest.h"
#include "hw_hooks.h"
#include "pc_hle_os_mesg.h"
#include "pc_hle_thread.h"

using namespace hwmem;

namespace {

void once(bool& told, const char* line) {
  if (!told) std::fprintf(stderr, "%s\n", line);
  told = true;
}

uint32_t round256(uint32_t n) { return (n + 255u) & ~255u; }

// Frames of one mixer update at the output rate: the most records a voice can need.
uint32_t frames_per_update(uint32_t rate) {
  // At 32000 Hz this is 3.33, which gives 4 frames, or 6.67 and 7 when the mode cell is nonzero.
  // The added one covers the fraction that the cast cuts off.
  const float per = u32(HW_AI_24_BUFFER_MODE) ? float(rate) / 25.0f / 192.0f : float(rate) / 50.0f / 192.0f;
  return uint32_t(per) + 1;
}

// Doubly linked lists of entries through their next/previous words.
void unlink(uint32_t e, uint32_t head_cell, uint32_t tail_cell) {
  // Both neighbours are read before the entry's own links are cleared. A zero tail_cell stands for
  // a list without a tail, as both block cache lists are.
  const uint32_t next = u32(e + 0), prev = u32(e + 4);
  if (prev) put(prev + 0, next);
  else put(head_cell, next);
  if (next) put(next + 4, prev);
  else if (tail_cell) put(tail_cell, prev);
  put<uint32_t>(e + 0, 0);
  put<uint32_t>(e + 4, 0);
}

void push_front(uint32_t e, uint32_t head_cell) {
  const uint32_t head = u32(head_cell);
  put(e + 0, head);
  put<uint32_t>(e + 4, 0);
  if (head) put(head + 4, e);
  put(head_cell, e);
}

void push_back(uint32_t e, uint32_t head_cell, uint32_t tail_cell) {
  const uint32_t tail = u32(tail_cell);
  put<uint32_t>(e + 0, 0);
  put(e + 4, tail);
  if (tail) put(tail + 0, e);
  else put(head_cell, e);
  put(tail_cell, e);
}

// Stream entries are linked LRU (head) to MRU (tail).
void make_most_recent(uint32_t e) {
  if (u32(HW_STREAM_MRU) == e) return;
  unlink(e, HW_STREAM_LRU, HW_STREAM_MRU);
  push_back(e, HW_STREAM_LRU, HW_STREAM_MRU);
}

struct Piece {
  uint32_t ram, source, bytes;
};

}  // namespace

bool hw_queue_dma(uint32_t length, uint32_t source, uint32_t destination) {
  const uint32_t count = u16(HW_DMA_COUNT);
  if (!u32(HW_DMA_LIST) || count >= u32(HW_DMA_CAPACITY)) {
    static bool told = false;
    once(told, "[yelmo] sample DMA list full: a transfer was dropped (that sample plays silence)");
    return false;
  }
  const uint32_t e = u32(HW_DMA_LIST) + count * HW_DMA_ENTRY_BYTES;
  put(e + 0, length);
  put(e + 4, source);
  put(e + 8, destination);
  put<uint16_t>(HW_DMA_COUNT, uint16_t(count + 1));
  put(HW_DMA_CURSOR, e + HW_DMA_ENTRY_BYTES);
  // The line cursor is the end of the list rounded down to 16 bytes. With an aligned list it stays
  // at offset 0 after one entry (end 12) and moves to 16 after two (end 24).
  uint32_t line = u32(HW_DMA_LINE_CURSOR);
  while (line + 16 <= e + HW_DMA_ENTRY_BYTES) line += 16;
  put(HW_DMA_LINE_CURSOR, line);
  return true;
}

extern "C" {

void hwInitSampleCache(uint32_t entries) {
  const uint32_t table = entries ? hw_hook_alloc(entries * HW_BLOCK_ENTRY_BYTES, 0) : 0;
  const uint32_t blocks = entries ? hw_hook_alloc(entries * HW_BLOCK_BYTES, 0) : 0;
  if (entries && (!table || !blocks)) {
    std::fprintf(stderr, "[yelmo] no memory for the sample block cache\n");
    hw_hook_free(table);
    hw_hook_free(blocks);
    entries = 0;
  }
  put(HW_BLOCK_ENTRIES, entries ? table : 0u);
  put(HW_BLOCK_BUFS, entries ? blocks : 0u);
  put(HW_BLOCK_COUNT, entries);
  put<uint32_t>(HW_BLOCK_USED, 0);
  put<uint32_t>(HW_BLOCK_FREE, 0);
  // Runs from the last entry down because push_front reverses the order; the free list then hands
  // out entry 0 first.
  for (uint32_t i = entries; i-- > 0;) {
    const uint32_t e = table + i * HW_BLOCK_ENTRY_BYTES;
    put(e + HWB_RAM, blocks + i * HW_BLOCK_BYTES);
    put<uint32_t>(e + HWB_KEY, 0xFFFFFFFFu);  // invalidated
    put<uint16_t>(e + HWB_AGE, 0);
    push_front(e, HW_BLOCK_FREE);
  }
}

void hwInitStreamCache(uint32_t entries) {
  const uint32_t table = entries ? hw_hook_alloc(entries * HW_STREAM_ENTRY_BYTES, 0) : 0;
  const uint32_t blocks = entries ? hw_hook_alloc(entries * HW_STREAM_BLOCK_BYTES, 0) : 0;
  if (entries && (!table || !blocks)) {
    std::fprintf(stderr, "[yelmo] no memory for the sample stream cache\n");
    hw_hook_free(table);
    hw_hook_free(blocks);
    entries = 0;
  }
  put(HW_STREAM_ENTRIES, entries ? table : 0u);
  put(HW_STREAM_BUFS, entries ? blocks : 0u);
  put(HW_STREAM_COUNT, entries);
  put<uint32_t>(HW_STREAM_LRU, 0);
  put<uint32_t>(HW_STREAM_MRU, 0);
  // Stream entries join the LRU list only when handed out. Until then this cursor marks the first
  // one never used, so nothing is linked here.
  put(HW_STREAM_UNUSED, entries ? table : 0u);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint32_t e = table + i * HW_STREAM_ENTRY_BYTES;
    for (uint32_t f = 0; f < HW_STREAM_ENTRY_BYTES; f += 4) put<uint32_t>(e + f, 0);
    put(e + HWS_RAM, blocks + i * HW_STREAM_BLOCK_BYTES);
  }
}

void hwInitCaches(uint32_t voices, uint32_t rate, uint32_t cache_mode) {
  // For 32 voices at 32000 Hz with the mode cell zero, base is 32 * 4 = 128: 128 coefficient
  // blocks and a DMA list of 256 entries.
  const uint32_t base = voices * frames_per_update(rate);
  const uint32_t list = hw_hook_alloc(base * 2 * HW_DMA_ENTRY_BYTES, cache_mode);
  put(HW_DMA_LIST, list);
  put(HW_DMA_CAPACITY, list ? base * 2 : 0u);
  // The reset derives both cursors from HW_DMA_LIST, so the list address has to be stored before
  // it.
  hwResetDmaQueue();
  osCreateMesgQueue(HW_RSP_DONE_QUEUE, HW_RSP_DONE_QUEUE + 0x18, 1);
  put<uint8_t>(HW_RSP_BUSY, 0);
  hwInitSampleCache(base);
  const uint32_t per_voice = cache_mode <= 4 ? u16(HW_CACHES_TABLE + 2 * cache_mode) : 0;
  hwInitStreamCache(voices * per_voice);
}

void hwFreeSampleCache(void) {
  hw_hook_free(u32(HW_BLOCK_ENTRIES));
  hw_hook_free(u32(HW_BLOCK_BUFS));
  for (uint32_t c : {HW_BLOCK_ENTRIES, HW_BLOCK_BUFS, HW_BLOCK_USED, HW_BLOCK_FREE, HW_BLOCK_COUNT}) put<uint32_t>(c, 0);
}

void hwFreeStreamCache(void) {
  hw_hook_free(u32(HW_STREAM_ENTRIES));
  hw_hook_free(u32(HW_STREAM_BUFS));
  for (uint32_t c : {HW_STREAM_ENTRIES, HW_STREAM_BUFS, HW_STREAM_LRU, HW_STREAM_MRU, HW_STREAM_UNUSED, HW_STREAM_COUNT})
    put<uint32_t>(c, 0);
}

uint32_t hwAllocSampleBlock(uint32_t source) {
  uint32_t victim = 0;
  // One pass looks for a hit and remembers the first block of age 0 in case there is none. The
  // guard ends the walk after as many steps as there are blocks, even if the links were to form a
  // ring.
  for (uint32_t e = u32(HW_BLOCK_USED), guard = 0; e && guard < u32(HW_BLOCK_COUNT); e = u32(e + HWB_NEXT), ++guard) {
    if (u32(e + HWB_KEY) == source) {
      put<uint16_t>(e + HWB_AGE, 2);
      return u32(e + HWB_RAM);
    }
    if (!victim && u16(e + HWB_AGE) == 0) victim = e;
  }
  // Free blocks go first. A victim is refilled where it stands, since it is already on the used
  // list.
  uint32_t e = u32(HW_BLOCK_FREE);
  if (e) {
    unlink(e, HW_BLOCK_FREE, 0);
    push_front(e, HW_BLOCK_USED);
  } else if (victim) {
    e = victim;
  } else {
    // Every block was used in the last two updates: nothing can be given up.
    static bool told = false;
    once(told, "[yelmo] sample block cache full: a coefficient book is left out (that voice is silent)");
    return 0;
  }
  // Age 2 outlasts one hwTickSampleCache call: the first leaves 1, the second 0, and only then can
  // another source take the block.
  put<uint16_t>(e + HWB_AGE, 2);
  put(e + HWB_KEY, source);
  hw_queue_dma(HW_BLOCK_BYTES, source, u32(e + HWB_RAM));
  return u32(e + HWB_RAM);
}

void hwTickSampleCache(void) {
  for (uint32_t e = u32(HW_BLOCK_USED), guard = 0; e && guard < u32(HW_BLOCK_COUNT); e = u32(e + HWB_NEXT), ++guard)
    if (u16(e + HWB_AGE)) put<uint16_t>(e + HWB_AGE, uint16_t(u16(e + HWB_AGE) - 1));
}

uint32_t hwAllocStreamBlock(void) {
  const uint32_t table = u32(HW_STREAM_ENTRIES);
  const uint32_t unused = u32(HW_STREAM_UNUSED);
  if (unused && unused < table + u32(HW_STREAM_COUNT) * HW_STREAM_ENTRY_BYTES) {
    put(HW_STREAM_UNUSED, unused + HW_STREAM_ENTRY_BYTES);
    push_back(unused, HW_STREAM_LRU, HW_STREAM_MRU);
    return unused;
  }
  const uint32_t lru = u32(HW_STREAM_LRU);
  // The reused entry still carries its old source, key and fill; the caller has to overwrite them
  // before the next lookup.
  if (lru) make_most_recent(lru);
  return lru;
}

// First trims the range [a, b) by what cached blocks cover, then allocates blocks for the rest.
// Example with key 0, source 1400, length 300: a full block at 0 gives 136 bytes from its offset
// 1400 and moves a to 1536. The remaining 164 bytes get a new block at 1536 with 256 bytes queued,
// and the segment receives lengths 136 and 164.
void hwFetchStreamSegments(uint32_t segment, uint32_t source, uint32_t length, uint32_t key) {
  constexpr uint32_t B = HW_STREAM_BLOCK_BYTES;
  Piece pieces[8];
  uint32_t n = 0;
  auto add = [&](uint32_t ram, uint32_t src, uint32_t bytes) {
    if (n < 8 && bytes) pieces[n++] = {ram, src, bytes};
  };
  // 64-bit ends keep source + length from wrapping.
  uint64_t a = source, b = uint64_t(source) + length;
  bool done = length == 0;
  // Blocks already holding part of the range, most recently used first.
  for (uint32_t e = u32(HW_STREAM_MRU), guard = 0; e && !done && guard < u32(HW_STREAM_COUNT); ++guard) {
    // Read before make_most_recent rewrites the links; afterwards the entry's previous word would
    // no longer lead on through the old order.
    const uint32_t towards_lru = u32(e + HWS_PREV);
    const uint64_t g = u32(e + HWS_SOURCE);
    if (u32(e + HWS_KEY) == key && g + B > a && g < b) {
      uint32_t fill = u32(e + HWS_FILL);
      if (fill < B && g + fill < b) {
        // Tops up a partly filled block instead of taking another. Fill is a multiple of 256 and a
        // block is six times that, so the rounded amount cannot run past its end.
        const uint32_t more = b <= g + B ? round256(uint32_t(b - g - fill)) : B - fill;
        hw_queue_dma(more, uint32_t(g + fill), u32(e + HWS_RAM) + fill);
        fill += more;
        put(e + HWS_FILL, fill);
      }
      make_most_recent(e);
      const uint64_t covered_end = g + fill < b ? g + fill : b;
      // A block starting above a serves the upper part and leaves [a, g) to find; any other serves
      // the lower part, and a moves up to where its data stops.
      if (g > a) {
        add(u32(e + HWS_RAM), uint32_t(g), uint32_t(covered_end - g));
        b = g;
      } else {
        add(u32(e + HWS_RAM) + uint32_t(a - g), uint32_t(a), uint32_t(covered_end - a));
        if (covered_end >= b) done = true;
        else a = covered_end;
      }
    }
    e = towards_lru;
  }
  // New blocks for what is left, on the sample's 1536-byte grid.
  if (!done && b > a) {
    uint32_t start = uint32_t(a), remaining = uint32_t(b - a);
    // Blocks start at whole multiples of 1536 from the key. With key 1000 and start 3000 the
    // offset is 2000 % 1536 = 464, so the block starts at 2536.
    uint32_t offset = (start - key) % B;
    while (remaining) {
      const uint32_t e = hwAllocStreamBlock();
      if (!e) {
        static bool told = false;
        once(told, "[yelmo] sample stream cache has no blocks: a streamed sample is left out");
        break;
      }
      const uint32_t block_start = start - offset;
      const uint32_t ram = u32(e + HWS_RAM);
      put(e + HWS_SOURCE, block_start);
      put(e + HWS_KEY, key);
      if (offset + remaining > B) {
        put(e + HWS_FILL, B);
        hw_queue_dma(B, block_start, ram);
        add(ram + offset, start, B - offset);
        start += B - offset;
        remaining -= B - offset;
        offset = 0;
      } else {
        // Only the needed part is loaded, counted from the block start; a later call can extend it
        // through the fill field.
        const uint32_t fill = round256(offset + remaining);
        put(e + HWS_FILL, fill);
        hw_queue_dma(fill, block_start, ram);
        add(ram + offset, start, remaining);
        remaining = 0;
      }
    }
  }
  // The two pieces lowest in the sample, in source order.
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = i + 1; j < n; ++j)
      if (pieces[j].source < pieces[i].source) std::swap(pieces[i], pieces[j]);
  // Reset first, so that a piece not written below keeps nothing from an earlier call.
  HwSegment* s = guest_ptr<HwSegment>(segment);
  *s = HwSegment{};
  if (n > 0) {
    s->piece0 = pieces[0].ram;
    s->length0 = uint16_t(pieces[0].bytes);
  }
  if (n > 1) {
    s->piece1 = pieces[1].ram;
    s->length1 = uint16_t(pieces[1].bytes);
  }
}

void hwResetDmaQueue(void) {
  put<uint16_t>(HW_DMA_COUNT, 0);
  put(HW_DMA_CURSOR, u32(HW_DMA_LIST));
  put(HW_DMA_LINE_CURSOR, u32(HW_DMA_LIST) & ~15u);
}

void hwStartSampleDma(void) {
  // With nothing queued the busy flag stays down, and hwWaitRspDone returns at once instead of
  // blocking on a reply that no transfer would send.
  if (!u16(HW_DMA_COUNT)) return;
  put<uint8_t>(HW_RSP_BUSY, 1);
  hw_hook_start_dma(u32(HW_DMA_LIST), u16(HW_DMA_COUNT), HW_RSP_DONE_QUEUE);
}

void hwWaitRspDone(void) {
  if (!u8(HW_RSP_BUSY)) return;
  osRecvMesg(HW_RSP_DONE_QUEUE, 0, PC_OS_MESG_BLOCK);
  // Lowered only after the reply is taken, which leaves the one-message queue empty for the next
  // transfer.
  put<uint8_t>(HW_RSP_BUSY, 0);
  osYieldThread();
}

void hwFreeVoiceTable(void) {
  // The runtime's wrap yields while the DMA is in flight; unwrapped, the
  // transfer has to be waited for before its list is freed.
  while (u8(HW_RSP_BUSY)) osYieldThread();
  hw_hook_free(u32(HW_DMA_LIST));
  // A zero list address makes hw_queue_dma refuse entries instead of writing into freed memory.
  put<uint32_t>(HW_DMA_LIST, 0);
  put<uint32_t>(HW_DMA_CAPACITY, 0);
}
}
