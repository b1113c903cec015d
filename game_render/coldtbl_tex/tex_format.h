// Texture kinds as a record's flag word selects them: how texels are stored
// in the texture region, how rows are padded, and the load-image, load-tile
// and render-tile words of the sub-list that loads them.
#pragma once
#include <cstdint>

enum TexStoredForm : uint32_t {
  TEX_FORM_CI4,
  TEX_FORM_CI8,
  TEX_FORM_RGBA16,
  TEX_FORM_RGBA32,
  TEX_FORM_I4,
  TEX_FORM_IA8,
  TEX_FORM_I8,
  TEX_FORM_IA16,
};

struct TexFormat {
  TexStoredForm form;
  uint32_t bits;         // stored bits per texel
  uint32_t pad;          // rows padded to this many texels
  bool repeat_last;      // padding repeats the row's last texel (else a fill value)
  uint32_t image_w0;     // load image (0xFD...)
  uint32_t load_tile_w0;  // load tile (0xF5...), TMEM word added
  uint32_t tile_w0;      // render tile (0xF5...), line and TMEM word added
  bool image_first;      // the load image comes before the load tile
};

// The stored form of `kind` (bits 0-2) under the variant bits of `flags`.
TexFormat tex_format_of(uint32_t kind, uint32_t flags);
// Row length in texels after padding.
inline uint32_t tex_padded_width(const TexFormat& f, uint32_t width) { return (width + f.pad - 1) / f.pad * f.pad; }
// Bytes a level of `width` x `height` takes in the texture region.
inline uint32_t tex_level_bytes(const TexFormat& f, uint32_t width, uint32_t height) {
  return tex_padded_width(f, width) * height * f.bits / 8;
}
