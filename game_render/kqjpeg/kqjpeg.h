// kqjpeg: the picture-tile JPEG decoder. Large pictures are stored as JPEG
// files among the game's resources and decoded tile by tile straight into
// texels, so a picture never exists whole in memory. Only baseline
// sequential JFIF 1.1 files with one scan are accepted; everything else is
// refused with a result code before any texel is written.
//
// The files come from the user's ROM: every marker length, table id,
// component count, sampling factor, Huffman code and coefficient index is
// checked against the file and the decoder's own tables.
#pragma once
#include <cstdint>

// Result codes of jpeg_open.
enum : int32_t {
  JPEG_OK = 0,
  JPEG_ERR_NOT_JFIF = 3,
  JPEG_ERR_VERSION = 4,
  JPEG_ERR_NOT_BASELINE = 5,
  JPEG_ERR_MEMORY = 6,  // out of memory or resource not found
  JPEG_ERR_THUMBNAIL = 7,
  JPEG_ERR_APP0_LENGTH = 8,
  JPEG_ERR_QUANT_TABLE = 9,
  JPEG_ERR_PRECISION = 10,
  JPEG_ERR_MARKER = 11,  // unknown marker, restart intervals and APPn included; a file ending before its scan
  JPEG_ERR_COMPONENTS = 12,
  JPEG_ERR_HUFF_TABLE = 13,
  JPEG_ERR_SCAN = 14,
  JPEG_ERR_SCAN_TABLES = 15,
  JPEG_ERR_HUFF_LENGTHS = 16,
  JPEG_ERR_MCU = 17,  // more than 16 blocks per MCU, or sampling factors outside 1-4 or not whole ratios
  JPEG_ERR_PARAMS = 18,
  JPEG_ERR_COMPONENT_IDS = 19,
  JPEG_ERR_TILE_SIZE = 21,  // also a picture of zero width or height
  JPEG_ERR_OUTPUT_KIND = 22,
};

// The caller's 32-byte parameter block.
enum : uint32_t {
  JPEG_PARAM_TILE_W = 0,   // u8
  JPEG_PARAM_TILE_H = 1,   // u8
  JPEG_PARAM_FLAGS = 2,    // u8
  JPEG_PARAM_KIND = 3,     // u8: 2 RGBA5551, 4 I4, 5 I8
  JPEG_PARAM_SCALE_W = 4,  // u8: output size with JPEG_FLAG_RESAMPLE
  JPEG_PARAM_SCALE_H = 5,  // u8
  JPEG_PARAM_HEAP_FLAGS = 6,  // u8: 0 or 0x04
  JPEG_PARAM_ADJUST_R = 8,    // i16 each, -256..256
  JPEG_PARAM_ADJUST_G = 10,
  JPEG_PARAM_ADJUST_B = 12,
  JPEG_PARAM_CR_R = 16,  // f32 colour coefficients with JPEG_FLAG_COEFFICIENTS
  JPEG_PARAM_CB_B = 20,
  JPEG_PARAM_CR_G = 24,
  JPEG_PARAM_CB_G = 28,
  JPEG_PARAM_BYTES = 32,

  JPEG_FLAG_ADJUST_R = 0x01,
  JPEG_FLAG_ADJUST_G = 0x02,
  JPEG_FLAG_ADJUST_B = 0x04,
  JPEG_FLAG_COEFFICIENTS = 0x08,
  JPEG_FLAG_PARTIAL_TILES = 0x10,  // the picture need not be a multiple of the tile size
  JPEG_FLAG_RESAMPLE = 0x20,       // resample the picture to scale width x height

  JPEG_KIND_RGBA5551 = 2,
  JPEG_KIND_I4 = 4,
  JPEG_KIND_I8 = 5,

  JPEG_CONTEXT_BYTES = 8160,
};

// Loads a named resource into a heap block: its address and length, or 0
// when there is no such resource. The decoder frees the block with heap_free
// when it is destroyed. By default the game's named-resource loader
// (`res_load_by_name` on the volume in `drive_ring_active_slot`) reads it;
// null puts the default back.
using JpegResourceLoader = uint32_t (*)(uint32_t name, uint32_t* length);
void kqjpeg_set_resource_loader(JpegResourceLoader loader);

extern "C" {
// A decoder ready at the start of the picture's scan, or 0 with the result
// code stored at `error_out` (when not 0).
uint32_t jpeg_open(uint32_t name, uint32_t params, uint32_t error_out);
// Decodes the next tile into `dst` (tile width x height texels of the
// output kind; `tmem_layout` exchanges the 32-bit halves of odd rows):
// 1 when a tile was written, 0 when the picture is done.
int32_t jpeg_decode_tile(uint32_t context, uint32_t dst, int32_t tmem_layout);
void jpeg_destroy_context(uint32_t context);
// Validates a parameter block: 0, JPEG_ERR_PARAMS or JPEG_ERR_OUTPUT_KIND.
int32_t jpeg_reset_params(uint32_t params);
}
