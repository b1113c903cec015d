/*
 * Opens and destroys picture decoders and prepares what tile decoding works from. jpeg_open
 * validates the parameters, fills a zeroed context with a copy of them, loads the file and reads
 * its headers; only then can the row buffers be sized, since they depend on the picture's
 * dimensions and sampling factors. The range and colour tables are built last. The context holds
 * its blocks as heap addresses with 0 for none, so a failure at any step after its allocation can
 * go through jpeg_destroy_context, which frees whatever had been obtained.
 */
#include "kqjpeg.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "drive_cells.h"
#include "drive_stage.h"
#include "heap.h"
#include "kqjpeg_context.h"
#include "pc_hle_os_guest.h"

using namespace kqjpeg;

namespace {

// The game's own loader: the whole file from the volume the named-resource
// loader reads, with its stored length.
uint32_t load_named_resource(uint32_t name, uint32_t* length) {
  const uint32_t block = res_load_by_name(name);
  if (!block) return 0;
  *length = drive_entry_stored_size(int32_t(pc_hle_guest_load32(DRIVE_ACTIVE_SLOT)), name);
  return block;
}

JpegResourceLoader g_loader = load_named_resource;

int16_t param_i16(const uint8_t* p, uint32_t off) {
  int16_t v;
  std::memcpy(&v, p + off, 2);
  return v;
}
float param_f32(const uint8_t* p, uint32_t off) {
  float v;
  std::memcpy(&v, p + off, 4);
  return v;
}

// Clears the caller's address as well, so a second call on it does nothing.
void free_block(uint32_t& a) {
  if (a) heap_free(a);
  a = 0;
}

// The MCU rows a tile needs at once: its source span, one row above and
// below for the chroma filter, and the MCU row it starts in part-way.
uint32_t window_mcu_rows(const Context* c) {
  // A 32-row tile with 16-row MCUs gives (32 + 2 + 15) / 16 + 2 = 5. Resampling 480 rows to 120
  // makes the same tile span 31 * 480 / 120 + 1 = 125 source rows, which needs 10.
  const uint32_t th = c->params[JPEG_PARAM_TILE_H];
  const uint32_t span = (c->params[JPEG_PARAM_FLAGS] & JPEG_FLAG_RESAMPLE) ? (th - 1) * c->height / c->out_h + 1 : th;
  const uint32_t mcu_h = 8 * c->vmax;
  return (span + 2 + mcu_h - 1) / mcu_h + 2;
}

int32_t prepare_decoding(Context* c) {
  const uint8_t* p = c->params;
  const uint32_t heap_flags = p[JPEG_PARAM_HEAP_FLAGS];
  const bool resample = p[JPEG_PARAM_FLAGS] & JPEG_FLAG_RESAMPLE;
  c->out_w = resample ? p[JPEG_PARAM_SCALE_W] : c->width;
  c->out_h = resample ? p[JPEG_PARAM_SCALE_H] : c->height;
  // The remainders rely on jpeg_reset_params having refused zero tile sizes. 640 x 480 passes with
  // 64 x 32 tiles; 650 wide would need the partial-tiles flag.
  if (!(p[JPEG_PARAM_FLAGS] & JPEG_FLAG_PARTIAL_TILES) &&
      (c->out_w % p[JPEG_PARAM_TILE_W] || c->out_h % p[JPEG_PARAM_TILE_H]))
    return JPEG_ERR_TILE_SIZE;
  // Room for 16 blocks of 64 two-byte coefficients, matching the limit of 16 blocks per MCU.
  c->coef_pool = heap_alloc(16 * 64 * 2, heap_flags);
  if (!c->coef_pool) return JPEG_ERR_MEMORY;
  c->cap_mcu_rows = window_mcu_rows(c);
  // A small picture has fewer MCU rows than the window asks for, and then the buffers hold it
  // whole.
  if (c->cap_mcu_rows > c->mcus_y) c->cap_mcu_rows = c->mcus_y;
  for (uint32_t i = 0; i < c->ncomp; ++i) {
    Component& k = c->comp[i];
    k.row_stride = c->mcus_x * k.h * 8;
    // Widened to 64 bits so the product cannot wrap below the limit tested next. A 640-wide
    // component with v = 2 and 5 MCU rows takes 640 * 5 * 2 * 8 = 51200 bytes.
    const uint64_t bytes = uint64_t(k.row_stride) * c->cap_mcu_rows * k.v * 8;
    if (bytes > 0x00400000u) return JPEG_ERR_MEMORY;  // no picture of the game needs 4 MiB of rows
    k.row_buf = heap_alloc(uint32_t(bytes), heap_flags);
    if (!k.row_buf) return JPEG_ERR_MEMORY;
  }
  c->dither = heap_alloc(2 * 3 * (p[JPEG_PARAM_TILE_W] + 2u) * 4, heap_flags);
  if (!c->dither) return JPEG_ERR_MEMORY;
  if (!build_tables(c, heap_flags)) return JPEG_ERR_MEMORY;
  return JPEG_OK;
}

}  // namespace

// The loader is shared by later opens; a decoder already open has its file and is unaffected.
void kqjpeg_set_resource_loader(JpegResourceLoader loader) { g_loader = loader ? loader : load_named_resource; }

namespace kqjpeg {

bool build_tables(Context* c, uint32_t heap_flags) {
  c->range_limit = heap_alloc(2 * 1408, heap_flags);
  c->colour_tables = heap_alloc(4 * 256 * 4, heap_flags);
  if (!c->range_limit || !c->colour_tables) return false;
  // Index 256 + v clamps v: negatives down to -256 give 0, and 256 to 639 give 255. From 1024 on
  // the table repeats its start, so an index one period of 1024 higher reads the same value. The
  // second 1408 bytes hold the same entries cut to 5 bits.
  uint8_t* t = at<uint8_t>(c->range_limit);
  std::memset(t, 0, 1408);
  for (int i = 0; i < 256; ++i) t[256 + i] = uint8_t(i);
  std::memset(t + 512, 255, 384);
  for (int i = 0; i < 128; ++i) t[1280 + i] = uint8_t(i);
  for (int i = 0; i < 1408; ++i) t[1408 + i] = t[i] >> 3;
  const uint8_t* p = c->params;
  const bool custom = p[JPEG_PARAM_FLAGS] & JPEG_FLAG_COEFFICIENTS;
  const double cr_r = custom ? param_f32(p, JPEG_PARAM_CR_R) : 1.40200;
  const double cb_b = custom ? param_f32(p, JPEG_PARAM_CB_B) : 1.77200;
  const double cr_g = custom ? param_f32(p, JPEG_PARAM_CR_G) : 0.71414;
  const double cb_g = custom ? param_f32(p, JPEG_PARAM_CB_G) : 0.34414;
  int32_t* tab = at<int32_t>(c->colour_tables);
  // 16.16 fixed point: 1.402 becomes 91881, and for i = 255 the red entry is (91881 * 127 + 32768)
  // >> 16 = 178.
  const auto fix = [](double v) { return int32_t(v * 65536.0 + 0.5); };
  for (int i = 0; i < 256; ++i) {
    const int32_t x = i - 128;
    tab[i] = (fix(cr_r) * x + 32768) >> 16;        // Cr -> R
    tab[256 + i] = (fix(cb_b) * x + 32768) >> 16;  // Cb -> B
    // The green parts keep their fraction so that the two can be added before one shift; only the
    // Cb entry carries the half, or it would count twice.
    tab[512 + i] = -fix(cr_g) * x;                 // Cr -> G, 16 fraction bits
    tab[768 + i] = -fix(cb_g) * x + 32768;         // Cb -> G, with the rounding half
  }
  return true;
}

}  // namespace kqjpeg

extern "C" {

// Only checks; the block is not changed. The output kind is tested first, so its code wins when
// several fields are bad.
int32_t jpeg_reset_params(uint32_t params) {
  const uint8_t* p = at<uint8_t>(params);
  const uint8_t kind = p[JPEG_PARAM_KIND];
  if (kind != JPEG_KIND_RGBA5551 && kind != JPEG_KIND_I4 && kind != JPEG_KIND_I8) return JPEG_ERR_OUTPUT_KIND;
  if (!p[JPEG_PARAM_TILE_W] || !p[JPEG_PARAM_TILE_H]) return JPEG_ERR_PARAMS;
  if (kind == JPEG_KIND_I4 && (p[JPEG_PARAM_TILE_W] & 1)) return JPEG_ERR_PARAMS;  // two texels a byte
  if (p[JPEG_PARAM_HEAP_FLAGS] & ~0x04u) return JPEG_ERR_PARAMS;
  if ((p[JPEG_PARAM_FLAGS] & JPEG_FLAG_RESAMPLE) && (!p[JPEG_PARAM_SCALE_W] || !p[JPEG_PARAM_SCALE_H]))
    return JPEG_ERR_PARAMS;
  // Checked whether or not the matching adjust flags are set, so unused fields must hold a value
  // in range too.
  for (uint32_t off : {JPEG_PARAM_ADJUST_R, JPEG_PARAM_ADJUST_G, JPEG_PARAM_ADJUST_B}) {
    const int16_t a = param_i16(p, off);
    if (a < -256 || a > 256) return JPEG_ERR_PARAMS;
  }
  if (p[JPEG_PARAM_FLAGS] & JPEG_FLAG_COEFFICIENTS)
    for (uint32_t off : {JPEG_PARAM_CR_R, JPEG_PARAM_CB_B, JPEG_PARAM_CR_G, JPEG_PARAM_CB_G}) {
      const float v = param_f32(p, off);
      // Written as a negated comparison because NaN fails every ordering. The bound of 4 also
      // keeps the fixed-point products in build_tables within 32 bits.
      if (!(std::fabs(v) <= 4.0f)) return JPEG_ERR_PARAMS;  // also NaN
    }
  return JPEG_OK;
}

uint32_t jpeg_open(uint32_t name, uint32_t params, uint32_t error_out) {
  // Takes context 0 for failures before there is one to destroy.
  auto fail = [&](int32_t code, uint32_t context) -> uint32_t {
    if (context) jpeg_destroy_context(context);
    if (error_out) *at<int32_t>(error_out) = code;
    return 0;
  };
  if (!params) return fail(JPEG_ERR_PARAMS, 0);
  const int32_t bad = jpeg_reset_params(params);
  if (bad) return fail(bad, 0);
  const uint32_t heap_flags = at<uint8_t>(params)[JPEG_PARAM_HEAP_FLAGS];
  const uint32_t a = heap_alloc(JPEG_CONTEXT_BYTES, heap_flags);
  if (!a) return fail(JPEG_ERR_MEMORY, 0);
  // Must precede any failure that destroys the context, which would otherwise free garbage
  // addresses.
  std::memset(at<void>(a), 0, JPEG_CONTEXT_BYTES);
  Context* c = ctx(a);
  std::memcpy(c->params, at<void>(params), JPEG_PARAM_BYTES);
  uint32_t length = 0;
  c->file = g_loader(name, &length);
  // A missing resource shares the out-of-memory code.
  if (!c->file) return fail(JPEG_ERR_MEMORY, a);
  c->file_len = length;
  int32_t r = read_headers(c);
  if (r == JPEG_OK) r = prepare_decoding(c);
  if (r != JPEG_OK) return fail(r, a);
  if (error_out) *at<int32_t>(error_out) = JPEG_OK;
  return a;
}

void jpeg_destroy_context(uint32_t context) {
  if (!context) return;
  Context* c = ctx(context);
  for (uint32_t& h : c->huff) free_block(h);
  for (Component& k : c->comp) free_block(k.row_buf);
  free_block(c->coef_pool);
  free_block(c->range_limit);
  free_block(c->colour_tables);
  free_block(c->dither);
  free_block(c->file);
  // Goes last, because the addresses freed above are stored in this block.
  heap_free(context);
}
}
