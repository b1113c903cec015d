// One layer's list: tiles grouped by texture record through the stamp
// tables, a render-state block, then per texture one material step and its
// rectangles (with shadows and copies for depth-sorted layers).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "coldtbl_tex.h"
#include "dl_arena.h"
#include "dl_chunk.h"
#include "dl_frame.h"
#include "dl_material.h"
#include "dl_sprite.h"
#include "pc_hle_os_guest.h"
#include "pc_rate_line.h"
#include "vi_mode.h"

namespace {

// Builds a display list for a 2-D layer and files its first command for later drawing. Tiles are
// first chained by texture record, then the list is written texture by texture, with the
// rectangles going through dl_quad_emit. The finished list hangs in the layer table or, for
// depth-sorted layers, normally in one of the current segment's depth lists. The dispatcher walks
// a view's layer chain and notes which stretch of the layer table it filled, so the table cursor
// must be read before the first layer and after the last. The write cursor, table cursor and node
// counter are shared by all these steps.
uint8_t ld8(uint32_t a) { return *reinterpret_cast<volatile uint8_t*>(uintptr_t(a)); }
uint16_t ld16(uint32_t a) { return *reinterpret_cast<volatile uint16_t*>(uintptr_t(a)); }
int16_t ldi16(uint32_t a) { return int16_t(ld16(a)); }
uint32_t ld32(uint32_t a) { return pc_hle_guest_load32(a); }
float ldf(uint32_t a) { return *reinterpret_cast<volatile float*>(uintptr_t(a)); }
void st32(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }

// The list's material-state cells.
uint8_t g_tex_cell = 127, g_blend_cell = 255;


void prim_colour(uint32_t rgba) {
  dl_cmd_put(dl_cell(dl_write_cursor_ptr), dl_cell(dl_capacity_watermark), dl_cmd_prim_colour(rgba));
}

void layer_table_append(uint32_t first) {
  // When the table is full the list is still built, but nothing refers to it and the cursor stays
  // at the capacity.
  if (g_dl_renderer_table_cursor >= DL_RENDERER_TABLE_CAPACITY) {
    PC_RATE_LINE("[dl_sprite] layer table full (%u lists); a layer is not drawn\n", DL_RENDERER_TABLE_CAPACITY);
    return;
  }
  st32(DL_RENDERER_TABLE + 4 * g_dl_renderer_table_cursor++, first);
}

// The segment's sprite depth list `bucket` gets the next of the 32 nodes;
// with none left the layer is drawn through the layer table instead.
void depth_list_push(uint32_t bucket, uint32_t first) {
  if (g_dl_stamp_counter >= DL_SPRITE_NODE_COUNT) {
    layer_table_append(first);
    return;
  }
  const int16_t seg = ldi16(DL_SEGMENT_COUNT);
  if (seg < 0 || seg >= int16_t(DL_SEGMENTS_PER_GROUP)) {
    PC_RATE_LINE("[dl_sprite] segment %d outside the %u of a group\n", seg, DL_SEGMENTS_PER_GROUP);
    std::abort();
  }
  const uint32_t node = DL_SPRITE_NODES + 8 * g_dl_stamp_counter++;
  // The sprite heads fill the last 128 bytes of a segment's 384: segment 1, bucket 5 is 384 + 256
  // + 20 = 660 bytes in.
  const uint32_t head = DL_SEG_BUCKETS + DL_SEG_BUCKET_STRIDE * uint32_t(seg) + DL_SPRITE_LISTS + 4 * bucket;
  // The old head must be saved in the node before the head is replaced, or the rest of the chain
  // is lost. The newest layer comes first in its bucket.
  st32(node, ld32(head));
  st32(node + 4, first);
  st32(head, node);
}

// Flags, sizes and scales are copied once, but colours are read from guest memory on each call, so
// a shadow alpha written later is seen by shadow().
struct Layer {
  uint32_t a, flags, cols, rows, tiles;
  float sx, sy;
  bool sorted;
  static uint32_t rgba(uint32_t c) { return uint32_t(ld8(c)) << 24 | ld8(c + 1) << 16 | ld8(c + 2) << 8 | ld8(c + 3); }
  // Index 3 lands on byte 52, which is also the shadow colour, so a tile with colour index 3 takes
  // the shadow's RGB.
  uint32_t colour(uint32_t i) const { return rgba(a + LAYER_COLOURS + 4 * (i & 3)); }
  uint32_t shadow() const { return rgba(a + LAYER_SHADOW_COLOUR); }
  uint32_t tile(uint32_t col, uint32_t row) const { return ld16(tiles + 2 * (row * cols + col)); }
};

}  // namespace

extern "C" {

uint32_t sprite_layer_tile_dl_emit(uint32_t layer, uint32_t view) {
  Layer L{layer, ld32(layer + LAYER_FLAGS), ld16(layer + LAYER_COLUMNS), ld16(layer + LAYER_ROWS),
          ld32(layer + LAYER_TILES), ldf(layer + LAYER_SCALE_X), ldf(layer + LAYER_SCALE_Y), false};
  L.sorted = L.flags & LAYER_F_DEPTH_SORTED;
  const uint32_t f = L.flags;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(uintptr_t(layer));
  // Overwrites the shadow alpha in the layer record itself: alpha 200 with fade 128 gives 100. The
  // division by 256 means that fade 255 still loses a little.
  if (f & LAYER_F_FADED_SHADOW) bytes[LAYER_SHADOW_COLOUR + 3] = uint8_t(bytes[LAYER_COLOURS + 3] * bytes[LAYER_FADE] / 256);

  // Group the tiles by texture record (key 0: tiles whose id has no record).
  const uint32_t cells = stamp_tag_sweep();
  // The lowest and highest key seen bound the later walk over the textures.
  uint32_t used = 0, low = 0xFFFFFFFFu, high = 0;
  for (uint32_t row = 0; row < L.rows; ++row)
    for (uint32_t col = 0; col < L.cols; ++col) {
      const uint32_t id = L.tile(col, row) & 0x3FFF;
      if (id == TILE_EMPTY) continue;
      const uint32_t key = uint32_t(texmat_record_of(id) + 1);
      if (!stamp_key_valid(key)) continue;
      if (used >= g_dl_emit_stat_count) {
        PC_RATE_LINE("[dl_sprite] layer 0x%08x has more tiles than the %u stamp cells; the rest are not drawn\n",
                     layer, g_dl_emit_stat_count);
        // The break leaves just the column loop; moving row to the end stops the outer loop too.
        row = L.rows;
        break;
      }
      // A cell is 8 bytes, the link and then the tile's place, with the column in the low half and
      // the row in the high half. The drawing loop reads the halves back separately.
      stamp_push(DL_STAMP_OPAQUE, key, cells + 8 * used++, col | row << 16);
      low = std::min(low, key);
      high = std::max(high, key);
    }

  const uint32_t cc = dl_cell(dl_write_cursor_ptr), wm = dl_cell(dl_capacity_watermark);
  const uint32_t first = dl_alloc_chunk_out(wm);
  const bool bracket = !L.sorted && (f & LAYER_F_TRANSLUCENT);
  if (bracket) dl_cmd_put(cc, wm, dl_cmd_move_word(0x11C, 1));

  // Render state, with the layer's depth as primitive depth in a depth mode.
  const uint32_t depth_mode = (f & LAYER_F_DEPTH_MODE) >> 2;
  // Mode 0 adds 0x270000. Modes 1 to 3 take off 0x20000 each and gain 0x80000 below, giving
  // 0x2D0000, 0x2B0000 and 0x290000 before the layer's own bits.
  uint32_t rs = ((f & LAYER_F_POINT) ? 0x8000 : 0) + (f & LAYER_F_RENDER_STATE) - depth_mode * 0x20000 + 0x270000;
  const float depth = ldf(layer + LAYER_DEPTH);
  if (depth_mode) {
    st32(DL_PRIM_DEPTH_WORD, quantize_perspective_z_to_depth16(depth));
    rs += 0x80000;
  }
  dl_write_cursor_ptr = rsp_render_state_block_build(dl_write_cursor_ptr, rs, dl_cell(g_blend_cell), dl_cell(g_tex_cell));
  const uint32_t base_colour = (f & LAYER_F_COLOUR0) ? L.colour(0) : 0xFFFFFFFFu;
  // With tile colours the primitive colour is left to the tile loop, which sets it at the first
  // tile.
  if (!(f & LAYER_F_TILE_COLOURS)) prim_colour(base_colour);

  // Origin and the placement of the list.
  const int32_t ox = int32_t((float(ldi16(view + 20)) + ldf(layer + LAYER_X)) * 4.0f);
  // Quarter pixels, truncated: centre 120 and layer y -100.5 give 78.
  const int32_t oy = int32_t((float(ldi16(view + 22)) + ldf(layer + LAYER_Y)) * 4.0f);
  // Filing needs just the first command's address, so it can happen before the rectangles are
  // written. The bucket is a quarter of the depth, held to 0 to 31: depth 50 goes to 12, and 124
  // or more to 31. Without a depth mode it is bucket 0.
  if (L.sorted) {
    if (f & LAYER_F_TO_TABLE)
      layer_table_append(first);
    else
      depth_list_push(depth_mode ? uint32_t(std::clamp(int32_t(depth * 256.0f / 1024.0f), 0, 31)) : 0, first);
  } else {
    layer_table_append(first);
  }

  const int16_t* screen = reinterpret_cast<const int16_t*>(uintptr_t(VI_SCREEN_RECORD));
  uint32_t last_index = 0xFFFFFFFFu;
  for (uint32_t key = low; used && key <= high; ++key) {
    // Keys between low and high that no tile used have no chain and are skipped.
    uint32_t e = stamp_head(DL_STAMP_OPAQUE, key);
    if (!e) continue;
    const uint32_t first_item = ld32(e + 4);
    // Tiles in a chain share a texture record, so the first one's id stands for them all in the
    // material step.
    const uint32_t material = L.tile(first_item & 0xFFFF, first_item >> 16) & 0x3FFF;
    const int32_t rec = texmat_record_of(material);
    const uint32_t r = rec >= 0 ? coldtbl_record(uint32_t(rec)) : 0;
    if (L.sorted)
      dl_write_cursor_ptr = material_stamp_pair_emit(dl_write_cursor_ptr, material, rs, 2, dl_cell(g_tex_cell), 0, wm, 0);
    else
      dl_write_cursor_ptr = bucket_dl_emit(dl_write_cursor_ptr, material, rs, 2, dl_cell(g_tex_cell),
                                           dl_cell(g_blend_cell), 0, wm, 0);
    // Tile size in quarter pixels: 32 texels at scale 1.5 give 192, which is 48 pixels. Without a
    // record the size is 0.
    const float tw = float(r ? ld8(r + TEX_REC_WIDTH) : 0) * 4.0f * L.sx;
    const float th = float(r ? ld8(r + TEX_REC_HEIGHT) : 0) * 4.0f * L.sy;
    // The widescreen stretch covers a full-screen backdrop grid.
    g_pc_quad_stretch_hint = 0;
    // All must hold: the two flag bits set and the positioned bit clear, the given RGB in colour
    // 0, and a grid reaching from the origin or before it to within one pixel of the far edges. On
    // a 320-pixel screen the right edge must reach 1276.
    if (!L.sorted && (f & 0x400012) == 0x400002 && (L.colour(0) >> 8) == 0x805D40u && ox <= 0 && oy <= 0 &&
        float(ox) + tw * float(L.cols) >= float((screen[0] - 1) * 4) &&
        float(oy) + th * float(L.rows) >= float((screen[1] - 1) * 4))
      g_pc_quad_stretch_hint = 1;
    for (uint32_t steps = 0; e; e = ld32(e), ++steps) {
      // A chain cannot hold more cells than were handed out, so going past that count means its
      // links form a loop.
      if (steps > used) {
        PC_RATE_LINE("[dl_sprite] stamp chain of layer 0x%08x loops\n", layer);
        std::abort();
      }
      const uint32_t col = ld16(e + 4), row = ld16(e + 6);
      float x, y, w = tw, h = th, sx = L.sx, sy = L.sy;
      if (f & LAYER_F_POSITIONED) {
        const uint32_t p = ld32(layer + LAYER_POSITIONS) + 4 * (row * L.cols + col);
        // Positions are pixels at scale 1, so they are scaled along with the tile: x = 10 at scale
        // 2 lies 80 quarter pixels from the origin.
        x = float(ox) + 4.0f * L.sx * float(ldi16(p));
        y = float(oy) + 4.0f * L.sy * float(ldi16(p + 2));
        if (r && (ld32(r + TEX_REC_FLAGS) & 0x40000)) {  // enlarged texels: half scale, one pixel up and left
          w /= 2, h /= 2, sx /= 2, sy /= 2;
          x -= 4.0f * L.sx;
          y -= 4.0f * L.sy;
        }
      } else {
        // Mirroring reverses the order of the tiles as well as each texture: with 4 columns of
        // width 128 and origin 0, column 0 is drawn at 384 and column 3 at 0.
        const float start_x = (f & LAYER_F_MIRROR_X) ? float(ox) + float(L.cols - 1) * tw : float(ox);
        const float start_y = (f & LAYER_F_MIRROR_Y) ? float(oy) + float(L.rows - 1) * th : float(oy);
        x = (f & LAYER_F_MIRROR_X) ? start_x - float(col) * tw : start_x + float(col) * tw;
        y = (f & LAYER_F_MIRROR_Y) ? start_y - float(row) * th : start_y + float(row) * th;
      }
      uint32_t tile_colour = base_colour;
      if (f & LAYER_F_TILE_COLOURS) {
        const uint32_t index = L.tile(col, row) >> 14;
        // Tiles share colour 0's alpha unless a sorted layer asks for each colour's own.
        const uint32_t alpha = (L.sorted && (f & LAYER_F_OWN_ALPHA)) ? L.colour(index) & 0xFF : L.colour(0) & 0xFF;
        tile_colour = (L.colour(index) & 0xFFFFFF00u) | alpha;
        // The last index is kept across textures, so a run of tiles with one colour sets it once.
        if (index != last_index) prim_colour(tile_colour);
        last_index = index;
      }
      const uint32_t mirror = f & (LAYER_F_MIRROR_X | LAYER_F_MIRROR_Y);
      auto rect = [&](float dx, float dy) {
        dl_quad_emit(int32_t(x + dx), int32_t(y + dy), int32_t(x + dx + w), int32_t(y + dy + h), sx, sy, mirror);
      };
      // The offsets are signed: -8 at scale 1.5 is -12 quarter pixels, 3 pixels to the left or up.
      const float shx = float(int8_t(bytes[LAYER_SHADOW_X])) * L.sx, shy = float(int8_t(bytes[LAYER_SHADOW_Y])) * L.sy;
      const uint32_t shadow = L.shadow();
      if (L.sorted && (f & LAYER_F_SHADOW)) {
        // Own alpha fades with the tile: 255 with fade 128 gives 127. Otherwise the record's
        // shadow alpha is used as it stands.
        const uint32_t a = (f & LAYER_F_OWN_ALPHA) ? (tile_colour & 0xFF) * bytes[LAYER_FADE] / 256 : bytes[LAYER_SHADOW_COLOUR + 3];
        prim_colour((shadow & 0xFFFFFF00u) | a);
        rect(shx, shy);
        // The shadow goes first so that the tile covers it. Restoring the tile's colour also
        // matters for the next tile, which sets none itself if its index is the same.
        prim_colour(tile_colour);
        rect(0, 0);
      } else if (L.sorted && (f & LAYER_F_COPY)) {
        // Here the offset rectangle is drawn second, over the tile. It leaves the shadow colour
        // set, so the tile colour has to be put back for each tile.
        prim_colour(tile_colour);
        rect(0, 0);
        prim_colour(shadow);
        rect(shx, shy);
      } else {
        rect(0, 0);
      }
    }
    // Cleared so that rectangles drawn after this texture are not marked for stretching.
    g_pc_quad_stretch_hint = 0;
  }
  // Puts the word back to 0 before the list ends, so the setting does not carry over into lists
  // drawn later.
  if (bracket) dl_cmd_put(cc, wm, dl_cmd_move_word(0x11C, 0));
  dl_cmd_end_placeholder(cc);
  return first;
}

void sprite_render_dispatch(uint32_t view, uint32_t overlay) {
  const int16_t seg = ldi16(DL_SEGMENT_COUNT);
  if (seg < 0 || seg >= int16_t(DL_SEGMENTS_PER_GROUP)) {
    PC_RATE_LINE("[dl_sprite] segment %d outside the %u of a group\n", seg, DL_SEGMENTS_PER_GROUP);
    std::abort();
  }
  // After the first 4 bytes, a segment's 12-byte entry holds a start and end pair for the overlay
  // at 4 and one for the background at 8.
  const uint32_t entry = DL_SEG_RECORD_TABLE + 12 * uint32_t(seg) + (overlay ? 4 : 8);
  uint32_t layer = ld32(view + (overlay ? 8 : 12));
  if (!layer) {
    // An empty chain gets an equal start and end, which also replaces whatever range the entry
    // held before.
    pc_hle_guest_store16(entry, 0);
    pc_hle_guest_store16(entry + 2, 0);
    return;
  }
  pc_hle_guest_store16(entry, uint16_t(g_dl_renderer_table_cursor));
  for (uint32_t n = 0; layer; layer = ld32(layer + LAYER_NEXT)) {
    // The limit also ends a chain that links back to itself; layers already emitted stay filed.
    if (++n > DL_RENDERER_TABLE_CAPACITY) {
      PC_RATE_LINE("[dl_sprite] layer chain of view 0x%08x is longer than the layer table\n", view);
      break;
    }
    sprite_layer_tile_dl_emit(layer, view);
  }
  // The end is exclusive, and layers put in depth lists take no slot: starting at 5, three layers
  // with one depth-sorted give 5 to 7.
  pc_hle_guest_store16(entry + 2, uint16_t(g_dl_renderer_table_cursor));
}
}
