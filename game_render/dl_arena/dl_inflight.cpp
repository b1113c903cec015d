/*
 * Queues pairs of chunk chains in heap records linked from a guest head cell, until a drain hands
 * the chains back and frees the records. Adding touches only the tail record, so batches keep
 * their order. The drain walks from the head under the chunk lock, then clears both list cells.
 */
#include <cstdio>

#include "dl_arena.h"
#include "heap.h"
#include "pc_hle_os_guest.h"
#include "pc_rate_line.h"

namespace {

uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }

}  // namespace

extern "C" {

int32_t dl_inflight_batch_add(uint32_t first_chain, uint32_t second_chain) {
  uint32_t tail = ld(DL_INFLIGHT_TAIL);
  // A full tail gets a successor: with 64 entries per record, 67 batches leave 64 in the first and
  // 3 in the second.
  if (!tail || ld(tail + DL_INFLIGHT_COUNT) >= DL_INFLIGHT_CAPACITY) {
    const uint32_t rec = heap_alloc(DL_INFLIGHT_BYTES, 0);
    if (!rec) {
      PC_RATE_LINE("[dl_arena] no heap room for an in-flight batch record\n");
      return 0;
    }
    st(rec + DL_INFLIGHT_NEXT, 0);
    st(rec + DL_INFLIGHT_COUNT, 0);
    if (tail)
      st(tail + DL_INFLIGHT_NEXT, rec);
    else
      st(DL_INFLIGHT_HEAD, rec);
    st(DL_INFLIGHT_TAIL, rec);
    tail = rec;
  }
  const uint32_t n = ld(tail + DL_INFLIGHT_COUNT);
  st(tail + DL_INFLIGHT_FIRST + 4 * n, first_chain);
  st(tail + DL_INFLIGHT_SECOND + 4 * n, second_chain);
  st(tail + DL_INFLIGHT_COUNT, n + 1);
  return 1;
}

void dl_inflight_batch_freelist_drain(void) {
  uint32_t rec = ld(DL_INFLIGHT_HEAD);
  if (!rec) return;
  dl_chunk_lock_acquire();
  while (rec) {
    // The link must be read before heap_free gives the record away.
    const uint32_t next = ld(rec + DL_INFLIGHT_NEXT);
    uint32_t n = ld(rec + DL_INFLIGHT_COUNT);
    if (n > DL_INFLIGHT_CAPACITY) n = DL_INFLIGHT_CAPACITY;
    for (uint32_t i = 0; i < n; ++i) {
      dl_inflight_freelist_prepend_chain(ld(rec + DL_INFLIGHT_FIRST + 4 * i));
      free_list_pair_unlink(ld(rec + DL_INFLIGHT_SECOND + 4 * i));
    }
    heap_free(rec);
    rec = next;
  }
  dl_chunk_lock_release();
  reset_inflight_record_list();
}

void reset_inflight_record_list(void) {
  st(DL_INFLIGHT_HEAD, 0);
  st(DL_INFLIGHT_TAIL, 0);
}
}
