// Material state words in front of a material's geometry: the modulate
// colour, the texture's level count, its coordinate scale and the move-word
// that makes the next primitive call the instance's sub-list.
#include "coldtbl_guest.h"
#include "coldtbl_tex.h"
#include "dl_arena.h"
#include "tex_subdl.h"
#include "vi_settings.h"

using namespace coldtbl;

extern "C" {

void dl_instance_material_state_reset(void) {
  g_dl_tex_cur_fmt = 255;
  g_dl_modrgba_reset_latch = 0;
}

uint32_t dl_instance_material_state_emit(uint32_t cc, uint32_t record, uint32_t variant, uint32_t row, uint32_t wm,
                                         uint32_t direct) {
  dl_chunk_lock_acquire();
  const uint32_t n = coldtbl_instance_get(record, variant, row, 0);
  if (!n) {
    dl_chunk_lock_release();
    return 0;
  }
  const uint32_t sublist = ld32(n + TEX_INST_SUBLIST);
  uint32_t result;
  if (direct) {
    // A cached material block: its move-word 0x58C sits two commands on.
    const uint32_t c = dl_cursor_refill_prev_chunk_when_past_end(skip_dl(ld32(cc), wm, 2), wm);
    st32(c + 4, sublist);
    result = c;
  } else {
    const uint32_t r = coldtbl_record(record);
    const uint32_t flags = ld32(r + TEX_REC_FLAGS);
    if (flags & TEX_F_MODULATE) {
      const uint32_t c = r + TEX_REC_COLOUR;
      dl_cmd_put(cc, wm, dl_cmd_move_word(0x5A8, uint32_t(ld8(c)) << 24 | ld8(c + 1) << 16 | ld8(c + 2) << 8 | 0xFF));
      g_dl_modrgba_reset_latch = 1;
    } else if (g_dl_modrgba_reset_latch) {
      dl_cmd_put(cc, wm, dl_cmd_move_word(0x5A8, 0xFFFFFFFFu));
      g_dl_modrgba_reset_latch = 0;
    }
    const uint32_t levels = ld8(r + TEX_REC_LEVELS) ? ld8(r + TEX_REC_LEVELS) : 1;
    // The texture command is kept while the level count stays (255: none yet).
    if (levels != g_dl_tex_cur_fmt) {
      dl_cmd_put(cc, wm, dl_cmd_texture(true, levels));
      g_dl_tex_cur_fmt = uint8_t(levels);
    }
    if (flags & TEX_F_COORD_SCALE) {
      const uint32_t s = uint32_t(int32_t(float(ld8(r + TEX_REC_WIDTH)) * g_dl_tex_coord_scale * 32.0f));
      const uint32_t t = uint32_t(int32_t(float(ld8(r + TEX_REC_HEIGHT)) * g_dl_tex_coord_scale * 32.0f));
      dl_cmd_put(cc, wm, dl_cmd_move_word(0x0EC, s << 16 | (t & 0xFFFF)));
    }
    dl_cmd_put(cc, wm, dl_cmd_move_word(0x58C, sublist));
    result = ld32(cc);
  }
  tex_state_id_edc = ld8(n + TEX_INST_STATE);
  dl_tex_blend_mode = ld8(n + TEX_INST_BLEND);
  dl_chunk_lock_release();
  return result;
}
}
