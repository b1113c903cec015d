#include "tessel_gbi_s2dex.h"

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

// Fields of a big-endian structure held in host-order words.
uint32_t word(const uint8_t* s, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, s + offset, 4);
  return v;
}
uint16_t half(const uint8_t* s, uint32_t offset) {
  uint16_t v;
  std::memcpy(&v, s + (offset ^ 2), 2);
  return v;
}
uint8_t byte(const uint8_t* s, uint32_t offset) { return s[offset ^ 3]; }

void objLoadCommon(State* state, const DisplayList** cursor) {
  const DisplayList& c = **cursor;
  readS2DStruct(state, c.w1 & ~7u, ((c.w0 & 0xFF) + 1) & 0xFF);
  const uint8_t* b = objectState().buffer;
  const uObjTxtr t{word(b, 0), word(b, 4), half(b, 8), half(b, 10), half(b, 12), half(b, 14), word(b, 16),
                   word(b, 20)};
  doLoadTxtr(state, t);
}

}  // namespace

ObjectState& objectState() {
  static ObjectState s;
  return s;
}

void readS2DStruct(State* state, uint32_t address, uint32_t bytes) {
  if (bytes > ObjectState::kBufferBytes) bytes = ObjectState::kBufferBytes;
  state->rdram().copyOut(rsp(state).fromSegmentedMasked(address), objectState().buffer, bytes, "S2DEX object");
}

void doLoadTxtr(State* state, const uObjTxtr& t) {
  ObjectState& o = objectState();
  // sid names one of four status words (0, 4, 8, 12); a larger one keeps no
  // status and always loads.
  const uint32_t index = (t.sid & 0xFF) / 4;
  if (index < ObjectState::kStatusWords) {
    uint32_t& status = o.status[index];
    if ((status & t.mask) == t.flag) return;
    status = (t.flag & t.mask) | (status & ~t.mask);
  }
  rdp(state).setTextureImage(0, 2, uint16_t(t.tsize + 1), rsp(state).fromSegmented(t.image));
  const uint32_t typeHigh = uint32_t(int32_t(int8_t((t.type >> 16) & 0xFF)));
  const uint32_t tile = ((t.type << 8) & 0xFF0000) | t.tmem | ((typeHigh & (uint32_t(t.tsize) + 1)) << 7);
  rdp(state).setTile(7, uint8_t(tile >> 21), uint8_t((tile >> 19) & 3), uint16_t((tile >> 9) & 0x1FF),
                     uint16_t(tile & 0x1FF), 0, 0, 0, 0, 0, 0, 0);
  const uint16_t lrs = uint16_t(((uint32_t(t.tsize) << 2) | (t.tline >> 12)) & 0xFFF);
  switch (t.type & 0x3F) {
    case 0x30: rdp(state).loadTLUT(7, 0, 0, lrs, 0); break;
    case 0x33: rdp(state).loadBlock(7, 0, 0, lrs, uint16_t(t.tline & 0xFFF)); break;
    case 0x34: rdp(state).loadTile(7, 0, 0, lrs, uint16_t(t.tline & 0xFFF)); break;
    default: break;
  }
}

void reset(State* state) { rsp(state).setObjRenderMode(0); }
void objRenderMode(State* state, const DisplayList** cursor) { rsp(state).setObjRenderMode((*cursor)->w1); }

void moveWord(State* state, const DisplayList** cursor) {
  if (((*cursor)->w0 & 0xFF) == 8) return;
  GBI_F3D::moveWord(state, cursor);
}

void rdpHalf0(State* state, const DisplayList** cursor) {
  const DisplayList* next = state->fromRDRAM(
      uint32_t(reinterpret_cast<const uint8_t*>(*cursor + 1) - state->rdram().base()));
  if (next != nullptr && (next->w0 >> 24) == 0xB4) GBI_RDP::texrect(state, cursor);
}

void objLoadTxtr(State* state, const DisplayList** cursor) { objLoadCommon(state, cursor); }
void objLoadTxSprite(State* state, const DisplayList** cursor) { objLoadCommon(state, cursor); }
void objLoadTxRect(State* state, const DisplayList** cursor) { objLoadCommon(state, cursor); }
void objLoadTxRectR(State* state, const DisplayList** cursor) { objLoadCommon(state, cursor); }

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
  // The renderer's framebuffer fast path is not offered here: the strips
  // are drawn as the microcode loads them.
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
      const uint16_t t0 = uint16_t(h * i);
      rdp(state).loadTile(7, 0, t0, uint16_t(imageW - 4), uint16_t(t0 + h - 4));
      rdp(state).drawTexRect(frameX, frameY + t0, frameX + frameW - 4, frameY + t0 + h - 4, 0, 0, 0, 4096, 1024,
                             false);
    }
  }
  state->endSpriteCommand();
}

// The scaled one-cycle background is not decoded yet: it is logged once
// and stepped over.
void bg1Cyc(State*, const DisplayList** cursor) {
  static bool logged = false;
  if (!logged) {
    logged = true;
    std::fprintf(stderr, "[s2dex] scaled background not drawn w0=0x%08x w1=0x%08x\n", (*cursor)->w0, (*cursor)->w1);
    std::fflush(stderr);
  }
}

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
  GBI_S2DEX::objectState() = GBI_S2DEX::ObjectState();
}
void resetFromLoad(State* state) { reset(state); }

void moveWord(State* state, const DisplayList** cursor) {
  if ((((*cursor)->w0 >> 16) & 0xFF) == 8) return;
  GBI_F3DEX2::moveWord(state, cursor);
}

void rdpHalf0(State* state, const DisplayList** cursor) {
  const DisplayList* next = state->fromRDRAM(
      uint32_t(reinterpret_cast<const uint8_t*>(*cursor + 1) - state->rdram().base()));
  if (next != nullptr && (next->w0 >> 24) == 0xE1) GBI_RDP::texrect(state, cursor);
}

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
