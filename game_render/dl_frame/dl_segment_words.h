// Words of a view segment's set-up: the depth scale and the scissor
// emitter over a rectangle given in -1..1 of the view.
#pragma once
#include <cstdint>

enum : uint32_t {
  DL_SCISSOR_LIST = 0x400508A0u,  // `dl_segment_addr_stack`: scissor commands (interlaced mode)
  DL_SCISSOR_LIST_CAPACITY = 32,
};

extern "C" {
// w1 of the depth-scale move word: 131072 / (near + far) as signed 16 bits,
// at least 1; -1 when near + far is 2 or less.
uint32_t dl_depth_scale_word(float near_distance, float far_distance);
// Emits 0xED for the rectangle x0, x1, y0, y1 (four f32 in -1..1 at `rect`)
// of a view of `width` x `height` pixels; in interlaced mode the command is
// added to the scissor list.
void dl_scissor_emit(uint32_t rect, int32_t width, int32_t height);
// Records a scissor command for the field bits set at dispatch; a full list
// refuses with a line.
void dl_scissor_register(uint32_t command);
}
