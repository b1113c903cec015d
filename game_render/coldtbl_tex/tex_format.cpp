/*
 * Turns a texture kind and its variant flags into the storage layout and command words used for
 * it, as a pure lookup with no state.
 */
#include "tex_format.h"

#include "coldtbl_tex.h"

TexFormat tex_format_of(uint32_t kind, uint32_t flags) {
  const bool alpha = flags & TEX_F_ALPHA, keyed = flags & TEX_F_KEYED, plain = flags & TEX_F_INTENSITY;
  // Kinds 4 and 5 store alpha only with an alpha or keyed flag and no intensity flag: kind 4 with
  // TEX_F_KEYED is IA8, and adding TEX_F_INTENSITY makes it I4 again.
  const bool intensity_only = plain || !(alpha || keyed);
  switch (kind & TEX_KIND_MASK) {
    case 0: return {TEX_FORM_CI4, 4, 16, false, 0xFD500000u, 0xF5500000u, 0xF5400000u, true};
    case 1: return {TEX_FORM_CI8, 8, 8, false, 0xFD500000u, 0xF5500000u, 0xF5480000u, false};
    case 2: return {TEX_FORM_RGBA16, 16, 4, true, 0xFD100000u, 0xF5100000u, 0xF5100000u, false};
    case 3: return {TEX_FORM_RGBA32, 32, 4, false, 0xFD180000u, 0xF5180000u, 0xF5180000u, false};
    case 4:
      if (intensity_only) return {TEX_FORM_I4, 4, 16, false, 0xFD900000u, 0xF5900000u, 0xF5800000u, true};
      return {TEX_FORM_IA8, 8, 8, false, 0xFD700000u, 0xF5700000u, 0xF5680000u, false};
    default:
      // Kinds 6 and 7 have no texels of their own; they load as kind 5 would.
      if (intensity_only) return {TEX_FORM_I8, 8, 8, true, 0xFD900000u, 0xF5900000u, 0xF5880000u, false};
      return {TEX_FORM_IA16, 16, 4, false, 0xFD700000u, 0xF5700000u, 0xF5700000u, false};
  }
}
