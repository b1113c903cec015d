/*
 * Decodes RDP commands into calls on the state's RDP object. setup fills a handler table for one
 * of two encodings, display lists or raw RDP lists, and each handler cuts its bit fields out of
 * the command at the cursor. Most handlers are shared by both encodings; texture rectangles differ
 * in where their operands lie, and triangles are installed for raw lists alone. A raw triangle
 * arrives as edge, shade, texture and depth coefficients, from which decodeTriangles rebuilds
 * three vertices.
 */
#include "tessel_gbi_rdp.h"

#include <cmath>

#include "tessel_full_sync_hook.h"
#include "tessel_rdp.h"
#include "tessel_state.h"

namespace Tessel {
namespace GBI_RDP {

namespace {

RDP& rdp(State* state) { return state->rdp(); }
const DisplayList& cmd(const DisplayList** cursor) { return **cursor; }

// A signed 16.16 value from an integer half and a fraction half.
float fixed1616(uint32_t integerHalf, uint32_t fractionHalf) {
  // The halves are joined as unsigned bits and only then read as signed, so the fraction counts
  // upward from the integer: 0xFFFF and 0x8000 give 0xFFFF8000, which is -0.5.
  return float(int32_t((integerHalf & 0xFFFF) << 16 | (fractionHalf & 0xFFFF))) * (1.0f / 65536.0f);
}

// Attribute k (0..3) of a 64-byte shade or texture part: its base value, its
// x step and its edge step, from the part's words.
struct Attribute {
  float base, dx, de;
};
Attribute attribute(const uint32_t* part, int k) {
  // Word pairs: value ints, dx ints, value fractions, dx fractions, de ints,
  // dy ints, de fractions, dy fractions; two 16-bit halves per word.
  auto half = [&](int record, int index) {
    // For k = 3, the x step's fraction is half(3, 3): word 3 * 2 + 1 = 7, lower half.
    uint32_t word = part[record * 2 + index / 2];
    return (index & 1) ? (word & 0xFFFF) : (word >> 16);
  };
  // The dy halves are not read: the edge step and the x step are enough to reach all three
  // vertices.
  return {fixed1616(half(0, k), half(2, k)), fixed1616(half(1, k), half(3, k)), fixed1616(half(4, k), half(6, k))};
}

void drawTexRectFrom(State* state, const DisplayList& first, int16_t s, int16_t t, int16_t dsdx, int16_t dtdy,
                     bool flip) {
  // The second word holds the upper-left corner and the first word the lower-right one, so p1 is
  // read before p0.
  rdp(state).drawTexRect(int32_t(first.p1(12, 12)), int32_t(first.p1(0, 12)), int32_t(first.p0(12, 12)),
                         int32_t(first.p0(0, 12)), uint8_t(first.p1(24, 3)), s, t, dsdx, dtdy, flip);
}

// The display-list form: the rectangle, then s and t, then the steps.
void texrectCommon(State* state, const DisplayList** cursor, bool flip) {
  const DisplayList* first = *cursor;
  const uint8_t* base = state->rdram().base();
  const uint8_t* at = reinterpret_cast<const uint8_t*>(first);
  // The pointer is compared first because a negative difference would wrap when cast to an
  // unsigned offset. All 24 bytes must be present before the second and third commands are read.
  if (at < base || !state->rdram().contains(uint32_t(at - base), 3 * sizeof(DisplayList))) {
    // The two further commands are not in RDRAM: the list ends here.
    state->rdram().refuse("texture rectangle", uint32_t(at - base), 3 * sizeof(DisplayList));
    *cursor = nullptr;
    return;
  }
  *cursor = first + 2;
  // The operands sit in the second word of each following command; the first words are not looked
  // at.
  drawTexRectFrom(state, first[0], int16_t(first[1].w1 >> 16), int16_t(first[1].w1 & 0xFFFF),
                  int16_t(first[2].w1 >> 16), int16_t(first[2].w1 & 0xFFFF), flip);
}

void texrectRawCommon(State* state, const DisplayList** cursor, bool flip) {
  const DisplayList* first = *cursor;
  // The raw form packs s, t and both steps into the two words of one following record, so it spans
  // two records, not three.
  drawTexRectFrom(state, first[0], int16_t(first[1].w0 >> 16), int16_t(first[1].w0 & 0xFFFF),
                  int16_t(first[1].w1 >> 16), int16_t(first[1].w1 & 0xFFFF), flip);
}

}  // namespace

uint32_t triangleRecords(uint32_t raw) {
  if (raw < 0x08 || raw > 0x0F) return 0;
  // Counts are in 8-byte records: 4 for the edges, 8 for shade, 8 for texture, 2 for depth. 0x08
  // gives 4 and 0x0F gives 4 + 8 + 8 + 2 = 22.
  return 4 + ((raw & 4) ? 8 : 0) + ((raw & 2) ? 8 : 0) + ((raw & 1) ? 2 : 0);
}

void getTrianglePointers(const DisplayList* command, uint32_t limit, const DisplayList** next,
                         std::vector<const DisplayList*>& triangles, bool& incomplete) {
  triangles.clear();
  incomplete = false;
  *next = command;
  // The mask drops the top two opcode bits, so 0xC8 and 0x08 count as the same triangle.
  const uint32_t records = triangleRecords((command->w0 >> 24) & 0x3F);
  if (records == 0) return;
  // An incomplete triangle leaves next on the command itself and the list empty, so
  // decodeTriangles draws nothing and returns the pointer it was given.
  if (records > limit) {
    incomplete = true;
    return;
  }
  triangles.push_back(command);
  *next = command + records;
}

const DisplayList* decodeTriangles(State* state, const DisplayList* command, uint32_t limit) {
  std::vector<const DisplayList*> triangles;
  const DisplayList* next = command;
  bool incomplete = false;
  getTrianglePointers(command, limit, &next, triangles, incomplete);
  for (const DisplayList* t : triangles) {
    const uint32_t* w = reinterpret_cast<const uint32_t*>(t);
    const uint32_t raw = (w[0] >> 24) & 0x3F;
    const float yl = float(int16_t(w[0] & 0xFFFF)) * 0.25f;
    const float ym = float(int16_t(w[1] >> 16)) * 0.25f;
    const float yh = float(int16_t(w[1] & 0xFFFF)) * 0.25f;
    const float xl = float(int32_t(w[2])) * (1.0f / 65536.0f);
    const float xh = float(int32_t(w[4])) * (1.0f / 65536.0f);
    const float dxhdy = float(int32_t(w[5])) * (1.0f / 65536.0f);
    // The major edge and the attributes are given at the whole line at or above yh, so every step
    // is measured from y0 rather than from yh.
    const float y0 = std::fabs(yh) >= 8388608.0f ? yh : std::floor(yh);
    auto xH = [&](float y) { return xh + dxhdy * (y - y0); };
    const float ys[3] = {yh, yl, ym};
    const float xs[3] = {xH(yh), xH(yl), xl};
    // The first two vertices lie on the major edge, and the third lies d pixels to its side at ym.
    // With yh = 10.25, ym = 12, xh = 20, dxhdy = 2 and xl = 30, y0 is 10, the edge at ym is at 24
    // and d is 6, so an attribute there is base + 2 * de + 6 * dx.
    const float d = xl - xH(ym);
    auto evaluate = [&](const Attribute& a, int vertex) {
      return a.base + a.de * (ys[vertex] - y0) + (vertex == 2 ? a.dx * d : 0.0f);
    };
    // Optional parts follow the 8 edge words in the order shade, texture, depth. An absent part
    // takes no room, so part moves on only past those present.
    const uint32_t* part = w + 8;
    float positions[12], texcoords[6], colours[12];
    for (int v = 0; v < 3; v++) {
      positions[4 * v] = xs[v];
      positions[4 * v + 1] = ys[v];
      positions[4 * v + 2] = 0.0f;
      positions[4 * v + 3] = 1.0f;
      texcoords[2 * v] = texcoords[2 * v + 1] = 0.0f;
      for (int k = 0; k < 4; k++) colours[4 * v + k] = 0.0f;
    }
    if (raw & 4) {
      for (int k = 0; k < 4; k++) {
        const Attribute a = attribute(part, k);
        for (int v = 0; v < 3; v++) colours[4 * v + k] = evaluate(a, v) * 0.003921569f;
      }
      part += 16;
    }
    if (raw & 2) {
      const Attribute s = attribute(part, 0), tt = attribute(part, 1), wq = attribute(part, 2);
      // Bit 19 of the high mode word turns on perspective. Without it the formula equals a W fixed
      // at 16384, and the position's w stays 1.
      const bool perspective = (state->rdp().otherMode.H >> 19) & 1;
      for (int v = 0; v < 3; v++) {
        const float S = evaluate(s, v), T = evaluate(tt, v), W = evaluate(wq, v);
        if (perspective) {
          texcoords[2 * v] = S / W * 1024.0f;
          texcoords[2 * v + 1] = T / W * 1024.0f;
          positions[4 * v + 3] = 65536000.0f / W;
        } else {
          texcoords[2 * v] = S * 1024.0f * (1.0f / 16384.0f);
          texcoords[2 * v + 1] = T * 1024.0f * (1.0f / 16384.0f);
        }
      }
      part += 16;
    }
    if (raw & 1) {
      // Depth uses whole 32-bit words instead of split halves; 0x40000000 becomes 0.5. The fourth
      // word, the dy step, is not read.
      const float scale = 1.0f / 2147483648.0f;
      const Attribute z{float(int32_t(part[0])) * scale, float(int32_t(part[1])) * scale,
                        float(int32_t(part[2])) * scale};
      for (int v = 0; v < 3; v++) positions[4 * v + 2] = evaluate(z, v);
    }
    rdp(state).drawTris(1, positions, texcoords, colours, uint8_t((w[0] >> 16) & 7), uint8_t((w[0] >> 19) & 7));
  }
  return next;
}

void noOp(State*, const DisplayList**) {}
void tri(State* state, const DisplayList** cursor) { *cursor = decodeTriangles(state, *cursor, 256); }
void texrect(State* state, const DisplayList** cursor) { texrectCommon(state, cursor, false); }
void texrectFlip(State* state, const DisplayList** cursor) { texrectCommon(state, cursor, true); }
void texrectLLE(State* state, const DisplayList** cursor) { texrectRawCommon(state, cursor, false); }
void texrectFlipLLE(State* state, const DisplayList** cursor) { texrectRawCommon(state, cursor, true); }
void loadSync(State*, const DisplayList**) {}
void pipeSync(State*, const DisplayList**) {}
void tileSync(State*, const DisplayList**) {}

void fullSync(State* state, const DisplayList**) {
  // The hook runs before the interrupt, which is the game's signal that the RDP has finished.
  runFullSync(state);
  state->dpInterrupt();
}

void setKeyGB(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  // Green's centre, scale and width come first, then blue's; both widths are in the first word.
  rdp(state).setKeyGB(c.p1(24, 8), c.p1(16, 8), c.p0(12, 12), c.p1(8, 8), c.p1(0, 8), c.p0(0, 12));
}

void setKeyR(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  rdp(state).setKeyR(c.p1(8, 8), c.p1(0, 8), c.p1(16, 12));
}

void setConvert(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  // The third coefficient straddles the words: 4 upper bits, then 5 lower ones, so 10 and 3 give
  // 10 * 32 + 3 = 323. All six are passed as raw 9-bit values, without sign extension.
  rdp(state).setConvert(int32_t(c.p0(13, 9)), int32_t(c.p0(4, 9)), int32_t((c.p0(0, 4) << 5) | c.p1(27, 5)),
                        int32_t(c.p1(18, 9)), int32_t(c.p1(9, 9)), int32_t(c.p1(0, 9)));
}

void setScissor(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  rdp(state).setScissor(uint8_t(c.p1(24, 2)), int32_t(c.p0(12, 12)), int32_t(c.p0(0, 12)), int32_t(c.p1(12, 12)),
                        int32_t(c.p1(0, 12)));
}

void setPrimDepth(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  rdp(state).setPrimDepth(uint16_t(c.w1 >> 16), uint16_t(c.w1 & 0xFFFF));
}

void setOtherMode(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  rdp(state).setOtherMode(c.w0 & 0xFFFFFF, c.w1);
}

void loadTLUT(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  rdp(state).loadTLUT(uint8_t(c.p1(24, 3)), uint16_t(c.p0(12, 12)), uint16_t(c.p0(0, 12)), uint16_t(c.p1(12, 12)),
                      uint16_t(c.p1(0, 12)));
}

void setTileSize(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  rdp(state).setTileSize(uint8_t(c.p1(24, 3)), uint16_t(c.p0(12, 12)), uint16_t(c.p0(0, 12)), uint16_t(c.p1(12, 12)),
                         uint16_t(c.p1(0, 12)));
}

void loadBlock(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  // The last field is the per-word line step, not a coordinate as in loadTile.
  rdp(state).loadBlock(uint8_t(c.p1(24, 3)), uint16_t(c.p0(12, 12)), uint16_t(c.p0(0, 12)), uint16_t(c.p1(12, 12)),
                       uint16_t(c.p1(0, 12)));
}

void loadTile(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  rdp(state).loadTile(uint8_t(c.p1(24, 3)), uint16_t(c.p0(12, 12)), uint16_t(c.p0(0, 12)), uint16_t(c.p1(12, 12)),
                      uint16_t(c.p1(0, 12)));
}

void setTile(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  // The T settings go before the S settings in each pair of wrap, mask and shift.
  rdp(state).setTile(uint8_t(c.p1(24, 3)), uint8_t(c.p0(21, 3)), uint8_t(c.p0(19, 2)), uint16_t(c.p0(9, 9)),
                     uint16_t(c.p0(0, 9)), uint8_t(c.p1(20, 4)), uint8_t(c.p1(18, 2)), uint8_t(c.p1(8, 2)),
                     uint8_t(c.p1(14, 4)), uint8_t(c.p1(4, 4)), uint8_t(c.p1(10, 4)), uint8_t(c.p1(0, 4)));
}

void fillRect(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  rdp(state).fillRect(int32_t(c.p1(12, 12)), int32_t(c.p1(0, 12)), int32_t(c.p0(12, 12)), int32_t(c.p0(0, 12)));
}

void setFillColor(State* state, const DisplayList** cursor) { rdp(state).setFillColor(cmd(cursor).w1); }
void setFogColor(State* state, const DisplayList** cursor) { rdp(state).setFogColor(cmd(cursor).w1); }
void setBlendColor(State* state, const DisplayList** cursor) { rdp(state).setBlendColor(cmd(cursor).w1); }

void setPrimColor(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  rdp(state).setPrimColor(uint8_t(c.p0(0, 8)), uint8_t(c.p0(8, 5)), c.w1);
}

void setEnvColor(State* state, const DisplayList** cursor) { rdp(state).setEnvColor(cmd(cursor).w1); }

void setCombine(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  // The second command word becomes the upper half; the lower half keeps its opcode byte.
  rdp(state).setCombine(uint64_t(c.w1) << 32 | c.w0);
}

void setTextureImage(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  // The command stores the width less one: 319 means 320.
  rdp(state).setTextureImage(uint8_t(c.p0(21, 3)), uint8_t(c.p0(19, 2)), uint16_t(c.p0(0, 12) + 1), c.w1);
}

void setDepthImage(State* state, const DisplayList** cursor) { rdp(state).setDepthImage(cmd(cursor).w1); }

void setColorImage(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  rdp(state).setColorImage(uint8_t(c.p0(21, 3)), uint8_t(c.p0(19, 2)), uint16_t(c.p0(0, 12) + 1), c.w1);
}

GBI* setup(GBI* gbi, bool displayList) {
  // Display-list opcodes are the raw ones plus 0xC0, so a texture rectangle is 0xE4 or 0x24.
  const uint32_t base = displayList ? 0xC0 : 0x00;
  GBIFunction* h = gbi->handlers;
  h[0x00] = noOp;
  if (!displayList) {
    for (uint32_t op = 0x08; op <= 0x0F; op++) h[op] = tri;
  }
  h[base + 0x24] = displayList ? texrect : texrectLLE;
  h[base + 0x25] = displayList ? texrectFlip : texrectFlipLLE;
  h[base + 0x26] = loadSync;
  h[base + 0x27] = pipeSync;
  h[base + 0x28] = tileSync;
  h[base + 0x29] = fullSync;
  h[base + 0x2A] = setKeyGB;
  h[base + 0x2B] = setKeyR;
  h[base + 0x2C] = setConvert;
  h[base + 0x2D] = setScissor;
  h[base + 0x2E] = setPrimDepth;
  h[base + 0x2F] = setOtherMode;
  h[base + 0x30] = loadTLUT;
  // 0x31 gets no handler here; entries not assigned keep what the table held before.
  h[base + 0x32] = setTileSize;
  h[base + 0x33] = loadBlock;
  h[base + 0x34] = loadTile;
  h[base + 0x35] = setTile;
  h[base + 0x36] = fillRect;
  h[base + 0x37] = setFillColor;
  h[base + 0x38] = setFogColor;
  h[base + 0x39] = setBlendColor;
  h[base + 0x3A] = setPrimColor;
  h[base + 0x3B] = setEnvColor;
  h[base + 0x3C] = setCombine;
  h[base + 0x3D] = setTextureImage;
  h[base + 0x3E] = setDepthImage;
  h[base + 0x3F] = setColorImage;
  return gbi;
}

}  // namespace GBI_RDP
}  // namespace Tessel
