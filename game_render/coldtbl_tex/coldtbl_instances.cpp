// Texture instances: finding and building them, the frame rows that keep
// instances of cached lists alive, the notify context, ageing, eviction and
// reclaim when the chunk arena runs dry.
#include <cstdio>
#include <cstdlib>

#include "coldtbl_guest.h"
#include "coldtbl_tex.h"
#include "dl_arena.h"
#include "pc_hle_os_mesg.h"
#include "pc_loader_fncheck.h"
#include "pc_rate_line.h"
#include "tex_subdl.h"

using namespace coldtbl;

namespace {

// The lock is the chunk lock; a scope holds it.
struct Gate {
  Gate() { dl_chunk_lock_acquire(); }
  ~Gate() { dl_chunk_lock_release(); }
};

uint32_t record_address(uint32_t index) { return coldtbl_record(index); }
uint32_t chain_head_cell(uint32_t record) { return inst_entry_ptrs + 4 * record; }
// The inverse of the address sum in coldtbl_instance_row_flush: pool + 48 gives 2. The result must
// fit the u16 of a row entry.
uint32_t node_index(uint32_t node) { return (node - inst_node_pool) / TEX_INST_BYTES; }

bool known_record(uint32_t record) {
  if (record < inst_rec_used) return true;
  PC_RATE_LINE("[coldtbl] texture record %u is not registered (%u are)\n", record, inst_rec_used);
  return false;
}

// A list that outlives the frame (anything but the frame's own main chain)
// must hold a reference to the instances it calls.
bool writing_cached_list() {
  // Compares where the lane's main chain currently starts with the main head of the running frame
  // parity. Any other address means the list being written is not this frame's own chain.
  const uint32_t lane = dl_lane_of_running_thread();
  const uint32_t parity = *reinterpret_cast<uint8_t*>(uintptr_t(DL_FRAME_PARITY)) & 1u;
  return ld32(DL_LANE_MAIN_HEAD_CELLS + 4 * lane) != DL_PARITY_MAIN_HEADS + 4 * parity;
}

bool row_entry_free() {
  if (inst_rec_tbl_w != TEX_ROW_EMPTY) return true;
  PC_RATE_LINE("[coldtbl] all %u frame-row entries are in use; the texture is not drawn\n", TEX_FRAME_ROWS);
  return false;
}

// Moves one entry from the free list to the front of the row and takes one reference. Each use
// gets its own entry, so an instance used twice by a row has two entries and a count of 2. Callers
// must have passed row_entry_free, because the entry index is not checked here.
void row_add(uint32_t row, uint32_t node) {
  const uint32_t e = inst_rec_tbl_w;
  const uint32_t entry = tex_instance_chain_entries + 4 * e;
  inst_rec_tbl_w = ld16(entry);
  st16(entry, ld16(row));
  st16(entry + 2, node_index(node));
  st16(row, e);
  st16(node + TEX_INST_REFS, ld16(node + TEX_INST_REFS) + 1);
}

// Publication of the sub-list and the use/release callback.
void notify(uint32_t node, bool counted, uint32_t release) {
  const uint32_t ctx = g_coldtbl_tex_notify_ctx_ptr;
  if (!ctx) return;
  const uint32_t r = record_address(ld16(node + TEX_INST_RECORD));
  const uint32_t flags = ld32(r + TEX_REC_FLAGS);
  if (!(flags & (TEX_F_NOT_OWNED | TEX_F_NOTIFY_USE))) return;
  const uint32_t queue = ld32(ctx + 4);
  // The queue serves as a mutex: taking its message locks it and the send at the end puts the
  // message back, so no return may be added in between.
  if (queue) osRecvMesg(queue, 0, PC_OS_MESG_BLOCK);
  if (flags & TEX_F_NOT_OWNED) {
    const uint32_t head = ld32(node + TEX_INST_SUBLIST);
    st32(r + TEX_REC_SUBLIST, release || !head ? 0 : head + DL_CHUNK_SLOTS);
  }
  if ((flags & TEX_F_NOTIFY_USE) && counted) {
    if (auto* fn = pc_guest_function<void(uint32_t, uint32_t)>(ld32(ctx), "texture notify callback"))
      fn(node, release);
  }
  if (queue) osSendMesg(queue, 0, PC_OS_MESG_NOBLOCK);
}

// An instance whose state is 2 or 0x82 fits any override state, or the exact state it was built
// for. One with another state needs that same state and no override: built as 1, it matches a
// current 1 but not 0x82.
bool matches(uint32_t node, uint32_t variant) {
  if (ld8(node + TEX_INST_VARIANT) != variant) return false;
  const uint32_t cur = tex_state_id_edc, have = ld8(node + TEX_INST_STATE);
  if ((have & 0x7F) == 2) return (cur & TEX_STATE_OVERRIDE) || cur == ld8(node + TEX_INST_BUILT_FOR);
  return have == cur && !(cur & TEX_STATE_OVERRIDE);
}

// Calls `fn` for every instance, tolerating the eviction of the one visited.
template <class Fn>
void each_instance(Fn fn) {
  for (uint32_t r = 0; r < inst_rec_used; ++r) {
    uint32_t n = ld32(chain_head_cell(r));
    for (uint32_t steps = 0; n; ++steps) {
      if (steps > inst_node_count) {
        PC_RATE_LINE("[coldtbl] instance chain of record %u is longer than the pool (a loop)\n", r);
        std::abort();
      }
      // Read before the call, because eviction reuses this link for the free list and the walk
      // would otherwise continue among free nodes.
      const uint32_t next = ld32(n + TEX_INST_NEXT);
      fn(n);
      n = next;
    }
  }
}

}  // namespace

extern "C" {

uint32_t inst_node_pool = 0;
uint32_t inst_node_count = 0;
uint32_t inst_node_freelist_pp = 0;
uint32_t tex_instance_chain_entries = 0;
// Head of the free row entries. Until coldtbl_init links them it reads as empty, so counted uses
// are refused.
uint32_t inst_rec_tbl_w = TEX_ROW_EMPTY;
uint32_t g_coldtbl_tex_notify_ctx_ptr = 0;

void coldtbl_sync_acquire_gate(void) { dl_chunk_lock_acquire(); }
void coldtbl_sync_release_gate(void) { dl_chunk_lock_release(); }
void instance_notify_ctx_ptr_store(uint32_t ctx) { g_coldtbl_tex_notify_ctx_ptr = ctx; }

// Returns 0 both when nothing matches and when a counted use finds no free row entry. A hit resets
// the age, so neither ageing nor reclaim takes the instance before the next pass.
uint32_t coldtbl_find_instance(uint32_t record, uint32_t variant, uint32_t row, uint32_t force) {
  Gate gate;
  if (!known_record(record)) return 0;
  uint32_t n = ld32(chain_head_cell(record));
  // The step limit ends the search of a looped chain as "not found" instead of hanging.
  for (uint32_t steps = 0; n && steps <= inst_node_count; ++steps, n = ld32(n + TEX_INST_NEXT)) {
    if (!matches(n, variant)) continue;
    st16(n + TEX_INST_AGE, 0);
    if (row && (force || writing_cached_list())) {
      if (!row_entry_free()) return 0;
      row_add(row, n);
      notify(n, true, 0);
    }
    return n;
  }
  return 0;
}

int32_t inst_node_has_tex_state_for_mode(uint32_t record, uint32_t variant) {
  Gate gate;
  if (record >= inst_rec_used) return 0;
  uint32_t n = ld32(chain_head_cell(record));
  for (uint32_t steps = 0; n && steps <= inst_node_count; ++steps, n = ld32(n + TEX_INST_NEXT))
    if (matches(n, variant)) return 1;
  return 0;
}

uint32_t inst_bucket_insert(uint32_t record, uint32_t variant, uint32_t row, uint32_t force) {
  Gate gate;
  if (!known_record(record)) return 0;
  // Decided before the lane's head cell is redirected below; after that the test would see the
  // private chain and take every use for a cached one.
  const bool counted = row && (force || writing_cached_list());
  // Checked before a node is taken, so a refusal leaves nothing to undo.
  if (counted && !row_entry_free()) return 0;
  if (!inst_node_freelist_pp) coldtbl_reclaim_one();
  const uint32_t n = inst_node_freelist_pp;
  if (!n) {
    PC_RATE_LINE("[coldtbl] no free texture instance (%u in use, none reclaimable)\n", inst_node_count);
    return 0;
  }
  inst_node_freelist_pp = ld32(n + TEX_INST_NEXT);
  const uint32_t head = ld32(chain_head_cell(record));
  st32(n + TEX_INST_NEXT, head);
  st32(n + TEX_INST_PREV, 0);
  if (head) st32(head + TEX_INST_PREV, n);
  st32(chain_head_cell(record), n);
  st16(n + TEX_INST_REFS, 0);
  if (counted) row_add(row, n);
  // The private chain starts empty, and reclaim passes over instances without a sub-list.
  st32(n + TEX_INST_SUBLIST, 0);
  // Age 0 before building: a reclaim while the sub-list takes chunks never
  // picks the instance being built.
  st16(n + TEX_INST_AGE, 0);
  st16(n + TEX_INST_RECORD, record);
  st8(n + TEX_INST_VARIANT, variant);
  st8(n + TEX_INST_STATE, tex_state_id_edc);
  st8(n + TEX_INST_BUILT_FOR, tex_state_id_edc);

  // The sub-list goes to a private chain: the lane's main-chain cells point
  // at the instance's head and a local tail while it is written.
  const uint32_t lane = dl_lane_of_running_thread();
  const uint32_t head_cells = DL_LANE_MAIN_HEAD_CELLS + 4 * lane, tail_cells = DL_LANE_MAIN_TAIL_CELLS + 4 * lane;
  const uint32_t saved_head = ld32(head_cells), saved_tail = ld32(tail_cells);
  static uint32_t tail, cursor, watermark;
  // Building can insert another instance on the same thread, since the lock is recursive. Saving
  // the three statics lets the outer build go on with its own values afterwards.
  const uint32_t outer_tail = tail, outer_cursor = cursor, outer_watermark = watermark;
  tail = 0;
  st32(head_cells, n + TEX_INST_SUBLIST);
  st32(tail_cells, dl_cell(tail));
  cursor = dl_chunk_new(dl_cell(watermark));
  uint8_t state = tex_state_id_edc, blend = 0;
  tex_subdl_cmd_writer(dl_cell(cursor), record, variant, &state, &blend, dl_cell(watermark));
  // The lane must get its own chain back before anything else is written, or later commands would
  // land in this instance's sub-list.
  st32(head_cells, saved_head);
  st32(tail_cells, saved_tail);
  tail = outer_tail, cursor = outer_cursor, watermark = outer_watermark;

  // The writer may have changed the state. The final value decides how matches() treats the
  // instance, while TEX_INST_BUILT_FOR keeps the state that was asked for.
  st8(n + TEX_INST_STATE, state);
  st8(n + TEX_INST_BLEND, blend);
  notify(n, counted, 0);
  return n;
}

// Holding the lock across both steps stops another thread from inserting the same instance in
// between. If the find failed for want of a row entry, the insert fails on the same test, so no
// duplicate is built.
uint32_t coldtbl_instance_get(uint32_t record, uint32_t variant, uint32_t row, uint32_t force) {
  Gate gate;
  if (const uint32_t n = coldtbl_find_instance(record, variant, row, force)) return n;
  return inst_bucket_insert(record, variant, row, force);
}

// Drops one reference per entry and returns the entries to the free list. With a count of 2, the
// first entry leaves 1 and the second reaches 0, which restarts the age and sends the release.
void coldtbl_instance_row_flush(uint32_t row) {
  Gate gate;
  uint32_t e = ld16(row);
  for (uint32_t steps = 0; e != TEX_ROW_EMPTY; ++steps) {
    if (steps >= TEX_FRAME_ROWS || e >= TEX_FRAME_ROWS) {
      PC_RATE_LINE("[coldtbl] frame row at 0x%08x is broken (entry %u after %u steps)\n", row, e, steps);
      std::abort();
    }
    const uint32_t entry = tex_instance_chain_entries + 4 * e;
    const uint32_t next = ld16(entry);
    const uint32_t n = inst_node_pool + ld16(entry + 2) * TEX_INST_BYTES;
    const uint32_t refs = ld16(n + TEX_INST_REFS);
    if (refs) st16(n + TEX_INST_REFS, refs - 1);
    if (refs <= 1) {
      st16(n + TEX_INST_AGE, 0);
      notify(n, true, 1);
    }
    st16(entry, inst_rec_tbl_w);
    inst_rec_tbl_w = e;
    e = next;
  }
  st16(row, TEX_ROW_EMPTY);
}

void coldtbl_instance_flush_and_clear_obj_flag(uint32_t object) {
  coldtbl_instance_row_flush(object + 46);
  st32(object + 8, ld32(object + 8) & ~0x400u);
}

// Does not look at the reference count; callers must pick an instance without references, or rows
// would keep pointing at a freed node.
void coldtbl_evict_unlink(uint32_t n) {
  Gate gate;
  const uint32_t record = ld16(n + TEX_INST_RECORD);
  const uint32_t r = record_address(record);
  // The published address goes first, before the chunks behind it return to the free list.
  if (ld32(r + TEX_REC_FLAGS) & TEX_F_NOT_OWNED) st32(r + TEX_REC_SUBLIST, 0);
  dl_freelist_prepend_chain(ld32(n + TEX_INST_SUBLIST));
  st32(n + TEX_INST_SUBLIST, 0);
  // Both links are read before TEX_INST_NEXT is reused for the free list. The old TEX_INST_PREV
  // stays in the free node and is overwritten on insertion.
  const uint32_t next = ld32(n + TEX_INST_NEXT), prev = ld32(n + TEX_INST_PREV);
  if (prev)
    st32(prev + TEX_INST_NEXT, next);
  else
    st32(chain_head_cell(record), next);
  if (next) st32(next + TEX_INST_PREV, prev);
  st32(n + TEX_INST_NEXT, inst_node_freelist_pp);
  inst_node_freelist_pp = n;
}

// The age is tested before it is raised: 900 passes bring an unused instance to 900, and the 901st
// evicts it. Referenced instances keep their age.
void coldtbl_age_pump(void) {
  Gate gate;
  each_instance([](uint32_t n) {
    if (ld16(n + TEX_INST_REFS)) return;
    const uint32_t age = ld16(n + TEX_INST_AGE);
    if (age >= TEX_AGE_LIMIT)
      coldtbl_evict_unlink(n);
    else
      st16(n + TEX_INST_AGE, age + 1);
  });
}

// Frees at most one instance per call and returns 0 when none qualifies, which tells the caller
// that retrying is pointless for now.
int32_t coldtbl_reclaim_one(void) {
  Gate gate;
  uint32_t best = 0, best_age = 0;
  each_instance([&](uint32_t n) {
    const uint32_t age = ld16(n + TEX_INST_AGE);
    // Age 0 means used since the last ageing pass, so such an instance is kept. On equal ages the
    // later one visited wins: 5, 7, 7 picks the third.
    if (age && age >= best_age && !ld16(n + TEX_INST_REFS) && ld32(n + TEX_INST_SUBLIST)) {
      best = n;
      best_age = age;
    }
  });
  if (!best) return 0;
  coldtbl_evict_unlink(best);
  return 1;
}
}
