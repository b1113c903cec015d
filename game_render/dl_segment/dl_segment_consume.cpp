// The segments' part of a consume: state lists, layers, records and depth
// buckets in drawing order, with the per-record state each list expects.
#include <algorithm>

#include "dl_arena.h"
#include "dl_chunk.h"
#include "dl_frame.h"
#include "dl_segment.h"
#include "dl_segment_words.h"
#include "dl_sprite.h"
#include "math_lib_cells.h"
#include "pc_config.h"
#include "pc_gfx_tessel.h"
#include "pc_hle_os_guest.h"
#include "scene_record.h"
#include "vi_mode.h"
#include "vi_settings.h"

namespace {

uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
uint16_t ld16(uint32_t a) { return *reinterpret_cast<volatile uint16_t*>(uintptr_t(a)); }
uint8_t ld8(uint32_t a) { return *reinterpret_cast<volatile uint8_t*>(uintptr_t(a)); }

void put(uint32_t w0, uint32_t w1) {
  const uint32_t w[2] = {w0, w1};
  dl_cmd_write(dl_cell(dl_write_cursor_ptr), dl_cell(dl_capacity_watermark), w, 2);
}
// Records hold the address of a list's first command, but the call goes to the start of its chunk,
// DL_CHUNK_SLOTS bytes earlier.
void call(uint32_t first_command) { put(0x06000000u, first_command - DL_CHUNK_SLOTS); }

uint32_t bswap(uint32_t v) { return __builtin_bswap32(v); }

// What the commands so far have left set, so that a record emits only the differences. One
// instance serves the whole consume, so matrices and the camera-relative flag carry over from
// segment to segment.
struct Walk {
  uint32_t matrices[2] = {0, 0};
  bool camera_relative = false, scissor_changed = false, translucent_raised = false;
};

// The state steps of one record (`bucket`: a depth-bucket node) before its list.
void record_state(Walk& s, uint32_t list, uint32_t m1, uint32_t m2, uint32_t owner, bool bucket) {
  const uint32_t loads[2] = {0x0105C03Fu, 0x010E403Fu};
  const uint32_t m[2] = {m1, m2};
  for (int i = 0; i < 2; ++i)
    if (m[i] != s.matrices[i]) {
      // A zero matrix loads nothing but is still remembered, so the sequence A, 0, A loads A
      // twice.
      if (m[i]) put(loads[i], m[i]);
      s.matrices[i] = m[i];
    }
  // Without an owner there are no flags to read: the list runs with whatever state the previous
  // record left.
  if (!owner) return call(list);
  const uint32_t flags = ld(owner + RN_FLAGS), rflags = ld(owner + RN_RENDER_FLAGS);
  const bool camrel = rflags & RN_R_CAMERA_RELATIVE;
  if (camrel) {
    // The camera's translation x 256 as the camera code left it.
    const int16_t* t = reinterpret_cast<const int16_t*>(uintptr_t(MATH_RSP_CAMERA_COEFF_WORDS));
    put(0xBC000128u, uint32_t(uint16_t(t[0])) << 16 | uint16_t(t[1]));
    put(0xBC00012Cu, uint32_t(uint16_t(t[2])) << 16);
  } else if (s.camera_relative) {
    // The zeros are sent once, at the first ordinary record after a camera-relative one; otherwise
    // that translation would also shift the records that follow.
    put(0xBC000128u, 0);
    put(0xBC00012Cu, 0);
  }
  s.camera_relative = camrel;
  if (const uint32_t rect = ld(owner + RN_SCISSOR)) {
    // The same condition as high_rate in the segment begin. The owner's own rectangle is then
    // dropped in favour of the default one, and word 0x120 is set until the segment's end.
    if (pc_physics_fps_mode() >= 60 || pc_physics_fps_mode() < pc_max_fps_cap() || pc_widescreen_enabled()) {
      dl_scissor_emit(uint32_t(uintptr_t(g_dl_default_scissor_rect)), ld16(VI_SCREEN_RECORD), ld16(VI_SCREEN_RECORD + 2));
      put(0xBC000120u, 1);
    } else {
      dl_scissor_emit(rect, ld16(VI_SCREEN_RECORD), ld16(VI_SCREEN_RECORD + 2));
    }
    s.scissor_changed = true;
  }
  const uint32_t colour = (rflags & 0x1) ? bswap(ld(owner + RN_COLOUR)) : 0xFFFFFFFFu;
  put(0xBC000158u, colour);
  put(0xBC00015Cu, colour);
  const bool grey = rflags & 0x400, alt = ld8(VI_TEX_ALT_FLAG);
  // An owner can have an opaque and a translucent list; comparing addresses tells which of them
  // this record draws.
  const bool translucent = ld(owner + RN_TRANSLUCENT) == list;
  const uint32_t alpha = ld8(owner + 23), level = ld8(owner + RN_GREY);
  if (bucket) {
    // Multiplying by 0x01010100 copies the level into red, green and blue: level 0x80 gives
    // 0x808080FF. In a bucket, only a translucent list under the alt flag takes the owner's alpha.
    put(0xFB000000u, translucent && alt ? 0xFFFFFF00u + alpha : grey ? level * 0x01010100u + 0xFF : 0xFFFFFFFFu);
  } else {
    put(0xFB000000u, grey ? level * 0x01010100u + alpha : 0x000000FFu);
    // The word at 0x11C is switched only when the kind changes, and only by records outside the
    // buckets.
    if (translucent && !s.translucent_raised) {
      put(0xBC00011Cu, 1);
      s.translucent_raised = true;
      if (alt) put(0xF8000000u, uint32_t(ld8(VI_FOG_COLOUR)) << 24 | ld8(VI_FOG_COLOUR + 1) << 16 | ld8(VI_FOG_COLOUR + 2) << 8 | 0xFF);
    } else if (!translucent && s.translucent_raised) {
      put(0xBC00011Cu, 0);
      s.translucent_raised = false;
    }
  }
  if (!(flags & 0x100000)) put(0x013B0000u, (rflags & RN_R_UNLIT) ? 0xFF000000u : 0);
  call(list);
}

}  // namespace

void dl_segment_consume() {
  Walk s;
  const int16_t segments = *reinterpret_cast<volatile int16_t*>(uintptr_t(DL_SEGMENT_COUNT));
  for (int32_t seg = 0; seg < segments && seg < int32_t(DL_SEGMENTS_MAX); ++seg) {
    const uint32_t t = DL_SEG_RECORD_TABLE + 12 * uint32_t(seg);
    // Limited to the table's capacity, since the stored end must not lead past the record array.
    const uint32_t first = ld16(t), end = std::min<uint32_t>(ld16(t + 2), DL_SEG_RECORD_CAPACITY);
    if (first < end) call(ld(DL_SEG_RECORDS + 16 * first));
    for (uint32_t i = ld16(t + 8); i < ld16(t + 10) && i < DL_RENDERER_TABLE_CAPACITY; ++i)
      call(ld(DL_RENDERER_TABLE + 4 * i));
    // Runs twice around the buckets: owners with render flag 0x10 wait for the second pass, while
    // the others and the ownerless records go first.
    auto records = [&](bool late) {
      for (uint32_t r = first + 1; r < end; ++r) {
        const uint32_t rec = DL_SEG_RECORDS + 16 * r, owner = ld(rec + 12);
        const bool after = owner && (ld(owner + RN_RENDER_FLAGS) & 0x10);
        if (after == late) record_state(s, ld(rec), ld(rec + 4), ld(rec + 8), owner, false);
      }
    };
    records(false);
    const uint32_t buckets = DL_SEG_BUCKETS + DL_SEG_BUCKET_STRIDE * uint32_t(seg);
    for (int32_t b = 63; b >= 0; --b) {
      uint32_t steps = 0;
      // Nodes are chained through their first word. The step limit ends the walk even if a chain
      // loops back on itself.
      for (uint32_t n = ld(buckets + 4 * uint32_t(b)); n && steps < DL_BUCKET_NODE_CAPACITY; n = ld(n), ++steps)
        record_state(s, ld(n + 4), ld(n + 8), ld(n + 12), ld(n + 16), true);
    }
    records(true);
    // Undone once per segment and not after each record, so the layer lists below and the next
    // segment start with the default scissor.
    if (s.scissor_changed) {
      dl_scissor_emit(uint32_t(uintptr_t(g_dl_default_scissor_rect)), ld16(VI_SCREEN_RECORD), ld16(VI_SCREEN_RECORD + 2));
      put(0xBC000120u, 0);
      s.scissor_changed = false;
    }
    if (s.translucent_raised) {
      put(0xBC00011Cu, 0);
      s.translucent_raised = false;
    }
    for (uint32_t i = ld16(t + 4); i < ld16(t + 6) && i < DL_RENDERER_TABLE_CAPACITY; ++i)
      call(ld(DL_RENDERER_TABLE + 4 * i));
    for (int32_t b = 31; b >= 0; --b) {
      uint32_t steps = 0;
      // Sprite nodes hold just a link and a list, so they are called without any record state.
      for (uint32_t n = ld(buckets + DL_SPRITE_LISTS + 4 * uint32_t(b)); n && steps < DL_SPRITE_NODE_COUNT; n = ld(n), ++steps)
        call(ld(n + 4));
    }
  }
}
