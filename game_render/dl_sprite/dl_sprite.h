// 2-D sprite layers: a layer record (a grid or a free set of texture tiles)
// becomes one display list of texture rectangles, grouped by texture so
// each texture is set up once. Opaque layers go to the layer table that the
// consume pass calls before or after the 3-D scene; depth-sorted layers go to
// the segment's 32 sprite depth lists, drawn far to near.
#pragma once
#include <cstdint>

enum : uint32_t {
  // LayerRecord.
  LAYER_NEXT = 0,
  LAYER_COLUMNS = 4,   // u16
  LAYER_ROWS = 6,      // u16
  LAYER_TILES = 8,     // u32: u16 per tile, bits 0-13 TexId (0x3FFF empty), bits 14-15 colour index
  LAYER_POSITIONS = 12,  // u32: i16 x, y per tile
  LAYER_FLAGS = 16,
  LAYER_X = 20,        // f32 from the view centre
  LAYER_Y = 24,
  LAYER_DEPTH = 28,
  LAYER_SCALE_X = 32,
  LAYER_SCALE_Y = 36,
  LAYER_COLOURS = 40,  // 4 x RGBA
  LAYER_SHADOW_COLOUR = 52,
  LAYER_SHADOW_X = 56,  // i8, quarter pixels at scale 1
  LAYER_SHADOW_Y = 57,
  LAYER_FADE = 58,

  LAYER_F_DEPTH_SORTED = 0x1,
  LAYER_F_COLOUR0 = 0x2,
  LAYER_F_DEPTH_MODE = 0xC,
  LAYER_F_POSITIONED = 0x10,
  LAYER_F_POINT = 0x20,
  LAYER_F_TILE_COLOURS = 0x40,
  LAYER_F_SHADOW = 0x80,
  LAYER_F_COPY = 0x100,
  LAYER_F_FADED_SHADOW = 0x200,
  LAYER_F_TRANSLUCENT = 0x400,
  LAYER_F_OWN_ALPHA = 0x800,
  LAYER_F_TO_TABLE = 0x1000,
  LAYER_F_MIRROR_X = 0x2000,
  LAYER_F_MIRROR_Y = 0x4000,
  LAYER_F_RENDER_STATE = 0xFC00000,

  TILE_EMPTY = 0x3FFF,

  // Frame tables.
  DL_RENDERER_TABLE = 0x400503E8u,   // `dl_renderer_table`: first commands of layer lists
  DL_RENDERER_TABLE_CAPACITY = 256,
  DL_SPRITE_NODES = 0x40050CA0u,     // `g_dl_xlu_sprite_draw_nodes`: 32 x (u32 next, u32 list)
  DL_SPRITE_NODE_COUNT = 32,
  DL_SPRITE_LISTS = 256,             // offset of the sprite depth lists in a segment's buckets
  DL_SPRITE_DEPTH_LISTS = 32,
  DL_SEG_RECORD_TABLE = 0x40050380u,  // `dl_seg_record_table`: 12 bytes per segment
  DL_SEG_BUCKET_STRIDE = 384,
  DL_SEGMENTS_PER_GROUP = 4,
};

extern "C" {
// The host-side widescreen stretch mark of the layer being drawn.
extern int32_t g_pc_quad_stretch_hint;

// One layer's list; returns its first command.
uint32_t sprite_layer_tile_dl_emit(uint32_t layer, uint32_t view);
// The view's overlay (1) or background (0) chain, recorded in the segment table.
void sprite_render_dispatch(uint32_t view, uint32_t overlay);
// A texture rectangle at the global cursor, clipped to the screen (10.2
// coordinates); `flags` mirror bits 0x2000 and 0x4000.
void dl_quad_emit(int32_t x0, int32_t y0, int32_t x1, int32_t y1, float scale_x, float scale_y, uint32_t flags);
}
