/*
 * Builds the command sub-list that loads a record's palette and levels into TMEM and sets its
 * tiles, modes and combiner, and walks a finished list to give it new texel addresses. The emitter
 * and the walk both start from plan(), and the walk counts commands instead of reading them, so a
 * command added or moved in one must change in the other. The TMEM word and texel address run
 * through both as in-out values, and cursors cross chunks through the watermark cell.
 */
#include "tex_subdl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "coldtbl_guest.h"
#include "coldtbl_tex.h"
#include "dl_arena.h"
#include "pc_cop0.h"
#include "pc_rate_line.h"
#include "tex_format.h"
#include "tex_upload.h"
#include "vi_settings.h"

using namespace coldtbl;

namespace {

void put(uint32_t cc, uint32_t wm, uint32_t w0, uint32_t w1) {
  const uint32_t words[2] = {w0, w1};
  dl_cmd_write(cc, wm, words, 2);
}
void put(uint32_t cc, uint32_t wm, const DlCommand& c) { dl_cmd_put(cc, wm, c); }

uint32_t halve(uint32_t v) { return v > 1 ? v >> 1 : 1; }
// Shifting by 32 or more is undefined in C++, so it gives 1, as does a size shifted away to zero:
// 64 by 4 is 4, by 7 is 1.
uint32_t halve_to(uint32_t v, uint32_t shift) { return shift < 32 && (v >> shift) ? v >> shift : 1; }
// Rounds down, and gives 0 for both 0 and 1: 32 gives 5, 20 gives 4.
uint32_t log2_of(uint32_t v) {
  uint32_t n = 0;
  while (v > 1) v >>= 1, ++n;
  return n;
}

bool detail_form(const TexFormat& f) {
  return f.form == TEX_FORM_CI4 || f.form == TEX_FORM_RGBA16 || f.form == TEX_FORM_I4;
}
bool ci_form(const TexFormat& f) { return f.form == TEX_FORM_CI4 || f.form == TEX_FORM_CI8; }

// With the rule bit set the shift lags the level by one, so level 1 gets 0 and level 0 wraps to
// 15.
uint32_t shift_of(uint32_t flags, uint32_t rule, uint32_t level) { return (flags & rule) ? (level - 1) & 0xF : level & 0xF; }

// An axis without its mask flag is clamped with mask 0; otherwise it takes its mirror bit and the
// log2 of its size. Tile 0, 4 wide with s masked and mirrored and t clamped, gives 0x00080120.
uint32_t make_tile_w1(uint32_t tile, uint32_t palette, uint32_t flags, uint32_t w, uint32_t h, uint32_t shift_s,
                      uint32_t shift_t) {
  uint32_t cm_s = 2, mask_s = 0, cm_t = 2, mask_t = 0;
  if (flags & TEX_F_MASK_S) cm_s = (flags >> 23) & 1, mask_s = log2_of(w);
  if (flags & TEX_F_MASK_T) cm_t = (flags >> 22) & 1, mask_t = log2_of(h);
  return (tile & 7) << 24 | (palette & 0xF) << 20 | cm_t << 18 | (mask_t & 0xF) << 14 | (shift_t & 0xF) << 10 |
         cm_s << 8 | (mask_s & 0xF) << 4 | (shift_s & 0xF);
}

// 32-bit texels are split between the two halves of TMEM, so their rows count half the words: 4
// RGBA32 texels are 16 bytes but one word.
uint32_t line_words(const TexFormat& f, uint32_t w) {
  const uint32_t row = tex_padded_width(f, w) * f.bits / 8;
  return f.bits == 32 ? row / 16 : row / 8;
}

uint32_t tmem_step(const TexFormat& f, uint32_t bytes) { return f.bits == 32 ? bytes / 16 : bytes / 8; }

// Load-block length in the units the load counts: 16-bit units for 4- and
// 8-bit texels, texels otherwise.
uint32_t load_units(const TexFormat& f, uint32_t w, uint32_t h) {
  const uint32_t texels = tex_padded_width(f, w) * h;
  if (f.bits == 4) return texels / 4;
  if (f.bits == 8) return texels / 2;
  return texels;
}

// Sizes are the last texel in quarter-texel units: 8 x 4 on tile 0 gives 0x0001C00C.
uint32_t tile_size_w1(uint32_t tile, uint32_t w, uint32_t h) {
  return (tile & 7) << 24 | (((w - 1) << 2) & 0xFFF) << 12 | (((h - 1) << 2) & 0xFFF);
}

// A negative or out-of-range palette index gives address 0; the emitter still writes its palette
// commands, which keeps the command count fixed.
uint32_t palette_address(uint32_t r) {
  const int16_t pal = int16_t(ld16(r + TEX_REC_PALETTE));
  return pal >= 0 && uint32_t(pal) < palette_count ? ld32(palette_table + 4 * uint32_t(pal)) : 0;
}

// What one emitter call covers.
struct LevelPlan {
  TexFormat f;
  // first_level is 0 for the base levels and 1 for the extra level; tile_offset moves the levels
  // up one tile when the detail tile takes tile 0.
  uint32_t flags, w, h, levels, first_level, tile_offset;
  bool palette, detail, trailer, repeat_tile1, none;
};

LevelPlan plan(uint32_t record, uint32_t shift, uint32_t extra, uint32_t base) {
  const uint32_t r = coldtbl_record(record);
  const uint32_t rflags = ld32(r + TEX_REC_FLAGS);
  LevelPlan p{};
  p.flags = extra ? tex_extra_level_flags(rflags) : rflags;
  p.f = tex_format_of(p.flags & TEX_KIND_MASK, p.flags);
  // External textures get no extra level, so both the emitter and the walk return before touching
  // the cursor or the running values.
  p.none = extra && (rflags & TEX_F_EXTERNAL);
  p.w = halve_to(std::max<uint32_t>(ld8(r + TEX_REC_WIDTH), 1), shift);
  p.h = halve_to(std::max<uint32_t>(ld8(r + TEX_REC_HEIGHT), 1), shift);
  p.levels = base ? std::max<uint32_t>(ld8(r + TEX_REC_LEVELS), 1) : 1;
  p.first_level = base ? 0 : 1;
  p.palette = base && ci_form(p.f);
  p.detail = base && (rflags & TEX_F_DETAIL) && detail_form(p.f);
  p.tile_offset = p.detail ? 1 : 0;
  // Palette forms leave the lookup mode on that their palette block set; the others switch it off
  // once after the base levels.
  p.trailer = base && !ci_form(p.f);
  p.repeat_tile1 = rflags & TEX_F_EXTERNAL;
  return p;
}

uint32_t refill(uint32_t cursor, uint32_t wm) { return dl_cursor_refill_prev_chunk_when_past_end(cursor, wm); }

}  // namespace

extern "C" {

// Call this before touching the command at a cursor. The watermark holds the current chunk's
// continuation address, which leads back to the chunk's base and its next link; on crossing, both
// cursor and watermark move to the next chunk. A missing link aborts.
uint32_t dl_cursor_refill_prev_chunk_when_past_end(uint32_t cursor, uint32_t wm) {
  const uint32_t mark = ld32(wm);
  if (cursor < mark) return cursor;
  const uint32_t next = ld32(mark - DL_CHUNK_CONTINUATION + DL_CHUNK_NEXT);
  if (!next) {
    PC_RATE_LINE("[coldtbl] sub-list walk ran past the end of its chain at 0x%08x\n", cursor);
    std::abort();
  }
  st32(wm, next + DL_CHUNK_CONTINUATION);
  return next + DL_CHUNK_SLOTS;
}

void tex_subdl_emitter(uint32_t cc, uint32_t record, uint32_t shift, uint32_t extra, uint32_t base, uint32_t* tmem,
                       uint32_t* texel, uint32_t wm) {
  const LevelPlan p = plan(record, shift, extra, base);
  if (p.none) return;
  const uint32_t r = coldtbl_record(record);
  const bool ci4 = p.f.form == TEX_FORM_CI4;
  if (p.palette) {
    put(cc, wm, dl_cmd_load_sync());
    put(cc, wm, 0xFD100000u, palette_address(r));
    put(cc, wm, dl_cmd_tile_sync());
    // Palettes live in the upper half of TMEM, 16 words to each 16-colour bank. CI4 loads at 0x100
    // + 15 * 16 = 0x1F0, which is why its tiles name palette 15.
    put(cc, wm, ci4 ? 0xF50001F0u : 0xF5000100u, 0x07000000u);
    put(cc, wm, dl_cmd_load_palette(ci4 ? 16 : 256));
    put(cc, wm, dl_cmd_other_mode(false, 14, 2, 0x8000));
  }
  const uint32_t palette = ci4 ? 15 : 0;
  uint32_t w = p.w, h = p.h;
  if (p.detail) {
    // The detail tile: level 0's TMEM one level finer on each masked axis.
    const uint32_t ss = (p.flags & TEX_F_MASK_S) ? 15 : shift_of(p.flags, TEX_F_SHIFT_S, 0);
    const uint32_t sh = (p.flags & TEX_F_MASK_T) ? 15 : shift_of(p.flags, TEX_F_SHIFT_T, 0);
    put(cc, wm, p.f.tile_w0 | (line_words(p.f, w) & 0x1FF) << 9 | (*tmem & 0x1FF),
        make_tile_w1(0, palette, p.flags, w, h, ss, sh));
    put(cc, wm, 0xF2000000u, tile_size_w1(0, w, h));
  }
  for (uint32_t i = 0; i < p.levels; ++i) {
    const uint32_t level = p.first_level + i, tile = level + p.tile_offset;
    put(cc, wm, dl_cmd_load_sync());
    const uint32_t image[2] = {p.f.image_w0, *texel};
    const uint32_t load_tile[2] = {p.f.load_tile_w0 | (*tmem & 0x1FF), 0x07080200u};
    // The walk finds the image command by this same flag, so the order here must follow
    // image_first.
    dl_cmd_write(cc, wm, p.f.image_first ? image : load_tile, 2);
    dl_cmd_write(cc, wm, p.f.image_first ? load_tile : image, 2);
    // One load block moves at most 2048 units.
    const uint32_t lrs = std::min<uint32_t>(load_units(p.f, w, h) - 1, 2047);
    // The low 12 bits stay zero so that the load does not swap odd rows; the texels are already
    // stored with those rows swapped.
    put(cc, wm, 0xF3000000u, 7u << 24 | lrs << 12);
    const uint32_t tile_w0 = p.f.tile_w0 | (line_words(p.f, w) & 0x1FF) << 9 | (*tmem & 0x1FF);
    const uint32_t ss = shift_of(p.flags, TEX_F_SHIFT_S, level), st = shift_of(p.flags, TEX_F_SHIFT_T, level);
    put(cc, wm, tile_w0, make_tile_w1(tile, palette, p.flags, w, h, ss, st));
    put(cc, wm, 0xF2000000u, tile_size_w1(tile, w, h));
    // Tile 1 is set again for each level, so after the loop it describes the last one.
    if (p.repeat_tile1) {
      put(cc, wm, tile_w0, make_tile_w1(1, palette, p.flags, w, h, ss, st));
      put(cc, wm, 0xF2000000u, tile_size_w1(1, w, h));
    }
    // Both running values advance by the whole padded level even when the load was clamped, so
    // later levels keep their place in the texture region.
    const uint32_t bytes = tex_level_bytes(p.f, w, h);
    *tmem += tmem_step(p.f, bytes);
    *texel += bytes;
    w = halve(w);
    h = halve(h);
  }
  if (p.trailer) put(cc, wm, dl_cmd_other_mode(false, 14, 2, 0));
}

void tex_subdl_cmd_writer(uint32_t cc, uint32_t record, uint32_t variant, uint8_t* state_out, uint8_t* blend_out,
                          uint32_t wm) {
  const uint32_t r = coldtbl_record(record);
  const uint32_t flags = ld32(r + TEX_REC_FLAGS);
  uint32_t tmem = 0, texel = ld32(r + TEX_REC_TEXELS);
  tex_subdl_emitter(cc, record, 0, 0, 1, &tmem, &texel, wm);
  // The extra level continues from the TMEM word and texel address at which the base levels
  // stopped.
  if (flags & TEX_F_EXTRA_ANY) tex_subdl_emitter(cc, record, ld8(r + TEX_REC_EXTRA_SHIFT), 1, 0, &tmem, &texel, wm);
  put(cc, wm, dl_cmd_other_mode(false, 16, 1, (flags & (TEX_F_MIPMAP | TEX_F_DETAIL | TEX_F_SHARPEN)) ? 0x10000 : 0));
  put(cc, wm,
      dl_cmd_other_mode(false, 17, 2, (flags & TEX_F_DETAIL) ? 0x40000 : (flags & TEX_F_SHARPEN) ? 0x20000 : 0));
  const bool alpha_compare = flags & TEX_F_ALPHA_COMPARE;
  put(cc, wm, dl_cmd_other_mode(true, 0, 2, alpha_compare ? 1 : 0));
  if (alpha_compare) put(cc, wm, dl_cmd_blend_colour((flags & TEX_F_BLEND63) ? 63 : 128));
  *blend_out = alpha_compare ? 1 : 0;

  // Combiner index: level-of-detail and extra-level choice, the variant's
  // low bit, the record's combiner selection, alpha compare, the variant's
  // high bit; the state-id table names the render state for it.
  const uint32_t lod = (flags & (TEX_F_MIPMAP | TEX_F_DETAIL)) ? 0 : 6;
  const uint32_t sel = (flags & 0xC000000u) ? 7 : (flags & 0xA0000000u) ? 3 : 2;
  // A plain single-level texture has (6 + 2) * 2 = 16, which the mask wraps to index 0.
  uint32_t index = ((lod + sel) * 2) & 0xF;
  index += variant & 1;
  index = (index + ((flags >> 28) << 4)) & 0x1F;
  if (alpha_compare) index += 0x20;
  index |= (variant & 2) << 6;
  const uint32_t cur = tex_state_id_edc;
  uint32_t state = cur;
  if (cur & TEX_STATE_OVERRIDE) {
    index |= 0x40;
  } else {
    // The lookup drops the bits from 0x40 up, so variant bit 1 changes the combiner but not the
    // state.
    state = ld8(TEX_STATE_ID_TABLE + (index & 0x3F));
    if ((state & 0x7F) != 2) {
      if (flags & TEX_F_EXTRA_OWN) index |= 0x40;
      if (flags & TEX_F_EXTRA_ANY) state = 2;
    }
  }
  *state_out = uint8_t(state);
  uint32_t c0 = ld32(TEX_COMBINER_TABLE + 8 * index), c1 = ld32(TEX_COMBINER_TABLE + 8 * index + 4);
  // The replacement needs both table words to match exactly; other combiners for these textures
  // pass through unchanged.
  const bool intensity = (flags & 0x20000007u) == 0x20000004u && (flags & 0x20100u);
  if (intensity && c0 == 0xFC119623u && c1 == 0xFF2FFFFFu) c0 = 0xFCFF97FFu, c1 = 0xFF2DFEFFu;
  put(cc, wm, c0, c1);
  put(cc, wm, dl_cmd_end());
}

// Refills before each step but not after the last, so the result may rest on the watermark and
// needs a refill before use.
uint32_t skip_dl(uint32_t cursor, uint32_t wm, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) cursor = refill(cursor, wm) + 8;
  return cursor;
}

// The cursor must start on the emitter's first command with the same record, shift and base. A
// zero palette leaves the palette address in the list as it was, and the returned cursor is not
// refilled.
uint32_t dl_timg_texture_load_commands_emit(uint32_t cursor, uint32_t record, uint32_t shift, uint32_t first_level,
                                            uint32_t base, uint32_t* tmem, uint32_t* texel, uint32_t palette,
                                            uint32_t wm) {
  const LevelPlan p = plan(record, shift, first_level ? 1 : 0, base);
  if (p.none) return cursor;
  auto rewrite = [&](uint32_t address) {
    cursor = refill(cursor, wm);
    st32(cursor + 4, address);
    // The display hardware reads memory, not the CPU cache, so the new address has to be written
    // back.
    osWritebackDCache(cursor, 16);
    cursor += 8;
  };
  if (p.palette) {
    cursor = skip_dl(cursor, wm, 1);
    if (palette)
      rewrite(palette);
    else
      cursor = skip_dl(cursor, wm, 1);
    cursor = skip_dl(cursor, wm, 4);
  }
  if (p.detail) cursor = skip_dl(cursor, wm, 2);
  uint32_t w = p.w, h = p.h;
  for (uint32_t i = 0; i < p.levels; ++i) {
    cursor = skip_dl(cursor, wm, p.f.image_first ? 1 : 2);
    rewrite(*texel);
    // Passes the load tile if it follows the image, then load block, tile and tile size, and the
    // tile 1 pair of external textures.
    cursor = skip_dl(cursor, wm, (p.f.image_first ? 1 : 0) + 3 + (p.repeat_tile1 ? 2 : 0));
    const uint32_t bytes = tex_level_bytes(p.f, w, h);
    *tmem += tmem_step(p.f, bytes);
    *texel += bytes;
    w = halve(w);
    h = halve(h);
  }
  if (p.trailer) cursor = skip_dl(cursor, wm, 1);
  return cursor;
}
}
