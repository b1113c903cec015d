// Guest cells the math library reads or writes, at the game's fixed addresses.
#pragma once
#include <cstdint>

enum : uint32_t {
  // u32: state of the multiplicative random generator.
  MATH_RAND_STATE = 0x40046740u,
  // 3 × i16: camera translation × 256 in whole vertex units, sent with the
  // camera-relative matrix commands.
  MATH_RSP_CAMERA_COEFF_WORDS = 0x40050378u,  // `rsp_current_matrix_coeff_words`
  // The screen record itself (not a pointer, whatever the name says):
  // i16 width +0, i16 height +2, f32 pixel-aspect multiplier +4, i16 aspect height +8.
  MATH_SCREEN_RECORD = 0x40050E30u,  // `coldtbl_ptr`
  MATH_SCREEN_HEIGHT = MATH_SCREEN_RECORD + 2,
  MATH_SCREEN_PIXEL_ASPECT = MATH_SCREEN_RECORD + 4,
  MATH_SCREEN_ASPECT_HEIGHT = MATH_SCREEN_RECORD + 8,
  // 16 floats: the script machine's shared registers.
  MATH_COG_VM_GLOBAL_WORDS = 0x4004A4C0u,  // `g_cog_vm_global_words`
  MATH_COG_VM_GLOBAL_BYTES = 64,
};
