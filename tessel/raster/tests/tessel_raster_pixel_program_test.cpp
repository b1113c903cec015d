// The raster pixel program of the ubershader, one draw at a time on the
// software device: combiner and blender modes against the CPU model, alpha
// compare, coverage, the depth range and decals, and textured draws (tile
// addressing, filters, raw TMEM, copy mode, the second texel) sampled at
// pixel centres inside the quad.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "support/raster_draw_test.h"
#include "support/raster_model.h"
#include "tessel_pixel_codec.h"
#include "tessel_tmem_decoder.h"

namespace tessel_test {
namespace {

namespace SE = Tessel::ShaderElement;

constexpr uint32_t N = RasterTargetSize;
// One and a half steps of an 8-bit channel, which leaves room for the rounding of the target's
// stored values and small differences in shader arithmetic.
constexpr float Tolerance = 1.5f / 255.0f;

// Render flags.
constexpr uint32_t ClipSpace = 1u << 0;
// Some flag fields have no constant here and are written as literals in the tests: culling at bit
// 2, the blender approximation from bit 5, tile clamp and mirror modes from bit 9, and the sampler
// code from bit 19.
constexpr uint32_t NoDepthClip = 1u << 1;
constexpr uint32_t SmoothShade = 1u << 3;
constexpr uint32_t PlainBilinear = 1u << 4;
constexpr uint32_t RawTMEM = 1u << 8;
constexpr uint32_t Texel0 = 1u << 17;
constexpr uint32_t Texel1 = 1u << 18;
constexpr uint32_t NoSnap = 1u << 27;
// Other-mode words.
constexpr uint32_t TwoCycle = 1u << 20;
constexpr uint32_t CopyMode = 2u << 20;
constexpr uint32_t Perspective = 1u << 19;
constexpr uint32_t BilinearFilter = 2u << 12;
constexpr uint32_t PrimitiveDepth = 1u << 2;
constexpr uint32_t Decal = 3u << 10;
constexpr uint32_t ForceBlend = 1u << 14;
constexpr uint32_t CoverageTimesAlpha = 1u << 12;

// Selector codes of one combiner cycle for (a - b) * c + d: the first four for colour, the aa to
// ad group for alpha.
struct Cycle {
  uint32_t a, b, c, d, aa, ab, ac, ad;
};

// Colour selector codes that mean zero.
constexpr uint32_t ZA = 8, ZB = 8, ZC = 16, ZD = 7, Z = 7;
// Each zero selector is a code just past the end of its input table, so the product vanishes and
// only D remains: (0 - 0) * 0 + shade, for colour and alpha alike.
constexpr Cycle ShadeOnly = {ZA, ZB, ZC, 4, Z, Z, Z, 4};

// Packs two cycles into the bit positions that cycle0 and cycle1 of the CPU model read. Nothing is
// masked, so a selector wider than its field would spill into the neighbour: a and b have four
// bits, c has five, and d and the alpha codes have three. ShadeOnly in both cycles gives ccL =
// 0x887F10.
void encode(const Cycle& c0, const Cycle& c1, uint32_t& ccL, uint32_t& ccH) {
  ccL = (c0.a << 20) | (c0.c << 15) | (c0.aa << 12) | (c0.ac << 9) | (c1.a << 5) | c1.c;
  ccH = (c0.b << 28) | (c0.d << 15) | (c0.ab << 12) | (c0.ad << 9) | (c1.b << 24) | (c1.aa << 21) | (c1.ac << 18) |
        (c1.d << 6) | (c1.ab << 3) | c1.ad;
}

// Fills the top sixteen bits of omL with two-bit codes, the two cycles interleaved, exactly where
// modelBlender looks for them. The low half stays zero, so force blend, decal, coverage and alpha
// compare bits can be ORed in. For example, blender(0, 0, 1, 0) is 1 << 22.
uint32_t blender(uint32_t p0, uint32_t a0, uint32_t m0, uint32_t b0, uint32_t p1 = 0, uint32_t a1 = 0,
                 uint32_t m1 = 0, uint32_t b1 = 0) {
  return (p0 << 30) | (p1 << 28) | (a0 << 26) | (a1 << 24) | (m0 << 22) | (m1 << 20) | (b0 << 18) | (b1 << 16);
}

// Red, green and blue differ within each of these colours, so reading the wrong channel changes
// the result. Primitive alpha is 1, which lets the tests use C code 10 as a plain multiplication
// by one.
const Color Prim = {0.8f, 0.4f, 0.2f, 1.0f};
// This alpha equals BlendColor's alpha on purpose of the alpha compare test, which needs an exact
// tie; change both together.
const Color Env = {0.5f, 0.25f, 1.0f, 0.5f};
const Color Shade = {0.6f, 0.3f, 0.9f, 0.75f};
const Color BlendColor = {0.1f, 0.9f, 0.3f, 0.5f};
const Color Fog = {0.7f, 0.2f, 0.4f, 0.25f};
const Color Clear = {0.2f, 0.4f, 0.6f, 0.0f};

// Owns the ubershader pipeline that its tests draw with. colourDraw and model describe the same
// inputs, one for the device and one for the CPU, and expectInterior compares the two outcomes.
class RasterPixelProgram : public RasterDrawTest {
 protected:
  void SetUp() override {
    RasterDrawTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the shaders would be created on a device that may not have come up.
    if (HasFatalFailure()) return;
    createShaders("RasterPSDynamic");
    pipeline = Tessel::RasterShader::createPipeline(creation());
    ASSERT_NE(pipeline, nullptr);
  }
  void TearDown() override {
    // The fixture's members are destroyed only after TearDown has run, so the pipeline has to be
    // released by hand before the base class tears down what it was created from.
    pipeline.reset();
    RasterDrawTest::TearDown();
  }

  // An untextured quad over the target with the shared colours.
  RasterDrawInput colourDraw(uint32_t ccL, uint32_t ccH, uint32_t omL, uint32_t omH, float z = 0.5f) {
    RasterDrawInput in;
    // The order is ccL, ccH, omL, omH, flags; the specialisation constants further down use a
    // different one.
    in.params = {ccL, ccH, omL, omH, SmoothShade};
    in.rdp.primColor = {Prim[0], Prim[1], Prim[2], Prim[3]};
    in.rdp.envColor = {Env[0], Env[1], Env[2], Env[3]};
    in.rdp.blendColor = {BlendColor[0], BlendColor[1], BlendColor[2], BlendColor[3]};
    in.rdp.fogColor = {Fog[0], Fog[1], Fog[2], Fog[3]};
    in.rdp.primLOD = {0.375f, 0.0f};
    in.rdp.keyCenter = {0.25f, 0.5f, 0.75f};
    in.rdp.keyScale = {0.5f, 0.5f, 0.5f};
    // The conversion constants are given in steps of 1/255, so 64 and 128 here are the k4 and k5
    // of 64/255 and 128/255 in model().
    in.rdp.convertK[4] = 64;
    in.rdp.convertK[5] = 128;
    const float shade[4] = {Shade[0], Shade[1], Shade[2], Shade[3]};
    in.vertices = screenQuad(z, shade);
    std::memcpy(in.clearColor, Clear.data(), sizeof(in.clearColor));
    return in;
  }

  // Has to stay in step with colourDraw: a value changed in one place only makes the combiner
  // comparison fail. The texels, noise and LOD fraction keep the model's defaults, so LOD fraction
  // is 1 here, and a case that selected noise would need it set.
  CombinerModel model() const {
    CombinerModel m;
    m.prim = Prim;
    m.env = Env;
    m.shade = Shade;
    m.keyCenter = {0.25f, 0.5f, 0.75f};
    m.keyScale = {0.5f, 0.5f, 0.5f};
    m.primLodFraction = 0.375f;
    m.k4 = 64.0f / 255.0f;
    m.k5 = 128.0f / 255.0f;
    return m;
  }

  // Steps of three from 1 visit only the pixels with coordinates 1 and 4, four in all, which stay
  // clear of the target's border. Alpha is not compared.
  void expectInterior(const RasterDrawOutput& out, const std::array<float, 3>& rgb, const std::string& what) {
    for (uint32_t y = 1; y + 1 < N; y += 3) {
      for (uint32_t x = 1; x + 1 < N; x += 3) {
        for (int c = 0; c < 3; ++c) {
          EXPECT_NEAR(out.color(x, y)[c], rgb[c], Tolerance) << what << " channel " << c << " at " << x << "," << y;
        }
      }
    }
  }

  // Tests that switch to another shader build reset this before they call createShaders.
  std::unique_ptr<facet::RenderPipeline> pipeline;
};

std::array<float, 3> rgbOf(const Color& c) { return {c[0], c[1], c[2]}; }

// Each case is drawn and also run through modelCombiner with the same combine words. One-cycle
// cases carry ShadeOnly as the first cycle, which the model ignores in that mode, so a program
// reading the wrong set of selectors would show the plain shade colour.
TEST_F(RasterPixelProgram, CombinerModesGiveTheModelsColour) {
  struct Case {
    const char* name;
    Cycle c0, c1;
    bool twoCycle;
  };
  const Case cases[] = {
      {"shade", ShadeOnly, ShadeOnly, false},
      {"primitive times environment", ShadeOnly, {3, ZB, 5, ZD, 3, Z, 5, Z}, false},
      {"primitive to environment by shade alpha", ShadeOnly, {3, 5, 11, 5, 3, 5, 4, 5}, false},
      {"key centre and scale, primitive LOD", ShadeOnly, {6, 6, 6, ZD, 6, Z, 6, Z}, false},
      {"K4 and K5, LOD fraction", ShadeOnly, {4, 7, 15, ZD, 0, Z, 0, 6}, false},
      {"two cycles: primitive times shade, then times environment", {3, ZB, 4, ZD, 3, Z, 4, Z},
       {0, ZB, 5, ZD, 0, Z, 5, Z}, true},
      {"two cycles: the first result wraps past 383.5/255", {6, ZB, 10, 3, 6, Z, 3, Z}, {0, ZB, 10, 5, 0, Z, 6, Z},
       true},
      {"two cycles: a combined multiplier wraps past 256/255", {6, ZB, 10, 3, 6, Z, 3, Z}, {4, ZB, 0, 6, 6, Z, 3, Z},
       true},
  };
  for (const Case& c : cases) {
    uint32_t ccL, ccH;
    encode(c.c0, c.c1, ccL, ccH);
    const uint32_t cycle = c.twoCycle ? 1 : 0;
    // With omL zero the blender passes the combiner's colour through unchanged, so the pixel shows
    // the combiner alone. As an example, primitive to environment by shade alpha gives (0.8 - 0.5)
    // * 0.75 + 0.5 = 0.725 in red.
    const RasterDrawOutput out = draw(pipeline.get(), colourDraw(ccL, ccH, 0, c.twoCycle ? TwoCycle : 0));
    const CombinerModelResult expected = modelCombiner(model(), ccL, ccH, cycle);
    expectInterior(out, rgbOf(expected.color), c.name);
  }
  // The wrap itself, worked out by hand: 1.8 - 512/255 + 0.5 in red, 1.2 + 1
  // wrapped in blue, and with C selecting combined 1.2 - 512/255 times 0.9
  // plus one.
  uint32_t ccL, ccH;
  // The first cycle computes (1 - 0) * 1 + primitive, that is 1.8, 1.4 and 1.2, and the second
  // adds the environment. The expectations below do not go through modelCombiner, so they check
  // the wrap independently of it.
  encode({6, ZB, 10, 3, 6, Z, 3, Z}, {0, ZB, 10, 5, 0, Z, 6, Z}, ccL, ccH);
  const RasterDrawOutput wrapped = draw(pipeline.get(), colourDraw(ccL, ccH, 0, TwoCycle));
  EXPECT_NEAR(wrapped.color(4, 4)[0], 1.8f - 512.0f / 255.0f + 0.5f, Tolerance);
  // Green stays at 1.4 between the cycles, being under 383.5/255, but 1.4 + 0.25 = 1.65 wraps to
  // about -0.36 at the end and clamps to zero.
  EXPECT_NEAR(wrapped.color(4, 4)[1], 0.0f, Tolerance);
  EXPECT_NEAR(wrapped.color(4, 4)[2], 2.2f - 512.0f / 255.0f, Tolerance);
  encode({6, ZB, 10, 3, 6, Z, 3, Z}, {4, ZB, 0, 6, 6, Z, 3, Z}, ccL, ccH);
  const RasterDrawOutput wide = draw(pipeline.get(), colourDraw(ccL, ccH, 0, TwoCycle));
  // Blue shows the narrower limit: 1.2 wraps to about -0.808 and the result is about 0.273. Under
  // the 383.5/255 limit it would stay 1.2, and 1 + 0.9 * 1.2 = 2.08 would wrap to about 0.072.
  EXPECT_NEAR(wide.color(4, 4)[2], 1.0f + 0.9f * (1.2f - 512.0f / 255.0f), Tolerance);
}

// The combiner is held at ShadeOnly so that only the blender varies. Worked in red: alpha blend
// gives 0.6 * 0.75 + 0.2 * 0.25 = 0.5, and fog by shade alpha gives 0.7 * 0.75 + 0.6 * 0.25 =
// 0.675, which the two-cycle case then blends over the target to 0.55625.
TEST_F(RasterPixelProgram, BlenderModesMixTheFramebufferByTheBlendWeight) {
  struct Case {
    const char* name;
    uint32_t omL;
    bool twoCycle;
  };
  const Case cases[] = {
      {"one cycle, first input", blender(0, 0, 0, 0), false},
      {"one cycle without force blend, framebuffer first", blender(1, 0, 0, 0), false},
      {"one cycle without force blend, blend colour", blender(2, 0, 0, 0), false},
      {"alpha blend over the framebuffer", blender(0, 0, 1, 0) | ForceBlend, false},
      {"fog by shade alpha", blender(3, 2, 0, 0) | ForceBlend, false},
      {"trivial: B is zero", blender(2, 0, 3, 3) | ForceBlend, false},
      {"trivial with the framebuffer", blender(1, 0, 0, 3) | ForceBlend, false},
      {"framebuffer by inverse alpha", blender(1, 0, 0, 0) | ForceBlend, false},
      {"two cycles: fog, then alpha blend", blender(3, 2, 0, 0, 0, 0, 1, 0) | ForceBlend, true},
      {"two cycles without force blend, framebuffer in cycle 1", blender(3, 2, 0, 0, 1, 0, 0, 0), true},
      {"two cycles: trivial first cycle hands its input on", blender(2, 3, 3, 0, 0, 0, 1, 0) | ForceBlend, true},
  };
  uint32_t ccL, ccH;
  encode(ShadeOnly, ShadeOnly, ccL, ccH);
  for (const Case& c : cases) {
    const uint32_t omH = c.twoCycle ? TwoCycle : 0;
    const RasterDrawOutput out = draw(pipeline.get(), colourDraw(ccL, ccH, c.omL, omH));
    BlenderModel b;
    // ShadeOnly hands on shade colour and alpha, so the blender's input is Shade itself, and the
    // combiner alpha and shade alpha weights are both 0.75.
    b.color = Shade;
    b.shadeAlpha = Shade[3];
    b.blendColor = BlendColor;
    b.fogColor = Fog;
    b.framebuffer = Clear;
    expectInterior(out, modelBlender(b, c.omL, c.twoCycle ? 1 : 0), c.name);
  }
}

// Uses the clear colour as the sign of a discarded pixel: each draw's red is well away from 0.2,
// so one channel of one pixel tells whether it was written.
TEST_F(RasterPixelProgram, AlphaCompareAndCoverage) {
  uint32_t ccL, ccH;
  // Alpha 0.5 (primitive times environment alpha) against the blend alpha.
  encode(ShadeOnly, {3, ZB, 5, ZD, 3, Z, 5, Z}, ccL, ccH);
  // An omL of 1 turns on the comparison with the blend colour's alpha. Red is 0.8 * 0.5 = 0.4 when
  // the pixel is kept, and a tie counts as kept.
  RasterDrawInput kept = colourDraw(ccL, ccH, 1, 0);
  EXPECT_NEAR(draw(pipeline.get(), kept).color(4, 4)[0], 0.4f, Tolerance) << "alpha equal to the blend alpha";
  kept.rdp.blendColor.w = 0.6f;
  EXPECT_NEAR(draw(pipeline.get(), kept).color(4, 4)[0], Clear[0], Tolerance) << "alpha below the blend alpha";
  // In two cycles the first cycle's alpha is compared, not the final one.
  uint32_t firstAlphaL, firstAlphaH;
  // The second cycle's alpha is (1 - 0) * 0.375 + 1 = 1.375, clamped to 1, so comparing the final
  // alpha would keep the pixel and show 0.4 in red.
  encode({3, ZB, 5, ZD, Z, Z, Z, Z}, {0, ZB, 10, ZD, 6, Z, 6, 6}, firstAlphaL, firstAlphaH);
  // Cycle 0 alpha: (0 - 0) * 0 + 0 = 0 with all-zero selectors; the final alpha is 1.
  EXPECT_NEAR(draw(pipeline.get(), colourDraw(firstAlphaL, firstAlphaH, 1, TwoCycle)).color(4, 4)[0], Clear[0],
              Tolerance)
      << "two cycles compare the first cycle's alpha";

  // Coverage into the colour's alpha, by destination; shade alpha 0.75.
  struct Case {
    const char* name;
    uint32_t omL;
    float alpha;  // in 1/255
  };
  const Case cases[] = {
      {"clamp", 0u << 8, 7},
      {"wrap", 1u << 8, 8},
      {"full", 2u << 8, 7},
      {"save", 3u << 8, 0},
      {"wrap, coverage times alpha", (1u << 8) | CoverageTimesAlpha, 6},
  };
  encode(ShadeOnly, ShadeOnly, ccL, ccH);
  for (const Case& c : cases) {
    const RasterDrawOutput out = draw(pipeline.get(), colourDraw(ccL, ccH, c.omL, 0));
    // The clamp and wrap results, 7 and 8, are one step apart, so the usual tolerance of a step
    // and a half would accept either; half a step separates them.
    EXPECT_NEAR(out.color(4, 4)[3], c.alpha / 255.0f, 0.5f / 255.0f) << c.name;
    // Shows that the pixel was really drawn, which the alpha alone cannot prove when the expected
    // value equals the clear alpha of 0.
    EXPECT_NEAR(out.color(4, 4)[0], Shade[0], Tolerance) << c.name;
  }
  // With coverage times alpha an alpha below 1/8 leaves no coverage: discarded.
  RasterDrawInput faint = colourDraw(ccL, ccH, CoverageTimesAlpha | (1u << 8), 0);
  // The combiner passes shade alpha through, so the vertices set it directly: 0.1 * 8 = 0.8 does
  // not reach one coverage step, while 0.125 * 8 is exactly one.
  for (RasterVertex& v : faint.vertices) v.color[3] = 0.1f;
  EXPECT_NEAR(draw(pipeline.get(), faint).color(4, 4)[0], Clear[0], Tolerance) << "alpha 0.1";
  for (RasterVertex& v : faint.vertices) v.color[3] = 0.125f;
  EXPECT_NEAR(draw(pipeline.get(), faint).color(4, 4)[0], Shade[0], Tolerance) << "alpha 0.125";
}

// Draws at depths on either side of each limit and reads the outcome from red, which is Shade when
// the pixel survives and Clear when it does not.
TEST_F(RasterPixelProgram, DepthRangeAndDecals) {
  uint32_t ccL, ccH;
  encode(ShadeOnly, ShadeOnly, ccL, ccH);
  // A screen-space draw with per-pixel depth stops at 511/512.
  RasterDrawInput screen = colourDraw(ccL, ccH, 0, 0, 0.999f);
  // 0.999 lies just past 511/512, about 0.99805. The next two draws copy this input and change one
  // thing each, so the three differ only in where the depth comes from or which space the vertices
  // are in.
  screen.params.flags |= NoDepthClip;
  EXPECT_NEAR(draw(pipeline.get(), screen).color(4, 4)[0], Clear[0], Tolerance) << "screen space at 0.999";
  RasterDrawInput primitive = screen;
  primitive.params.omL |= PrimitiveDepth;
  // The same depth value as the quad's own, now supplied through the RDP parameters; here it is
  // expected to be drawn.
  primitive.rdp.primDepth = {0.999f, 0.0f};
  EXPECT_NEAR(draw(pipeline.get(), primitive).color(4, 4)[0], Shade[0], Tolerance) << "primitive depth 0.999";
  RasterDrawInput clip = screen;
  clip.params.flags |= ClipSpace;
  const float shade[4] = {Shade[0], Shade[1], Shade[2], Shade[3]};
  clip.vertices = screenQuad(0.999f, shade);
  for (RasterVertex& v : clip.vertices) {
    // Maps target pixels 0 to 8 onto -1 to 1. The vertical direction does not matter because the
    // quad covers the whole target in one colour.
    v.position[0] = v.position[0] / 4.0f - 1.0f;
    v.position[1] = v.position[1] / 4.0f - 1.0f;
  }
  EXPECT_NEAR(draw(pipeline.get(), clip).color(4, 4)[0], Shade[0], Tolerance) << "clip space at 0.999";
  // Starts from a fresh colourDraw, so the NoDepthClip flag of the draws above is not set.
  RasterDrawInput below = colourDraw(ccL, ccH, 0, 0, -0.25f);
  EXPECT_NEAR(draw(pipeline.get(), below).color(4, 4)[0], Clear[0], Tolerance) << "depth below 0 is clipped";

  // Decals: the tolerance is 0.0005 over a background depth of exponent 0
  // (0.25), half that at exponent 1 (0.5) and 0.0000625 from exponent 3 on
  // (0.99); a flat quad has no slope.
  struct Case {
    float background, z;
    bool drawn;
  };
  // Each pair straddles its tolerance: 0.0004 and 0.0008 around 0.0005, 0.0002 and 0.0003 around
  // 0.00025, and 0.00003 and 0.0003 around 0.0000625.
  const Case cases[] = {{0.25f, 0.2504f, true},  {0.25f, 0.2508f, false}, {0.5f, 0.5002f, true},
                        {0.5f, 0.5003f, false}, {0.99f, 0.99003f, true}, {0.99f, 0.9903f, false}};
  for (const Case& c : cases) {
    RasterDrawInput decal = colourDraw(ccL, ccH, Decal, 0, c.z);
    decal.backgroundDepth = c.background;
    const float red = draw(pipeline.get(), decal).color(4, 4)[0];
    EXPECT_NEAR(red, c.drawn ? Shade[0] : Clear[0], Tolerance) << "decal at " << c.z << " over " << c.background;
  }
}

// Covers the render options that act outside the combiner and the regular blend, each from an
// otherwise plain shade draw.
TEST_F(RasterPixelProgram, CullingHighlightTintApproximationsAndFill) {
  uint32_t ccL, ccH;
  encode(ShadeOnly, ShadeOnly, ccL, ccH);
  // The culling flag discards the front faces: of a quad and its mirror
  // image exactly one is drawn, except in copy mode, where both are.
  for (const uint32_t omH : {0u, TwoCycle, CopyMode}) {
    RasterDrawInput in = colourDraw(ccL, ccH, 0, omH);
    in.params.flags |= 1u << 2;
    // Whether the quad was drawn is judged by red having moved away from the clear colour, so the
    // check does not depend on what colour the mode produces.
    const bool drawn = std::fabs(draw(pipeline.get(), in).color(4, 4)[0] - Clear[0]) > Tolerance;
    // Reversing the list turns the winding round while the positions stay the same. The test does
    // not say which winding is the front, only that exactly one of the two survives.
    std::reverse(in.vertices.begin(), in.vertices.end());
    const bool mirroredDrawn = std::fabs(draw(pipeline.get(), in).color(4, 4)[0] - Clear[0]) > Tolerance;
    if (omH == CopyMode) {
      EXPECT_TRUE(drawn && mirroredDrawn) << "copy mode";
    } else {
      EXPECT_NE(drawn, mirroredDrawn) << "cycle type " << (omH >> 20);
    }
  }

  RasterDrawInput highlighted = colourDraw(ccL, ccH, 0, 0);
  // The colour is packed with red in the top byte and alpha in the lowest, so this is pure red at
  // a weight of 128/255. Red rises from 0.6 to about 0.80 and green falls from 0.3 to about 0.15.
  highlighted.highlightColor = 0xFF000080;
  const float h = 128.0f / 255.0f;
  const RasterDrawOutput lit = draw(pipeline.get(), highlighted);
  EXPECT_NEAR(lit.color(4, 4)[0], Shade[0] + (1.0f - Shade[0]) * h, Tolerance) << "highlight";
  EXPECT_NEAR(lit.color(4, 4)[1], Shade[1] * (1.0f - h), Tolerance) << "highlight";
  RasterDrawInput tinted = colourDraw(ccL, ccH, 0, 0);
  tinted.viewUbershaders = 1;
  const RasterDrawOutput tint = draw(pipeline.get(), tinted);
  // The tint is an even mix with a colour that is full in red and empty in blue: 0.6 becomes 0.8
  // and 0.9 becomes 0.45.
  EXPECT_NEAR(tint.color(4, 4)[0], (Shade[0] + 1.0f) / 2.0f, Tolerance) << "ubershader tint";
  EXPECT_NEAR(tint.color(4, 4)[2], Shade[2] / 2.0f, Tolerance) << "ubershader tint";

  // Blender approximations put their alpha in place of the blend weight; the
  // draw reads the framebuffer (P0 = 1).
  struct Case {
    const char* name;
    uint32_t approximation;
    uint32_t omH;
    std::array<float, 3> rgb;
  };
  // The weight expected for approximation 1 is shade alpha applied twice, 0.75 * 0.75 = 0.5625, so
  // red comes to 0.6 * 0.5625 + 0.2 * 0.4375 = 0.425.
  const float a2 = Shade[3] * Shade[3];
  const Case cases[] = {
      {"approximation 1", 1, 0,
       {Shade[0] * a2 + Clear[0] * (1 - a2), Shade[1] * a2 + Clear[1] * (1 - a2), Shade[2] * a2 + Clear[2] * (1 - a2)}},
      {"approximation 3", 3, 0, {Clear[0], Clear[1], Clear[2]}},
      {"fill mode", 0, 3u << 20, {Shade[0], Shade[1], Shade[2]}},
  };
  for (const Case& c : cases) {
    // The blender word names the framebuffer as P, yet fill mode is expected to show the shade
    // colour: the blend selection has no effect there.
    RasterDrawInput in = colourDraw(ccL, ccH, blender(1, 0, 0, 0), c.omH);
    in.params.flags |= c.approximation << 5;
    expectInterior(draw(pipeline.get(), in), c.rgb, c.name);
  }
}

// The multisampled build differs only in the decal's background depth: the
// mean of the background's samples.
class RasterPixelProgramMS : public RasterDrawTest {};

TEST_F(RasterPixelProgramMS, DecalsReadTheMeanOfTheBackgroundSamples) {
  createShaders("RasterPSDynamicMS");
  Tessel::PipelineCreation c = creation();
  c.multisampling.sampleCount = 4;
  auto pipeline = Tessel::RasterShader::createPipeline(c);
  uint32_t ccL, ccH;
  encode(ShadeOnly, ShadeOnly, ccL, ccH);
  const float shade[4] = {Shade[0], Shade[1], Shade[2], Shade[3]};
  for (const float z : {0.2504f, 0.2508f}) {
    RasterDrawInput in;
    // The 2 in the top two bits of the flags goes with the sample count of 4 set for the pipeline
    // and the targets.
    in.params = {ccL, ccH, Decal, 0, SmoothShade | (2u << 30)};
    in.vertices = screenQuad(z, shade);
    in.sampleCount = 4;
    in.backgroundDepth = 0.25f;
    std::memcpy(in.clearColor, Clear.data(), sizeof(in.clearColor));
    const RasterDrawOutput out = draw(pipeline.get(), in);
    EXPECT_NEAR(out.color(4, 4)[0], z < 0.2505f ? Shade[0] : Clear[0], Tolerance) << "decal at " << z;
  }
}

// A 4x4 RGBA8 texture with a different colour in every texel.
std::vector<uint8_t> gradientTexels() {
  std::vector<uint8_t> texels;
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      // Red alone identifies the column (20, 80, 140, 200) and green alone the row (10, 80, 150,
      // 220). Blue falls no lower than 200 - 90 - 30 = 80, so no value leaves the byte range.
      texels.insert(texels.end(), {uint8_t(20 + 60 * x), uint8_t(10 + 70 * y), uint8_t(200 - 30 * x - 10 * y), 255});
    }
  }
  return texels;
}

// Does no wrapping or clamping of its own: callers must bring x and y into 0 to 3 first, which is
// where each test states its addressing rule.
Color texelOf(const std::vector<uint8_t>& texels, int x, int y) {
  const uint8_t* t = &texels[(y * 4 + x) * 4];
  return {t[0] / 255.0f, t[1] / 255.0f, t[2] / 255.0f, t[3] / 255.0f};
}

// Builds on the untextured fixture and its pipeline. texturedDraw gives a plain one-tile draw that
// tests then alter, and expectTexels compares the outcome with a function from pixel to colour.
class RasterTexturedDraw : public RasterPixelProgram {
 protected:
  // One-cycle texel 0 straight to the output from a 4x4 tile; the quad's
  // coordinates run from c0 to c1 texels, two pixels per texel for 0 to 4.
  RasterDrawInput texturedDraw(uint32_t flags, uint32_t omH, float c0, float c1) {
    uint32_t ccL, ccH;
    // D code 1 is texel 0 for colour and alpha, with everything else zero. The same selectors go
    // into both cycles.
    const Cycle texel0 = {ZA, ZB, ZC, 1, Z, Z, Z, 1};
    encode(texel0, texel0, ccL, ccH);
    RasterDrawInput in;
    // NoSnap keeps the coordinates as interpolated; the snapping test clears it again. The RDP
    // parameters are left at zero, so a test that multiplies by primitive alpha has to set that
    // colour itself.
    in.params = {ccL, ccH, 0, omH | Perspective, flags | SmoothShade | Texel0 | NoSnap};
    const float white[4] = {1, 1, 1, 1};
    in.vertices = screenQuad(0.5f, white, c0, c0, c1, c1);
    SE::RDPTile tile = {};
    tile.shifts = tile.shiftt = 1.0f;
    // Tile bounds are in quarter texels: 12 / 4 = 3, the last texel, which is the upper limit the
    // clamp cases expect.
    tile.lrs = tile.lrt = 12.0f;
    SE::GPUTile gpu = {};
    gpu.ulScale = {1, 1};
    gpu.tcScale = {1, 1};
    // An index mask for four texels, so index 4 comes back as 0. It has to agree with the
    // dimensions on the next line, whose third number is the count of mip levels.
    gpu.texelMask = {3, 3};
    gpu.textureDimensions = {4, 4, 1};
    in.rdpTiles = {tile};
    in.gpuTiles = {gpu};
    return in;
  }

  void expectTexels(const RasterDrawOutput& out, const std::function<Color(uint32_t, uint32_t)>& expected,
                    const char* what) {
    // Visits the whole target, borders included, because the addressing cases differ most at the
    // edges. Alpha is left out, so a test interested in alpha must route it into the colour
    // channels.
    for (uint32_t y = 0; y < N; ++y) {
      for (uint32_t x = 0; x < N; ++x) {
        const Color e = expected(x, y);
        for (int c = 0; c < 3; ++c) {
          EXPECT_NEAR(out.color(x, y)[c], e[c], Tolerance) << what << " channel " << c << " at " << x << "," << y;
        }
      }
    }
  }
};

// Runs the same texture through each addressing mode and filter, with the expected texels computed
// per pixel on the CPU. With coordinates from 0 to 4, pixel 5 samples at 5.5 / 2 = 2.75, which is
// texel 2.
TEST_F(RasterTexturedDraw, TileAddressingAndFilters) {
  const std::vector<uint8_t> texels = gradientTexels();
  setTexture(0, 4, 4, texels);
  // Two bits each for s, from bit 9, and t, from bit 11: 2 clamps and 1 mirrors.
  const uint32_t clampST = (2u << 9) | (2u << 11);
  const uint32_t mirrorST = (1u << 9) | (1u << 11);

  expectTexels(draw(pipeline.get(), texturedDraw(0, 0, 0, 4)),
               [&](uint32_t x, uint32_t y) { return texelOf(texels, x / 2, y / 2); }, "point sampling");
  // From -2 to 6 texels, one pixel per texel: clamped to the tile's 0 to 3.
  expectTexels(draw(pipeline.get(), texturedDraw(clampST, 0, -2, 6)),
               [&](uint32_t x, uint32_t y) {
                 // Pixel 0 samples at -1.5, texel -2, which clamps to 0, and pixel 7 at 5.5, which
                 // clamps to 3. The cast comes before the subtraction because the unsigned x - 2
                 // would wrap for the first two pixels.
                 return texelOf(texels, std::clamp(int(x) - 2, 0, 3), std::clamp(int(y) - 2, 0, 3));
               },
               "clamp");
  // A mirrored 4-texel mask: 0 1 2 3 3 2 1 0.
  RasterDrawInput mirrored = texturedDraw(mirrorST, 0, 0, 8);
  // The period is given in texels. Coordinates run to 8 so that the draw covers one forward and
  // one mirrored pass.
  mirrored.rdpTiles[0].masks = mirrored.rdpTiles[0].maskt = 4;
  const int mirror[8] = {0, 1, 2, 3, 3, 2, 1, 0};
  expectTexels(draw(pipeline.get(), mirrored),
               [&](uint32_t x, uint32_t y) { return texelOf(texels, mirror[x], mirror[y]); }, "mirror");

  // Pixel centres fall at a quarter and three quarters of a texel; the taps
  // wrap through the texel mask.
  auto taps = [&](uint32_t x, uint32_t y, Color& c00, Color& c01, Color& c10, Color& c11, float& fx, float& fy) {
    // For pixel 7 this gives s = 3.75, so the base texel is 3, the fraction 0.75, and the
    // right-hand neighbour wraps from 4 to 0. In the names the first digit is the step in x and
    // the second in y: c10 lies to the right, c01 below.
    const float s = (x + 0.5f) / 2.0f, t = (y + 0.5f) / 2.0f;
    const int bx = int(std::floor(s)), by = int(std::floor(t));
    fx = s - bx;
    fy = t - by;
    c00 = texelOf(texels, bx & 3, by & 3);
    c01 = texelOf(texels, bx & 3, (by + 1) & 3);
    c10 = texelOf(texels, (bx + 1) & 3, by & 3);
    c11 = texelOf(texels, (bx + 1) & 3, (by + 1) & 3);
  };
  expectTexels(draw(pipeline.get(), texturedDraw(PlainBilinear, 0, 0, 4)),
               [&](uint32_t x, uint32_t y) {
                 Color c00, c01, c10, c11, r;
                 float fx, fy;
                 taps(x, y, c00, c01, c10, c11, fx, fy);
                 for (int c = 0; c < 4; ++c) {
                   // Blends along x in both rows, then between the rows along y, so all four taps
                   // carry weight.
                   const float top = c00[c] + (c10[c] - c00[c]) * fx, bottom = c01[c] + (c11[c] - c01[c]) * fx;
                   r[c] = top + (bottom - top) * fy;
                 }
                 return r;
               },
               "plain bilinear");
  expectTexels(draw(pipeline.get(), texturedDraw(0, BilinearFilter, 0, 4)),
               [&](uint32_t x, uint32_t y) {
                 Color c00, c01, c10, c11, r;
                 float fx, fy;
                 taps(x, y, c00, c01, c10, c11, fx, fy);
                 for (int c = 0; c < 4; ++c) {
                   // The texel square is split along the diagonal from c10 to c01, and only the
                   // three corners of the half holding the sample are used. Where the fractions
                   // add up to exactly 1, as with 0.25 and 0.75, both formulas reduce to c10 * fx
                   // + c01 * fy, so the choice of branch makes no difference.
                   r[c] = fx + fy < 1.0f ? c00[c] + (c10[c] - c00[c]) * fx + (c01[c] - c00[c]) * fy
                                         : c11[c] + (c01[c] - c11[c]) * (1 - fx) + (c10[c] - c11[c]) * (1 - fy);
                 }
                 return r;
               },
               "three-point filter");
  // Copy mode takes texel 0 as it is and never filters.
  expectTexels(draw(pipeline.get(), texturedDraw(0, CopyMode | BilinearFilter, 0, 4)),
               [&](uint32_t x, uint32_t y) { return texelOf(texels, x / 2, y / 2); }, "copy mode");
}

TEST_F(RasterTexturedDraw, RawTMEMAndTheSecondTexel) {
  // An RGBA16 4x4 tile decoded from raw TMEM bytes, as the CPU decoder reads it.
  std::vector<uint8_t> tmem(4096);
  // A fixed pattern with no simple repeat from row to row, so a wrong address or stride is likely
  // to read different bytes.
  for (size_t i = 0; i < tmem.size(); ++i) tmem[i] = uint8_t((i * 37 + 11) ^ (i >> 3));
  setTMEM(0, tmem);
  RasterDrawInput raw = texturedDraw(RawTMEM, 0, 0, 4);
  raw.rdpTiles[0].fmt = 0;
  raw.rdpTiles[0].siz = 2;
  raw.rdpTiles[0].address = 64;
  raw.rdpTiles[0].stride = 8;
  raw.gpuTiles[0].flags = 8;
  Tessel::TMEMDecoder::Tile tile;
  tile.fmt = 0;
  tile.siz = 2;
  tile.line = 1;
  tile.tmem = 8;
  expectTexels(draw(pipeline.get(), raw),
               [&](uint32_t x, uint32_t y) {
                 const uint32_t v = Tessel::TMEMDecoder::decodeTexel(tmem.data(), tile, x / 2, y / 2, 0);
                 // The decoder packs red into the lowest byte, then green, then blue. The alpha is
                 // a placeholder, since expectTexels does not compare it.
                 return Color{(v & 0xFF) / 255.0f, ((v >> 8) & 0xFF) / 255.0f, ((v >> 16) & 0xFF) / 255.0f, 1};
               },
               "raw RGBA16");

  // Two cycles: texel 1 comes from tile 1 (a one-texel texture in slot 1), and
  // the second cycle's "texel 0" input reads it: texel 1 + the first cycle's
  // texel 0.
  const std::vector<uint8_t> texels = gradientTexels();
  setTexture(0, 4, 4, texels);
  setTexture(1, 1, 1, {20, 30, 40, 255});
  RasterDrawInput two = texturedDraw(Texel1, TwoCycle, 0, 4);
  uint32_t ccL, ccH;
  // The first cycle outputs texel 0, and the second computes (code 1 - 0) * primitive alpha +
  // combined. Code 1 reads the other texel in the second cycle, which is what the sum makes
  // visible.
  encode({ZA, ZB, ZC, 1, Z, Z, Z, 1}, {1, ZB, 10, 0, 6, Z, 6, Z}, ccL, ccH);
  two.params.ccL = ccL;
  two.params.ccH = ccH;
  // The multiplier needs a primitive alpha of 1; with the zeroed parameters of texturedDraw the
  // second texel would drop out.
  two.rdp.primColor = {0, 0, 0, 1};
  SE::GPUTile second = two.gpuTiles[0];
  second.textureIndex = 1;
  // With a mask of 0 each coordinate lands on the single texel of slot 1, so the draw adds a
  // constant 20, 30 and 40 to the first texture.
  second.texelMask = {0, 0};
  second.textureDimensions = {1, 1, 1};
  // The two tile lists are indexed together, so both grow by one; the new tile keeps the first
  // one's bounds and shifts.
  two.rdpTiles.push_back(two.rdpTiles[0]);
  two.gpuTiles.push_back(second);
  expectTexels(draw(pipeline.get(), two),
               [&](uint32_t x, uint32_t y) {
                 const Color t0 = texelOf(texels, x / 2, y / 2);
                 // At texel (3, 3) the sums are 220, 250 and 120, all in 1/255.
                 return Color{std::min(t0[0] + 20 / 255.0f, 1.0f), std::min(t0[1] + 30 / 255.0f, 1.0f),
                              std::min(t0[2] + 40 / 255.0f, 1.0f), 1};
               },
               "second texel");

  // One cycle: texel 1 reads tile 0 again, one texel to the right in a
  // clip-space draw and at the same place in a screen-space one.
  encode(ShadeOnly, {2, ZB, 10, ZD, Z, Z, Z, 6}, ccL, ccH);
  for (const bool clip : {false, true}) {
    RasterDrawInput one = texturedDraw(Texel1 | (clip ? ClipSpace : 0), 0, 0, 4);
    one.params.ccL = ccL;
    one.params.ccH = ccH;
    one.rdp.primColor = {0, 0, 0, 1};
    if (clip) {
      for (RasterVertex& v : one.vertices) {
        v.position[0] = v.position[0] / 4.0f - 1.0f;
        // Unlike the depth test's mapping, this one flips y, since here the picture varies from
        // row to row.
        v.position[1] = 1.0f - v.position[1] / 4.0f;
      }
    }
    const RasterDrawOutput out = draw(pipeline.get(), one);
    // The clip-space quad may be mirrored vertically; match either row order.
    for (uint32_t y = 0; y < N; ++y) {
      for (uint32_t x = 0; x < N; ++x) {
        // The clip-space draw expects the next column with wrap-around: pixel 6 lies in column 3
        // and reads column 0.
        const Color e = texelOf(texels, (x / 2 + (clip ? 1 : 0)) & 3, y / 2);
        const Color f = texelOf(texels, (x / 2 + (clip ? 1 : 0)) & 3, (N - 1 - y) / 2);
        // Red settles the column and is strict, while green settles the row and may match the
        // upright or the mirrored order.
        const bool same = std::fabs(out.color(x, y)[0] - e[0]) <= Tolerance &&
                          (std::fabs(out.color(x, y)[1] - e[1]) <= Tolerance ||
                           std::fabs(out.color(x, y)[1] - f[1]) <= Tolerance);
        EXPECT_TRUE(same) << (clip ? "clip space" : "screen space") << " at " << x << "," << y;
      }
    }
  }
}

TEST_F(RasterTexturedDraw, LevelOfDetailTileFlagsAndHardwareSamplers) {
  const std::vector<uint8_t> texels = gradientTexels();
  setTexture(0, 4, 4, texels);
  setTexture(1, 1, 1, {40, 80, 120, 255});
  // Three texels per pixel: level 1, LOD fraction 3/2 - 1 over three tiles;
  // with two tiles the last level gives a fraction of 1.
  uint32_t ccL, ccH;
  // Writes the LOD fraction itself into the colour: (1 - 0) * fraction + 0, with alpha held at 1.
  const Cycle lodFraction = {6, ZB, 13, ZD, Z, Z, Z, 6};
  encode(lodFraction, lodFraction, ccL, ccH);
  for (const uint32_t tiles : {3u, 2u}) {
    // Coordinates from 0 to 24 over 8 pixels give the three texels per pixel, and bit 16 of omH
    // turns on the level selection.
    RasterDrawInput lod = texturedDraw(0, 1u << 16, 0, 24);
    lod.params.ccL = ccL;
    lod.params.ccH = ccH;
    lod.rdpTiles.resize(tiles, lod.rdpTiles[0]);
    lod.gpuTiles.resize(tiles, lod.gpuTiles[0]);
    // Level 1 is the last of two tiles, but with three there is still one beyond it, so the
    // fraction stays 3 / 2 - 1 = 0.5.
    const float expected = tiles == 3 ? 0.5f : 1.0f;
    EXPECT_NEAR(draw(pipeline.get(), lod).color(4, 4)[0], expected, Tolerance) << tiles << " tiles";
    // Texel 0 comes from the level's tile: tile 1.
    RasterDrawInput level = texturedDraw(0, 1u << 16, 0, 24);
    level.rdpTiles.resize(tiles, level.rdpTiles[0]);
    level.gpuTiles.resize(tiles, level.gpuTiles[0]);
    // Only tile 1 refers to slot 1; the remaining tiles keep the gradient texture.
    level.gpuTiles[1].textureIndex = 1;
    level.gpuTiles[1].texelMask = {0, 0};
    level.gpuTiles[1].textureDimensions = {1, 1, 1};
    EXPECT_NEAR(draw(pipeline.get(), level).color(4, 4)[1], 80.0f / 255.0f, Tolerance) << tiles << " tiles";
  }

  // A framebuffer copy's alpha is its coverage bit: 128 reads as 0, 255 as 1.
  std::vector<uint8_t> halfAlpha = texels;
  // Alpha is the fourth byte of each texel, and i / 4 is the texel index: even texels get 128 and
  // odd ones 255.
  for (size_t i = 3; i < halfAlpha.size(); i += 4) halfAlpha[i] = (i / 4) % 2 == 0 ? 128 : 255;
  setTexture(0, 4, 4, halfAlpha);
  // Routes texel 0's alpha into red, green and blue, because expectTexels compares only those.
  const Cycle texelAlpha = {6, ZB, 8, ZD, Z, Z, Z, 6};
  encode(texelAlpha, texelAlpha, ccL, ccH);
  for (const uint32_t tileFlags : {0u, 1u}) {
    RasterDrawInput copy = texturedDraw(0, 0, 0, 4);
    copy.params.ccL = ccL;
    copy.params.ccH = ccH;
    copy.gpuTiles[0].flags = tileFlags;
    expectTexels(draw(pipeline.get(), copy),
                 [&](uint32_t x, uint32_t y) {
                   // A row holds four texels, an even number, so the parity depends on the column
                   // alone. With flag 1 the 128 must drop to 0, and without it pass as 128/255.
                   const bool opaque = ((y / 2) * 4 + x / 2) % 2 == 1;
                   const float a = opaque ? 1.0f : (tileFlags != 0 ? 0.0f : 128.0f / 255.0f);
                   return Color{a, a, a, 1};
                 },
                 tileFlags != 0 ? "framebuffer copy alpha" : "texel alpha");
  }
  // The sampler and shift cases below expect the gradient with its original alpha again.
  setTexture(0, 4, 4, texels);

  // Half a texel of shift moves every other pixel on by one texel.
  RasterDrawInput shifted = texturedDraw(0, 0, 0, 4);
  shifted.gpuTiles[0].flags = 32;
  expectTexels(draw(pipeline.get(), shifted),
               [&](uint32_t x, uint32_t y) {
                 // Pixel 0 samples at 0.25 + 0.5 = 0.75 and stays on texel 0, pixel 1 at 1.25
                 // moves to texel 1, and pixel 7 at 4.25 wraps to texel 0.
                 return texelOf(texels, int((x + 0.5f) / 2 + 0.5f) & 3, int((y + 0.5f) / 2 + 0.5f) & 3);
               },
               "half-texel shift");
  // Hardware samplers address the taps themselves: wrap-wrap past the end,
  // clamp-clamp below and above.
  expectTexels(draw(pipeline.get(), texturedDraw(1u << 19, 0, 0, 8)),
               [&](uint32_t x, uint32_t y) { return texelOf(texels, x & 3, y & 3); }, "wrap sampler");
  // The sampler code sits from bit 19 up; 9 is the clamp-clamp one and 1, used above, is
  // wrap-wrap. The expected texels match those of the clamp done by tile flags.
  expectTexels(draw(pipeline.get(), texturedDraw(9u << 19, 0, -2, 6)),
               [&](uint32_t x, uint32_t y) {
                 return texelOf(texels, std::clamp(int(x) - 2, 0, 3), std::clamp(int(y) - 2, 0, 3));
               },
               "clamp sampler");
}

TEST_F(RasterTexturedDraw, NoiseSnappingAndTheAverageFilter) {
  // The noise of each pixel and the dither value after it, from the frame
  // count and instance (1) x y x.
  auto random = [](uint32_t frame, uint32_t x, uint32_t y, uint32_t which) {
    // Pixels with x or y equal to 0 share the seed 0, so the whole first row and column have one
    // value. The generator relies on 32-bit unsigned wrap-around, and the low 24 bits are scaled
    // into the range from 0 up to, but not including, 1.
    uint32_t r = Tessel::PixelCodec::initRand(frame, 1u * y * x, 16);
    for (uint32_t i = 0; i <= which; ++i) r = 1664525u * r + 1013904223u;
    return float(r & 0xFFFFFF) / 16777216.0f;
  };
  uint32_t ccL, ccH;
  // Colour is the noise input times the primitive alpha of 1, so red shows the first random value
  // of the pixel directly.
  const Cycle noise = {7, ZB, 10, ZD, Z, Z, Z, 4};
  encode(noise, noise, ccL, ccH);
  RasterDrawInput noisy = colourDraw(ccL, ccH, 0, 0);
  noisy.frameCount = 7;
  const RasterDrawOutput noiseOut = draw(pipeline.get(), noisy);
  for (uint32_t y = 0; y < N; ++y) {
    for (uint32_t x = 0; x < N; ++x) {
      // Tighter than the usual tolerance: rounding to 8 bits costs up to half a step, which leaves
      // a quarter step for arithmetic.
      EXPECT_NEAR(noiseOut.color(x, y)[0], random(7, x, y, 0), 0.75f / 255.0f) << "noise at " << x << "," << y;
    }
  }
  // Alpha compare against the dither value: shade alpha 0.5.
  encode(ShadeOnly, ShadeOnly, ccL, ccH);
  // Where 1 in omL compares with the blend alpha, 3 compares with the dither value, the second
  // number of the pixel's sequence.
  RasterDrawInput dithered = colourDraw(ccL, ccH, 3, 0);
  dithered.frameCount = 7;
  for (RasterVertex& v : dithered.vertices) v.color[3] = 0.5f;
  const RasterDrawOutput ditherOut = draw(pipeline.get(), dithered);
  uint32_t kept = 0;
  for (uint32_t y = 0; y < N; ++y) {
    for (uint32_t x = 0; x < N; ++x) {
      // As with the blend alpha, an equal value keeps the pixel.
      const bool drawn = 0.5f >= random(7, x, y, 1);
      kept += drawn;
      EXPECT_NEAR(ditherOut.color(x, y)[0], drawn ? Shade[0] : Clear[0], Tolerance) << "dither at " << x << "," << y;
    }
  }
  // Both outcomes have to occur; a frame count that kept or dropped every pixel would leave half
  // of the comparison untested.
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, N * N);

  // At twice the native resolution the coordinate snaps back to the first
  // target pixel of its native pixel; the misalignment shifts that column.
  const std::vector<uint8_t> texels = gradientTexels();
  setTexture(0, 4, 4, texels);
  for (const float misalignment : {0.0f, 1.0f}) {
    RasterDrawInput snapped = texturedDraw(0, 0, 0, 8);
    // texturedDraw disables snapping, so the flag has to be cleared for the resolution scale to
    // matter.
    snapped.params.flags &= ~NoSnap;
    snapped.resolutionScale = 2.0f;
    snapped.horizontalMisalignment = misalignment;
    const int m = int(misalignment);
    expectTexels(draw(pipeline.get(), snapped),
                 [&](uint32_t x, uint32_t y) {
                   // Without misalignment pixel 5 snaps to 4. With a misalignment of 1, pixel 4
                   // snaps to 3 and pixel 5 stays, while pixel 0 goes to -1, which the mask turns
                   // into texel 3. Rows are not affected by the misalignment.
                   return texelOf(texels, (int(x) - (int(x) + m) % 2) & 3, (int(y) - int(y) % 2) & 3);
                 },
                 misalignment != 0 ? "snapped, misaligned" : "snapped");
  }
  // Pixel centres on texel centres: the average of the four taps.
  expectTexels(draw(pipeline.get(), texturedDraw(0, BilinearFilter, 0, 8)),
               [&](uint32_t x, uint32_t y) {
                 Color r{};
                 for (int c = 0; c < 4; ++c) {
                   for (int tap = 0; tap < 4; ++tap) {
                     // The two bits of the tap number are its steps in x and y, so the loop visits
                     // the base texel and its three neighbours, each at a quarter weight.
                     r[c] += texelOf(texels, (x + (tap >> 1)) & 3, (y + (tap & 1)) & 3)[c] / 4.0f;
                   }
                 }
                 return r;
               },
               "average filter");
}

// Each level has a single colour, so the texel address has no influence and the result depends
// only on how the two levels are weighted.
TEST_F(RasterTexturedDraw, MipmappedTilesBlendTwoLevels) {
  // Level 0 one colour, level 1 another. Two texels per pixel sit at level
  // 0.75 (a quarter of level 0, three quarters of level 1); four per pixel
  // at level 1.75, past the last level.
  setTwoLevelTexture(0, {200, 40, 0, 255}, {0, 120, 240, 255});
  const Color level0 = {200 / 255.0f, 40 / 255.0f, 0, 1}, level1 = {0, 120 / 255.0f, 240 / 255.0f, 1};
  struct Case {
    const char* name;
    uint32_t samplerCode;
    float texelsPerPixel;
    float weight1;
  };
  // At level 0.75 the expected colour is 200 * 0.25 = 50, 40 + 80 * 0.75 = 100 and 240 * 0.75 =
  // 180, in 1/255. Past the last level only level 1 remains.
  const Case cases[] = {{"by hand, level 0.75", 0, 2, 0.75f},
                        {"by hand, past the last level", 0, 4, 1.0f},
                        {"hardware sampler, level 0.75", 1, 2, 0.75f}};
  for (const Case& c : cases) {
    // The end coordinate is texels per pixel times the target width: 16 for two per pixel and 32
    // for four.
    RasterDrawInput mip = texturedDraw(c.samplerCode << 19, 0, 0, c.texelsPerPixel * N);
    mip.gpuTiles[0].flags = 16;
    mip.gpuTiles[0].texelMask = {0, 0};
    // Width, height and level count, matching the 2x2 and 1x1 levels uploaded above.
    mip.gpuTiles[0].textureDimensions = {2, 2, 2};
    const Color e = {level0[0] + (level1[0] - level0[0]) * c.weight1, level0[1] + (level1[1] - level0[1]) * c.weight1,
                     level0[2] + (level1[2] - level0[2]) * c.weight1, 1};
    const RasterDrawOutput out = draw(pipeline.get(), mip);
    for (int ch = 0; ch < 3; ++ch) {
      // Wider than the usual tolerance because the weight between levels has limited precision,
      // above all in a hardware sampler.
      EXPECT_NEAR(out.color(4, 4)[ch], e[ch], 2.5f / 255.0f) << c.name << " channel " << ch;
    }
  }
}

// The specialisable build reads the same five words from specialisation
// constants and must draw what the ubershader draws.
TEST_F(RasterTexturedDraw, SpecialisationConstantBuildDrawsLikeTheUbershader) {
  // Three draws with different paths are first rendered by the ubershader, then repeated by each
  // specialised build: a two-cycle combine with fog and alpha blend, a filtered texture, and a
  // decal with coverage times alpha.
  setTexture(0, 4, 4, gradientTexels());
  std::vector<RasterDrawInput> draws;
  uint32_t ccL, ccH;
  encode({3, ZB, 4, ZD, 3, Z, 4, Z}, {0, ZB, 5, 1, 0, Z, 5, Z}, ccL, ccH);
  RasterDrawInput combined = texturedDraw(0, TwoCycle, 0, 4);
  combined.params.ccL = ccL;
  combined.params.ccH = ccH;
  combined.params.omL = blender(3, 2, 0, 0, 0, 0, 1, 0) | ForceBlend | (1u << 8);
  // texturedDraw leaves the RDP parameters at zero, which would blank the primitive, environment
  // and fog inputs this mode reads, so they are borrowed from colourDraw.
  combined.rdp = colourDraw(0, 0, 0, 0).rdp;
  draws.push_back(combined);
  draws.push_back(texturedDraw(PlainBilinear, 0, 0, 4));
  // The offset of 0.0004 is within the decal tolerance at this depth, so the draw leaves something
  // to compare.
  RasterDrawInput decal = colourDraw(ccL, ccH, Decal | CoverageTimesAlpha, 0, 0.2504f);
  decal.backgroundDepth = 0.25f;
  draws.push_back(decal);

  std::vector<RasterDrawOutput> expected;
  // The reference pictures have to be taken now, while the ubershader pipeline still exists.
  for (const RasterDrawInput& d : draws) expected.push_back(draw(pipeline.get(), d));
  // Released before createShaders replaces the shaders and layout that it was created from.
  pipeline.reset();
  // Every draw here shades smoothly, so the build without a flat colour
  // draws the same as well.
  const char* builds[][2] = {{"RasterPSSpecConstantFlat", "RasterVSSpecConstantFlat"},
                             {"RasterPSSpecConstant", "RasterVSSpecConstant"}};
  for (const auto& build : builds) {
    createShaders(build[0], build[1]);
    for (size_t i = 0; i < draws.size(); ++i) {
      Tessel::PipelineCreation c = creation();
      const SE::RenderParams& p = draws[i].params;
      // The constants are numbered omL, omH, ccL, ccH, flags, which is not the field order of
      // RenderParams; a pair swapped here would specialise the shader for another mode.
      c.specializationConstants = {{0, p.omL}, {1, p.omH}, {2, p.ccL}, {3, p.ccH}, {4, p.flags}};
      // The mode is part of the pipeline in these builds, so each draw needs a pipeline of its
      // own, which lives until the end of the iteration.
      auto specialised = Tessel::RasterShader::createPipeline(c);
      const RasterDrawOutput out = draw(specialised.get(), draws[i]);
      for (uint32_t y = 0; y < N; ++y) {
        for (uint32_t x = 0; x < N; ++x) {
          for (int ch = 0; ch < 4; ++ch) {
            // Half a step of an 8-bit channel, so the stored bytes must be identical; alpha is
            // compared too.
            EXPECT_NEAR(out.color(x, y)[ch], expected[i].color(x, y)[ch], 0.5f / 255.0f)
                << build[0] << " draw " << i << " channel " << ch << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

// A seeded walk over random render parameters and tile fields: the
// ubershader and the specialisable build agree on every pixel, and no draw
// upsets the validation layer.
TEST_F(RasterTexturedDraw, RandomRenderParametersDrawAlikeInBothBuilds) {
  setTexture(0, 4, 4, gradientTexels());
  std::vector<uint8_t> tmem(4096);
  // The fixed seed makes the walk repeatable. Values are drawn in sequence, so adding, removing or
  // moving a call to random() changes all draws after it.
  std::mt19937 random(20261226);
  for (uint8_t& b : tmem) b = uint8_t(random());
  setTMEM(0, tmem);
  std::vector<RasterDrawInput> draws;
  for (int i = 0; i < 16; ++i) {
    // Coordinates from -3 to 7 reach past both ends of the tile, so wrap, clamp and mirror modes
    // come into play.
    RasterDrawInput in = texturedDraw(0, 0, -3, 7);
    in.rdp = colourDraw(0, 0, 0, 0).rdp;
    // Culling is the pipeline's in the specialised build, and the sample
    // count belongs to multisampled targets.
    in.params = {uint32_t(random()), uint32_t(random()), uint32_t(random()), uint32_t(random()),
                 uint32_t(random()) & ~(4u | 0xC0000000u)};
    in.frameCount = uint32_t(random());
    // Two tiles, so that a second texel or a higher level has an entry of its own. Each starts as
    // a copy of the plain tile, and the fields not set below keep its values.
    in.rdpTiles.resize(2, in.rdpTiles[0]);
    in.gpuTiles.resize(2, in.gpuTiles[0]);
    for (uint32_t t = 0; t < 2; ++t) {
      SE::RDPTile& tile = in.rdpTiles[t];
      tile.fmt = int32_t(random() % 5);
      tile.siz = int32_t(random() % 4);
      // Stays inside the 4096 bytes of TMEM, though a row read from there may run past the end.
      tile.address = int32_t(random() % 4096);
      // 0, 8, 16 or 24 bytes: whole 64-bit TMEM words, with 0 making all rows read the same bytes.
      tile.stride = int32_t(8 * (random() % 4));
      tile.palette = int32_t(random() % 16);
      tile.masks = int32_t(random() % 9);
      tile.maskt = int32_t(random() % 9);
      tile.cms = int32_t(random() % 4);
      tile.cmt = int32_t(random() % 4);
      tile.nativeSampler = uint32_t(random() % 10);
      in.gpuTiles[t].flags = uint32_t(random()) & 0x3F;
    }
    draws.push_back(in);
  }
  std::vector<RasterDrawOutput> expected;
  uint32_t drawnSomething = 0;
  for (const RasterDrawInput& d : draws) {
    expected.push_back(draw(pipeline.get(), d));
    bool any = false;
    for (const auto& px : expected.back().colors) {
      // Alpha counts as well, so a draw that changes only the coverage stored there is taken as
      // having drawn.
      for (int ch = 0; ch < 4; ++ch) any = any || std::fabs(px[ch] - d.clearColor[ch]) > 1.0f / 255.0f;
    }
    drawnSomething += any;
  }
  // Most random modes discard somewhere, but not every draw may leave the
  // target as it was, or the walk shows nothing.
  EXPECT_GE(drawnSomething, 4u);
  // The reference pictures are complete at this point, so the ubershader's pipeline can go before
  // its shaders are replaced.
  pipeline.reset();
  createShaders("RasterPSSpecConstantFlat", "RasterVSSpecConstantFlat");
  for (size_t i = 0; i < draws.size(); ++i) {
    Tessel::PipelineCreation c = creation();
    const SE::RenderParams& p = draws[i].params;
    // The random words reach the specialised shader here, in the same numbering as in the previous
    // test.
    c.specializationConstants = {{0, p.omL}, {1, p.omH}, {2, p.ccL}, {3, p.ccH}, {4, p.flags}};
    auto specialised = Tessel::RasterShader::createPipeline(c);
    const RasterDrawOutput out = draw(specialised.get(), draws[i]);
    uint32_t differing = 0;
    // Differences are counted over the whole target and reported once per draw, instead of up to
    // 256 separate failures for a single bad mode.
    for (uint32_t px = 0; px < N * N; ++px) {
      for (int ch = 0; ch < 4; ++ch) {
        // Allows one 8-bit step between the builds, where the fixed draws of the previous test
        // allow none.
        differing += std::fabs(out.colors[px][ch] - expected[i].colors[px][ch]) > 1.0f / 255.0f;
      }
    }
    // The message prints the mode words in hexadecimal, so a failing draw's render parameters can
    // be copied into a test of their own.
    EXPECT_EQ(differing, 0u) << "draw " << i << std::hex << " ccL " << p.ccL << " ccH " << p.ccH << " omL " << p.omL
                             << " omH " << p.omH << " flags " << p.flags;
  }
}

}  // namespace
}  // namespace tessel_test
