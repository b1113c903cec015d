/*
 * Turns triangles and rectangles into vertices, draw call fields and touched-area rectangles of
 * the current workload. Filled and textured rectangles first adjust their edges and then share
 * drawRect, while triangles take their own path. Both paths append to the same drawData and raise
 * the triangle count of state->drawCall. The projection is chosen before draw state is loaded, and
 * vertices are appended only after that. Rectangle coordinates are in quarter pixels.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tessel_rdp.h"
#include "tessel_state.h"
#include "tessel_state_trace.h"

namespace Tessel {

// Flushes while the old projection is still current, then switches. drawRect passes false because
// it has just flushed by itself.
void RDP::prepareDraw(Projection::Type type, bool flushFirst) {
  checkFramebufferPair();
  Workload& w = state->currentWorkload();
  if (!w.currentFramebufferPair().inProjection(0, type)) {
    if (flushFirst) state->flush();
    w.currentFramebufferPair().changeProjection(0, type);
  }
}

// Widens the texel bounds of the call's tiles to enclose (s, t): minimums truncate and maximums
// round up, so s = 3.25 gives 3 and 4. Tile entries past the end of the shared list are skipped.
void RDP::updateCallTexcoords(float s, float t) {
  DrawCall& call = state->drawCall;
  std::vector<DrawCallTile>& tiles = state->currentWorkload().drawData.drawCallTiles;
  int32_t is = truncateToInt32(s), it = truncateToInt32(t);
  int32_t cs = truncateToInt32(std::ceil(double(s))), ct = truncateToInt32(std::ceil(double(t)));
  for (uint32_t i = 0; i < call.tileCount; i++) {
    size_t k = size_t(call.tileIndex) + i;
    if (k >= tiles.size()) break;
    DrawCallTile& tile = tiles[k];
    tile.minS = std::min(tile.minS, is);
    tile.minT = std::min(tile.minT, it);
    tile.maxS = std::max(tile.maxS, cs);
    tile.maxT = std::max(tile.maxT, ct);
  }
}

void RDP::drawTris(uint32_t triCount, const float* pos, const float* tc, const float* col, uint8_t tile,
                   uint8_t levels) {
  DrawCall& call = state->drawCall;
  // Kept as levels + 1 in 8 bits, so levels 0 gives the same 1 that drawTexRect sets, and 255
  // wraps to 0.
  uint8_t newLevels = uint8_t(levels + 1);
  if (call.textureOn != 1 || call.textureTile != tile || call.textureLevels != newLevels) {
    call.textureOn = 1, call.textureTile = tile, call.textureLevels = newLevels;
    state->updateDrawStatusAttribute(DrawAttribute::Texture);
  }
  prepareDraw(Projection::Type::Triangle, true);
  if (state->checkDrawState()) state->loadDrawState();
  call.minWorldMatrix = 0, call.maxWorldMatrix = 0;

  DrawData& d = state->currentWorkload().drawData;
  d.triPositions.insert(d.triPositions.end(), pos, pos + 12 * size_t(triCount));
  d.triTexcoords.insert(d.triTexcoords.end(), tc, tc + 6 * size_t(triCount));
  d.triColors.insert(d.triColors.end(), col, col + 12 * size_t(triCount));
  call.triangleCount += triCount;

  const FixedRect& sc = scissor();
  // The triangles are already stored and counted here; a null scissor only leaves out the area
  // tracking.
  if (sc.isNull()) return;
  FramebufferPair& pair = state->currentWorkload().currentFramebufferPair();
  pair.scissorRect.merge(sc);
  FixedRect bounds;
  for (size_t v = 0; v < 3 * size_t(triCount); v++) {
    double x = pos[v * 4], y = pos[v * 4 + 1];
    // Bounds are in quarter pixels, and the far edges round up to a whole pixel first: x = 10.3
    // gives ulx 41 but lrx 44.
    bounds.ulx = std::min(bounds.ulx, truncateToInt32(x * 4.0));
    bounds.uly = std::min(bounds.uly, truncateToInt32(y * 4.0));
    bounds.lrx = std::max(bounds.lrx, truncateToInt32(std::ceil(x) * 4.0));
    bounds.lry = std::max(bounds.lry, truncateToInt32(std::ceil(y) * 4.0));
  }
  FixedRect inter = bounds.intersection(sc);
  if (!inter.isNull()) {
    pair.drawColorRect.merge(inter);
    if (otherMode.L & 0x20) pair.drawDepthRect.merge(inter);
  }
}

void RDP::drawRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int16_t uls, int16_t ult, int16_t dsdx,
                   int16_t dtdy, bool flip, const ExtendedAlignment& a) {
  bool copyOrFill = (otherMode.H >> 21) & 1;
  if (copyOrFill) {
    // Rounds the near edges down to whole pixels, also below zero: 43 becomes 40 and -1 becomes
    // -4.
    ulx &= ~3;
    uly &= ~3;
  }
  int64_t x0 = int64_t(ulx) + a.leftOffset, y0 = int64_t(uly) + a.topOffset;
  int64_t x1 = int64_t(lrx) + a.rightOffset, y1 = int64_t(lry) + a.bottomOffset;
  const FixedRect& sc = scissor();
  if (!sc.isNull() && state->enhancementConfig.fixRectLRWithScissor) {
    // The unsigned compare accepts a gap of -4 to 4, one pixel either way. With a scissor edge of
    // 1280, x1 = 1277 gives 7 and snaps, while 1270 gives 14 and stays. The second test keeps the
    // rectangle from collapsing.
    if (uint32_t(int64_t(sc.lrx) - x1 + 4) <= 8 && sc.lrx > x0) x1 = sc.lrx;
    if (uint32_t(int64_t(sc.lry) - y1 + 4) <= 8 && sc.lry > y0) y1 = sc.lry;
  }
  // On an image 320 pixels wide, an origin of 1024 adds 1024 * 320 >> 8 = 1280 quarter pixels, the
  // full width.
  if (a.rightOrigin < 2048) x1 += (int64_t(a.rightOrigin) * colorImage.width) >> 8;
  if (a.leftOrigin < 2048) x0 += (int64_t(a.leftOrigin) * colorImage.width) >> 8;
  auto clamp32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  FixedRect rect(clamp32(x0), clamp32(y0), clamp32(x1), clamp32(y1));
  // Leaves before the flush, so an empty rectangle adds no vertices and does not break up pending
  // draws.
  if (rect.isEmpty()) return;

  checkFramebufferPair();
  state->flush();
  prepareDraw(Projection::Type::Rectangle, false);
  FramebufferPair& pair = state->currentWorkload().currentFramebufferPair();
  if (!sc.isNull()) {
    pair.scissorRect.merge(sc);
    FixedRect inter = sc.intersection(rect);
    if (!inter.isNull()) {
      pair.drawColorRect.merge(inter);
      if (otherMode.L & 0x20) pair.drawDepthRect.merge(inter);
    }
  }

  bool changed = state->checkDrawState();
  DrawCall& call = state->drawCall;
  call.rect = rect;
  call.rectDsdx = dsdx, call.rectDtdy = dtdy;
  call.minWorldMatrix = 0, call.maxWorldMatrix = 0;
  call.rectLeftOrigin = a.leftOrigin, call.rectRightOrigin = a.rightOrigin;
  call.rectAspect = rectAspect, call.scissorAspect = scissorAspect;
  if (changed) state->loadDrawState();

  DrawData& d = state->currentWorkload().drawData;
  // Both triangles span the full -1 to 1 square; the real position travels in call.rect. The
  // texture coordinates below must keep this corner order.
  static const float corners[6][4] = {{-1, 1, 0, 1}, {1, 1, 0, 1}, {-1, -1, 0, 1},
                                      {1, -1, 0, 1}, {1, 1, 0, 1}, {-1, -1, 0, 1}};
  for (const auto& c : corners) d.triPositions.insert(d.triPositions.end(), c, c + 4);
  d.triColors.insert(d.triColors.end(), 24, 0.0f);

  int64_t W = rect.width(true, true), H = rect.height(true, true);
  // base is in 1/32 texel and step in 1/1024 texel per unit of span: base 0, span 32 and step 1024
  // give 131072 >> 7 = 1024, or 32.0 texels.
  auto st = [](int64_t base, int64_t span, int64_t step) { return float(((base * 128 + span * 4 * step) >> 7)) / 32.0f; };
  float s0 = uls / 32.0f, t0 = ult / 32.0f;
  float s1 = st(uls, flip ? H : W, dsdx), t1 = st(ult, flip ? W : H, dtdy);
  const float noFlip[12] = {s0, t0, s1, t0, s0, t1, s1, t1, s1, t0, s0, t1};
  const float flipped[12] = {s0, t0, s0, t1, s1, t0, s1, t1, s0, t1, s1, t0};
  const float* tcs = flip ? flipped : noFlip;
  d.triTexcoords.insert(d.triTexcoords.end(), tcs, tcs + 12);
  call.triangleCount += 2;

  // Only the part inside the scissor counts towards the texel bounds. Two opposite corners are
  // enough whatever the sign of the steps, because each call updates both minimum and maximum.
  if (!sc.isNull() && !sc.fullyInside(rect)) {
    FixedRect inter = sc.intersection(rect);
    if (inter.isNull()) return;
    int64_t dl = inter.left(true) - rect.left(true), dt = inter.top(true) - rect.top(true);
    int64_t dr = inter.right(true) - rect.left(true), db = inter.bottom(true) - rect.top(true);
    updateCallTexcoords(st(uls, flip ? dt : dl, dsdx), st(ult, flip ? dl : dt, dtdy));
    updateCallTexcoords(st(uls, flip ? db : dr, dsdx), st(ult, flip ? dr : db, dtdy));
  } else {
    updateCallTexcoords(s0, t0);
    updateCallTexcoords(s1, t1);
  }
}

void RDP::fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const ExtendedAlignment& a) {
  if (lrx < ulx || lry < uly) return;
  uint32_t cycle = (otherMode.H >> 20) & 3;
  // Rounds the far edges up to the last quarter, the counterpart of drawRect's rounding down: 40
  // to 49 becomes 40 to 51, and equal corners at 40 become 40 to 43.
  if (cycle == 2 || cycle == 3) {
    lrx |= 3;
    lry |= 3;
  }
  drawRect(ulx, uly, lrx, lry, 0, 0, 0, 0, false, a);
}

void RDP::drawTexRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t uls, int16_t ult,
                      int16_t dsdx, int16_t dtdy, bool flip, const ExtendedAlignment& a) {
  DrawCall& call = state->drawCall;
  if (trace::texRectTrace()) {
    static unsigned long long sequence = 0;
    const LoadTile& t = tiles[tile & 7];
    std::fprintf(stderr,
                 "[dltex-rect] seq=%llu ul=(%d,%d) lr=(%d,%d) tile=%u uls=%d ult=%d dsdx=%d dtdy=%d flip=%d cyc=%u | tile "
                 "fmt=%u siz=%u line=%u tmem=%u uls=%u ult=%u lrs=%u lrt=%u masks=%u maskt=%u shifts=%u shiftt=%u "
                 "cms=%u cmt=%u | texImg fmt=%u siz=%u w=%u addr=0x%x | texOn=%d\n",
                 ++sequence, ulx, uly, lrx, lry, tile, uls, ult, dsdx, dtdy, flip ? 1 : 0, otherMode.H & 0x300000, t.fmt,
                 t.siz, t.line, t.tmem, t.uls, t.ult, t.lrs, t.lrt, t.masks, t.maskt, t.shifts, t.shiftt, t.cms, t.cmt,
                 texture.fmt, texture.siz, texture.width, texture.address, call.textureOn);
    std::fflush(stderr);
  }
  if (call.textureOn != 1 || call.textureTile != tile || call.textureLevels != 1) {
    call.textureOn = 1, call.textureTile = tile, call.textureLevels = 1;
    state->updateDrawStatusAttribute(DrawAttribute::Texture);
  }
  if (((otherMode.H >> 20) & 3) == 2) {
    lrx |= 3;
    lry |= 3;
    // A step of 4096 becomes 1024 here, which drawRect's arithmetic turns into one texel per unit
    // of span.
    dsdx = int16_t(dsdx >> 2);
  }
  drawRect(ulx, uly, lrx, lry, uls, ult, dsdx, dtdy, flip, a);
}

}  // namespace Tessel
