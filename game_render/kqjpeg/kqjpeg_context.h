// The decoder's state: one zero-filled heap block of JPEG_CONTEXT_BYTES with
// the parameter block at its start; larger tables live in heap blocks whose
// guest addresses it holds.
#pragma once
#include <cstdint>

#include "kqjpeg.h"

namespace kqjpeg {

struct Component {
  uint8_t id, h, v, tq, td, ta, pad[2];
  uint32_t row_buf;     // whole MCU rows of samples at the component's resolution
  uint32_t row_stride;  // samples per row
  int32_t dc_pred;
};

// Huffman table with the derived look-up of the standard's annex C.
struct HuffTable {
  uint8_t huffval[256];
  int32_t maxcode[18];    // -1 where no code has that length
  int32_t valoffset[18];  // value index minus the first code of each length
  uint32_t count;
};

struct Context {
  uint8_t params[JPEG_PARAM_BYTES];
  uint32_t file, file_len, pos;
  uint32_t width, height;
  uint32_t ncomp;
  Component comp[3];
  float quant[4][64];  // dequantising multipliers, natural order
  uint32_t quant_defined;
  uint32_t huff[4];  // index id x 2 + class (0 DC, 1 AC)
  uint32_t hmax, vmax, mcus_x, mcus_y, blocks_in_mcu;
  uint8_t block_comp[16];
  uint32_t coef_pool;  // 16 blocks of 64 i16
  uint32_t win_first, decoded, cap_mcu_rows;  // resident MCU rows [win_first, decoded)
  uint32_t range_limit;  // 1408 bytes, then the same shifted right by 3
  uint32_t colour_tables;  // i32 Cr->R, Cb->B, Cr->G, Cb->G, 256 each
  uint32_t dither;         // i32 error rows: 2 x 3 x (tile width + 2)
  uint32_t bit_acc, bit_count, bits_stopped;
  uint32_t tile_x, tile_y, out_w, out_h;
  uint32_t sof_seen;
};
static_assert(sizeof(Context) <= JPEG_CONTEXT_BYTES, "decoder state must fit its heap block");

inline Context* ctx(uint32_t a) { return reinterpret_cast<Context*>(uintptr_t(a)); }
template <class T>
inline T* at(uint32_t a) {
  return reinterpret_cast<T*>(uintptr_t(a));
}

// Natural order of the zigzag positions and the inverse DCT's scale factors.
extern const uint8_t kNaturalOrder[64 + 16];
extern const float kAanScale[8];

// Header parsing up to the scan (JPEG_OK or a result code).
int32_t read_headers(Context* c);
// Entropy decoding of one MCU into the coefficient pool.
void decode_mcu(Context* c);
// The float inverse DCT of one dequantised block into 8 rows of `stride` samples.
void idct_block(const int16_t* coef, const float* quant, const uint8_t* range_limit, uint8_t* out, uint32_t stride);
// Builds the range-limit and colour tables.
bool build_tables(Context* c, uint32_t heap_flags);
}  // namespace kqjpeg
