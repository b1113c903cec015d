// The vertex cache and mesh vertex groups.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dl_arena.h"
#include "dl_vertex.h"
#include "dl_vertex_guest.h"
#include "heap.h"
#include "pc_rate_line.h"

using namespace dlv;

namespace {

// Set through dl_vertex_set_batch_reopen; while it is null, a group that fills up is replaced
// without touching the corner batch.
DlBatchReopen g_batch_reopen = nullptr;

uint32_t entry(uint32_t slot) { return VC_ENTRIES + 4 * slot; }

// The index-table byte of a vertex id; ids past the table are never cached.
uint8_t* index_of(uint32_t id) {
  const uint32_t table = ld(VC_INDEX_TABLE);
  if (!table || id >= ld(VC_INDEX_BYTES)) return nullptr;
  return &u8(table + id);
}

// A hit needs the table byte to name a slot below 32, that slot to hold this id, and its
// generation to be current. Stale table bytes therefore need no clearing when a group closes.
bool cached(uint32_t id, uint32_t* slot) {
  const uint8_t* b = index_of(id);
  if (!b || *b >= VG_MAX) return false;
  if (u16(entry(*b)) != id || u16(entry(*b) + 2) != u16(VC_GENERATION)) return false;
  *slot = *b;
  return true;
}

// When the cursor has reached the limit, two closing words are still written there, so the limit
// must leave 8 bytes free behind it. The caller's cursor then moves into the new chunk.
uint32_t reserve(uint32_t& cursor, uint32_t limit_cell) {
  if (cursor >= ld(limit_cell)) {
    st(cursor, 0xB5000000u);
    st(cursor + 4, 0);
    cursor = dl_chunk_new(limit_cell);
  }
  const uint32_t slot = cursor;
  cursor += 8;
  return slot;
}

// Rounds up to 8 and encodes the length less one: 6 bytes give 7, 256 give 255. Zero would also
// give 255, so dl_prim_group_flush handles an empty group itself.
uint32_t load_length(uint32_t bytes) { return (((bytes + 7) & 0x1F8) - 1) & 0xFF; }

}  // namespace

void dl_vertex_set_batch_reopen(DlBatchReopen fn) { g_batch_reopen = fn; }

extern "C" {

uint32_t bump_vertex_cache_generation(void) {
  uint16_t& g = u16(VC_GENERATION);
  // 0xFFFF wraps to 1 because 0 marks a cleared entry and must not become current.
  g = g == 0xFFFF ? 1 : uint16_t(g + 1);
  return g;
}

uint32_t advance_vertex_hash_cursor_and_clear_slot_gen(void) {
  const uint32_t c = u8(VC_CURSOR) % VG_MAX;
  u16(entry(c) + 2) = 0;
  u8(VC_CURSOR) = uint8_t((c + 1) % VG_MAX);
  return c;
}

void tex_hash_table_alloc_and_reset(uint32_t bytes) {
  // With 0 bytes there is no table: lookups miss and each vertex takes a new slot.
  const uint32_t table = bytes ? heap_alloc(bytes, 0) : 0;
  if (bytes && !table) {
    PC_RATE_LINE("[dl_vertex] no heap room for the vertex index table (%u bytes)\n", bytes);
    std::abort();
  }
  // A zeroed byte names slot 0, yet gives no hit: the entries get generation 0 below while the
  // current one starts at 1.
  if (table) std::memset(&u8(table), 0, bytes);
  st(VC_INDEX_TABLE, table);
  st(VC_INDEX_BYTES, table ? bytes : 0);
  for (uint32_t s = 0; s < VG_MAX; ++s) u16(entry(s) + 2) = 0;
  u16(VC_GENERATION) = 1;
  u8(VC_CURSOR) = 0;
}

uint32_t dl_group_open_vertex_hash_reserve(uint32_t cursor, uint32_t mesh, uint32_t limit_cell) {
  u8(VG_COMPACT) = (ld(mesh + 8) & MESH_F_COMPACT) ? 1 : 0;
  // The slot is reserved before any vertex is known; dl_prim_group_flush fills it in once the
  // count is final.
  st(VG_LOAD_SLOT, reserve(cursor, limit_cell));
  if ((ld(mesh + 12) & 0x102) == 0x102) {
    st(VG_MARK_SLOT, reserve(cursor, limit_cell));
    st(VG_MASK, 0);
    u8(VG_HAS_MARK) = 1;
  } else {
    u8(VG_HAS_MARK) = 0;
  }
  st(VG_COLLECTION, VG_STAGING);
  u8(VG_COUNT) = 0;
  return cursor;
}

uint32_t dl_vertex_slot_hash_peek(uint32_t* out_slots, const uint16_t* ids, uint32_t count) {
  uint32_t misses = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t slot;
    if (cached(ids[i] & 0x7FFFu, &slot)) {
      out_slots[i] = slot;
    } else {
      out_slots[i] = 255;
      ++misses;
    }
  }
  return misses;
}

uint32_t dl_vertex_slot_hash_lookup(uint32_t cursor, uint32_t* out_pointers, uint32_t* out_slots, uint32_t count,
                                    const uint16_t* ids, uint32_t mesh, uint32_t limit_cell) {
  if (count > 4) {
    PC_RATE_LINE("[dl_vertex] a primitive of %u vertices\n", count);
    std::abort();
  }
  uint32_t misses = dl_vertex_slot_hash_peek(out_slots, ids, count);
  // A primitive's vertices must share one group, so room is checked for its misses together: with
  // 30 held, 3 misses exceed the 2 free slots and the group closes. Pointers handed out earlier
  // must be filled by now, since closing sends the staging bytes.
  if (misses > VG_MAX - u8(VG_COUNT)) {
    cursor = dl_prim_flush_then_group_open_vertex_hash_reserve(cursor, mesh, limit_cell);
    if (!(ld(mesh + 8) & MESH_F_NO_NORMALS) && g_batch_reopen) cursor = g_batch_reopen(cursor, mesh, limit_cell);
    // Slots found by the peek belonged to the closed group, so even the hits must be loaded again.
    for (uint32_t i = 0; i < count; ++i) out_slots[i] = 255;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (out_slots[i] == 255) {
      const uint32_t id = ids[i] & 0x7FFFu, slot = u8(VG_COUNT);
      // An id named twice in one primitive missed twice in the peek and takes two slots; the table
      // keeps the later one.
      if (uint8_t* b = index_of(id)) *b = uint8_t(slot);
      u16(entry(slot)) = uint16_t(id);
      u16(entry(slot) + 2) = u16(VC_GENERATION);
      // Bit 15 of an id is a flag, not part of the number. It reaches the mask only when the
      // vertex is newly loaded, not on a hit.
      if (ids[i] & 0x8000u) st(VG_MASK, ld(VG_MASK) | 1u << slot);
      u8(VG_COUNT) = uint8_t(slot + 1);
      out_slots[i] = slot;
    }
    out_pointers[i] = ld(VG_COLLECTION) + 8 * out_slots[i];
  }
  return cursor;
}

void dl_prim_group_flush(void) {
  const uint32_t count = u8(VG_COUNT), compact = u8(VG_COMPACT);
  const uint32_t bytes = count * (compact ? 2 : 8);
  dl_stream_chunk_copy(VG_STAGING, bytes, DS_VERTICES);
  const uint32_t slot = ld(VG_LOAD_SLOT);
  // The address word stays 0 because the bytes come from the stream. Thirty full vertices give
  // length 239 and a count of 30 in the top byte.
  st(slot, 0x01117000u | compact << 22 | (bytes ? load_length(bytes) : 0));
  st(slot + 4, count << 24);
  if (u8(VG_HAS_MARK)) {
    const uint32_t mask = ld(VG_MASK);
    // The mask is split over both words: slots 0-15 in the first, 16-31 in the top half of the
    // second.
    st(ld(VG_MARK_SLOT), 0x05000000u + (mask & 0xFFFF));
    st(ld(VG_MARK_SLOT) + 4, (mask & 0xFFFF0000u) | 24);
  }
  bump_vertex_cache_generation();
}

uint32_t dl_prim_flush_then_group_open_vertex_hash_reserve(uint32_t cursor, uint32_t mesh, uint32_t limit_cell) {
  // Flushing comes first, as opening overwrites the load slot and count it reads.
  dl_prim_group_flush();
  return dl_group_open_vertex_hash_reserve(cursor, mesh, limit_cell);
}

uint32_t dl_group_open_both_ctx(uint32_t cursor) {
  st(VG_LOAD_SLOT, reserve(cursor, dl_cell(dl_capacity_watermark)));
  u8(VG_HAS_MARK) = 0;
  u8(VG_COUNT) = 0;
  u8(VG_COMPACT) = 0;
  st(VG_COLLECTION, append_dl_chunk_to_lane_list_and_return_cmds());
  return cursor;
}

uint32_t dl_vertex_raw8_append(uint32_t cursor, uint32_t* out_slot, uint32_t vertex) {
  // Checked before storing, so the 33rd vertex closes a group of 32 and becomes slot 0 of the
  // next.
  if (u8(VG_COUNT) >= VG_MAX) {
    vtx_flush();
    cursor = dl_group_open_both_ctx(cursor);
  }
  const uint32_t slot = u8(VG_COUNT);
  const uint32_t at = ld(VG_COLLECTION) + 8 * slot;
  st(at, ld(vertex));
  st(at + 4, ld(vertex + 4));
  u8(VG_COUNT) = uint8_t(slot + 1);
  *out_slot = slot;
  return cursor;
}

void vtx_flush(void) {
  const uint32_t count = u8(VG_COUNT), slot = ld(VG_LOAD_SLOT);
  // Unlike a mesh load, this one names its data chunk by the low 24 address bits; 32 vertices give
  // length 255.
  st(slot, 0x01117000u | (count ? (8 * count - 1) & 0xFF : 0));
  st(slot + 4, count << 24 | (ld(VG_COLLECTION) & 0xFFFFFFu));
  bump_vertex_cache_generation();
}
}
