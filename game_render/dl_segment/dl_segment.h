// View segments: each camera view of a frame opens a segment with its own
// state list (camera words, depth scale, viewport, fog, scissor, clear pass,
// depth and colour images), walks its scene into segment records and depth
// buckets, and draws its background and overlay layers. The frame's consume
// then calls everything in drawing order.
#pragma once
#include <cstdint>

enum : uint32_t {
  // DlView.
  VIEW_SCENE = 0,
  VIEW_LIGHTS = 4,
  VIEW_OVERLAY = 8,
  VIEW_BACKGROUND = 12,
  VIEW_WIDTH = 16,   // i16
  VIEW_HEIGHT = 18,
  VIEW_CENTRE_X = 20,
  VIEW_CENTRE_Y = 22,
  VIEW_FOV = 24,     // f32 degrees
  VIEW_NEAR = 28,
  VIEW_FAR = 32,
  VIEW_MATRIX = 36,  // 12 f32
  VIEW_CAMREL_MATRIX = 84,

  DL_SEGMENTS_MAX = 4,
};

extern "C" {
// The default scissor in -1..1 of the view (x0, x1, y0, y1), from the game image.
extern float g_dl_default_scissor_rect[4];

void dl_segment_begin(uint32_t view);
// Camera matrices for the renderer from the game's view and projection.
void pc_build_cam_view_proj(const float* view, const float* proj16, float out_view[16], float out_proj[16]);
}
