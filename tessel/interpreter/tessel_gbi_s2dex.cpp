/*
 * Turns sprite microcode commands into RDP texture loads and textured rectangles. Each setup fills
 * an opcode table, and the installed handlers read a record from RDRAM and drive tiles 7 and 0,
 * tile 7 for loading and tile 0 for drawing backgrounds. Object loads go through one process-wide
 * buffer and its status words, which both microcodes share, so a load depends on the loads before
 * it. Backgrounds are copied to the stack instead and drawn in one piece when the renderer already
 * has the image, or else strip by strip through TMEM. Texture image and tile state must be set
 * before each load, and the load before its draw.
 */
#include "tessel_gbi_s2dex.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tessel_gbi_extended.h"
#include "tessel_gbi_f3d.h"
#include "tessel_gbi_rdp.h"
#include "tessel_rdp.h"
#include "tessel_rsp.h"
#include "tessel_state.h"

namespace Tessel {

namespace GBI_S2DEX {

namespace {

RSP& rsp(State* state) { return state->rsp(); }
RDP& rdp(State* state) { return state->rdp(); }

// Fields of a structure the game stored, each in host order at its offset.
uint32_t word(const uint8_t* s, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, s + offset, 4);
  return v;
}
// The memcpy avoids unaligned and aliasing access to the byte array; signed fields are cast to
// int16_t by the caller.
uint16_t half(const uint8_t* s, uint32_t offset) {
  uint16_t v;
  std::memcpy(&v, s + offset, 2);
  return v;
}
uint8_t byte(const uint8_t* s, uint32_t offset) { return s[offset]; }

void objLoadCommon(State* state, const DisplayList** cursor) {
  const DisplayList& c = **cursor;
  // The low byte of w0 holds the record size minus one, so 0x17 copies 24 bytes. The address is
  // rounded down to 8 bytes. A shorter record leaves bytes of the previous one in the buffer, and
  // they are decoded with it.
  readS2DStruct(state, c.w1 & ~7u, ((c.w0 & 0xFF) + 1) & 0xFF);
  const uint8_t* b = objectState().buffer;
  const uObjTxtr t{word(b, 0), word(b, 4), half(b, 8), half(b, 10), half(b, 12), half(b, 14), word(b, 16),
                   word(b, 20)};
  doLoadTxtr(state, t);
}

}  // namespace

ObjectState& objectState() {
  // One static instance serves every State and both microcodes. It outlives a display list, which
  // is what lets status words suppress repeated loads; only the S2DEX2 reset clears it.
  static ObjectState s;
  return s;
}

void readS2DStruct(State* state, uint32_t address, uint32_t bytes) {
  // The clamp keeps a large request inside the object buffer; the excess is dropped without an
  // error.
  if (bytes > ObjectState::kBufferBytes) bytes = ObjectState::kBufferBytes;
  state->rdram().copyOut(rsp(state).fromSegmentedMasked(address), objectState().buffer, bytes, "S2DEX object");
}

// Performs one texture load unless the status word says the texture is already in TMEM. The
// record's flag and mask describe the bits to compare: with mask 0xFFFFFFFF and flag 5, the first
// call stores 5 and loads, and a second returns early until another record changes that word.
void doLoadTxtr(State* state, const uObjTxtr& t) {
  ObjectState& o = objectState();
  // sid names one of four status words (0, 4, 8, 12); a larger one keeps no
  // status and always loads.
  const uint32_t index = (t.sid & 0xFF) / 4;
  if (index < ObjectState::kStatusWords) {
    uint32_t& status = o.status[index];
    if ((status & t.mask) == t.flag) return;
    // Only the masked bits are replaced, so records that use different masks can share one status
    // word. This happens before the load, and also when the type below selects no load.
    status = (t.flag & t.mask) | (status & ~t.mask);
  }
  rdp(state).setTextureImage(0, 2, uint16_t(t.tsize + 1), rsp(state).fromSegmented(t.image));
  // The type byte in bits 16 to 23 is sign-extended to mask the width, which puts the line length
  // at bit 9 of the tile word. Type 0x00FC1034 with tsize 31 gives 0xFFFFFFFC & 32 = 32, shifted
  // to 4096, hence a line of 8 words; its 0x10 byte yields texel size 2.
  const uint32_t typeHigh = uint32_t(int32_t(int8_t((t.type >> 16) & 0xFF)));
  const uint32_t tile = ((t.type << 8) & 0xFF0000) | t.tmem | ((typeHigh & (uint32_t(t.tsize) + 1)) << 7);
  rdp(state).setTile(7, uint8_t(tile >> 21), uint8_t((tile >> 19) & 3), uint16_t((tile >> 9) & 0x1FF),
                     uint16_t(tile & 0x1FF), 0, 0, 0, 0, 0, 0, 0);
  // tsize moves into the integer part of a 10.2 coordinate, with the top four bits of tline merged
  // in below: tsize 31 and tline under 0x1000 give 124. The other twelve bits of tline serve the
  // block and tile loads as their last argument.
  const uint16_t lrs = uint16_t(((uint32_t(t.tsize) << 2) | (t.tline >> 12)) & 0xFFF);
  switch (t.type & 0x3F) {
    case 0x30: rdp(state).loadTLUT(7, 0, 0, lrs, 0); break;
    case 0x33: rdp(state).loadBlock(7, 0, 0, lrs, uint16_t(t.tline & 0xFFF)); break;
    case 0x34: rdp(state).loadTile(7, 0, 0, lrs, uint16_t(t.tline & 0xFFF)); break;
    default: break;
  }
}

// Leaves the object status words alone, unlike the S2DEX2 reset.
void reset(State* state) { rsp(state).setObjRenderMode(0); }
void objRenderMode(State* state, const DisplayList** cursor) { rsp(state).setObjRenderMode((*cursor)->w1); }

void moveWord(State* state, const DisplayList** cursor) {
  if (((*cursor)->w0 & 0xFF) == 8) return;
  GBI_F3D::moveWord(state, cursor);
}

void rdpHalf0(State* state, const DisplayList** cursor) {
  // The host pointer is converted back to an RDRAM offset so that fromRDRAM can refuse an address
  // past the end; a null result drops the command.
  const DisplayList* next = state->fromRDRAM(
      uint32_t(reinterpret_cast<const uint8_t*>(*cursor + 1) - state->rdram().base()));
  // Opcode 0xE4 counts as a texture rectangle only when the next command is 0xB4, which carries
  // its further words. Otherwise it is ignored.
  if (next != nullptr && (next->w0 >> 24) == 0xB4) GBI_RDP::texrect(state, cursor);
}

void objLoadTxtr(State* state, const DisplayList** cursor) { objLoadCommon(state, cursor); }
void objLoadTxSprite(State* state, const DisplayList** cursor) { objLoadCommon(state, cursor); }
void objLoadTxRect(State* state, const DisplayList** cursor) { objLoadCommon(state, cursor); }
void objLoadTxRectR(State* state, const DisplayList** cursor) { objLoadCommon(state, cursor); }

// Draws an unscaled background in copy mode. Sizes and positions are in quarter pixels, so the -4
// terms name the last texel or pixel, since copy rectangles include their lower right edge. The
// horizontal step of 4096 is 4.0 in 5.10 format, because copy mode advances four texels at a time,
// while the vertical 1024 is 1.0.
void bgCopy(State* state, const DisplayList** cursor) {
  uint8_t bg[40];
  state->rdram().copyOut(rsp(state).fromSegmentedMasked((*cursor)->w1) & ~3u, bg, sizeof bg, "S2DEX background");
  const uint16_t imageW = half(bg, 2), frameW = half(bg, 6), imageH = half(bg, 10), frameH = half(bg, 14);
  const int32_t frameX = int16_t(half(bg, 4)), frameY = int16_t(half(bg, 12));
  const uint32_t imagePtr = word(bg, 16);
  const uint8_t fmt = byte(bg, 22), siz = byte(bg, 23);
  const uint8_t palette = uint8_t(half(bg, 24) & 0xFF);
  const uint16_t tmemH = half(bg, 30);
  rsp(state).setTextureImage(fmt, siz, uint16_t((imageW >> 2) & 0x3FFF), imagePtr);
  const uint32_t lineShift = uint32_t(siz & 3) + 2 - (siz == 3 ? 1 : 0);
  const uint16_t line = uint16_t(imageW >> lineShift);
  rdp(state).setTile(7, fmt, siz, line, 0, palette, 0, 0, 0, 0, 0, 0);
  rdp(state).setTile(0, fmt, siz, line, 0, palette, 0, 0, 0, 0, 0, 0);
  // The fast path draws the whole image at once when it is a replaced
  // texture or a framebuffer the renderer already holds on the GPU.
  const uint16_t lrs = uint16_t(imageW - 4), lrt = uint16_t(imageH - 4);
  if (state->enhancementConfig.framebufferFastPath) {
    uint64_t hash = 0;
    const bool replaced = rdp(state).loadTileReplacementCheck(7, 0, 0, lrs, lrt, siz, fmt, half(bg, 20), half(bg, 24), hash);
    // Both checks examine the load about to be made, so they come after the texture image and tile
    // 7 are set. The hash is tied to tile 0 just for this draw and cleared before returning, or
    // later draws would pick up the replacement.
    if (replaced || rdp(state).loadTileCopyCheck(7, 0, 0, lrs, lrt)) {
      state->startSpriteCommand(hash);
      rdp(state).setTileReplacementHash(0, hash);
      rdp(state).setTileSize(0, 0, 0, lrs, lrt);
      rdp(state).loadTile(7, 0, 0, lrs, lrt);
      rdp(state).drawTexRect(frameX, frameY, frameX + frameW - 4, frameY + frameH - 4, 0, 0, 0, 4096, 1024, false);
      rdp(state).clearTileReplacementHash(0);
      state->endSpriteCommand();
      return;
    }
    state->startSpriteCommand(hash);
  }
  // Colour-indexed images get half the strip height because the upper half of TMEM holds the
  // palette.
  const uint16_t h = uint16_t(tmemH / (fmt == 2 ? 2 : 1));
  if (h == 0) {
    // A strip height of 0 rows loads nothing and would divide by zero.
    state->endSpriteCommand();
    return;
  }
  rdp(state).setTileSize(0, 0, 0, uint16_t(imageW - 4), uint16_t(h - 4));
  if (imageH >= h) {
    const uint16_t strips = uint16_t(imageH / h);
    for (uint16_t i = 0; i < strips; i++) {
      // With imageH 960 and h 24 there are 40 strips of 6 rows; strip 1 has t0 = 24 and loads up
      // to 44, that is rows 6 to 11, into the same TMEM place strip 0 used.
      const uint16_t t0 = uint16_t(h * i);
      rdp(state).loadTile(7, 0, t0, uint16_t(imageW - 4), uint16_t(t0 + h - 4));
      rdp(state).drawTexRect(frameX, frameY + t0, frameX + frameW - 4, frameY + t0 + h - 4, 0, 0, 0, 4096, 1024,
                             false);
    }
  }
  state->endSpriteCommand();
}

namespace {

// C++ division truncates toward zero, but positions above the image origin must round down: -5 / 3
// gives -2 here, not -1. The divisor must not be zero.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

// One address one stride earlier within the low 24 bits, the top byte kept.
uint32_t strideEarlier(uint32_t address, uint32_t stride) {
  return (address & 0xFF000000u) | ((address - stride) & 0xFFFFFF);
}

// Values that stay fixed across the strips of one background. Q is the TMEM line length in 64-bit
// words, F the number of extra filter rows, and firstRow is image plus firstOffset bytes, the
// column where drawing starts. The moving position, strip and rowsLeft, is passed separately and
// updated by the loader.
struct StripLoad {
  uint32_t image, firstRow, stride, firstOffset;
  int64_t imageRows, Q, F;
  bool wrap, is32;
};

// Loads the rows of one strip into TMEM, across the image bottom and a
// horizontal wrap where it has to.
void bg1CycTMEMLoad(RDP& rdp, const StripLoad& l, uint32_t& strip, int64_t& rowsLeft, int64_t n) {
  const uint8_t size = l.is32 ? 3 : 2;
  const uint16_t width = uint16_t(l.stride / 2);
  const uint16_t lrs = uint16_t(l.Q * 16 - 16);
  auto lrt = [&](int64_t v) { return uint16_t(l.is32 ? 0 : v); };
  auto tile7 = [&](int64_t tmem) { rdp.setTile(7, 0, size, uint16_t(l.Q), uint16_t(tmem), 0, 0, 0, 0, 0, 0, 0); };
  // With a horizontal wrap, a row reads on into the start of the next one in memory. The last
  // image row has no next row, so it is excluded from d and assembled in two pieces below.
  const int64_t d = rowsLeft - (l.wrap ? 1 : 0), needed = n + l.F;
  if (needed <= d) {
    rdp.setTextureImage(0, size, width, strip);
    rdp.loadTile(7, 0, 0, lrs, lrt(needed * 4 - 1));
    strip += uint32_t(n * l.stride);
    rowsLeft -= n;
    return;
  }
  const int64_t p = rowsLeft & 1;
  const uint32_t A = p ? strideEarlier(l.firstRow, l.stride) : l.firstRow;
  if (needed > rowsLeft) {
    tile7(l.Q * (rowsLeft - p));
    rdp.setTextureImage(0, size, width, A);
    rdp.loadTile(7, 0, 0, lrs, lrt((needed + p - rowsLeft) * 4 - 1));
  }
  if (l.wrap) {
    const int64_t p2 = p ^ 1;
    // C counts the words from the starting column to the row's end. The first load fills the
    // columns after them from the top image row, the second fills the first C columns from the
    // last row. p2 is 1 only for an even rowsLeft, so d is then at least 1 and D is not negative.
    const int64_t C = (int64_t(l.stride) - l.firstOffset) / 8, D = l.Q * (d - p2);
    tile7(C + D);
    rdp.setTextureImage(0, size, width, p2 ? strideEarlier(l.image, l.stride) : l.image);
    rdp.loadTile(7, 0, 0, uint16_t((l.Q - C - 1) * 16), lrt(p2 ? 7 : 3));
    tile7(D);
    const uint32_t at = strip + uint32_t(d * l.stride);
    rdp.setTextureImage(0, size, width, p2 ? strideEarlier(at, l.stride) : at);
    rdp.loadTile(7, 0, 0, uint16_t((C - 1) * 16), lrt(p2 ? 7 : 3));
  }
  // The main rows are loaded last so that they overwrite the padding row written by the
  // early-starting loads. Tile 7 also has to point at TMEM 0 again for the next strip, whose
  // simple branch does not set it.
  tile7(0);
  if (d > 0) {
    rdp.setTextureImage(0, size, width, strip);
    rdp.loadTile(7, 0, 0, lrs, lrt(d * 4 - 1));
  }
  const int64_t old = rowsLeft;
  rowsLeft -= n;
  if (rowsLeft > 0) {
    strip += uint32_t(n * l.stride);
  } else {
    // The position wraps past the bottom: with 60 image rows, 3 left and n = 5, the next strip
    // starts at row 2 with 58 left. The filter rows F are not counted, so they are loaded again as
    // the next strip's first rows.
    rowsLeft = l.imageRows + old - n;
    strip = l.firstRow + uint32_t(l.stride * (n - old));
  }
}

}  // namespace

// Draws a scaled, scrolled background: clips the frame to the image and scissor, finds the source
// position and the strip grid, then loads and draws strip by strip. Frame values are in quarter
// pixels, texture positions in 1/32 texel and scales in 5.10 format.
void bg1Cyc(State* state, const DisplayList** cursor) {
  uint8_t bg[40];
  state->rdram().copyOut(rsp(state).fromSegmentedMasked((*cursor)->w1) & ~3u, bg, sizeof bg, "S2DEX background");
  const int64_t imageX = half(bg, 0), imageW = half(bg, 2), frameW = half(bg, 6), imageY = half(bg, 8),
                imageH = half(bg, 10), frameH = half(bg, 14);
  int64_t frameX = int16_t(half(bg, 4));
  const int64_t frameY = int16_t(half(bg, 12));
  const uint32_t imagePtr = word(bg, 16);
  const uint8_t fmt = byte(bg, 22), siz = byte(bg, 23) & 3;
  const uint8_t palette = uint8_t(half(bg, 24) & 0xFF);
  const bool mirrored = half(bg, 26) & 1;
  // Both scales are used as divisors, so a stored 0 becomes 1.
  const int64_t sw = half(bg, 28) ? half(bg, 28) : 1, sh = half(bg, 30) ? half(bg, 30) : 1;
  const int64_t imageYorig = int32_t(word(bg, 32));
  // An empty image has nothing to wrap into.
  if (imageW == 0 || imageH < 4) return;

  const int64_t clipW = std::max<int64_t>(frameW - (((imageW * 1024 / sw) - 1) & ~int64_t(3)), 0);
  const int64_t drawW = frameW - clipW;
  const int64_t clipH = std::max<int64_t>(frameH - (((imageH * 1024 / sh) - 1) & ~int64_t(3)), 0);
  const int64_t drawH = frameH - clipH;
  // A mirrored image keeps its right edge, so the clipped part comes off the left of the frame.
  if (mirrored) frameX += clipW;
  const FixedRect& scissor = rdp(state).scissor();
  const int64_t left = std::max<int64_t>(int64_t(scissor.ulx) - frameX, 0);
  const int64_t top = std::max<int64_t>(int64_t(scissor.uly) - frameY, 0);
  const int64_t right = std::max<int64_t>(frameX + drawW - int64_t(scissor.lrx), 0);
  const int64_t bottom = std::max<int64_t>(frameY + drawH - int64_t(scissor.lry), 0);
  const int64_t visW = drawW - left - right, visH = drawH - top - bottom;
  if (visW <= 0 || visH <= 0) return;
  const int64_t x0 = frameX + left, x1 = x0 + visW, y0 = frameY + top;
  const int64_t lines = visH >> 2, firstLine = y0 >> 2;

  // One extra texel row for bilinear filtering; with the renderer's bilinear
  // fix it is only loaded where the game itself filters bilinearly.
  int64_t F = 0;
  if (rsp(state).objRenderMode & 8) {
    const bool bilinear = ((rdp(state).otherMode.H >> 12) & 3) == 2;
    F = bilinear ? 1 : (state->enhancementConfig.fixBilerpMismatch ? 0 : 1);
  }
  // Quarter pixels times a 5.10 scale, shifted by 7, give 1/32 texels: 40 * 1024 >> 7 = 320, or 10
  // texels. A mirrored image starts from its other end, so the right cut is skipped instead.
  int64_t s = imageX + (((mirrored ? right : left) * sw) >> 7);
  int64_t t = imageY + ((top * sh) >> 7);
  int64_t o = imageYorig;
  if (s >= imageW * 8) {
    const int64_t k = s / (imageW * 8);
    // Each full width passed in s moves one row down, as the rows lie end to end in memory. The
    // origin o moves along with t, here and below, so t - o and the strip grid are unchanged.
    s -= k * imageW * 8, t += 32 * k, o += 32 * k;
  }
  if (t >= imageH * 8) {
    const int64_t k = t / (imageH * 8);
    t -= k * imageH * 8, o -= k * imageH * 8;
  }
  const bool wrap = s + F * 32 + ((visW * sw) >> 7) >= imageW * 8;

  // N is the span of one 64-bit TMEM word in 1/32 texels, for example 128 for 16-bit texels.
  const int64_t N = 512 >> siz;
  const bool is32 = siz == 3;
  const int64_t width = is32 ? 10240 : std::min<int64_t>(imageW * 8, ((frameW * sw) >> 7) + F * 32);
  const int64_t capacity = is32 ? 480 : (fmt == 2 ? 256 : 512);
  // The line is rounded up to words plus one, since s may start inside a word. A 320-texel 16-bit
  // image needs 81 words, so 512 / 81 = 6 rows fit and F = 1 leaves R = 5.
  const int64_t Q = (width + N - 1) / N + 1;
  const int64_t R = capacity / Q - F;
  // A load of no rows never advances down the screen: such a background is
  // refused rather than dividing by a step of 0.
  const int64_t S = R > 0 ? (R << 20) / sh : 0;
  if (S <= 0) return;

  // Strips are counted from the image origin, not the visible top, so their boundaries stay put
  // while scrolling. U is the screen line, W the strip and V the offset into it in 1/1024 lines.
  // With R 5, sh 1024, o 0 and t 224: U = 7, W = 1, V = 2048, so 3 rows and 3 lines remain and
  // startRow is 7.
  const int64_t U = floorDiv((t - o) * 32, sh);
  const int64_t W = floorDiv(U * 1024, S);
  const int64_t V = U * 1024 - ((S * W) & ~int64_t(0x3FF));
  const int64_t vScaled = (V / 1024) * sh;
  int64_t rows = R - (vScaled >> 10);
  int64_t tFrac = (vScaled >> 5) & 31;
  int64_t Z = S + ((S * W) & 0x3FF) - V;
  const int64_t imageRows = imageH / 4;
  int64_t startRow = W * R + (o >> 5) + (vScaled >> 10);
  if (startRow < 0) startRow += imageRows;
  if (startRow >= imageRows) startRow -= imageRows;
  startRow = std::clamp<int64_t>(startRow, 0, imageRows - 1);

  const uint32_t stride = uint32_t((imageW * 8 / N) * 8);
  const uint32_t firstOffset = uint32_t((s / N) * 8);
  const uint32_t image = rsp(state).fromSegmented(imagePtr);
  const uint32_t firstRow = image + firstOffset;
  uint32_t strip = firstRow + uint32_t(startRow) * stride;
  // firstOffset already skips whole words, so only the remainder within a word is left in s. A
  // mirrored draw starts at a negative coordinate and counts up toward zero; the mirror setting of
  // tile 0 turns that into a right-to-left read.
  const int64_t sOrigin = mirrored ? -(s & (N - 1)) - ((visW * sw) >> 7) : (s & (N - 1));

  rdp(state).setTile(7, 0, is32 ? 3 : 2, uint16_t(Q), 0, 0, 0, 0, 0, 0, 0, 0);
  rdp(state).setTile(0, fmt, siz, uint16_t(Q), 0, palette, 1, 1, 15, 15, 0, 0);
  if (state->enhancementConfig.framebufferFastPath) {
    const uint16_t uls = uint16_t(sOrigin), ult = uint16_t(tFrac);
    const uint16_t fastLrs = uint16_t(sOrigin + imageW), fastLrt = uint16_t(tFrac + imageH);
    rdp(state).setTextureImage(0, is32 ? 3 : 2, uint16_t(stride / 2), strip);
    rdp(state).setTileSize(0, uls, ult, fastLrs, fastLrt);
    uint64_t hash = 0;
    const bool replaced =
        rdp(state).loadTileReplacementCheck(7, uls, ult, fastLrs, fastLrt, siz, fmt, half(bg, 20), half(bg, 24), hash);
    if (replaced || rdp(state).loadTileCopyCheck(7, uls, ult, fastLrs, fastLrt)) {
      state->startSpriteCommand(hash);
      rdp(state).setTileReplacementHash(0, hash);
      rdp(state).loadTile(7, uls, ult, fastLrs, fastLrt);
      const int32_t top = int32_t(y0 & ~int64_t(3));
      rdp(state).drawTexRect(int32_t(x0), top, int32_t(x1), top + int32_t(visH), 0, int16_t(sOrigin), int16_t(tFrac),
                             int16_t(sw), int16_t(sh), false);
      rdp(state).clearTileReplacementHash(0);
      state->endSpriteCommand();
      return;
    }
    state->startSpriteCommand(hash);
  }
  // Replaces the tile size the fast-path attempt may have set, as strip coordinates count from
  // zero.
  rdp(state).setTileSize(0, 0, 0, 0, 0);
  const StripLoad load{image, firstRow, stride, firstOffset, imageRows, Q, F, wrap, is32};
  int64_t rowsLeft = imageRows - startRow;
  int64_t line = firstLine, linesLeft = lines;
  // Every pass either draws at least one line or grows Z by S > 0; the cap
  // only guards against a pathological record.
  for (uint32_t pass = 0; linesLeft > 0 && pass < (1u << 20); pass++) {
    if (Z / 1024 > 0) {
      int64_t n = Z / 1024;
      if (n > linesLeft) {
        // The last strip loads only what the remaining lines need, plus one row for rounding: 5
        // rows with n = 5 and 2 lines left at scale 1024 become 3. R caps it at what TMEM holds.
        rows = std::min<int64_t>(rows + ((sh * (linesLeft - n)) >> 10) + 1, R);
        n = linesLeft;
      }
      bg1CycTMEMLoad(rdp(state), load, strip, rowsLeft, rows);
      rdp(state).drawTexRect(int32_t(x0), int32_t(line * 4), int32_t(x1), int32_t((line + n) * 4), 0,
                             int16_t(sOrigin), int16_t(tFrac), int16_t(sw), int16_t(sh), false);
      tFrac = 0;
      linesLeft -= n;
      if (linesLeft <= 0) break;
      // Carrying the fraction keeps strips from drifting: S = 5461 gives 5, 5, 5 and then 6 lines.
      Z = (Z & 0x3FF) + S;
      line += n;
    } else {
      // This strip covers less than a whole line, so its rows are skipped without a load, wrapping
      // at the image bottom, and its height is added to the next.
      rowsLeft -= rows;
      if (rowsLeft <= 0) {
        rowsLeft += imageRows;
        strip = firstRow + uint32_t((imageRows - rowsLeft) * stride);
      } else {
        strip += uint32_t(rows * stride);
      }
      Z += S;
    }
    rows = R;
  }
  state->endSpriteCommand();
}

// Writes only the opcodes listed. Some, such as 0xC1 to 0xC4 and 0xE4, lie in the RDP range, so
// these entries must be written after any general RDP decoders. gbi->ucode must be set beforehand,
// as it selects the constants.
void setup(GBI* gbi) {
  gbi->constants = GBI::f3d(gbi->ucode).constants;
  gbi->resetFromTask = reset;
  gbi->resetFromLoad = nullptr;
  GBIFunction* h = gbi->handlers;
  h[0x00] = GBI_EXTENDED::noOpHook;
  h[0x01] = bg1Cyc;
  h[0x02] = bgCopy;
  h[0x06] = GBI_F3D::runDl;
  h[0xAF] = GBI_F3DEX::loadUCode;
  h[0xB1] = objRenderMode;
  h[0xB3] = GBI_F3D::rdpHalf2;
  h[0xB4] = GBI_F3D::rdpHalf1;
  h[0xB8] = GBI_F3D::endDl;
  h[0xB9] = GBI_F3D::setOtherModeL;
  h[0xBA] = GBI_F3D::setOtherModeH;
  h[0xBC] = moveWord;
  h[0xC1] = objLoadTxtr;
  h[0xC2] = objLoadTxSprite;
  h[0xC3] = objLoadTxRect;
  h[0xC4] = objLoadTxRectR;
  h[0xE4] = rdpHalf0;
  h[0xFD] = GBI_F3D::setTextureImage;
  h[0xFE] = GBI_F3D::setDepthImage;
  h[0xFF] = GBI_F3D::setColorImage;
}

}  // namespace GBI_S2DEX

namespace GBI_S2DEX2 {

void reset(State* state) {
  state->rsp().setObjRenderMode(0);
  // Clearing the status words makes later object loads run again instead of trusting TMEM contents
  // from before the reset.
  GBI_S2DEX::objectState() = GBI_S2DEX::ObjectState();
}
void resetFromLoad(State* state) { reset(state); }

void moveWord(State* state, const DisplayList** cursor) {
  // This command form keeps the index in bits 16 to 23 of w0, not in the low byte.
  if ((((*cursor)->w0 >> 16) & 0xFF) == 8) return;
  GBI_F3DEX2::moveWord(state, cursor);
}

void rdpHalf0(State* state, const DisplayList** cursor) {
  const DisplayList* next = state->fromRDRAM(
      uint32_t(reinterpret_cast<const uint8_t*>(*cursor + 1) - state->rdram().base()));
  // Here the following command must be 0xE1, the opcode this table gives to rdpHalf1.
  if (next != nullptr && (next->w0 >> 24) == 0xE1) GBI_RDP::texrect(state, cursor);
}

// Reuses the S2DEX object and background handlers under other opcodes, so a change to them affects
// both microcodes.
void setup(GBI* gbi) {
  gbi->constants = GBI::f3dex2(gbi->ucode).constants;
  gbi->resetFromTask = reset;
  gbi->resetFromLoad = resetFromLoad;
  GBIFunction* h = gbi->handlers;
  h[0x05] = GBI_S2DEX::objLoadTxtr;
  h[0x06] = GBI_S2DEX::objLoadTxSprite;
  h[0x07] = GBI_S2DEX::objLoadTxRect;
  h[0x08] = GBI_S2DEX::objLoadTxRectR;
  h[0x09] = GBI_S2DEX::bg1Cyc;
  h[0x0A] = GBI_S2DEX::bgCopy;
  h[0x0B] = GBI_S2DEX::objRenderMode;
  h[0xDB] = moveWord;
  h[0xDD] = GBI_F3DEX::loadUCode;
  h[0xDE] = GBI_F3D::runDl;
  h[0xDF] = GBI_F3D::endDl;
  h[0xE0] = GBI_EXTENDED::noOpHook;
  h[0xE1] = GBI_F3D::rdpHalf1;
  h[0xE2] = GBI_F3DEX2::setOtherModeL;
  h[0xE3] = GBI_F3DEX2::setOtherModeH;
  h[0xE4] = rdpHalf0;
  h[0xEF] = GBI_F3DEX2::setOtherMode;
  h[0xF1] = GBI_F3D::rdpHalf2;
  h[0xFD] = GBI_F3D::setTextureImage;
  h[0xFE] = GBI_F3D::setDepthImage;
  h[0xFF] = GBI_F3D::setColorImage;
}

}  // namespace GBI_S2DEX2

}  // namespace Tessel
