/*
 * Gives a draw call its texture tiles and its span of load operations. The combiner words and the
 * cycle type decide how many tiles it needs; each gets a DrawCallTile and an RDPTile at the same
 * index, appended to the workload's draw data. The TMEM span a tile samples is then checked
 * against the framebuffer manager's regions, and the tile ends up using either a GPU tile copy or
 * the hash of its TMEM contents.
 */
#include <algorithm>

#include "tessel_rdp.h"
#include "tessel_rsp.h"
#include "tessel_tile_sampling.h"
#include "tessel_state.h"

namespace Tessel {

namespace {

// Mapped colour-combiner inputs (Texel codes: 1 TEXEL0, 2 TEXEL1, 9 and 10
// their alphas after the c mapping).
uint32_t mapColorC(uint32_t c) {
  // Codes from 6 up move past an inserted 6, so raw codes 8 and 9, the texel alphas, become 9 and
  // 10. That is why cycleReads() tests t + 8.
  static const uint32_t high[10] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 18};
  if (c <= 5 || c > 15) return c;
  return high[c - 6];
}
uint32_t mapAlphaABD(uint32_t v) {
  static const uint32_t m[8] = {0, 1, 2, 3, 4, 5, 8, 0xFF};
  return m[v & 7];
}
uint32_t mapAlphaC(uint32_t v) {
  static const uint32_t m[8] = {6, 1, 2, 3, 4, 5, 7, 0xFF};
  return m[v & 7];
}

struct CombineInputs {
  uint32_t a[2], b[2], c[2], d[2], aa[2], ab[2], ac[2], ad[2];
};

CombineInputs decode(uint32_t L, uint32_t H) {
  CombineInputs i;
  i.a[0] = (L >> 20) & 0xF, i.c[0] = (L >> 15) & 0x1F, i.aa[0] = (L >> 12) & 7, i.ac[0] = (L >> 9) & 7;
  i.a[1] = (L >> 5) & 0xF, i.c[1] = L & 0x1F;
  i.b[0] = (H >> 28) & 0xF, i.b[1] = (H >> 24) & 0xF, i.aa[1] = (H >> 21) & 7, i.ac[1] = (H >> 18) & 7;
  i.d[0] = (H >> 15) & 7, i.ab[0] = (H >> 12) & 7, i.ad[0] = (H >> 9) & 7;
  i.d[1] = (H >> 6) & 7, i.ab[1] = (H >> 3) & 7, i.ad[1] = H & 7;
  return i;
}

// Whether cycle n reads the texel with code t (1 TEXEL0, 2 TEXEL1).
bool cycleReads(const CombineInputs& i, int n, uint32_t t) {
  uint32_t c = mapColorC(i.c[n]);
  return i.a[n] == t || i.b[n] == t || c == t || c == t + 8 || i.d[n] == t || mapAlphaABD(i.aa[n]) == t ||
         mapAlphaABD(i.ab[n]) == t || mapAlphaC(i.ac[n]) == t || mapAlphaABD(i.ad[n]) == t;
}

// One-cycle mode takes its inputs from the second cycle's fields, and either texel means tile 0.
// In two-cycle mode the second cycle sees the texels swapped: its TEXEL0 is tile 1. A call that
// reads just that still gets 2 tiles, since tile 1 has to follow tile 0 in the array.
uint32_t tileCount(const DrawCall& call, uint32_t L, uint32_t H, uint32_t otherH) {
  if (otherH & 0x10000) return call.textureLevels;
  CombineInputs i = decode(L, H);
  switch (otherH & 0x300000) {
    case 0x200000: return 1;
    case 0x300000: return 0;
    case 0x000000: return (cycleReads(i, 1, 1) || cycleReads(i, 1, 2)) ? 1 : 0;
    default: {
      bool tile1 = cycleReads(i, 0, 2) || cycleReads(i, 1, 1);
      bool tile0 = cycleReads(i, 0, 1) || cycleReads(i, 1, 2);
      return tile1 ? 2 : (tile0 ? 1 : 0);
    }
  }
}

// 0 is wrap, 1 mirror and 2 clamp; clamp wins when both bits are set.
uint32_t axisClass(uint32_t cm, uint32_t mask) {
  if (mask == 0) cm = 2;  // taken as clamp
  if (cm & 2) return 2;
  return (cm & 1) ? 1 : 0;
}

}  // namespace

void State::setupTextureTiles(Workload& w) {
  DrawData& d = w.drawData;
  const RDP& rdp = *rdp_;
  uint32_t count = tileCount(drawCall, drawCall.combineL, drawCall.combineH, drawCall.otherModeH);
  if (count != 0) {
    drawCall.tileCount = count;
    drawCall.tileIndex = uint32_t(d.rdpTiles.size());
    d.rdpTiles.resize(size_t(drawCall.tileIndex) + count, interop::RDPTile{});
    d.drawCallTiles.resize(size_t(drawCall.tileIndex) + count, DrawCallTile{});
    for (uint32_t t = 0; t < count; t++) {
      uint32_t tileIndex = (drawCall.textureTile + t) & 7;
      const LoadTile& D = rdp.tiles[tileIndex];
      DrawCallTile& out = d.drawCallTiles[drawCall.tileIndex + t];
      out = DrawCallTile{};
      // A tile without a line stride keeps default records but still takes its slot, so tile t
      // stays at tileIndex + t.
      if (D.line == 0) continue;
      out.loadTile = D;
      out.valid = true;
      out.resetBounds();
      out.tlutType = drawCall.otherModeH & 0xC000;
      bool rgba32 = D.rgba32();
      uint32_t siz = D.siz & 3;
      // Texels per line from 64-bit words: a line of 8 holds 128 texels at 4 bits and 32 at 16
      // bits. 32-bit RGBA also gives 32, because its texels are split over two TMEM halves.
      out.lineWidth = uint16_t(uint32_t(D.line) << (rgba32 ? 4 - siz + 1 : 4 - siz));
      // Bounds are in quarter texels, so 0 to 124 is (124 + 4) >> 2 = 32 texels. Without clamp the
      // mask alone limits the size, and reversed bounds count as one texel.
      auto sampleSize = [](uint16_t ul, uint16_t lr, uint8_t cm, uint8_t mask) {
        uint32_t extent = lr < ul ? 1 : ((uint32_t(lr - ul) + 4) >> 2);
        uint32_t size = ((cm & 2) || mask == 0) ? extent : 0xFFFF;
        if (mask != 0) size = std::min(size, 1u << std::min<uint32_t>(mask, 16));
        return uint16_t(std::min<uint32_t>(size, 0xFFFF));
      };
      out.sampleWidth = sampleSize(D.uls, D.lrs, D.cms, D.masks);
      out.sampleHeight = sampleSize(D.ult, D.lrt, D.cmt, D.maskt);
      const uint64_t bytes = tileBytesSampled(D, out.sampleWidth, out.sampleHeight);
      out.samplesBeyondTMEM = tileSamplesBeyondTMEM(D, out.sampleWidth, out.sampleHeight, out.tlutType);

      interop::RDPTile& rt = d.rdpTiles[drawCall.tileIndex + t];
      rt.fmt = D.fmt, rt.siz = D.siz, rt.line = uint32_t(D.line) * 8, rt.tmem = uint32_t(D.tmem) * 8;
      rt.palette = D.palette;
      rt.masks = D.masks ? (1u << std::min<uint32_t>(D.masks, 16)) : 0;
      rt.maskt = D.maskt ? (1u << std::min<uint32_t>(D.maskt, 16)) : 0;
      rt.shifts = ShiftScaleMap[D.shifts & 15], rt.shiftt = ShiftScaleMap[D.shiftt & 15];
      rt.uls = D.uls, rt.ult = D.ult;
      rt.cms = D.cms, rt.cmt = D.cmt;
      // With texturing off, the bounds collapse onto the upper left corner and clamp, so every
      // coordinate lands on one texel.
      if (drawCall.textureOn == 0) {
        rt.lrs = D.uls, rt.lrt = D.ult;
        rt.cms |= 2, rt.cmt |= 2;
      } else {
        rt.lrs = D.lrs, rt.lrt = D.lrt;
      }
      if (D.masks == 0) rt.cms |= 2;
      if (D.maskt == 0) rt.cmt |= 2;

      // A clamped axis fits only if its extent equals the mask size: 0 to 124 fits mask 5 (32
      // texels) but not mask 6 (64).
      auto exact = [](uint16_t ul, uint16_t lr, uint8_t cm, uint8_t mask) {
        return mask == 0 || !(cm & 2) || int32_t((lr + 4) >> 2) - int32_t(ul >> 2) == int32_t(1u << std::min<uint32_t>(mask, 16));
      };
      bool fits = exact(D.uls, D.lrs, D.cms, D.masks) && exact(D.ult, D.lrt, D.cmt, D.maskt);

      uint32_t start = D.tmem, tmemLimit = 0x200;
      if (rgba32 || out.tlutType != 0) {
        start = D.tmem & 0xFF;
        tmemLimit = rgba32 ? 0x100 : 0x200;
      }
      uint64_t end = start + (bytes >> 3);
      // A span running past the limit is widened to the whole usable area: start 0x1F0 plus 0x20
      // words ends at 0x210, so 0 to 0x200 is checked.
      if (end > tmemLimit) start = 0, end = tmemLimit;
      FramebufferManager::RegionTMEMResult region = framebufferManager.checkRegionsTMEM(
          start, uint32_t(end), out.lineWidth, D.siz, D.fmt, out.tlutType != 0, D.palette);
      out.syncRequired = region.syncRequired;
      if (region.width != 0 && emulatorConfig.copyWithGPU) {
        out.tileCopyUsed = true;
        out.tmemHashOrID = region.tileCopyId;
        out.tileCopyWidth = uint16_t(region.width);
        out.tileCopyHeight = uint16_t(region.height);
        out.reinterpretSiz = region.siz;
        out.reinterpretFmt = region.fmt;
        out.reinterpretTile = (out.tlutType != 0 || region.reinterpret) ? 1 : 0;
        rt.sampling = 0;
      } else {
        out.tileCopyUsed = false;
        out.tmemHashOrID = rdp.tileReplacementHashes[tileIndex];
        // The pair takes on the region's sync demand only on this path; with a tile copy it is
        // noted on the tile alone.
        if (region.syncRequired) w.currentFramebufferPair().syncRequired = true;
        // Codes 1 to 9 combine both axes, s counting threefold: wrap by mirror is 2, clamp by
        // clamp is 9. 0 means no such shortcut applies.
        rt.sampling = fits ? 1 + 3 * axisClass(D.cms, D.masks) + axisClass(D.cmt, D.maskt) : 0;
      }
    }
  }
  auto& loadRange = w.range(DrawRange::LoadOperations);
  // Loads already counted for the call (c) lie just before m, the new ones between m and n. With m
  // = 10, c = 2 and n = 13 the call gets index 8 and count 5.
  uint64_t n = d.loadOperations.size(), m = loadRange.second, c = drawCall.loadCount;
  drawCall.loadIndex = uint32_t(m - c);
  drawCall.loadCount = uint32_t(c + (n - m));
  loadRange.second = n;
}

}  // namespace Tessel
