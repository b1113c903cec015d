/*
 * Hands out fixed-size display-list chunks from one block and takes whole chains back. A free list
 * in guest memory feeds the pop; the append and push functions link the popped chunk into a chain
 * reached through the running thread's lane cell, which names a head or tail word of one frame
 * parity. The arena must be built before the first pop, and a lane activated before it requests a
 * chunk. Frame start returns the current parity's chains and points the calling thread's lane at
 * them again.
 */
#include "dl_arena.h"

#include <cstdio>
#include <cstdlib>

#include "pc_hle_os_guest.h"
#include "pc_hle_thread_registry.h"
#include "pc_rate_line.h"

namespace {

DlArenaReclaimHook g_reclaim = nullptr;
// Also the upper bound for a chain walk, since a chain without a loop cannot hold more chunks than
// the arena.
uint32_t g_arena_chunks = 0;

// Each reclaim gives back at least one texture instance; more rounds than the
// arena has chunks mean the hook frees nothing while it says it did.
constexpr uint32_t kReclaimRounds = 4096;

uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }
uint8_t parity() { return *reinterpret_cast<uint8_t*>(uintptr_t(DL_FRAME_PARITY)) & 1u; }

[[noreturn]] void arena_exhausted() {
  PC_RATE_LINE("[dl_arena] chunk arena exhausted: all %u chunks are in use and the texture cache freed none; "
               "a display list cannot continue\n",
               g_arena_chunks);
  std::abort();
}

// The lane cell `cells`[lane] of the running thread; a lane that was never
// activated has no chain to write to.
uint32_t lane_cell(uint32_t cells, const char* what) {
  // The cell holds the address of a head or tail word, not of a chunk, so callers load once more
  // to reach the chain.
  const uint32_t cell = ld(cells + 4 * dl_lane_of_running_thread());
  if (!cell) {
    PC_RATE_LINE("[dl_arena] %s chunk requested on lane %u before the lane was activated\n", what,
                 dl_lane_of_running_thread());
    std::abort();
  }
  return cell;
}

uint32_t append_to(uint32_t head_cell, uint32_t tail_cell) {
  const uint32_t chunk = dl_chunk_pop();
  // An empty chain is known by its head: the tail of a released chain may
  // still name a chunk that is back on the free list.
  const uint32_t tail = ld(head_cell) ? ld(tail_cell) : 0;
  // The popped chunk still carries its free-list link in next; left in place, it would join this
  // chain to the free list.
  st(chunk + DL_CHUNK_NEXT, 0);
  st(chunk + DL_CHUNK_PREV, tail);
  if (tail)
    st(tail + DL_CHUNK_NEXT, chunk);
  else
    st(head_cell, chunk);
  st(tail_cell, chunk);
  return chunk;
}

// Returns a chain to the free list; the caller holds the lock.
void prepend_chain(uint32_t chain) {
  // Walks to the last chunk, counting on the way, then splices the whole chain in front of the
  // free list. Returning 3 chunks to a list of 10 leaves a count of 13, with the chain's first
  // chunk popped next.
  if (!chain) return;
  int32_t count = 1;
  uint32_t tail = chain;
  for (uint32_t next = ld(tail + DL_CHUNK_NEXT); next; next = ld(tail + DL_CHUNK_NEXT)) {
    tail = next;
    if (uint32_t(++count) > g_arena_chunks) {
      PC_RATE_LINE("[dl_arena] chain at 0x%08x is longer than the arena's %u chunks (a loop)\n", chain,
                   g_arena_chunks);
      std::abort();
    }
  }
  const uint32_t head = ld(DL_ARENA_FREELIST);
  st(tail + DL_CHUNK_NEXT, head);
  if (head) st(head + DL_CHUNK_PREV, tail);
  st(chain + DL_CHUNK_PREV, 0);
  st(DL_ARENA_FREELIST, chain);
  st(DL_FREE_CHUNK_COUNT, ld(DL_FREE_CHUNK_COUNT) + uint32_t(count));
}

}  // namespace

void dl_arena_set_reclaim_hook(DlArenaReclaimHook hook) { g_reclaim = hook; }

extern "C" {

void dl_chunk_arena_init(uint32_t block, uint32_t bytes) {
  // A remainder too small for a chunk is left out: 1000 bytes give 3 chunks of 264.
  const uint32_t n = bytes / DL_CHUNK_BYTES;
  g_arena_chunks = n;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t c = block + i * DL_CHUNK_BYTES;
    st(c + DL_CHUNK_PREV, i ? c - DL_CHUNK_BYTES : 0);
    st(c + DL_CHUNK_NEXT, i + 1 < n ? c + DL_CHUNK_BYTES : 0);
  }
  st(DL_ARENA_FREELIST, n ? block : 0);
  st(DL_FREE_CHUNK_COUNT, n);
  // Pool B has heads only, because its chunks are pushed at the front and no tail is needed.
  for (uint32_t p = 0; p < 2; ++p) {
    st(DL_PARITY_MAIN_HEADS + 4 * p, 0);
    st(DL_PARITY_MAIN_TAILS + 4 * p, 0);
    st(DL_PARITY_POOL_A_HEADS + 4 * p, 0);
    st(DL_PARITY_POOL_A_TAILS + 4 * p, 0);
    st(DL_PARITY_POOL_B_HEADS + 4 * p, 0);
  }
}

uint32_t dl_chunk_pop(void) {
  dl_chunk_lock_acquire();
  // The list is tested again after each reclaim, so a nonzero answer alone does not end the loop.
  // The round limit is checked before the hook is called.
  for (uint32_t round = 0; !ld(DL_ARENA_FREELIST); ++round) {
    // Reclaim takes the lock itself (it nests) to return sub-list chains.
    if (!g_reclaim || round == kReclaimRounds || !g_reclaim()) arena_exhausted();
  }
  const uint32_t chunk = ld(DL_ARENA_FREELIST);
  const uint32_t next = ld(chunk + DL_CHUNK_NEXT);
  st(DL_ARENA_FREELIST, next);
  if (next) st(next + DL_CHUNK_PREV, 0);
  st(DL_FREE_CHUNK_COUNT, ld(DL_FREE_CHUNK_COUNT) - 1);
  dl_chunk_lock_release();
  return chunk;
}

uint32_t dl_chunk_new(uint32_t watermark_cell) {
  // The lane cells are looked up before the pop, so a lane that was never activated stops the
  // program before a chunk leaves the free list.
  const uint32_t chunk =
      append_to(lane_cell(DL_LANE_MAIN_HEAD_CELLS, "main"), lane_cell(DL_LANE_MAIN_TAIL_CELLS, "main"));
  // For a chunk at 0x1000 the watermark is 0x1100 and the returned first slot 0x1008.
  st(watermark_cell, chunk + DL_CHUNK_CONTINUATION);
  return chunk + DL_CHUNK_SLOTS;
}

uint32_t dl_alloc_chunk_out(uint32_t watermark_cell) {
  const uint32_t first = dl_chunk_new(watermark_cell);
  dl_write_cursor_ptr = first;
  return first;
}

uint32_t dl_alloc_chunk_glob(uint32_t watermark_cell) {
  dl_alloc_chunk_out(watermark_cell);
  return dl_cell(dl_write_cursor_ptr);
}

uint32_t append_dl_chunk_to_lane_list_and_return_cmds(void) {
  return append_to(lane_cell(DL_LANE_POOL_A_HEAD_CELLS, "pool A"), lane_cell(DL_LANE_POOL_A_TAIL_CELLS, "pool A")) +
         DL_CHUNK_SLOTS;
}

uint32_t dl_chunk_pop_head_link_return_cmds(void) {
  const uint32_t head_cell = lane_cell(DL_LANE_POOL_B_HEAD_CELLS, "pool B");
  const uint32_t chunk = dl_chunk_pop();
  const uint32_t head = ld(head_cell);
  // The new chunk goes in front of the old head, so the chain runs from newest to oldest.
  st(chunk + DL_CHUNK_NEXT, head);
  st(chunk + DL_CHUNK_PREV, 0);
  if (head) st(head + DL_CHUNK_PREV, chunk);
  st(head_cell, chunk);
  return chunk + DL_CHUNK_SLOTS;
}

uint32_t dl_lane_of_running_thread(void) {
  return uint32_t(pc_hle_running_thread()) == ld(DL_ARENA_OWNER) ? 0 : 1;
}

void dl_parity_buffer_set_activate(void) {
  // Parity is read once here. After it changes, the lane cells keep naming the old chains until
  // this runs again on that thread.
  const uint32_t lane = dl_lane_of_running_thread(), p = parity();
  st(DL_LANE_MAIN_HEAD_CELLS + 4 * lane, DL_PARITY_MAIN_HEADS + 4 * p);
  st(DL_LANE_MAIN_TAIL_CELLS + 4 * lane, DL_PARITY_MAIN_TAILS + 4 * p);
  st(DL_LANE_POOL_A_HEAD_CELLS + 4 * lane, DL_PARITY_POOL_A_HEADS + 4 * p);
  st(DL_LANE_POOL_A_TAIL_CELLS + 4 * lane, DL_PARITY_POOL_A_TAILS + 4 * p);
  st(DL_LANE_POOL_B_HEAD_CELLS + 4 * lane, DL_PARITY_POOL_B_HEADS + 4 * p);
}

void cblift_guarded_deref_host(void) {
  const uint32_t p = parity();
  // One hold of the lock covers all three chains, as the splice itself takes no lock.
  dl_chunk_lock_acquire();
  const uint32_t heads[3] = {DL_PARITY_MAIN_HEADS, DL_PARITY_POOL_A_HEADS, DL_PARITY_POOL_B_HEADS};
  for (uint32_t cells : heads) {
    prepend_chain(ld(cells + 4 * p));
    // A head left set would make the next append link behind a chunk that is already on the free
    // list.
    st(cells + 4 * p, 0);
  }
  // The tails go with their chains, so the next append starts a new head.
  st(DL_PARITY_MAIN_TAILS + 4 * p, 0);
  st(DL_PARITY_POOL_A_TAILS + 4 * p, 0);
  dl_chunk_lock_release();
  // This affects only the calling thread's lane; the other lane's cells stay as they were.
  dl_parity_buffer_set_activate();
}

void dl_freelist_prepend_chain(uint32_t chain) { prepend_chain(chain); }
void dl_inflight_freelist_prepend_chain(uint32_t chain) { prepend_chain(chain); }
void free_list_pair_unlink(uint32_t chain) { prepend_chain(chain); }

uint32_t coldtbl_record_bytes_total(void) { return ld(DL_FREE_CHUNK_COUNT) * DL_CHUNK_BYTES; }
}
