// Texel upload into the texture region: level after level, each level from
// its own source, rows padded per kind, texels converted to the stored form,
// and odd rows interleaved the way a load-block with a zero line step
// expects (byte index XOR 4 for 4-, 8- and 16-bit texels, texel index XOR 2
// for 32-bit texels). Sources and stored texels are both in the console's
// byte order: a 16-bit texel is read and written high byte first.
#pragma once
#include <cstdint>

extern "C" {
// Uploads `levels` levels (width and height halve after each) from the u32
// source addresses at `sources`; `key` is the key colour (R << 16 | G << 8 | B).
// Returns the end address (the caller rounds it up to 16). Records with
// TEX_F_EXTERNAL and a single level are not uploaded.
uint32_t texture_upload_mip_levels_swizzled(uint32_t dst, uint32_t flags, uint32_t width, uint32_t height,
                                            uint32_t levels, uint32_t sources, uint32_t key);
// The levels, then the extra level at (width, height) >> shift from the next
// source, as kind 4 (TEX_F_EXTRA_KIND4), 5 (TEX_F_EXTRA_KIND5) or the record's own.
uint32_t texture_mip_chain_upload_with_extra_level(uint32_t dst, uint32_t flags, uint32_t width, uint32_t height,
                                                   uint32_t levels, uint32_t shift, uint32_t sources, uint32_t key);
}

// The flag word of the extra level (its kind in bits 0-2).
uint32_t tex_extra_level_flags(uint32_t flags);
// Bytes the upload above would take, before the final rounding.
uint32_t tex_upload_bytes(uint32_t flags, uint32_t width, uint32_t height, uint32_t levels, uint32_t shift);
