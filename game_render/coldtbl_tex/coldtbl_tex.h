// The game's texture cache: texture records (format, size, texels placed in
// the texture region, palette), texture ids handed to materials, and the
// instances: one private sub-list per record and addressing variant, built
// once and called by every material that draws with it. Instances referenced
// by the rows of cached lists stay; the others age one step per frame and
// are evicted after 900 frames, or earlier when the chunk arena runs dry.
//
// The texture region is shared: texels grow upward from its start, palettes
// downward from its end. A registration that would make the two meet is
// refused with a line; nothing is overwritten.
//
// Find, insert, flush, ageing and reclaim run under the recursive chunk lock,
// so streaming threads and the main task share instances.
#pragma once
#include <cstdint>

enum : uint32_t {
  // TexRecord (40 bytes).
  TEX_REC_FLAGS = 0,      // u32, 0xFFFFFFFF = free
  TEX_REC_WIDTH = 4,      // u8
  TEX_REC_HEIGHT = 5,     // u8
  TEX_REC_PALETTE = 6,    // i16, -1 = none
  TEX_REC_TEXELS = 8,     // u32
  TEX_REC_ZERO = 12,      // u32
  TEX_REC_LEVELS = 16,    // u8
  TEX_REC_EXTRA_SHIFT = 17,  // u8
  TEX_REC_COLOUR = 18,    // u8 R, G, B: modulate or key colour
  TEX_REC_NAME = 24,      // char[16]
  TEX_REC_SUBLIST = 36,   // u32, for records whose texels are not owned
  TEX_REC_BYTES = 40,
  TEX_NAME_BYTES = 16,

  // Record flag bits.
  TEX_KIND_MASK = 0x7,
  TEX_F_EXTERNAL = 0x20,       // single-level texels kept elsewhere; tile 1 repeats tile 0
  TEX_F_COORD_SCALE = 0x40,
  TEX_F_NOTIFY_USE = 0x80,
  TEX_F_NO_SHARE = 0x100,
  TEX_F_SHARPEN = 0x200,
  TEX_F_DETAIL = 0x400,
  TEX_F_SHIFT_S = 0x800,
  TEX_F_SHIFT_T = 0x1000,
  TEX_F_BLEND63 = 0x4000,
  TEX_F_MODULATE = 0x8000,
  TEX_F_PALETTE_INDEX_ONLY = 0x10000,
  TEX_F_NOT_OWNED = 0x20000,
  TEX_F_MIPMAP = 0x100000,
  TEX_F_SHARE_RECORD = 0x200000,
  TEX_F_MIRROR_T = 0x400000,
  TEX_F_MIRROR_S = 0x800000,
  TEX_F_MASK_T = 0x1000000,
  TEX_F_MASK_S = 0x2000000,
  TEX_F_EXTRA_KIND5 = 0x4000000,
  TEX_F_EXTRA_KIND4 = 0x8000000,
  TEX_F_EXTRA_OWN = 0x10000000,
  TEX_F_EXTRA_ANY = 0x1C000000,
  TEX_F_INTENSITY = 0x20000000,
  TEX_F_KEYED = 0x40000000,
  TEX_F_ALPHA = 0x80000000,
  TEX_F_ALPHA_COMPARE = 0x40004000,

  // TexCacheInstance (24 bytes).
  TEX_INST_NEXT = 0,
  TEX_INST_PREV = 4,
  TEX_INST_AGE = 8,        // u16
  TEX_INST_RECORD = 10,    // u16
  TEX_INST_STATE = 12,     // u8 render-state id
  TEX_INST_BLEND = 13,     // u8
  TEX_INST_BUILT_FOR = 14,  // u8 state id the instance was built for
  TEX_INST_VARIANT = 15,   // u8
  TEX_INST_SUBLIST = 16,   // u32 head of its private chunk chain
  TEX_INST_REFS = 20,      // u16
  TEX_INST_BYTES = 24,

  TEX_AGE_LIMIT = 900,
  TEX_FRAME_ROWS = 2048,
  TEX_ROW_EMPTY = 0xFFFF,

  // TexDesc (56 bytes), as registrations hand it in.
  TEX_DESC_SOURCES = 0,   // u32 per level (and the extra level after them)
  TEX_DESC_MAX_SOURCES = 8,
  TEX_DESC_PALETTE = 32,  // palette source; for shared records the TexId to share
  TEX_DESC_NAME = 36,     // address of the name
  TEX_DESC_WIDTH = 40,    // u16
  TEX_DESC_HEIGHT = 42,
  TEX_DESC_LEVELS = 44,
  TEX_DESC_EXTRA_SHIFT = 46,
  TEX_DESC_FLAGS = 48,
  TEX_DESC_COLOUR = 52,   // R, G, B, 255
  TEX_DESC_BYTES = 56,

  // TexId table entry flags.
  TEX_ID_HAS_RECORD = 1,
  TEX_ID_REGISTERED = 2,

  // Render-state ids: bit 7 marks an override that every instance follows.
  TEX_STATE_OVERRIDE = 0x80,

  // Material-state cells of the game.
  TEX_STATE_ID_CELL = 0x40050EDCu,     // `tex_state_id_edc` (u8): 1 normal, 0x82 alt state
  TEX_BLEND_MODE_CELL = 0x4004D574u,   // `dl_tex_blend_mode` (u8)
  TEX_CUR_FMT_CELL = 0x40050DE9u,      // `g_dl_tex_cur_fmt` (u8), 255 = none loaded
  TEX_MODULATE_LATCH = 0x40050DE8u,    // `g_dl_modrgba_reset_latch` (u8)
};

// The material-state cells by their names.
inline uint8_t& tex_state_id_edc = *reinterpret_cast<uint8_t*>(uintptr_t(TEX_STATE_ID_CELL));
inline uint8_t& dl_tex_blend_mode = *reinterpret_cast<uint8_t*>(uintptr_t(TEX_BLEND_MODE_CELL));
inline uint8_t& g_dl_tex_cur_fmt = *reinterpret_cast<uint8_t*>(uintptr_t(TEX_CUR_FMT_CELL));
inline uint8_t& g_dl_modrgba_reset_latch = *reinterpret_cast<uint8_t*>(uintptr_t(TEX_MODULATE_LATCH));

extern "C" {
// Cells without a fixed guest address.
extern uint32_t inst_rec_tbl;       // TexRecord table
extern uint32_t inst_rec_count;
extern uint32_t inst_rec_used;      // records handed out so far
extern uint32_t inst_entry_ptrs;    // u32 instance chain head per record
extern uint32_t palette_table;      // u32 address per palette
extern uint32_t palette_count;
extern uint32_t palette_used;
extern uint32_t texmat_table;       // u16 flags, u16 record per TexId
extern uint32_t texmat_count;
extern uint32_t texmat_used;
extern uint32_t inst_node_pool;
extern uint32_t inst_node_count;
extern uint32_t inst_node_freelist_pp;
extern uint32_t tex_instance_chain_entries;  // frame rows: u16 next, u16 instance index
extern uint32_t inst_rec_tbl_w;              // free row entry, 0xFFFF = none
extern uint32_t texel_rewind_cur;
extern uint32_t ci_palette_rewind_cur;
extern uint32_t g_coldtbl_tex_notify_ctx_ptr;  // u32 callback, u32 optional mutex queue

// Start-up: `count` records, `palettes` palettes, `nodes` instances, and the
// texture-id table of `ids` entries; the region from the screen record.
void coldtbl_init(uint32_t count, uint32_t palettes, uint32_t nodes);
void coldtbl_init_ids(uint32_t ids);

// The record of a texture id, or -1 when it has none.
int32_t texmat_record_of(uint32_t tex_id);
// Address of record `index`.
uint32_t coldtbl_record(uint32_t index);

// Registers a descriptor: the next id; with `source` (a TexDesc) a record is
// made for it. Ids past the table's end are refused with a line and answer 0.
uint32_t tex_desc_relay(uint32_t desc, uint32_t source);
// The record for a texture (sharing by name unless TEX_F_NO_SHARE), or -1
// when the table is full or the region has no room.
int32_t alloc_texture_records(uint32_t desc, uint32_t palette_source, uint32_t width, uint32_t height,
                              uint32_t flags, uint32_t levels, uint32_t extra_shift, uint32_t colour,
                              const char* name);
int32_t palette_entry_alloc_and_fill(uint32_t source, uint32_t flags, uint32_t colour);
// Palette conversion to RGBA5551 (stored high byte first).
void texture_rec_fill_from_format(uint32_t dst, uint32_t source, uint32_t entries, uint32_t flags, uint32_t key);
uint32_t get_palette_texel_cursor_gap(void);

void texmat_inst_palette_fill_from_format(uint32_t tex_id, uint32_t colours, uint32_t count);
void texmat_link_consumer_a(uint32_t tex_id, uint32_t texel_address);
uint32_t texmat_link_consumer_b(uint32_t tex_id);

// Instances. `row` is the address of a u16 row head, or 0.
uint32_t coldtbl_find_instance(uint32_t record, uint32_t variant, uint32_t row, uint32_t force);
uint32_t inst_bucket_insert(uint32_t record, uint32_t variant, uint32_t row, uint32_t force);
int32_t inst_node_has_tex_state_for_mode(uint32_t record, uint32_t variant);
// Find, else insert (0 when neither gives an instance).
uint32_t coldtbl_instance_get(uint32_t record, uint32_t variant, uint32_t row, uint32_t force);
void coldtbl_instance_row_flush(uint32_t row);
void coldtbl_instance_flush_and_clear_obj_flag(uint32_t object);
void obj_texture_instance_coldtbl_register(uint32_t object);
void instance_notify_ctx_ptr_store(uint32_t ctx);

void coldtbl_age_pump(void);
// 1 when an instance was evicted.
int32_t coldtbl_reclaim_one(void);
void coldtbl_evict_unlink(uint32_t instance);
void coldtbl_sync_acquire_gate(void);
void coldtbl_sync_release_gate(void);
}

struct ViModeHooks;
// Fills the texture cache's entries of the video-mode hooks (start-up, the
// id table, the default material).
void coldtbl_fill_vi_hooks(ViModeHooks* hooks);
