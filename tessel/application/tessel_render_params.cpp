/*
 * Turns each game call's raw other mode, combiner and tile state into a 32-bit flag word and the
 * parameter bytes for its draw. buildRenderParams walks the workload and asks renderFlags for each
 * call's flags, which rest on blenderApproximation and cycleReadsTexel, then appends one RDP block
 * and one render block to the shared draw data. The order of that walk decides which block belongs
 * to which call, so a call must not be skipped. defaultExtraParams stands apart from the walk and
 * builds its block from a single call.
 */
#include "tessel_render_params.h"

#include <cstddef>
#include <cstring>

namespace Tessel {

namespace {

constexpr uint32_t kCycle1 = 0, kCycle2 = 1, kCopy = 2;

// The selectors of one blender cycle, which mixes colour P by weight A with colour M by weight B.
// Weight code 3 is zero, and B code 0 is one minus A, so mixing a colour with itself that way
// returns it unchanged.
struct BlenderCycle {
  uint32_t P, A, M, B;
  bool passthrough() const { return A == 3 || B == 3 || (P == M && B == 0); }
  bool usesB() const { return !passthrough() && B != 0; }
  bool readsMemory() const { return P == 1 || M == 1; }
};

// The two cycles interleave in the upper half of L: each four-bit group holds cycle 0's selector
// in its high pair and cycle 1's in the low one. P, for instance, sits at bit 30 for cycle 0 and
// bit 28 for cycle 1.
BlenderCycle cycleOf(uint32_t L, int cycle) {
  auto field = [&](int shift) { return (L >> shift) & 3; };
  return cycle == 0 ? BlenderCycle{field(30), field(26), field(22), field(18)}
                    : BlenderCycle{field(28), field(24), field(20), field(16)};
}

// Whether combiner cycle 0 or 1 of the two combine words reads texel
// `texel` (1 TEXEL0, 2 TEXEL1), through any colour or alpha input; the
// colour multiplier also reads it through the texel's alpha (raw codes 8
// and 9).
bool cycleReadsTexel(uint32_t w0, uint32_t w1, int cycle, uint32_t texel) {
  // The inputs don't split evenly over the words: cycle 1 takes its colour a and c from w0 but its
  // alpha Aa and Ac from w1.
  auto field = [](uint32_t w, int shift, int bits) { return (w >> shift) & ((1u << bits) - 1); };
  const uint32_t a = cycle == 0 ? field(w0, 20, 4) : field(w0, 5, 4);
  const uint32_t c = cycle == 0 ? field(w0, 15, 5) : field(w0, 0, 5);
  const uint32_t Aa = cycle == 0 ? field(w0, 12, 3) : field(w1, 21, 3);
  const uint32_t Ac = cycle == 0 ? field(w0, 9, 3) : field(w1, 18, 3);
  const uint32_t b = cycle == 0 ? field(w1, 28, 4) : field(w1, 24, 4);
  const uint32_t d = cycle == 0 ? field(w1, 15, 3) : field(w1, 6, 3);
  const uint32_t Ab = cycle == 0 ? field(w1, 12, 3) : field(w1, 3, 3);
  const uint32_t Ad = cycle == 0 ? field(w1, 9, 3) : field(w1, 0, 3);
  return a == texel || b == texel || d == texel || c == texel || c == texel + 7 || Aa == texel || Ab == texel ||
         Ac == texel || Ad == texel;
}

}  // namespace

uint32_t blenderApproximation(uint32_t L, uint32_t cycleType, bool& warning) {
  warning = false;
  const bool forceBlend = (L & 0x4000) != 0;
  // Two-cycle mode counts its second blender cycle only when blending is forced, and one-cycle
  // mode counts its single one on the same condition. Other cycle types stay at 0 and return
  // without a warning.
  int cycles = 0;
  if (cycleType == kCycle2) {
    cycles = forceBlend ? 2 : 1;
  } else if (cycleType == kCycle1 && forceBlend) {
    cycles = 1;
  }
  if (cycles == 0) return 0;
  const BlenderCycle c0 = cycleOf(L, 0), c1 = cycleOf(L, 1);
  if (cycles == 1) {
    // A single cycle gets no approximation, only a warning when it reads memory with a B weight
    // other than one minus A.
    warning = c0.usesB() && c0.readsMemory();
    return 0;
  }
  // Cycle 0's result feeds cycle 1, so any real mix with memory there counts. Cycle 1 counts only
  // if its B weight is also something other than one minus A.
  const bool needs = (c0.usesB() && c0.readsMemory()) || (c0.readsMemory() && !c0.passthrough()) ||
                     (c1.usesB() && c1.readsMemory());
  if (!needs) return 0;
  // This test must stay ahead of the next, whose conditions it also meets. For example, L =
  // 0x00504000 in two-cycle mode forces blending and has M = 1 in both cycles with all other
  // selectors 0, so it returns 1; with c0.A = 1 it would return 2.
  if (c0.P == 0 && c0.M == 1 && c1.M == 1 && c0.A == 0 && c0.B == 0 && c1.P == 0 && c1.A == 0 && c1.B == 0) return 1;
  if (c0.P != 1 && c0.M == 1 && c0.B == 0 && c1.P == 0 && c1.B == 0 && c1.M == 1) return 2;
  warning = true;
  return 0;
}

uint32_t renderFlags(const DrawCall& call, const DrawCallTile* tiles, uint32_t tileCount, const RenderFlagInputs& in,
                     const interop::RDPTile* rdpTiles, bool* blenderWarning) {
  const uint32_t L = call.otherModeL, H = call.otherModeH;
  const uint32_t cycleType = (H >> 20) & 3;
  uint32_t f = 0;
  if (in.rectangle) f |= 1u << 0;
  // Without a viewport, bits 1 and 3 are set and bit 2 stays clear, whatever the call's NoN and
  // geometry mode hold.
  if (in.usesViewport ? call.NoN != 0 : true) f |= 1u << 1;
  if (in.usesViewport && (call.geometryMode & call.cullBothMask) != 0) f |= 1u << 2;
  if (!in.usesViewport || (call.geometryMode & call.shadingSmoothMask) != 0) f |= 1u << 3;
  // A value of 2 sets bit 4 for the call outright, while 1 sets it only if the filter bits of H
  // equal 0x2000. Turning three-point filtering off sets it in either case.
  const uint32_t forceBilerp = (call.extendedFlags >> 1) & 3;
  if (forceBilerp == 2 || !in.threePointFiltering || (forceBilerp == 1 && (H & 0x3000) == 0x2000)) f |= 1u << 4;
  bool warning = false;
  f |= (blenderApproximation(L, cycleType, warning) & 3) << 5;
  if (blenderWarning != nullptr) *blenderWarning = warning;

  if (tileCount != 0) {
    bool beyond = false;
    for (uint32_t i = 0; i < tileCount; i++) beyond = beyond || tiles[i].samplesBeyondTMEM;
    if (beyond) f |= 1u << 8;
    const bool lod = (H & 0x10000) != 0;
    const LoadTile& t0 = tiles[0].loadTile;
    const LoadTile& t1 = tileCount > 1 ? tiles[1].loadTile : t0;
    // With LOD on, one tile that differs from the first in wrap modes, format or size sets bit 7,
    // and the static fields at bits 9 to 16 and 19 to 26 stay zero.
    bool dynamic = false;
    if (lod && tileCount > 1) {
      for (uint32_t i = 1; i < tileCount; i++) {
        const LoadTile& t = tiles[i].loadTile;
        dynamic = dynamic || t.cms != t0.cms || t.cmt != t0.cmt || t.fmt != t0.fmt || t.siz != t0.siz;
      }
    }
    if (dynamic) {
      f |= 1u << 7;
    } else {
      // LOD tiles that agree are all described by tile 0. Otherwise the second set comes from tile
      // 1, or from tile 0 again if it is alone, so rdpTiles[1] is not read for a single tile. A
      // first tile with cms 2 and cmt 1 adds 0x400 and 0x800.
      const bool repeatFirst = lod && tileCount > 1;
      const LoadTile& second = repeatFirst ? t0 : t1;
      f |= uint32_t(t0.cms & 3) << 9 | uint32_t(t0.cmt & 3) << 11;
      f |= uint32_t(second.cms & 3) << 13 | uint32_t(second.cmt & 3) << 15;
      if (rdpTiles != nullptr) {
        const uint32_t code0 = rdpTiles[0].sampling;
        const uint32_t code1 = (repeatFirst || tileCount == 1) ? code0 : rdpTiles[1].sampling;
        f |= (code0 & 0xF) << 19 | (code1 & 0xF) << 23;
      }
    }
  }
  const uint32_t w0 = call.combineL, w1 = call.combineH;
  bool texture0 = false, texture1 = false;
  // One-cycle mode uses the combiner's second set of inputs, hence cycle index 1. In two-cycle
  // mode the texel names swap in the second cycle, so code 2 there marks texture 0 and code 1
  // marks texture 1.
  if (cycleType == kCopy) {
    texture0 = true;
  } else if (cycleType == kCycle1) {
    texture0 = cycleReadsTexel(w0, w1, 1, 1);
    texture1 = cycleReadsTexel(w0, w1, 1, 2);
  } else if (cycleType == kCycle2) {
    texture0 = cycleReadsTexel(w0, w1, 0, 1) || cycleReadsTexel(w0, w1, 1, 2);
    texture1 = cycleReadsTexel(w0, w1, 0, 2) || cycleReadsTexel(w0, w1, 1, 1);
  }
  if (texture0) f |= 1u << 17;
  if (texture1) f |= 1u << 18;
  // Calls that are not rectangles get bit 27 regardless of the setting. Under ScaledOnly a
  // rectangle gets it when its scale is not the identity, or when its extended flag asks for it.
  if (!in.rectangle || in.upscale2D == UserConfiguration::Upscale2D::All || (call.extendedFlags & 0x8) != 0 ||
      (in.upscale2D == UserConfiguration::Upscale2D::ScaledOnly && !call.identityRectScale())) {
    f |= 1u << 27;
  }
  if ((H & 0x10000) != 0 && ((call.extendedFlags & 0x10) != 0 || in.scaleLOD)) f |= 1u << 28;
  if (in.hdr) f |= 1u << 29;
  f |= (in.sampleCountCode & 3) << 30;
  return f;
}

interop::ExtraParams defaultExtraParams(const DrawCall& call, float rspLightDiffuseMix) {
  float words[27] = {};
  words[0] = rspLightDiffuseMix;
  words[3] = 1.0f;                                   // uvDetailScale
  words[5] = 1.0f;                                   // reflectionFresnelFactor
  words[9] = words[10] = words[11] = 0.5f;           // specularColor
  words[12] = 5.0f;                                  // specularExponent
  words[13] = words[14] = 1.0f;                      // solid and shadow alpha multipliers
  words[17] = 1.0f;                                  // shadowRayBias
  interop::ExtraParams e;
  std::memcpy(e.words, words, sizeof words);
  // Integer words go in after the memcpy, which writes all 27 words and would overwrite them.
  // Passing them through the float array would change their bits.
  e.words[21] = 0xFFFFFFFFu;                         // lightGroupMaskBits
  e.words[26] = call.extraParams.words[26];          // enabledAttributes, as the call holds it
  auto setFloat = [&](int i, float v) { std::memcpy(&e.words[i], &v, 4); };
  // Decal depth is tested first, so a decal call that neither compares nor updates depth gets the
  // biases and keeps its light groups.
  if ((call.otherModeL & 0xC00) == 0xC00) {
    setFloat(15, 0.02f);  // depthOrderBias
    setFloat(16, 0.02f);  // depthDecalBias
  } else if ((call.otherModeL & 0x30) == 0) {
    setFloat(18, 1.0f);
    setFloat(19, 1.0f);
    setFloat(20, 1.0f);   // selfLight
    e.words[21] = 0;
  }
  return e;
}

void buildRenderParams(Workload& w, const UserConfiguration& user, const EnhancementConfiguration& enhancement,
                       bool hdr, uint32_t sampleCountCode) {
  DrawData& d = w.drawData;
  static_assert(offsetof(DrawCall, convertK) + sizeof(DrawCall::convertK) - offsetof(DrawCall, primColor) == 128,
                "the RDP parameters are the draw call's block from the primitive colour to the convert values");
  uint32_t rspFace = uint32_t(w.drawRanges[size_t(DrawRange::FaceIndices)].first);
  // Positions take four elements per vertex, so a range starting at 400 gives face start 100, and
  // a call of two triangles moves the next one to 106.
  uint32_t rdpFace = uint32_t(w.drawRanges[size_t(DrawRange::TriPositions)].first / 4);
  for (uint32_t p = 0; p < w.fbPairCount; p++) {
    FramebufferPair& pair = w.fbPairs[p];
    for (uint32_t j = 0; j < pair.projectionCount; j++) {
      Projection& projection = pair.projections[j];
      RenderFlagInputs in;
      in.usesViewport = projection.usesViewport();
      in.rectangle = projection.type == Projection::Type::Rectangle;
      in.threePointFiltering = user.threePointFiltering;
      in.upscale2D = user.upscale2D;
      in.scaleLOD = enhancement.scaleLOD;
      in.hdr = hdr;
      in.sampleCountCode = sampleCountCode;
      for (uint32_t k = 0; k < projection.gameCallCount; k++) {
        GameCall& call = projection.gameCalls[k];
        const DrawCall& c = call.callDesc;
        call.interpolationEnabled = true;
        call.interpolationFloat = 0.0f;
        if (in.usesViewport) {
          call.rspFaceStart = rspFace;
          rspFace += 3 * c.triangleCount;
        } else {
          call.rdpFaceStart = rdpFace;
          rdpFace += 3 * c.triangleCount;
        }
        // A call whose tiles would run past the array gets null and a count of 0, so renderFlags
        // leaves out its tile flags instead of reading out of bounds.
        const DrawCallTile* tiles =
            c.tileCount != 0 && c.tileIndex + c.tileCount <= d.drawCallTiles.size() ? &d.drawCallTiles[c.tileIndex]
                                                                                    : nullptr;
        const interop::RDPTile* rdpTiles =
            tiles != nullptr && c.tileIndex + c.tileCount <= d.rdpTiles.size() ? &d.rdpTiles[c.tileIndex] : nullptr;
        bool blenderWarning = false;
        call.shaderDesc = {c.combineL, c.combineH, c.otherModeL, c.otherModeH,
                           renderFlags(c, tiles, tiles != nullptr ? c.tileCount : 0, in, rdpTiles, &blenderWarning)};
        if (blenderWarning && user.developerMode) {
          CommandWarning warning = CommandWarning::format(
              "Unable to provide a fast rendering path for blender with non-standard behavior. The render mode might "
              "not be intentional.");
          warning.kind = CommandWarning::Kind::Blender;
          warning.pairIndex = p, warning.projectionIndex = j, warning.callIndex = k;
          w.commandWarnings.push_back(std::move(warning));
        }
        // This copy spans several members and relies on the layout the static_assert above pins.
        // Each call adds 128 bytes here and 20 to renderParams, so in arrays that began empty the
        // fourth call's blocks start at 384 and 60.
        const uint8_t* block = reinterpret_cast<const uint8_t*>(&c.primColor);
        d.rdpParams.insert(d.rdpParams.end(), block, block + 128);
        const uint32_t render[5] = {call.shaderDesc.ccL, call.shaderDesc.ccH, call.shaderDesc.omL,
                                    call.shaderDesc.omH, call.shaderDesc.flags};
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(render);
        d.renderParams.insert(d.renderParams.end(), bytes, bytes + sizeof render);
      }
    }
  }
}

}  // namespace Tessel
