// Texture records, texture ids, palettes and the texture region.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "coldtbl_guest.h"
#include "coldtbl_tex.h"
#include "dl_arena.h"
#include "heap.h"
#include "pc_rate_line.h"
#include "tex_format.h"
#include "tex_upload.h"
#include "vi_mode.h"

using namespace coldtbl;

namespace {

// The screen record keeps the mode's texture region (start, end).
constexpr uint32_t kScreenRegionStart = 0x40050E30u + 16;
constexpr uint32_t kScreenRegionEnd = 0x40050E30u + 20;

// A size of 0 gives address 0 without allocating. Failure aborts, so callers use the result
// unchecked.
uint32_t cleared(uint32_t bytes, uint8_t fill, const char* what) {
  if (!bytes) return 0;
  const uint32_t a = heap_alloc(bytes, 0);
  if (!a) {
    PC_RATE_LINE("[coldtbl] no heap room for the %s (%u bytes); the texture cache cannot start\n", what,
                 bytes);
    std::abort();
  }
  std::memset(reinterpret_cast<void*>(uintptr_t(a)), fill, bytes);
  return a;
}

// Kind 0 has 16 entries and kind 1 has 256; other kinds have no palette, so callers test
// has_palette where the kind is open.
uint32_t palette_entries(uint32_t flags) { return (flags & TEX_KIND_MASK) == 0 ? 16 : 256; }
bool has_palette(uint32_t flags) { return (flags & TEX_KIND_MASK) <= 1; }
// Rounds up to a multiple of 16: 33 becomes 48, 32 stays 32.
uint32_t align16(uint32_t a) { return (a + 15) & ~15u; }

// The buffer has one byte more than the name field, so a name of the full 16 characters still ends
// in a zero. A zero address gives an empty name.
void name_of(uint32_t desc_name, char out[TEX_NAME_BYTES + 1]) {
  std::memset(out, 0, TEX_NAME_BYTES + 1);
  if (!desc_name) return;
  for (uint32_t i = 0; i < TEX_NAME_BYTES; ++i) {
    out[i] = char(ld8(desc_name + i));
    if (!out[i]) break;
  }
}

// Returns the first match. The comparison stops at 16 bytes because a full-length name is stored
// without a terminator; names that differ only after that count as equal.
int32_t find_by_name(const char* name) {
  for (uint32_t i = 0; i < inst_rec_used; ++i) {
    const uint32_t r = coldtbl_record(i);
    if (ld32(r + TEX_REC_FLAGS) == 0xFFFFFFFFu) continue;
    if (std::strncmp(reinterpret_cast<const char*>(uintptr_t(r + TEX_REC_NAME)), name, TEX_NAME_BYTES) == 0)
      return int32_t(i);
  }
  return -1;
}

}  // namespace

extern "C" {

uint32_t inst_rec_tbl = 0;
uint32_t inst_rec_count = 0;
// Grows by one per new record and returns to 0 in coldtbl_init. Lookups use it as their upper
// bound.
uint32_t inst_rec_used = 0;
uint32_t inst_entry_ptrs = 0;
uint32_t palette_table = 0;
uint32_t palette_count = 0;
uint32_t palette_used = 0;
uint32_t texmat_table = 0;
uint32_t texmat_count = 0;
uint32_t texmat_used = 0;
uint32_t texel_rewind_cur = 0;
uint32_t ci_palette_rewind_cur = 0;

// Sets up records, palettes, instances and frame rows, then places the two region cursors. Texture
// ids are separate and need coldtbl_init_ids.
void coldtbl_init(uint32_t count, uint32_t palettes, uint32_t nodes) {
  // Filling with 0xFF makes the flags read as free and the palette as -1.
  inst_rec_tbl = cleared(count * TEX_REC_BYTES, 0xFF, "texture records");
  inst_rec_count = count;
  inst_rec_used = 0;
  palette_table = cleared(palettes * 4, 0, "palette table");
  palette_count = palettes;
  palette_used = 0;
  inst_entry_ptrs = cleared(count * 4, 0, "instance chain heads");
  inst_node_pool = cleared(nodes * TEX_INST_BYTES, 0, "texture instances");
  inst_node_count = nodes;
  inst_node_freelist_pp = 0;
  // Linked from the last node to the first, so the free list hands out node 0 first.
  for (uint32_t i = nodes; i-- > 0;) {
    const uint32_t node = inst_node_pool + i * TEX_INST_BYTES;
    st32(node + TEX_INST_NEXT, inst_node_freelist_pp);
    inst_node_freelist_pp = node;
  }
  tex_instance_chain_entries = cleared(TEX_FRAME_ROWS * 4, 0, "frame rows");
  // Chains the entries 0, 1, 2 up to 2047, whose link is TEX_ROW_EMPTY; the free list then starts
  // at entry 0.
  for (uint32_t i = 0; i < TEX_FRAME_ROWS; ++i)
    st16(tex_instance_chain_entries + 4 * i, i + 1 < TEX_FRAME_ROWS ? i + 1 : TEX_ROW_EMPTY);
  inst_rec_tbl_w = 0;
  texel_rewind_cur = align16(ld32(kScreenRegionStart));
  ci_palette_rewind_cur = ld32(kScreenRegionEnd);
  // From here on the chunk arena can evict idle instances when it runs out.
  dl_arena_set_reclaim_hook(coldtbl_reclaim_one);
}

void coldtbl_init_ids(uint32_t ids) {
  texmat_table = cleared(ids * 4, 0, "texture-id table");
  texmat_count = ids;
  texmat_used = 0;
}

// Plain address arithmetic without a range check; the index must be below inst_rec_count.
uint32_t coldtbl_record(uint32_t index) { return inst_rec_tbl + index * TEX_REC_BYTES; }

int32_t texmat_record_of(uint32_t tex_id) {
  if (tex_id >= texmat_used) return -1;
  const uint32_t e = texmat_table + 4 * tex_id;
  return (ld16(e) & TEX_ID_HAS_RECORD) ? int32_t(ld16(e + 2)) : -1;
}

// Free bytes between the texel and palette cursors. The comparison keeps crossed cursors at 0
// instead of wrapping to a huge unsigned value.
uint32_t get_palette_texel_cursor_gap(void) {
  return ci_palette_rewind_cur > texel_rewind_cur ? ci_palette_rewind_cur - texel_rewind_cur : 0;
}

// Reads 4 bytes per colour with TEX_F_ALPHA, otherwise 3, and writes 2. Any nonzero alpha becomes
// 1. Without alpha, a keyed texture clears the bit for the colour equal to `key`, compared at the
// full 24 bits before reduction. For example FF 00 80, opaque, gives 31, 0, 16 and 1, which is
// 0xF821, stored as F8 then 21.
void texture_rec_fill_from_format(uint32_t dst, uint32_t source, uint32_t entries, uint32_t flags, uint32_t key) {
  const bool alpha = flags & TEX_F_ALPHA, keyed = flags & TEX_F_KEYED;
  const uint32_t step = alpha ? 4 : 3;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint32_t s = source + i * step;
    const uint32_t r = ld8(s), g = ld8(s + 1), b = ld8(s + 2);
    uint32_t a = 1;
    if (alpha)
      a = ld8(s + 3) ? 1 : 0;
    else if (keyed)
      a = (r << 16 | g << 8 | b) == (key & 0xFFFFFFu) ? 0 : 1;
    const uint32_t v = (r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | a;
    st8(dst + 2 * i, v >> 8);
    st8(dst + 2 * i + 1, v);
  }
}

// A source below 0x10000000 is already a palette index and comes back unchanged; a higher one is
// an address to convert. Returns -1 for kinds without a palette, a full table or a full region.
int32_t palette_entry_alloc_and_fill(uint32_t source, uint32_t flags, uint32_t colour) {
  if (!has_palette(flags)) return -1;
  if (source < 0x10000000u) return int32_t(source);
  if (palette_used >= palette_count) {
    PC_RATE_LINE("[coldtbl] palette table full (%u palettes); the texture gets none\n", palette_count);
    return -1;
  }
  const uint32_t index = palette_used++;
  // The table slot stays 0, which texmat_inst_palette_fill_from_format takes as "not placed yet".
  if (flags & TEX_F_PALETTE_INDEX_ONLY) return int32_t(index);
  const uint32_t bytes = palette_entries(flags) * 2;
  if (get_palette_texel_cursor_gap() < bytes) {
    PC_RATE_LINE("[coldtbl] texture region full: a palette of %u bytes would overwrite texels\n", bytes);
    // Gives the slot back, so a refused palette uses up no index.
    --palette_used;
    return -1;
  }
  // Palettes grow downward, so the cursor moves first and then is the new palette's address: a
  // 256-entry palette takes the 512 bytes below the old cursor.
  ci_palette_rewind_cur -= bytes;
  st32(palette_table + 4 * index, ci_palette_rewind_cur);
  texture_rec_fill_from_format(ci_palette_rewind_cur, source, palette_entries(flags), flags, colour);
  return int32_t(index);
}

int32_t alloc_texture_records(uint32_t desc, uint32_t palette_source, uint32_t width, uint32_t height,
                              uint32_t flags, uint32_t levels, uint32_t extra_shift, uint32_t colour,
                              const char* name) {
  char key[TEX_NAME_BYTES + 1] = {};
  std::strncpy(key, name ? name : "", TEX_NAME_BYTES);
  // Only the name is compared. A hit returns the existing record and ignores the size, format and
  // texels passed in.
  if (!(flags & TEX_F_NO_SHARE)) {
    const int32_t same = find_by_name(key);
    if (same >= 0) return same;
  }
  if (inst_rec_used >= inst_rec_count) {
    PC_RATE_LINE("[coldtbl] texture record table full (%u records): \"%s\" is not registered\n",
                 inst_rec_count, key);
    return -1;
  }
  // Keeps the level count within 1 to 8: 0 becomes 1 and 12 becomes 8.
  if (levels == 0) levels = 1;
  if (levels > TEX_DESC_MAX_SOURCES) levels = TEX_DESC_MAX_SOURCES;
  const bool shared = flags & TEX_F_SHARE_RECORD;
  int32_t share_from = -1;
  if (shared) {
    // For shared records palette_source holds a texture id, not a palette. It is resolved before a
    // record is taken, so a failure uses none.
    share_from = texmat_record_of(palette_source);
    if (share_from < 0) {
      PC_RATE_LINE("[coldtbl] \"%s\" shares texture id %u, which has no record\n", key, palette_source);
      return -1;
    }
  } else {
    // Texels and palette must both fit between the two cursors.
    const uint32_t texel_bytes = align16(tex_upload_bytes(flags, width, height, levels, extra_shift));
    // Counts only a palette that will be converted now. An index, an index-only palette or a kind
    // without one needs no room yet.
    const uint32_t pal_bytes = palette_source >= 0x10000000u && has_palette(flags) &&
                                       !(flags & TEX_F_PALETTE_INDEX_ONLY)
                                   ? palette_entries(flags) * 2
                                   : 0;
    const uint32_t gap = get_palette_texel_cursor_gap();
    if (gap < texel_bytes + pal_bytes) {
      PC_RATE_LINE("[coldtbl] texture region full: \"%s\" needs %u bytes of texels and %u of palette, %u are free; "
                   "refused instead of overwriting\n",
                   key, texel_bytes, pal_bytes, gap);
      return -1;
    }
  }
  // All refusals lie above this line; from here the record is taken and must be filled in
  // completely.
  const uint32_t index = inst_rec_used++;
  const uint32_t r = coldtbl_record(index);
  st32(r + TEX_REC_FLAGS, flags);
  st8(r + TEX_REC_WIDTH, width);
  st8(r + TEX_REC_HEIGHT, height);
  st32(r + TEX_REC_ZERO, 0);
  st8(r + TEX_REC_LEVELS, levels);
  st8(r + TEX_REC_EXTRA_SHIFT, extra_shift);
  st8(r + TEX_REC_COLOUR, colour >> 16);
  st8(r + TEX_REC_COLOUR + 1, colour >> 8);
  st8(r + TEX_REC_COLOUR + 2, colour);
  // Copies all 16 bytes; the zeroed key supplies the padding for shorter names.
  std::memcpy(reinterpret_cast<void*>(uintptr_t(r + TEX_REC_NAME)), key, TEX_NAME_BYTES);
  st32(r + TEX_REC_SUBLIST, 0);
  // The texel address and palette index are copied, so neither cursor moves and nothing is
  // uploaded.
  if (shared) {
    const uint32_t from = coldtbl_record(uint32_t(share_from));
    st32(r + TEX_REC_TEXELS, ld32(from + TEX_REC_TEXELS));
    st16(r + TEX_REC_PALETTE, ld16(from + TEX_REC_PALETTE));
    return int32_t(index);
  }
  st32(r + TEX_REC_TEXELS, texel_rewind_cur);
  const uint32_t end =
      texture_mip_chain_upload_with_extra_level(texel_rewind_cur, flags, width, height, levels, extra_shift, desc, colour);
  // The upload returns the end of what it wrote. The cursor must pass it before the palette is
  // placed, because the palette's own room check measures from this cursor.
  texel_rewind_cur = align16(end);
  // A result of -1 is stored as 0xFFFF; readers convert it back through int16_t.
  st16(r + TEX_REC_PALETTE, uint32_t(palette_entry_alloc_and_fill(palette_source, flags, colour)));
  return int32_t(index);
}

// An id is used up even when its record is refused. It then keeps only TEX_ID_REGISTERED, and
// texmat_record_of answers -1 for it.
uint32_t tex_desc_relay(uint32_t desc, uint32_t source) {
  if (texmat_used >= texmat_count) {
    PC_RATE_LINE("[coldtbl] texture-id table full (%u ids); the material draws with id 0\n", texmat_count);
    return 0;
  }
  const uint32_t id = texmat_used++;
  const uint32_t e = texmat_table + 4 * id;
  st16(e, TEX_ID_REGISTERED);
  st16(e + 2, 0);
  (void)desc;
  if (!source) return id;
  char name[TEX_NAME_BYTES + 1];
  name_of(ld32(source + TEX_DESC_NAME), name);
  const uint32_t c = source + TEX_DESC_COLOUR;
  const int32_t rec = alloc_texture_records(
      source + TEX_DESC_SOURCES, ld32(source + TEX_DESC_PALETTE), ld16(source + TEX_DESC_WIDTH),
      ld16(source + TEX_DESC_HEIGHT), ld32(source + TEX_DESC_FLAGS), ld16(source + TEX_DESC_LEVELS),
      ld16(source + TEX_DESC_EXTRA_SHIFT), uint32_t(ld8(c)) << 16 | ld8(c + 1) << 8 | ld8(c + 2), name);
  if (rec >= 0) {
    // Several ids may point at one record, as when two descriptors carry the same name.
    st16(e, TEX_ID_HAS_RECORD | TEX_ID_REGISTERED);
    st16(e + 2, uint32_t(rec));
  }
  return id;
}

// Recolours a texture's palette in place, using the record's own flags and key colour. With fewer
// colours than entries the rest stay as they were; extra colours are ignored.
void texmat_inst_palette_fill_from_format(uint32_t tex_id, uint32_t colours, uint32_t count) {
  const int32_t rec = texmat_record_of(tex_id);
  if (rec < 0) return;
  const uint32_t r = coldtbl_record(uint32_t(rec));
  const int16_t pal = int16_t(ld16(r + TEX_REC_PALETTE));
  // Besides -1 this catches an index that was passed in directly and lies outside the table.
  if (pal < 0 || uint32_t(pal) >= palette_count) return;
  const uint32_t flags = ld32(r + TEX_REC_FLAGS);
  uint32_t at = ld32(palette_table + 4 * uint32_t(pal));
  const uint32_t entries = palette_entries(flags);
  if (!at) {
    // A palette registered by index only gets its bytes on the first fill.
    if (get_palette_texel_cursor_gap() < entries * 2) {
      PC_RATE_LINE("[coldtbl] texture region full: palette %d cannot be placed\n", pal);
      return;
    }
    ci_palette_rewind_cur -= entries * 2;
    at = ci_palette_rewind_cur;
    st32(palette_table + 4 * uint32_t(pal), at);
  }
  const uint32_t c = r + TEX_REC_COLOUR;
  texture_rec_fill_from_format(at, colours, count < entries ? count : entries, flags,
                               uint32_t(ld8(c)) << 16 | ld8(c + 1) << 8 | ld8(c + 2));
}

// Changes the address in this id's record only. Other ids of the same record follow, but records
// made with TEX_F_SHARE_RECORD hold their own copy and keep the old address.
void texmat_link_consumer_a(uint32_t tex_id, uint32_t texel_address) {
  const int32_t rec = texmat_record_of(tex_id);
  if (rec >= 0) st32(coldtbl_record(uint32_t(rec)) + TEX_REC_TEXELS, texel_address);
}

// Address of the palette, or 0 when the id has no record, no valid palette, or a palette that was
// registered by index and not filled yet.
uint32_t texmat_link_consumer_b(uint32_t tex_id) {
  const int32_t rec = texmat_record_of(tex_id);
  if (rec < 0) return 0;
  const int16_t pal = int16_t(ld16(coldtbl_record(uint32_t(rec)) + TEX_REC_PALETTE));
  if (pal < 0 || uint32_t(pal) >= palette_count) return 0;
  return ld32(palette_table + 4 * uint32_t(pal));
}
}

// Only stores function pointers; the tables are set up when the hooks are called. Ids start at 0,
// so the default material must be registered first to receive the id that a full table falls back
// to.
void coldtbl_fill_vi_hooks(ViModeHooks* hooks) {
  hooks->coldtbl_init = coldtbl_init;
  hooks->coldtbl_init_ids = coldtbl_init_ids;
  // The default material has no texels of its own: its id is registered
  // without a record.
  hooks->tex_desc_relay = [](const char*) { return tex_desc_relay(0, 0); };
}
