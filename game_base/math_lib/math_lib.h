// The game's vector, matrix, quaternion and angle routines, its random
// numbers and the packing of float matrices into the RSP's fixed-point form.
// Everything is single precision and bit-for-bit repeatable: no fused
// multiply-add, no fast-math, the same operation order on every build.
//
// Conventions:
// - a vector is 3 floats; a quaternion 4 floats (w, x, y, z);
// - a matrix is 12 floats: the 3x3 rotation row after row (m[3r + c]) then
//   the translation (m[9..11]); points are column vectors; A·B applies B
//   first; column 1 is forward, column 0 right, column 2 up;
// - a projection is 16 floats, element [4r + c];
// - Euler triples are (pitch, yaw, roll) in degrees; the inverse-sine family
//   and the quaternion blend work in radians.
// Output arguments may alias inputs.
#pragma once
#include <cstdint>

extern "C" {

// --- RSP matrix packing and projection ---
// Packs a 4x4 float matrix into the RSP's 16.16 layout (64 bytes, host-order
// words): integer halves in words 0-7, fractions in words 8-15; RSP row i is
// column i of the float matrix, row 3 (translation) scaled by 2^24.
void rsp_matrix_pack(uint32_t* out, const float* float16);
void perspective_matrix_build(float* out16, float fov_deg, float aspect, float near_z, float far_z);

// --- matrices ---
void math_scalar_util_3(const float* a, const float* b, float* out);  // out = A·B
void math_scalar_util_4(const float* m, const float* v, float* out);  // point transform
void math_scalar_util_5(const float* m, const float* v, float* out);  // rotation only
// out = the transposed (inverse) rotation applied to v.
void mat3_transform_vec(float* out, const float* v, const float* m);
void mtx_inverse_3x3(float* out, const float* m);
// view+36 = inverse(camera); the camera's translation ×256 goes to the three
// i16 coefficient words; view+84 = inverse with only the sub-1/256 part kept.
void mtx_inverse_3x3_rebuild(uint8_t* view, const float* camera);
void matrix34_orthonormalize(float* m);
void matrix_identity_init(float* m);
void cast_walk_rec_init_triple(float* m, float x, float y, float z);
void mat34_identity_translate_set(float* m, const float* v);
void vec3_add_inplace(float* m, float x, float y, float z);  // translation += (x, y, z)
void matrix_scale_init(float* m, float x, float y, float z);
void matrix_scale_mul(float* m, float x, float y, float z);  // m = S·m
void sincos_rotate_buffer_apply(float* m, float deg);          // rotation about x
void sincos_rotate_buffer_scaled(float* m, float deg);         // m = Rx·m
void rot_matrix_angle_fill_b(float* m, float deg);             // rotation about y
void rot_matrix_angle_neg_call(float* m, float deg);           // m = Ry·m
void rot_matrix_angle_fill(float* m, float deg);               // rotation about z
void rot_matrix_angle_scaled_call(float* m, float deg);        // m = Rz·m
void euler_to_rotation_matrix(float* m, const float* pyr);     // translation left alone
void rot_matrix_to_euler_extract(const float* m, float* out_pyr);
void ka3d_forward_then_store_trio(float* m, const float* pyr, const float* t);
void ka3d_forward_then_zero_trio(float* m, const float* pyr);
void xform_euler_wrap_pair(float* v, const float* pyr);
void xform_euler_wrap_trio(float* out, const float* v, const float* pyr);
void matrix_build_from_origin_target(float* m, const float* origin, const float* target);
void build_orient_basis_matrix_from_dir_vec(float* m, const float* d);

// --- vectors ---
void math_scalar_util_6(float* out, const float* a, const float* b);  // out = a × b
float vec2_cross_product(const float* a, const float* b);
float three_component_dot_product(const float* a, const float* b);
float vec3_length(const float* v);
// Normalises in place (unchanged when the squared length is exactly 0 or 1); the length.
float vec3_normalize(float* v);
float math_scalar_util_2(float* out, const float* v);
void vec3_weighted_lerp(float* out, const float* a, const float* b, float t);
void rotate_vec2_z_degrees(float* out, const float* v, float deg);
float vec2_octagonal_dist_approx(float a, float b);

// --- angles and series ---
float math_scalar_util(float x);  // inverse sine, series approximation (radians)
float math_acos_via_asin_complement(float x);
float math_scalar_util_1(float s, float c);  // angle of (sine, cosine) in [0, 2π)
float dot_class_signed_result(const float* a, const float* b, const float* reference);  // degrees
float stdMath_NormalizeAngle(float a);         // [0, 360)
float wrap_angle_deg_to_signed_180(float a);   // (-180, 180]
float float_fmod_wrap(float a, float b);
float math_ease_in_out_quad(float t);
float sine_curve_range_norm_f64(float k, float a, float b);
// x corrected for the display aspect, from the screen record.
float coldtbl_ratio_scale_f32(float x);

// --- quaternions ---
void quat_to_mtx33(float* m, const float* q);
void quat_to_matrix_convert(const float* q, float* m);
void quat_to_matrix_convert_b(float* p, const float* q);  // p = R(q)·p
// The quaternion product a ⊗ b (the name is the game's own and misleads).
void vec3_cross_product(const float* a, const float* b, float* out);
void quat_rotate_vector(const float* q, const float* v, float* out);
void drive_trig_pair_step(float* out_q, const float* axis, float deg);
void euler_angles_deg_to_quat(const float* pyr, float* out_q);
void quat_slerp_step(const float* a, const float* b, float t, float* out);

// --- random numbers, memory and cells ---
uint32_t rand_next(void);
void rand_seed_set(uint32_t seed);
void c_memcpy(uint32_t dst, uint32_t src, int32_t n);
void mem_zero_dcache(uint32_t dst, int32_t n);
void sixteen_cell_yield_sweep(void);
void entry_point_init_pass(void);
}
