// Segment begin: the segment's state list and its scene and layers.
#include <algorithm>
#include <cstring>

#include "dl_arena.h"
#include "dl_chunk.h"
#include "dl_clear_pass.h"
#include "dl_frame.h"
#include "dl_material.h"
#include "dl_segment.h"
#include "dl_segment_words.h"
#include "dl_sprite.h"
#include "math_lib.h"
#include "pc_config.h"
#include "pc_gfx_tessel.h"
#include "pc_hle_os_guest.h"
#include "scene_record.h"
#include "vi_mode.h"
#include "vi_settings.h"

// Weak, so the program also links without a definition; this one and the next are tested for null
// before they are called.
extern "C" void pc_gfx_tag_matrix(uint32_t address, uint32_t tag) __attribute__((weak));
extern "C" uint32_t pc_gfx_set_camera_segment(uint32_t segment, const float view[16], const float proj[16])
    __attribute__((weak));

void dl_segment_consume();  // dl_segment_consume.cpp

namespace {

uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }
// The guest address serves directly as a host pointer, here and in the two helpers below, so guest
// memory must be mapped at its own addresses.
int16_t& i16(uint32_t a) { return *reinterpret_cast<int16_t*>(uintptr_t(a)); }
float& f32(uint32_t a) { return *reinterpret_cast<float*>(uintptr_t(a)); }
uint8_t& u8(uint32_t a) { return *reinterpret_cast<uint8_t*>(uintptr_t(a)); }

uint32_t cc() { return dl_cell(dl_write_cursor_ptr); }
uint32_t wm() { return dl_cell(dl_capacity_watermark); }
void put(const DlCommand& c) { dl_cmd_put(cc(), wm(), c); }

// Depth of a distance in [0, 1]: the projection's depth in -1..1, halved.
float depth01(float distance) {
  // The factor 256 cancels against the bias cell, which holds 256 * persp[11], and leaves
  // persp[10] + persp[11] / distance. The distance is a divisor and must not be 0, and both cells
  // must already hold this segment's projection.
  const float z = 256.0f * distance;
  const float ndc = (z * f32(DL_PERSP_Z_COEF) + f32(DL_PERSP_Z_BIAS)) / z;
  return std::clamp((ndc + 1.0f) * 0.5f, 0.0f, 1.0f);
}

bool high_rate() {
  // A physics rate of 30 under a frame cap of 120 counts as high, because more frames are shown
  // than simulated; 30 under a cap of 30 does not, unless widescreen is on.
  return pc_physics_fps_mode() >= 60 || pc_physics_fps_mode() < pc_max_fps_cap() || pc_widescreen_enabled();
}

// Writes the packed matrix of `m` at the ring cursor and moves it on.
uint32_t pack_to_ring(const float* m, uint32_t tag) {
  // With no room left nothing is written and 0 is returned, which the callers store as "no
  // matrix". A packed matrix takes 64 bytes, and the cursor moves on only after the data and its
  // tag are in place.
  const uint32_t at = ld(DL_RING_WRITE_CURSOR);
  if (!dl_matrix_ring_room()) return 0;
  rsp_matrix_pack(reinterpret_cast<uint32_t*>(uintptr_t(at)), m);
  if (pc_gfx_tag_matrix) pc_gfx_tag_matrix(at & 0xFFFFFFu, tag);
  st(DL_RING_WRITE_CURSOR, at + 64);
  return at;
}

}  // namespace

extern "C" {

float g_dl_default_scissor_rect[4] = {-1.0f, 1.0f, -1.0f, 1.0f};

void pc_build_cam_view_proj(const float* v, const float* p, float ov[16], float op[16]) {
  // The 3x3 part is transposed, and y and z are negated, which turns the game's axes into a view
  // that looks down -z. The translation goes to the last row times 256: an identity view with
  // translation (1, 2, 3) ends in 256, -512, -768, 1.
  const float rows[16] = {v[0], -v[3], -v[6], 0, v[1], -v[4], -v[7], 0, v[2], -v[5], -v[8], 0,
                          256.0f * v[9], -256.0f * v[10], -256.0f * v[11], 1};
  std::memcpy(ov, rows, sizeof rows);
  std::memset(op, 0, 16 * sizeof(float));
  op[0] = p[0];
  // The signs at 10 and 11 undo the negated view z, so depth comes out as p[10] * z + 256 * p[11]
  // over w = z, the same formula that depth01 uses.
  op[5] = p[5];
  op[10] = -p[10];
  op[11] = -1.0f;
  op[14] = 256.0f * p[11];
}

void dl_segment_begin(uint32_t view) {
  dl_frame_set_segment_consumer(dl_segment_consume);
  // A group holds four segments: a fifth starts the next group.
  if (i16(DL_SEGMENT_COUNT) >= int16_t(DL_SEGMENTS_MAX)) frame_counter_reset();
  // Read only after the possible reset above, since that reset changes the count and the table row
  // depends on it.
  const uint32_t seg = uint32_t(i16(DL_SEGMENT_COUNT));
  const uint32_t table = DL_SEG_RECORD_TABLE + 12 * seg;
  // Index 0 alone is not enough, because a later group of the same frame starts at 0 as well. This
  // must be worked out before step 1 raises frame_seg_counter.
  const bool first_segment = seg == 0 && frame_seg_counter == 0 && g_dl_fb_patch_cmd_count == 0;
  // 1. The segment's own state list is its first record.
  const uint32_t first = dl_alloc_chunk_out(wm());
  if (frame_seg_counter < DL_SEG_RECORD_CAPACITY) {
    const uint32_t r = DL_SEG_RECORDS + 16 * frame_seg_counter;
    // The three zero words are the two matrices and the owner. The consume calls this first
    // record's list directly and starts its record walk one further on.
    st(r, first), st(r + 4, 0), st(r + 8, 0), st(r + 12, 0);
    pc_hle_guest_store16(table, uint16_t(frame_seg_counter));
    ++frame_seg_counter;
  }
  // 2. Camera words reset, the parameter vector.
  put(dl_cmd_pipe_sync());
  put(dl_cmd_move_word(0x128, 0));
  put(dl_cmd_move_word(0x12C, 0));
  put(dl_cmd_load_dmem(0, 0, 0x0F0, 8, 0, VI_PARAM_VECTOR));
  // 3. Depth scale.
  const float near_z = f32(view + VIEW_NEAR), far_z = f32(view + VIEW_FAR);
  put(dl_cmd_move_word(0x14C, dl_depth_scale_word(near_z, far_z)));
  // 4. Segment rectangle, viewport, projection.
  const int32_t w = i16(view + VIEW_WIDTH), h = i16(view + VIEW_HEIGHT);
  const int32_t cx = i16(view + VIEW_CENTRE_X), cy = i16(view + VIEW_CENTRE_Y);
  // The edges are inclusive: a 320 x 240 view centred at 160, 120 gives 0, 0, 319, 239.
  g_dl_segment_rect[0] = cx - w / 2;
  g_dl_segment_rect[1] = cy - h / 2;
  g_dl_segment_rect[2] = cx + w / 2 - 1;
  g_dl_segment_rect[3] = cy + h / 2 - 1;
  // Scale is half the view in 10.2, translation the view centre in 10.2:
  // the renderer takes the translation as the screen position of the centre.
  i16(VI_VIEWPORT + 0) = int16_t(w * 2);
  i16(VI_VIEWPORT + 2) = int16_t(h * 2);
  i16(VI_VIEWPORT + 8) = int16_t(cx * 4);
  i16(VI_VIEWPORT + 10) = int16_t(cy * 4);
  const int16_t* screen = reinterpret_cast<const int16_t*>(uintptr_t(VI_SCREEN_RECORD));
  // The stored aspect is corrected by the view's share of the screen; a view with the screen's own
  // proportions leaves it unchanged. A height of 0 is divided as 1.
  const float aspect = float(screen[VI_SCREEN_ASPECT_HEIGHT / 2]) / float(screen[0]) * float(w) / float(h ? h : 1) *
                       f32(VI_SCREEN_RECORD + VI_SCREEN_ASPECT);
  float* persp = reinterpret_cast<float*>(uintptr_t(DL_PERSPECTIVE_BLOCK));
  perspective_matrix_build(persp, f32(view + VIEW_FOV), aspect, near_z, far_z);
  // These cells must be set before step 5, because depth01 reads the coefficient and the bias.
  f32(DL_CAM_NEAR_Z) = near_z;
  f32(DL_PERSP_Z_COEF) = persp[10];
  f32(DL_PERSP_Z_BIAS) = 256.0f * persp[11];
  put(dl_cmd_load_dmem(0, 0, 0x130, 16, 0, VI_VIEWPORT));
  // 5. Fog between the fog distances (never nearer than the camera's near).
  const float fog_near = std::max(f32(VI_FOG_RANGE), near_z), fog_far = std::max(f32(VI_FOG_RANGE + 4), near_z);
  const float start = depth01(fog_near), end = depth01(fog_far);
  // The lower limit avoids a division by zero when both fog distances fall on one depth. It also
  // keeps the products in range: 0.5 / 0.0001 * 65536 is about 328 million, which fits an int32.
  const float gap = std::max(end - start, 0.0001f);
  // Both words are 16.16. Applied to a depth in -1..1 they give (d - start) / gap, with d the same
  // depth in 0..1: 0 at the fog start and 1 at its end. For start 0.9 and end 1 they are about 5
  // and -4; the cast through int32 keeps the sign.
  put(dl_cmd_move_word(0x160, uint32_t(int32_t(0.5f / gap * 65536.0f))));
  put(dl_cmd_move_word(0x164, uint32_t(int32_t((0.5f - start) / gap * 65536.0f))));
  put(dl_cmd_fog_colour(u8(VI_FOG_COLOUR), u8(VI_FOG_COLOUR + 1), u8(VI_FOG_COLOUR + 2)));
  // 6. Default scissor.
  dl_scissor_emit(uint32_t(uintptr_t(g_dl_default_scissor_rect)), w, h);
  // 7. Clear pass; with widescreen the first segment always clears the colour.
  const bool wide_first = first_segment && pc_widescreen_enabled() && ushort_tbl_p == 0;
  if (g_coldtbl_clear_pass_en) {
    // The game asked for no colour clear here, so the forced one is black: the clear colour is
    // zeroed just for this call and then put back, so later users see the game's own colour.
    if (wide_first && !dl_append_rect_arg_a) {
      uint8_t* clear = &u8(VI_CLEAR_COLOUR);
      const uint8_t saved[3] = {clear[0], clear[1], clear[2]};
      clear[0] = clear[1] = clear[2] = 0;
      dl_cmd_append(1, dl_append_rect_arg_b);
      std::memcpy(clear, saved, 3);
    } else if (dl_append_rect_arg_a || dl_append_rect_arg_b || wide_first) {
      dl_cmd_append(dl_append_rect_arg_a, dl_append_rect_arg_b);
    }
  } else if (wide_first) {
    uint8_t* clear = &u8(VI_CLEAR_COLOUR);
    const uint8_t saved[3] = {clear[0], clear[1], clear[2]};
    clear[0] = clear[1] = clear[2] = 0;
    dl_cmd_append(1, 0);
    std::memcpy(clear, saved, 3);
  }
  // 8. Depth image.
  const uint32_t depth = ld(VI_SCREEN_RECORD + VI_SCREEN_DEPTH_BUFFER);
  put(dl_cmd_depth_image(depth));  // the command carries depth + 0x80000000
  // 9. Full-screen depth clear on the first segment at high rates.
  if (first_segment && depth && screen[0] > 0 && screen[1] > 0 && high_rate()) {
    // The depth buffer is set as the colour image so that a fill rectangle can clear it. Step 10
    // must follow, or the segment would draw into the depth buffer.
    put(dl_cmd_colour_image(uint32_t(screen[0]), depth));
    put(dl_cmd_other_mode(false, 20, 2, 0x00300000u));
    put(dl_cmd_fill_colour(0xFFFCFFFCu));
    const DlCommand rect = dl_cmd_fill_rect(0, 0, uint32_t(screen[0] - 1) << 2, uint32_t(screen[1] - 1) << 2);
    const uint32_t pair[4] = {0, 0, rect.words[0], rect.words[1]};
    dl_cmd_write(cc(), wm(), pair, 4);
    put(dl_cmd_pipe_sync());
    put(dl_cmd_other_mode(false, 20, 2, 0));
  }
  // 10. Colour image (patched at dispatch) and the segment scissor.
  const uint32_t image = dl_cmd_reserve(cc(), wm(), 8);
  const DlCommand ci = dl_cmd_colour_image(uint32_t(screen[0]), 0);
  st(image, ci.words[0]), st(image + 4, 0);
  dl_write_cursor_ptr = image + 8;
  dl_fb_patch_register(image);
  int32_t right = g_dl_segment_rect[2], bottom = g_dl_segment_rect[3];
  // When the view ends exactly at its own width, the inclusive edge is widened by one: 319 becomes
  // 320, or 1280 in 10.2. From 1024 on the value would overflow the 12-bit field, so the edge
  // stays as it is.
  if (right + 1 == w && w < 1024) right = w;
  if (bottom + 1 == h && h < 1024) bottom = h;
  const uint32_t sc = dl_cmd_reserve(cc(), wm(), 8);
  const DlCommand s = dl_cmd_scissor(uint32_t(std::max(0, g_dl_segment_rect[0])) << 2,
                                     uint32_t(std::max(0, g_dl_segment_rect[1])) << 2, uint32_t(right) << 2,
                                     uint32_t(bottom) << 2);
  st(sc, s.words[0]), st(sc + 4, s.words[1]);
  dl_write_cursor_ptr = sc + 8;
  if (g_vi_mode_flag_bytes[5]) dl_scissor_register(sc);  // interlaced (mode flag bit 7)
  // Ends the state list here, since the consume calls it as a list of its own.
  dl_cmd_end_placeholder(cc());
  // 11. The scene.
  if (ld(view + VIEW_SCENE) && dl_matrix_ring_room()) {
    if (u8(VI_COORD_SCALE_FLAGS)) {
      float reduced[16];
      std::memcpy(reduced, persp, sizeof reduced);
      // Works on a copy, because the full projection is still packed below. Entry 14 becomes 1/32,
      // the same factor as the depth row's.
      reduced[0] /= 256.0f, reduced[5] /= 256.0f, reduced[10] /= 32.0f, reduced[11] /= 32.0f;
      reduced[14] = 0.03125f;
      bucket_ring_cursor = pack_to_ring(reduced, 0x10000001u);
    }
    const uint32_t proj = pack_to_ring(persp, 0x10000002u);
    st(DL_PACKED_PROJECTION, proj);
    // The walk starts with the projection as parent and no current matrix, so nothing carries over
    // from the previous segment.
    st(DL_PARENT_MATRIX, proj);
    st(DL_CUR_MATRIX, 0);
    float cam_view[16], cam_proj[16];
    pc_build_cam_view_proj(reinterpret_cast<const float*>(uintptr_t(view + VIEW_MATRIX)), persp, cam_view, cam_proj);
    // The segment index is mixed into the id so that the views of a group get different camera
    // ids; without the hook the slot is 0.
    g_pc_seg_cam_slot = pc_gfx_set_camera_segment
                            ? pc_gfx_set_camera_segment(pc_mix_ostra_mtx_id(seg, 0x70000000u), cam_view, cam_proj)
                            : 0;
    matrix_identity_init(g_pc_world_stack[0]);
    g_pc_world_depth = 0;
    g_pc_seg_split_active = 1;
    scene_node_meshpart_xform_walk(ld(view + VIEW_SCENE), reinterpret_cast<const float*>(uintptr_t(view + VIEW_MATRIX)),
                                   nullptr, view);
    g_pc_seg_split_active = 0;
  }
  // 12. Records end; background then overlay layers; the next segment.
  pc_hle_guest_store16(table + 2, uint16_t(frame_seg_counter));
  sprite_render_dispatch(view, 0);
  sprite_render_dispatch(view, 1);
  // Raised only after the layers, so that the count still names this segment while they are built.
  i16(DL_SEGMENT_COUNT) = int16_t(seg + 1);
  const uint32_t gen = ld(VI_COMMIT_GENERATION) + 1;
  // Skips 0 on wrap-around: after 0xFFFFFFFF comes 1.
  st(VI_COMMIT_GENERATION, gen ? gen : 1);
}
}
