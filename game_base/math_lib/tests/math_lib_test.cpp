// The math library against hand-computed values. Where a result only
// involves IEEE operations (no sine or cosine) it is compared bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "math_lib.h"
#include "math_lib_cells.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"

namespace {

// Absolute slack for results near 1 that pass through sine, cosine or a rounded division; tests
// with larger errors pass their own value.
constexpr float kTol = 2e-6f;

// Checks only as many elements as want lists, so a caller can test the front of a matrix, or its
// translation by passing m + 9.
void expect_vec(const float* got, std::initializer_list<float> want, float tol = kTol) {
  int i = 0;
  for (float w : want) {
    EXPECT_NEAR(got[i], w, tol) << "element " << i;
    ++i;
  }
}

TEST(MathPack, IdentityAndTranslation) {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  uint32_t w[16];
  rsp_matrix_pack(w, m);
  // 1.0 times 2^16 is 0x00010000, whose integer half lands high or low by position. Element 15
  // belongs to the i == 3 group, scaled by 2^24, so its half is 0x0100. Zeros become tiny floats
  // when the exponent is raised, and round back to 0.
  const uint32_t want_int[8] = {0x00010000u, 0, 0x00000001u, 0, 0, 0x00010000u, 0, 0x00000100u};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(w[i], want_int[i]) << i;
  for (int i = 8; i < 16; ++i) EXPECT_EQ(w[i], 0u) << i;

  m[3] = 1.0f;  // translation x: row 3 is scaled by 2^24
  rsp_matrix_pack(w, m);
  // Element 3 is the first of the i == 3 group, so its integer half fills the top of word 6.
  EXPECT_EQ(w[6], 0x01000000u);
}

// The halves are those of one two's complement number: -0.5 times 65536 is -32768, or 0xFFFF8000,
// which splits into 0xFFFF (-1) and 0x8000 (+0.5). In the same way 1.25 is 0x00014000.
TEST(MathPack, FractionsAndNegatives) {
  struct Case {
    float value;
    uint32_t int_word, frac_word;  // word 0 upper half and word 8 upper half, from float16[0]
  } cases[] = {
      {0.5f, 0x00000000u, 0x80000000u},
      {-1.0f, 0xFFFF0000u, 0x00000000u},
      {-0.5f, 0xFFFF0000u, 0x80000000u},
      {1.25f, 0x00010000u, 0x40000000u},
      {0.0f, 0, 0},
      {-0.0f, 0, 0},
  };
  for (const Case& c : cases) {
    float m[16] = {};
    m[0] = c.value;
    uint32_t w[16];
    rsp_matrix_pack(w, m);
    EXPECT_EQ(w[0], c.int_word) << c.value;
    EXPECT_EQ(w[8], c.frac_word) << c.value;
  }
  // The second element of a row sits in the lower halves.
  float m[16] = {};
  // Element 4 is paired with element 0, not with element 5: the packer takes its inputs four
  // apart.
  m[4] = -0.5f;
  uint32_t w[16];
  rsp_matrix_pack(w, m);
  EXPECT_EQ(w[0], 0x0000FFFFu);
  EXPECT_EQ(w[8], 0x00008000u);
}

TEST(MathProjection, Perspective) {
  float p[16];
  // Half of 90 degrees has cotangent 1, and aspect 2 halves it for p[0]. The depth terms are -(1 +
  // 3) / (1 - 3) = 2 and 2 * 1 * 3 / (1 - 3) = -3. Depth 1 then maps to (2 - 3) / 1 = -1 and depth
  // 3 to (6 - 3) / 3 = 1.
  perspective_matrix_build(p, 90.0f, 2.0f, 1.0f, 3.0f);
  EXPECT_NEAR(p[5], 1.0f, 1e-6f);
  EXPECT_NEAR(p[0], 0.5f, 1e-6f);
  // The depth terms use no sine or cosine and these small numbers are exact, so equality is
  // required.
  EXPECT_EQ(p[10], 2.0f);
  EXPECT_EQ(p[11], -3.0f);
  EXPECT_EQ(p[14], 1.0f);
  for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 12, 13, 15}) EXPECT_EQ(p[i], 0.0f) << i;
}

TEST(MathMatrix, ProductAppliesRightFirst) {
  float a[12], b[12], ab[12], out[3];
  cast_walk_rec_init_triple(a, 1, 2, 3);
  rot_matrix_angle_fill(b, 90.0f);
  math_scalar_util_3(a, b, ab);
  const float x[3] = {1, 0, 0};
  math_scalar_util_4(ab, x, out);
  // The rotation takes x to (0, 1, 0) and the move then gives (1, 3, 3). Applied in the other
  // order the result would be (-2, 2, 3).
  expect_vec(out, {1, 3, 3});
  math_scalar_util_5(ab, x, out);  // rotation only
  expect_vec(out, {0, 1, 0});
  // In place: out aliases the left operand.
  math_scalar_util_3(a, b, a);
  // The same operations on the same inputs must agree bit for bit; a difference means the product
  // read elements it had already overwritten.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(a[i], ab[i]);
}

TEST(MathMatrix, TransposedTransformAndInverse) {
  float rz[12], out[3];
  rot_matrix_angle_fill(rz, 90.0f);
  const float y[3] = {0, 1, 0};
  mat3_transform_vec(out, y, rz);
  // The transpose turns by -90 degrees, so y goes to x; the plain transform would give (-1, 0, 0).
  expect_vec(out, {1, 0, 0});

  float s[12], inv[12];
  matrix_scale_init(s, 2, 4, 8);
  s[9] = 2, s[10] = 4, s[11] = 8;
  mtx_inverse_3x3(inv, s);
  // Powers of two divide exactly, which allows a comparison without tolerance. Each translation
  // term is a product such as -(0.5 * 2) = -1.
  const float want[12] = {0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 0.125f, -1, -1, -1};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(inv[i], want[i]) << i;

  // A general matrix: inverse times matrix is the identity.
  float m[12] = {2, 1, 0, -1, 3, 1, 0.5f, 0, 4, 7, -2, 5}, prod[12];
  // The determinant is 2 * 12 + 1 * 4.5 = 28.5, so the divisions round and the product needs a
  // looser tolerance.
  mtx_inverse_3x3(inv, m);
  math_scalar_util_3(inv, m, prod);
  expect_vec(prod, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, 1e-5f);
}

TEST(MathMatrix, CameraInversePair) {
  // The rebuild writes a guest cell as well as view, so guest memory has to exist first.
  ASSERT_EQ(pc_guestmem_init(), 0);
  float cam[12];
  cast_walk_rec_init_triple(cam, 1.5f, -2.0f, 0.01f);
  uint8_t view[160] = {};
  mtx_inverse_3x3_rebuild(view, cam);
  float coarse[12], fine[12];
  std::memcpy(coarse, view + 36, 48);
  std::memcpy(fine, view + 84, 48);
  // With an identity rotation the full inverse simply negates the camera position.
  expect_vec(coarse + 9, {-1.5f, 2.0f, -0.01f});
  int16_t words[3];
  std::memcpy(words, guest_ptr<void>(MATH_RSP_CAMERA_COEFF_WORDS), 6);
  // The words are the negated position times 256: -1.5 * 256 = -384 and 2 * 256 = 512.
  EXPECT_EQ(words[0], -384);
  EXPECT_EQ(words[1], 512);
  EXPECT_EQ(words[2], -2);  // -2.56 truncated
  // 1.5 and -2 are whole multiples of 1/256 and leave nothing over; 0.01 leaves 0.0021875, negated
  // by the inverse.
  expect_vec(fine + 9, {0, 0, -(0.01f - 2.0f / 256.0f)});
  EXPECT_EQ(cam[9], 1.5f);  // the camera itself is left alone
}

TEST(MathMatrix, OrthonormalizeKeepsForward) {
  // The columns are (1, 1, 0), (0, 2, 0) and (0, 0, 5). Column 1 normalizes to y, the cross
  // product with column 0 gives z, and y cross z gives x. The skew and the scales vanish while the
  // translation 7, 8, 9 stays.
  float m[12] = {1, 0, 0, 1, 2, 0, 0, 0, 5, 7, 8, 9};
  matrix34_orthonormalize(m);
  expect_vec(m, {1, 0, 0, 0, 1, 0, 0, 0, 1, 7, 8, 9});
}

TEST(MathMatrix, BuildersAndScales) {
  float m[12];
  cast_walk_rec_init_triple(m, 1, 1, 1);
  matrix_scale_mul(m, 2, 3, 4);
  // The translation (1, 1, 1) is scaled along with the rows.
  expect_vec(m, {2, 0, 0, 0, 3, 0, 0, 0, 4, 2, 3, 4});
  vec3_add_inplace(m, 1, -1, 0.5f);
  expect_vec(m + 9, {3, 2, 4.5f});
  const float v[3] = {5, 6, 7};
  mat34_identity_translate_set(m, v);
  expect_vec(m, {1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 6, 7});

  // The fill and premultiply functions for an axis share one expected image, because the first
  // moves (1, 1, 1) as a point and the second moves it as a translation. About x, for example, y
  // becomes -z = -1 and z becomes y = 1.
  struct Axis {
    void (*fill)(float*, float);
    void (*mul)(float*, float);
    float image[3];  // where the rotation by 90 degrees takes (1, 1, 1)
  } axes[] = {
      {sincos_rotate_buffer_apply, sincos_rotate_buffer_scaled, {1, -1, 1}},
      {rot_matrix_angle_fill_b, rot_matrix_angle_neg_call, {1, 1, -1}},
      {rot_matrix_angle_fill, rot_matrix_angle_scaled_call, {-1, 1, 1}},
  };
  const float ones[3] = {1, 1, 1};
  for (const Axis& a : axes) {
    float r[12], out[3];
    a.fill(r, 90.0f);
    math_scalar_util_4(r, ones, out);
    expect_vec(out, {a.image[0], a.image[1], a.image[2]}, 1e-6f);
    // Premultiplying the identity-with-translation also rotates the translation.
    cast_walk_rec_init_triple(r, 1, 1, 1);
    a.mul(r, 90.0f);
    expect_vec(r + 9, {a.image[0], a.image[1], a.image[2]}, 1e-6f);
  }
}

TEST(MathEuler, ToMatrixAndBack) {
  float m[12];
  const float zero[3] = {0, 0, 0};
  euler_to_rotation_matrix(m, zero);
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], id[i]);
  // 0.0005 degrees is about 8.7e-6 radians. The exact comparison below would fail if a sine this
  // small reached the matrix.
  const float tiny[3] = {0.0005f, -0.0005f, 0.0005f};  // below 1e-5 radians: snapped to 0
  euler_to_rotation_matrix(m, tiny);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], id[i]);

  const float pitch_up[3] = {90, 0, 0};
  euler_to_rotation_matrix(m, pitch_up);
  expect_vec(m, {1, 0, 0, 0, 0, -1, 0, 1, 0}, 1e-6f);  // forward (column 1) points up
  const float yaw[3] = {0, 90, 0};
  euler_to_rotation_matrix(m, yaw);
  EXPECT_NEAR(m[1], -1.0f, 1e-6f);  // forward turns to -x

  // Every pitch lies strictly between -90 and 90, where a rotation fixes its three angles up to
  // whole turns, so the input can be expected back.
  const float pyrs[][3] = {{10, 20, 30}, {-35, 120, -60}, {0, -90, 45}, {60, 0, 0}};
  for (const auto& pyr : pyrs) {
    float back[3];
    euler_to_rotation_matrix(m, pyr);
    rot_matrix_to_euler_extract(m, back);
    expect_vec(back, {pyr[0], pyr[1], pyr[2]}, 0.2f);  // the series arc sine is good to ~0.05 degrees
  }
  // Column 1 vertical: yaw is 0 and the roll comes from m[0].
  const float vertical[3] = {90, 0, 30};
  float back[3];
  euler_to_rotation_matrix(m, vertical);
  rot_matrix_to_euler_extract(m, back);
  expect_vec(back, {90, 0, 30}, 0.2f);

  float t[3] = {4, 5, 6};
  // The yaw of 90 is reused; these two calls differ in the translation they leave, which is what
  // gets checked.
  ka3d_forward_then_store_trio(m, yaw, t);
  expect_vec(m + 9, {4, 5, 6});
  ka3d_forward_then_zero_trio(m, yaw);
  expect_vec(m + 9, {0, 0, 0});
  float v[3] = {0, 1, 0}, out[3];
  xform_euler_wrap_trio(out, v, yaw);
  expect_vec(out, {-1, 0, 0}, 1e-6f);
  // The pair form overwrites its input vector, so it runs last, after the form with a separate
  // output has read v.
  xform_euler_wrap_pair(v, yaw);
  expect_vec(v, {-1, 0, 0}, 1e-6f);
}

// The expected numbers are those of the approximation, not of the true arc sine: 0.5 gives
// 0.523618519 where the exact angle is about 0.523598776. Exact equality therefore notices a
// changed coefficient or operation order that a tolerance would hide.
TEST(MathAngle, ArcSineSeriesBitExact) {
  struct Case {
    float x, want;
  } cases[] = {
      {1.0f, 1.5707964f},        {-1.0f, -1.5707964f},      {0.9999995f, 1.5707964f},
      {0.0005f, 0.0005f},        {-0.0005f, -0.0005f},      {0.5f, 0.523618519f},
      {-0.5f, -0.523618519f},    {0.2f, 0.201357931f},      {0.9f, 1.11976266f},
      {-0.9f, -1.11976266f},     {0.70710677f, 0.785463035f},
  };
  for (const Case& c : cases) EXPECT_EQ(math_scalar_util(c.x), c.want) << c.x;
  // The arc cosine must be half pi minus the same approximate arc sine, so both share one error.
  EXPECT_EQ(math_acos_via_asin_complement(0.5f), 1.5707964f - 0.523618519f);
}

// The sine is the first argument and angles run from 0 up to 2 pi: (-1, 0) gives three half pi
// rather than minus half pi, and (-0.1, 0.99) gives about 2 pi - 0.1. Cases on an axis, and the
// pair of zeros, have tolerance 0 because they must hit the constants exactly.
TEST(MathAngle, AngleOfSineCosinePair) {
  struct Case {
    float s, c, want, tol;
  } cases[] = {
      {0, -1, 3.1415927f, 0},   {-1, 0, 4.712389f, 0},   {0, 0, 0, 0},         {1, 0, 1.5707964f, 0},
      {0, 1, 0, 0},             {0, 5, 0, 0},            {1, 1, 0.7854f, 2e-3f}, {-1, -1, 3.927f, 2e-3f},
      {-0.1f, 0.99f, 6.183f, 2e-3f}, {0.99f, -0.1f, 1.6713f, 2e-3f},
  };
  for (const Case& c : cases) EXPECT_NEAR(math_scalar_util_1(c.s, c.c), c.want, c.tol) << c.s << "," << c.c;
}

// The third vector decides the sign: x to y is counterclockwise seen from up, so it is +90, and
// seen from down it is -90.
TEST(MathAngle, SignedAngle) {
  const float x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, nx[3] = {-1, 0, 0};
  const float up[3] = {0, 0, 1}, down[3] = {0, 0, -1};
  EXPECT_EQ(dot_class_signed_result(x, y, up), 90.0f);
  EXPECT_EQ(dot_class_signed_result(x, y, down), -90.0f);
  EXPECT_EQ(dot_class_signed_result(x, x, up), 0.0f);
  EXPECT_EQ(dot_class_signed_result(x, nx, up), 180.0f);
}

TEST(MathAngle, WrapsAndCurves) {
  // norm lies in [0, 360) and signed180 in (-180, 180]. The cases at 180 and 181 pin the edge: 180
  // stays positive while 181 becomes -179.
  struct Case {
    float a, norm, signed180;
  } cases[] = {
      {-720, 0, 0}, {725, 5, 5}, {0, 0, 0}, {359.5f, 359.5f, -0.5f}, {-90, 270, -90},
      {-360, 0, 0}, {360, 0, 0}, {720.5f, 0.5f, 0.5f}, {270, 270, -90}, {180, 180, 180}, {181, 181, -179},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(stdMath_NormalizeAngle(c.a), c.norm, 1e-4f) << c.a;
    EXPECT_NEAR(wrap_angle_deg_to_signed_180(c.a), c.signed180, 1e-4f) << c.a;
  }
  EXPECT_NEAR(float_fmod_wrap(7, 3), 1.0f, 1e-5f);
  // The remainder keeps the sign of the dividend: -7 is -2 * 3 - 1.
  EXPECT_NEAR(float_fmod_wrap(-7, 3), -1.0f, 1e-5f);

  struct Ease {
    // The values fit 2t² up to one half and 1 - 2(1 - t)² after it: 2 * 0.0625 = 0.125 and 1 -
    // 0.125 = 0.875. Inputs outside 0 to 1 are held at the ends. These fractions are exact in
    // binary, so equality works.
    float t, want;
  } eases[] = {{-1, 0}, {0, 0}, {0.25f, 0.125f}, {0.5f, 0.5f}, {0.75f, 0.875f}, {1, 1}, {2, 1}};
  for (const Ease& e : eases) EXPECT_EQ(math_ease_in_out_quad(e.t), e.want) << e.t;

  EXPECT_NEAR(sine_curve_range_norm_f64(1, 0, 0.25f), 1.0f, 1e-6f);
  // Input 1 reaches the quarter turn, so -0.5 gives the sine of -45 degrees.
  EXPECT_NEAR(sine_curve_range_norm_f64(-0.5f, 0, 0.25f), -0.70710677f, 1e-6f);
  EXPECT_EQ(sine_curve_range_norm_f64(0, 0, 0.25f), 0.0f);
}

TEST(MathAngle, AspectCorrectionFromScreenRecord) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  const int16_t wh[2] = {320, 240};
  const float aspect = 4.0f / 3.0f;
  const int16_t aspect_height = 264;
  // Width and height are adjacent 16-bit cells, so one four-byte copy fills both.
  std::memcpy(guest_ptr<void>(MATH_SCREEN_RECORD), wh, 4);
  std::memcpy(guest_ptr<void>(MATH_SCREEN_PIXEL_ASPECT), &aspect, 4);
  std::memcpy(guest_ptr<void>(MATH_SCREEN_ASPECT_HEIGHT), &aspect_height, 2);
  // 45 / (4/3) = 33.75, and 33.75 * 264 / 240 = 37.125.
  EXPECT_NEAR(coldtbl_ratio_scale_f32(45.0f), 45.0f / aspect * 264.0f / 240.0f, 1e-5f);
}

TEST(MathVector, Basics) {
  const float a[3] = {1, 0, 0}, b[3] = {0, 1, 0};
  float out[3];
  math_scalar_util_6(out, a, b);
  expect_vec(out, {0, 0, 1});
  const float p[2] = {2, 3}, q[2] = {5, 7};
  EXPECT_EQ(vec2_cross_product(p, q), 2 * 7 - 3 * 5);
  const float v3[3] = {3, 4, 12};
  // 9 + 16 + 144 = 169 is a perfect square, so the root is exact.
  EXPECT_EQ(vec3_length(v3), 13.0f);
  EXPECT_EQ(three_component_dot_product(v3, v3), 169.0f);

  struct Norm {
    float in[3];
    float len;
    float out[3];
  } norms[] = {
      {{3, 0, 4}, 5, {0.6f, 0, 0.8f}},
      {{1, 0, 0}, 1, {1, 0, 0}},  // squared length exactly 1: unchanged
      {{0, 0, 0}, 0, {0, 0, 0}},  // exactly 0: unchanged
  };
  // Each row runs twice, once into a separate output and once in place. Both must return the
  // length from before the scaling.
  for (const Norm& n : norms) {
    float v[3] = {n.in[0], n.in[1], n.in[2]}, w[3];
    EXPECT_EQ(math_scalar_util_2(w, v), n.len);
    expect_vec(w, {n.out[0], n.out[1], n.out[2]});
    EXPECT_EQ(vec3_normalize(v), n.len);
    expect_vec(v, {n.out[0], n.out[1], n.out[2]});
  }

  const float c[3] = {10, 20, 30};
  vec3_weighted_lerp(out, a, c, 0.5f);
  expect_vec(out, {5.5f, 10, 15});
  const float v[3] = {1, 0, 9};
  rotate_vec2_z_degrees(out, v, 90);
  expect_vec(out, {0, 1, 9}, 1e-6f);

  struct Oct {
    float a, b, want;
  } octs[] = {{3, -4, 5.5f}, {2, 2, 3}, {0, 0, 0}, {-5, 1, 5.5f}};
  // Signs are dropped and the larger side counts in full: (3, -4) gives 4 + 1.5, (-5, 1) gives 5 +
  // 0.5, and the equal pair (2, 2) gives 1.5 * 2.
  for (const Oct& o : octs) EXPECT_EQ(vec2_octagonal_dist_approx(o.a, o.b), o.want);
}

TEST(MathLookAt, FromOriginTargetAndDirection) {
  float m[12];
  const float o[3] = {1, 2, 3};
  const float ahead[3] = {1, 7, 3}, above[3] = {1, 2, 8};
  matrix_build_from_origin_target(m, o, ahead);
  // The direction (0, 5, 0) normalizes to y, which belongs in column 1, so the rotation is the
  // identity.
  expect_vec(m, {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3});
  matrix_build_from_origin_target(m, o, above);  // forward straight up: reference is -y
  expect_vec(m, {1, 0, 0, 0, 0, -1, 0, 1, 0, 1, 2, 3});
  // Equal points take the early return, which still has to store the origin as translation.
  matrix_build_from_origin_target(m, o, o);
  expect_vec(m, {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3});

  const float dy[3] = {0, 1, 0}, dz[3] = {0, 0, 1};
  build_orient_basis_matrix_from_dir_vec(m, dy);
  expect_vec(m, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
  build_orient_basis_matrix_from_dir_vec(m, dz);  // parallel to up: basis from the x axis
  // Same basis as the look-at case straight up, but this builder clears the translation.
  expect_vec(m, {1, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0, 0});
}

TEST(MathQuat, MatrixProductAndRotation) {
  const float h = std::sqrt(0.5f);
  // h is both the cosine and the sine of 45 degrees, the half angle of a 90 degree turn about z.
  // The doubled copy has squared length 4, so its factor is 0.5 instead of 2.
  const float rz90[4] = {h, 0, 0, h}, doubled[4] = {2 * h, 0, 0, 2 * h};
  float m[12];
  quat_to_mtx33(m, rz90);
  expect_vec(m, {0, -1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0}, 1e-6f);
  quat_to_matrix_convert(doubled, m);  // scaled by 2 / |q|^2: any length works
  expect_vec(m, {0, -1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0}, 1e-6f);
  float p[12];
  cast_walk_rec_init_triple(p, 1, 0, 0);
  // The rotation goes on the left of p, so p's translation swings from x to y.
  quat_to_matrix_convert_b(p, rz90);
  expect_vec(p + 9, {0, 1, 0}, 1e-6f);

  const float i[4] = {0, 1, 0, 0}, j[4] = {0, 0, 1, 0};
  float k[4];
  vec3_cross_product(i, j, k);  // the quaternion product
  // i times j is k, and the swapped order below gives -k, which pins the order of the operands.
  expect_vec(k, {0, 0, 0, 1});
  vec3_cross_product(j, i, k);
  expect_vec(k, {0, 0, 0, -1});

  const float x[3] = {1, 0, 0};
  float out[3];
  quat_rotate_vector(rz90, x, out);
  expect_vec(out, {0, 1, 0}, 1e-6f);
}

TEST(MathQuat, AxisAngleEulerAndSlerp) {
  float q[4];
  const float axis[3] = {0, 0, 2}, none[3] = {0, 0, 0};
  // An axis of length 2 shows that the length is divided out: the half angle is 90 degrees, so z
  // is 1 * 2 / 2 = 1.
  drive_trig_pair_step(q, axis, 180);
  expect_vec(q, {0, 0, 0, 1}, 1e-6f);
  drive_trig_pair_step(q, axis, 0);
  expect_vec(q, {1, 0, 0, 0});
  drive_trig_pair_step(q, none, 45);
  expect_vec(q, {1, 0, 0, 0});

  const float zero[3] = {0, 0, 0}, yaw90[3] = {0, 90, 0}, yaw180[3] = {0, 180, 0};
  euler_angles_deg_to_quat(zero, q);
  expect_vec(q, {1, 0, 0, 0});
  euler_angles_deg_to_quat(yaw90, q);
  expect_vec(q, {0.70710677f, 0, 0, 0.70710677f}, 1e-6f);
  euler_angles_deg_to_quat(yaw180, q);  // trace 0: the method gives w 0 and the x axis
  expect_vec(q, {0, 1, 0, 0}, 1e-6f);

  const float a[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  for (float t : {0.0f, 0.3f, 1.0f}) {
    // The dot product of a with itself is 1, so each t takes the linear branch, where the weights
    // add up to 1 and a comes back.
    quat_slerp_step(a, a, t, q);
    expect_vec(q, {0.5f, 0.5f, 0.5f, 0.5f}, 1e-6f);
  }
  // Opposite hemispheres: blends towards b along the short arc.
  const float id[4] = {1, 0, 0, 0}, b[4] = {-0.70710677f, 0, 0, -0.70710677f};
  // The dot product is -0.7071, so id flips to (-1, 0, 0, 0) and theta is about 45 degrees. Both
  // weights are 0.3827 / 0.7071 = 0.5412, giving w = -0.5412 * 1.7071 = -0.9239. The wider
  // tolerance covers the approximate arc cosine.
  quat_slerp_step(id, b, 0.5f, q);
  expect_vec(q, {-0.9238795f, 0, 0, -0.38268343f}, 2e-3f);
}

TEST(MathCells, RandomMemoryAndSweep) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  rand_seed_set(1);
  // From seed 1 the state becomes the multiplier itself, and bits 6 to 20 of 0xA8351D63 are
  // 0x5475.
  EXPECT_EQ(rand_next(), 0x5475u);
  EXPECT_EQ(pc_hle_guest_load32(MATH_RAND_STATE), 0xA8351D63u);
  // The unsigned product wraps modulo 2^32 exactly as the generator's state does.
  EXPECT_EQ(rand_next(), ((0xA8351D63u * 0xA8351D63u) >> 6) & 0x7FFFu);

  const uint32_t src = 0x80100000u, dst = 0x80100100u;
  for (uint32_t i = 0; i < 16; ++i) guest_ptr<uint8_t>(src)[i] = uint8_t(i + 1);
  // Zero and negative lengths must copy nothing; cast to size_t, -5 would become a huge count.
  c_memcpy(dst, src, 0);
  c_memcpy(dst, src, -5);
  EXPECT_EQ(guest_ptr<uint8_t>(dst)[0], 0);
  c_memcpy(dst, src, 16);
  EXPECT_EQ(std::memcmp(guest_ptr<void>(dst), guest_ptr<void>(src), 16), 0);
  mem_zero_dcache(dst, -1);
  EXPECT_EQ(guest_ptr<uint8_t>(dst)[0], 1);
  mem_zero_dcache(dst, 15);
  // Only 15 bytes may be cleared, with no rounding up to a block: the last byte keeps its 16.
  EXPECT_EQ(guest_ptr<uint8_t>(dst)[14], 0);
  EXPECT_EQ(guest_ptr<uint8_t>(dst)[15], 16);

  // Fills the 64 bytes of registers plus one more word, which must survive to show that the sweep
  // stops at its end.
  std::memset(guest_ptr<void>(MATH_COG_VM_GLOBAL_WORDS), 0xAB, 68);
  sixteen_cell_yield_sweep();
  EXPECT_EQ(pc_hle_guest_load32(MATH_COG_VM_GLOBAL_WORDS + 60), 0u);
  EXPECT_EQ(pc_hle_guest_load32(MATH_COG_VM_GLOBAL_WORDS + 64), 0xABABABABu);
  entry_point_init_pass();
}

}  // namespace
