// The render flags full sync writes for each game call: the blender
// approximation and its warnings, the tile address-mode bits with texture
// LOD, the texture-use bits of the combiner, and the per-call parameters.
#include <gtest/gtest.h>

#include <cstring>

#include "tessel_render_params.h"

namespace {

using namespace Tessel;

// Other mode L with the blender fields of both cycles and force-blend.
uint32_t blender(uint32_t P0, uint32_t A0, uint32_t M0, uint32_t B0, uint32_t P1, uint32_t A1, uint32_t M1,
                 uint32_t B1, bool forceBlend) {
  // Nothing is masked, so each selector must stay within 0 to 3 or it spills into its neighbour's
  // bits. The two cycles interleave, cycle 0 taking the upper pair of bits in each group of four.
  // The first case below, M0 and M1 of 1 with force-blend, packs to 1 << 22 | 1 << 20 | 0x4000 =
  // 0x504000.
  return P0 << 30 | A0 << 26 | M0 << 22 | B0 << 18 | P1 << 28 | A1 << 24 | M1 << 20 | B1 << 16 |
         (forceBlend ? 0x4000u : 0u);
}

TEST(RenderFlags, BlenderApproximation) {
  struct Case {
    const char* name;
    uint32_t L, cycleType, approximation;
    bool warning;
  };
  // These are the codes the cycle type has in bits 20 and 21 of other mode H; here they are passed
  // already shifted down.
  const uint32_t twoCycle = 1, oneCycle = 0, fill = 3;
  for (const Case& c : {
           Case{"memory mix in two cycles", blender(0, 0, 1, 0, 0, 0, 1, 0, true), twoCycle, 1, false},
           Case{"with fog alpha", blender(0, 1, 1, 0, 0, 0, 1, 0, true), twoCycle, 2, false},
           Case{"two cycles without force-blend read as one", blender(0, 0, 1, 0, 0, 0, 1, 0, false), twoCycle, 0,
                false},
           Case{"one cycle that uses B and reads memory", blender(1, 0, 0, 1, 0, 0, 0, 0, true), oneCycle, 0, true},
           Case{"one cycle without force-blend", blender(1, 0, 0, 1, 0, 0, 0, 0, false), oneCycle, 0, false},
           Case{"fill mode", blender(1, 0, 0, 1, 0, 0, 0, 0, true), fill, 0, false},
           Case{"an unusual mix", blender(1, 1, 1, 1, 1, 1, 1, 1, true), twoCycle, 0, true},
       }) {
    // Starts as the opposite of the expected value, so a path of blenderApproximation that forgets
    // to write its output fails, whether a warning was due or not.
    bool warning = !c.warning;
    EXPECT_EQ(blenderApproximation(c.L, c.cycleType, warning), c.approximation) << c.name;
    EXPECT_EQ(warning, c.warning) << c.name;
  }
}

TEST(RenderFlags, TileModesWithAndWithoutTextureLOD) {
  auto tile = [](uint8_t cms, uint8_t cmt, uint8_t fmt) {
    DrawCallTile t;
    t.loadTile.cms = cms;
    t.loadTile.cmt = cmt;
    t.loadTile.fmt = fmt;
    return t;
  };
  struct Case {
    const char* name;
    bool lod;
    std::vector<DrawCallTile> tiles;
    bool dynamic;
    uint32_t tile0, tile1;  // cms | cmt << 2 of each slot
  };
  // Each slot packs cms in its low two bits and cmt in the next two: tile(1, 2, 0) gives 1 | 8 = 9
  // and tile(2, 1, 0) gives 2 | 4 = 6. The LOD case whose tiles differ changes nothing but fmt, so
  // equal address modes are not enough to count as alike.
  for (const Case& c : {
           Case{"one tile fills both slots", false, {tile(1, 2, 0)}, false, 1 | 2 << 2, 1 | 2 << 2},
           Case{"two tiles without LOD", false, {tile(1, 0, 0), tile(2, 1, 0)}, false, 1, 2 | 1 << 2},
           Case{"LOD tiles alike repeat tile 0", true, {tile(1, 2, 0), tile(1, 2, 0), tile(1, 2, 0)}, false,
                1 | 2 << 2, 1 | 2 << 2},
           Case{"LOD tiles that differ are dynamic", true, {tile(1, 2, 0), tile(1, 2, 4)}, true, 0, 0},
       }) {
    // Bit 16 of other mode H turns texture LOD on.
    DrawCall call;
    call.otherModeH = c.lod ? 0x10000 : 0;
    RenderFlagInputs in;
    in.usesViewport = true;
    const uint32_t f = renderFlags(call, c.tiles.data(), uint32_t(c.tiles.size()), in);
    // Bit 7 marks the tiles as dynamic, bits 9 to 12 hold the modes of slot 0 and bits 13 to 16
    // those of slot 1. In the dynamic case both slots must stay zero.
    EXPECT_EQ((f >> 7) & 1, c.dynamic ? 1u : 0u) << c.name;
    EXPECT_EQ((f >> 9) & 0xF, c.tile0) << c.name;
    EXPECT_EQ((f >> 13) & 0xF, c.tile1) << c.name;
  }
}

TEST(RenderFlags, SamplingCodesFollowTheTileSlots) {
  struct Case {
    const char* name;
    bool lod;
    std::vector<uint32_t> codes;  // one per tile; the cms and fmt of every tile agree unless `differ`
    bool differ;
    uint32_t code0, code1;
  };
  // Whether LOD tiles are alike is decided by their load tiles, not by their sampling codes: codes
  // 3, 7 and 8 on equal tiles still give 3 in both slots, while 3 and 7 on tiles of different fmt
  // give 0.
  for (const Case& c : {
           Case{"one tile fills both slots", false, {5}, false, 5, 5},
           Case{"two tiles without LOD", false, {5, 9}, false, 5, 9},
           Case{"LOD tiles alike repeat tile 0", true, {3, 7, 8}, false, 3, 3},
           Case{"LOD tiles that differ give none", true, {3, 7}, true, 0, 0},
       }) {
    std::vector<DrawCallTile> tiles(c.codes.size());
    std::vector<interop::RDPTile> rdpTiles(c.codes.size());
    // The codes travel in a second array that runs parallel to the draw call tiles, so both need
    // the same length and order.
    for (size_t i = 0; i < c.codes.size(); i++) rdpTiles[i].sampling = c.codes[i];
    // Needs a second tile, so a case that sets `differ` must list at least two codes.
    if (c.differ) tiles[1].loadTile.fmt = 4;
    DrawCall call;
    call.otherModeH = c.lod ? 0x10000 : 0;
    RenderFlagInputs in;
    in.usesViewport = true;
    const uint32_t f = renderFlags(call, tiles.data(), uint32_t(tiles.size()), in, rdpTiles.data());
    EXPECT_EQ((f >> 19) & 0xF, c.code0) << c.name;
    EXPECT_EQ((f >> 23) & 0xF, c.code1) << c.name;
  }
}

TEST(RenderFlags, TextureUseFollowsTheCombinerAndTheCycleType) {
  // First word: a1 at bits 5-8, c1 at 0-4, a0 at 20-23; second: d1 at 6-8.
  struct Case {
    const char* name;
    uint32_t cycleType, w0, w1;
    bool texture0, texture1;
  };
  // One-cycle mode reads the combiner's second set of inputs (a1, c1, d1), which is why a texel in
  // a0 alone sets no bit. In the second of two cycles the texel names are swapped: d1 = 2 names
  // TEXEL1 but marks texture 0. Copy mode uses texture 0 whatever the combiner holds, and fill
  // mode uses neither.
  for (const Case& c : {
           Case{"one cycle, a1 is TEXEL0", 0, 1u << 5, 0, true, false},
           Case{"one cycle, c1 is TEXEL1 alpha", 0, 9u, 0, false, true},
           Case{"one cycle, only cycle 0 reads", 0, 1u << 20, 0, false, false},
           Case{"two cycles, cycle 0 reads TEXEL1", 1, 2u << 20, 0, false, true},
           Case{"two cycles, cycle 1 reads TEXEL1", 1, 0, 2u << 6, true, false},
           Case{"copy mode", 2, 0, 0, true, false},
           Case{"fill mode", 3, 1u << 5, 0, false, false},
       }) {
    DrawCall call;
    call.otherModeH = c.cycleType << 20;
    call.combineL = c.w0;
    call.combineH = c.w1;
    // A call without tiles may pass null with a count of 0; the texture-use bits come from the
    // combiner and the cycle type alone.
    const uint32_t f = renderFlags(call, nullptr, 0, RenderFlagInputs());
    EXPECT_EQ((f >> 17) & 1, c.texture0 ? 1u : 0u) << c.name;
    EXPECT_EQ((f >> 18) & 1, c.texture1 ? 1u : 0u) << c.name;
  }
}

TEST(RenderFlags, ProjectionAndModeBits) {
  DrawCall call;
  // Both cull bits are set, matching cullBothMask exactly, while the smooth-shading bit 0x200000
  // is absent. Hence the first result is culled and flat.
  call.geometryMode = 0x600;
  call.cullBothMask = 0x600;
  call.shadingSmoothMask = 0x200000;
  // Steps carry ten fractional bits, so 1024 is one texel per pixel, the identity scale the
  // upscaling check below relies on.
  call.rectDsdx = 1024;
  call.rectDtdy = 1024;
  RenderFlagInputs perspective;
  perspective.usesViewport = true;
  perspective.hdr = true;
  perspective.sampleCountCode = 2;
  const uint32_t f = renderFlags(call, nullptr, 0, perspective);
  EXPECT_EQ(f & 0xF, 0x4u) << "culled, flat, NoN off, no rectangle";
  EXPECT_TRUE(f & (1u << 27)) << "triangles always upscale";
  EXPECT_TRUE(f & (1u << 29));
  EXPECT_EQ(f >> 30, 2u);
  // The same call is evaluated again with other inputs, so every difference from the first result
  // comes from the inputs and not from the call.
  RenderFlagInputs rectangle;
  rectangle.rectangle = true;
  const uint32_t r = renderFlags(call, nullptr, 0, rectangle);
  // 0xB leaves bit 2 clear, the bit that was set above for culling, although the geometry mode
  // still asks for it.
  EXPECT_EQ(r & 0xF, 0xBu) << "rectangle, NoN and smooth without a viewport, never culled";
  EXPECT_FALSE(r & (1u << 27)) << "a rectangle at identity scale is not upscaled in ScaledOnly mode";
  rectangle.threePointFiltering = false;
  EXPECT_TRUE(renderFlags(call, nullptr, 0, rectangle) & (1u << 4)) << "linear filtering without three-point";
}

// A blender with no fast path warns, with where its call is, only in
// developer mode.
TEST(RenderParams, BlenderWarningsInDeveloperMode) {
  for (const bool developer : {false, true}) {
    Workload w;
    w.addFramebufferPair(0x100000, 0, 2, 320, 0);
    FramebufferPair& pair = w.currentFramebufferPair();
    pair.changeProjection(0, Projection::Type::Rectangle);
    // The unusual call goes in second so that its expected index is 1; an index left at zero would
    // not pass.
    GameCall fine, unusual;
    fine.callDesc.otherModeH = 1u << 20;  // two cycles
    unusual.callDesc.otherModeH = 1u << 20;
    // The same word as the unusual mix in BlenderApproximation, which is known there to warn in
    // two-cycle mode.
    unusual.callDesc.otherModeL = blender(1, 1, 1, 1, 1, 1, 1, 1, true);
    pair.addGameCall(fine);
    pair.addGameCall(unusual);
    UserConfiguration user;
    user.developerMode = developer;
    buildRenderParams(w, user, EnhancementConfiguration(), false, 0);
    if (!developer) {
      EXPECT_TRUE(w.commandWarnings.empty());
      continue;
    }
    ASSERT_EQ(w.commandWarnings.size(), 1u);
    const CommandWarning& warning = w.commandWarnings[0];
    EXPECT_EQ(warning.kind, CommandWarning::Kind::Blender);
    EXPECT_EQ(warning.message,
              "Unable to provide a fast rendering path for blender with non-standard behavior. The render mode might "
              "not be intentional.");
    EXPECT_EQ(warning.pairIndex, 0u);
    EXPECT_EQ(warning.projectionIndex, 0u);
    EXPECT_EQ(warning.callIndex, 1u);
  }
}

TEST(RenderParams, ExtraParameterDefaultsAndTheirDepthCases) {
  // The parameter words hold floats as raw bits, so they are copied out byte for byte; a numeric
  // conversion would give a different value.
  auto asFloat = [](uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
  };
  struct Case {
    const char* name;
    uint32_t otherModeL;
    float bias, selfLight;
    uint32_t lightGroups;
  };
  // 0x30 sets depth compare (0x10) and update (0x20), and 0xC30 adds the decal depth mode, which
  // earns a bias of 0.02 in words 15 and 16. With neither depth bit, self light becomes 1 and the
  // light group mask is emptied.
  for (const Case& c : {Case{"depth compare and update", 0x30, 0.0f, 0.0f, 0xFFFFFFFFu},
                        Case{"decal", 0xC30, 0.02f, 0.0f, 0xFFFFFFFFu}, Case{"no depth", 0, 0.0f, 1.0f, 0}}) {
    DrawCall call;
    call.otherModeL = c.otherModeL;
    // A recognisable value, set beforehand to show that filling in the defaults does not overwrite
    // this word.
    call.extraParams.words[26] = 0x1000;
    const interop::ExtraParams e = defaultExtraParams(call);
    EXPECT_FLOAT_EQ(asFloat(e.words[3]), 1.0f) << c.name;
    EXPECT_FLOAT_EQ(asFloat(e.words[12]), 5.0f) << c.name;
    EXPECT_FLOAT_EQ(asFloat(e.words[15]), c.bias) << c.name;
    EXPECT_FLOAT_EQ(asFloat(e.words[16]), c.bias) << c.name;
    EXPECT_FLOAT_EQ(asFloat(e.words[18]), c.selfLight) << c.name;
    EXPECT_EQ(e.words[21], c.lightGroups) << c.name;
    EXPECT_EQ(e.words[26], 0x1000u) << c.name << ": enabledAttributes is left as the call holds it";
  }
}

}  // namespace
