// Display-list chunks and the command words of the `ostra` dialect.
//
// Every list of a frame is built in fixed 264-byte chunks: two link words
// (next, prev) and 32 command slots of 8 bytes, slot 31 kept for the
// continuation command 0xB5 that moves the interpreter on to `next`. A
// command is w0 (opcode in bits 24-31) and w1; longer commands (texture
// rectangle, triangles, quads, geometry records) take further slots and never
// straddle a chunk. Addresses in commands are guest addresses whose low 24
// bits the interpreter uses.
#pragma once
#include <cstdint>

enum : uint32_t {
  DL_CHUNK_NEXT = 0,
  DL_CHUNK_PREV = 4,
  DL_CHUNK_SLOTS = 8,
  DL_CHUNK_SLOT_COUNT = 32,
  DL_CHUNK_CONTINUATION = 256,  // offset of slot 31: the watermark is base + this
  DL_CHUNK_BYTES = 264,
  DL_STREAM_PAYLOAD = 256,  // data-stream chunks: plain bytes at offsets 8-263

  // Vertex slots in DMEM as triangles and quads name them.
  DL_VERTEX_BASE = 0x600,
  DL_VERTEX_STRIDE = 40,
  DL_VERTEX_SLOTS = 32,
};

// One command of up to 40 bytes (five slots), as the encoders give it.
struct DlCommand {
  uint32_t words[10];
  uint32_t count;  // number of 32-bit words (always even)
};

extern "C" {
// The write cursor (next free slot) and the watermark (base of the current
// chunk + 256) of the frame's main lists: 32-bit guest-address cells.
extern uint32_t dl_write_cursor_ptr;
extern uint32_t dl_capacity_watermark;

// Guest-address cell helpers: load, store, return-then-add, add-then-return.
uint32_t _kq_ptr32_load(uint32_t cell);
void _kq_ptr32_store(uint32_t cell, uint32_t value);
uint32_t _kq_ptr32_postinc(uint32_t cell, uint32_t bytes);
uint32_t _kq_ptr32_add(uint32_t cell, uint32_t bytes);
}

// The guest address of a host cell (the program's image lies below 4 GiB).
inline uint32_t dl_cell(const uint32_t& cell) { return uint32_t(reinterpret_cast<uintptr_t>(&cell)); }

// --- Command words ---------------------------------------------------------
// Each encoder returns the words of one command; field values are masked to
// their widths, never spilled into neighbouring fields.

// Post-load actions of the DMEM load.
enum DlLoadAction : uint32_t { DL_LOAD_NONE = 0, DL_LOAD_VERTICES = 1, DL_LOAD_COLOURS = 2, DL_LOAD_LIGHTS = 3 };

// Triangle and quad forms.
enum : uint32_t {
  DL_TRI_TEXCOORDS = 0x200,   // texture coordinates follow (32-byte command)
  DL_TRI_DIRECTIONS = 0xA00,  // direction words follow in their place; the interpreter computes the coordinates
};

// Geometry command kinds.
enum : uint32_t { DL_GEOM_SPRITE_QUAD = 21, DL_GEOM_MARKED_MASK = 24, DL_GEOM_MODEL_SPRITE = 36, DL_GEOM_MODEL_NODE = 39 };

DlCommand dl_cmd_noop();
// Load of `length` bytes (1-256; the reader rounds up to 8) to DMEM `dst`;
// `count` goes to w1 bits 24-31; `src` 0 reads the current data stream.
DlCommand dl_cmd_load_dmem(uint32_t action, uint32_t variant, uint32_t dst, uint32_t length, uint32_t count,
                           uint32_t src);
DlCommand dl_cmd_open_stream(uint32_t first_chunk);
DlCommand dl_cmd_call(uint32_t chunk_base);
DlCommand dl_cmd_jump(uint32_t chunk_base);
DlCommand dl_cmd_next_chunk();
DlCommand dl_cmd_end();
DlCommand dl_cmd_clear_geometry_mode(uint32_t and_mask);
DlCommand dl_cmd_set_geometry_mode(uint32_t bits);
// Other mode: `low` selects the low word; the field at (shift, length) set to `bits` in place.
DlCommand dl_cmd_other_mode(bool low, uint32_t shift, uint32_t length, uint32_t bits);
// Render mode applied only in the pass whose flag equals `pass`.
DlCommand dl_cmd_render_mode_for_pass(uint32_t pass, uint32_t render_mode);
DlCommand dl_cmd_texture(bool on, uint32_t mip_levels);
DlCommand dl_cmd_move_word(uint32_t dmem_offset, uint32_t value);

// Vertex address of a DMEM vertex slot (0-31).
uint32_t dl_vertex_address(uint32_t slot);
// One triangle (0xBF): `form` 0, DL_TRI_TEXCOORDS or DL_TRI_DIRECTIONS; `flags`
// the emitter byte; `bytes` the four per-primitive bytes of word 2; `st` the
// three coordinate or direction words when `form` is not 0.
DlCommand dl_cmd_triangle(uint32_t form, uint32_t flags, const uint32_t slots[3], uint32_t bytes, const uint32_t* st);
// Quad (0xB4) over vertex slots A-D; `st` the four words when `form` is not 0.
DlCommand dl_cmd_quad(uint32_t form, uint32_t flags, const uint32_t slots[4], uint32_t bytes, const uint32_t* st);
// The coordinate words of a full-texture quad of `r` x `q` texels.
void dl_full_texture_st(uint32_t r, uint32_t q, uint32_t st[4]);

// Texture rectangle: edges in 10.2, s and t in S10.5, steps in 5.10; tile 0.
DlCommand dl_cmd_texture_rect(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom, int32_t s, int32_t t,
                              int32_t dsdx, int32_t dtdy);
DlCommand dl_cmd_load_sync();
DlCommand dl_cmd_pipe_sync();
// The material tag form of the pipe sync (always written after a no-op).
DlCommand dl_cmd_material_tag(uint32_t material, uint32_t tex_id);
DlCommand dl_cmd_tile_sync();
DlCommand dl_cmd_full_sync();
DlCommand dl_cmd_scissor(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom);
DlCommand dl_cmd_prim_depth(uint32_t depth);
DlCommand dl_cmd_load_palette(uint32_t entries);
DlCommand dl_cmd_set_tile_size(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt);
DlCommand dl_cmd_load_block(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t dxt);
// Set tile: w0 format, size, line (in 64-bit words), TMEM address (in 64-bit
// words); w1 tile, palette, and per axis clamp/mirror bits, mask and shift.
struct DlTileDesc {
  uint32_t format, size, line, tmem, tile, palette;
  uint32_t cm_t, mask_t, shift_t, cm_s, mask_s, shift_s;
};
DlCommand dl_cmd_set_tile(const DlTileDesc& d);
DlCommand dl_cmd_fill_rect(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom);
DlCommand dl_cmd_fill_colour(uint32_t value);
DlCommand dl_cmd_fog_colour(uint32_t r, uint32_t g, uint32_t b);
DlCommand dl_cmd_blend_colour(uint32_t rgba);
DlCommand dl_cmd_prim_colour(uint32_t rgba);
DlCommand dl_cmd_env_colour(uint32_t rgba);
DlCommand dl_cmd_combine(uint32_t w0, uint32_t w1);
DlCommand dl_cmd_texture_image(uint32_t format, uint32_t size, uint32_t address);
DlCommand dl_cmd_depth_image(uint32_t address);
DlCommand dl_cmd_colour_image(uint32_t width, uint32_t address);

// Geometry records.
// Sprite quad (32 bytes) at vertex slot `slot`; `words` are words 2-7.
DlCommand dl_cmd_sprite_quad(uint32_t slot, uint32_t flags, const uint32_t words[6]);
DlCommand dl_cmd_marked_mask(uint32_t mask);
// Model sprite (40 bytes): `value` x 256 in w0 and w1, `model_byte` in w0 bits 16-23, `words` words 2-9.
DlCommand dl_cmd_model_sprite(uint32_t model_byte, uint32_t value256, const uint32_t words[8]);
// Model node (24 bytes): scale as 4096 x scale (unsigned 16-bit), the block address, `words` words 2-5.
DlCommand dl_cmd_model_node(uint32_t scale4096, uint32_t block_address, const uint32_t words[4]);
