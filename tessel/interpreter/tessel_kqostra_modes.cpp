// The dialect's mode commands (texture, other mode, geometry mode) and its
// two-slot texture rectangle, which the bridge may mark to be stretched.
#include "tessel_gbi_kqostra.h"
#include "tessel_kqostra_context.h"
#include "tessel_rdp.h"
#include "tessel_rsp.h"
#include "tessel_state.h"

namespace Tessel {
namespace GBI_KQOSTRA {

namespace {

// Bits 30 and 31 (smooth shading, front culling) are never touched by the
// set and clear commands.
constexpr uint32_t kGeometryBits = 0x3FFFFFFF;

// Writes one bit field of the other mode. The low five bits of w0 hold the field's length less
// one, and bits 8-12 the number of bits above it: a length value of 1 with a gap of 10 gives two
// bits at shift 20. Bit 18, not the opcode, picks the L or H half, and a command with bit 16 or 17
// set changes nothing.
void otherModeCommon(State* state, uint32_t w0, uint32_t data) {
  if (w0 & 0x30000) return;
  const int32_t len1 = int32_t(w0 & 0x1F), gap = int32_t((w0 >> 8) & 0x1F);
  int32_t shift = 31 - len1 - gap;
  uint32_t size;
  if (shift >= 0) {
    size = uint32_t(len1 + 1);
  } else {
    // The field would run below bit 0, so it keeps its top edge and loses its low end: a length
    // value of 15 with a gap of 20 gives shift -4, which becomes 12 bits at shift 0.
    size = uint32_t(32 - gap);
    shift = 0;
  }
  if ((w0 >> 18) & 1)
    state->rsp().setOtherModeL(size, uint32_t(shift), data);
  else
    state->rsp().setOtherModeH(size, uint32_t(shift), data);
}

}  // namespace

void texture(State* state, const DisplayList** cursor) {
  const uint32_t w0 = (*cursor)->w0, w1 = (*cursor)->w1;
  RSP& rsp = state->rsp();
  rsp.setTexture(uint8_t((w0 >> 8) & 7), uint8_t((w0 >> 11) & 7), uint8_t(w0 & 0xFF), uint16_t(w1 >> 16),
                 uint16_t(w1 & 0xFFFF));
  ostraContext().setDmemWord(0x148, w0);
  // Edits the top of the geometry mode stack in place: bit 1 follows bit 1 of the command word and
  // the other bits stay as they were. The stack must hold at least one entry.
  uint32_t& geometry = rsp.geometryModeStack[rsp.geometryModeStackSize - 1];
  geometry = (geometry & ~2u) | (w0 & 2u);
}

void setOtherModeL(State* state, const DisplayList** cursor) {
  const OstraContext& c = ostraContext();
  const uint32_t w0 = (*cursor)->w0;
  // Bit 23 is compared with the whole context word, so the command is dropped unless that word is
  // exactly the bit's 0 or 1.
  if (((w0 >> 23) & 1) != c.dmemWord(0x11C)) return;
  // A copy, since the next step may add 0x10 and the list itself must stay unchanged: 0x0020 can
  // become 0x0030, while 0x4020 is left alone.
  uint32_t data = (*cursor)->w1;
  // A render mode that updates depth without forced blending also compares
  // depth when the game asked for it.
  if (c.dmemWord(0x120) != 0 && !(state->rdp().otherMode.L & 4) && (data & 0x4020) == 0x20) data |= 0x10;
  otherModeCommon(state, w0, data);
}

void setOtherModeH(State* state, const DisplayList** cursor) { otherModeCommon(state, (*cursor)->w0, (*cursor)->w1); }

void setGeometryMode(State* state, const DisplayList** cursor) {
  state->rsp().setGeometryMode((*cursor)->w1 & kGeometryBits);
}

void clearGeometryMode(State* state, const DisplayList** cursor) {
  // The operand names the bits to keep, hence the complement: 0xFFFFDFFF clears only 0x2000.
  state->rsp().clearGeometryMode(~(*cursor)->w1 & kGeometryBits);
}

void texRectCommon(State* state, const DisplayList** cursor, bool flip) {
  // Both slots must lie inside before the second one is read below.
  if (!slotsInside(state, cursor, 2)) return;
  if (runPendingCall(state, cursor, 2)) return;
  const DisplayList* first = *cursor;
  // The stretch mark is looked up by the byte offset of the first slot from the start of RDRAM; an
  // offset with bit 23 set is not looked up.
  const uint32_t offset = uint32_t(reinterpret_cast<const uint8_t*>(first) - state->rdram().base());
  const bool stretch = !(offset & 0x800000) && texRectStretch(offset);
  *cursor = first + 1;
  const DisplayList& a = first[0];
  const DisplayList& b = first[1];
  const int32_t lrx = int32_t(a.p0(12, 12)), lry = int32_t(a.p0(0, 12));
  const int32_t ulx = int32_t(a.p1(12, 12)), uly = int32_t(a.p1(0, 12));
  const uint8_t tile = uint8_t(a.p1(24, 3));
  // Texture coordinates and steps are signed 16-bit halves, so 0xFFFF is -1, whereas the corners
  // above are unsigned 12-bit values.
  const int16_t s = int16_t(b.w0 >> 16), t = int16_t(b.w0 & 0xFFFF);
  const int16_t dsdx = int16_t(b.w1 >> 16), dtdy = int16_t(b.w1 & 0xFFFF);
  RDP& rdp = state->rdp();
  if (!stretch) {
    rdp.drawTexRect(ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy, flip);
    return;
  }
  // Both aspects are saved and put back around the draw; otherwise later rectangles and scissors
  // would inherit the stretch.
  const uint8_t rectAspect = rdp.rectAspect, scissorAspect = rdp.scissorAspect;
  rdp.setRectAspect(1);
  rdp.setScissorAspect(1);
  rdp.drawTexRect(ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy, flip);
  rdp.setRectAspect(rectAspect);
  rdp.setScissorAspect(scissorAspect);
}

void texRect(State* state, const DisplayList** cursor) { texRectCommon(state, cursor, false); }
void texRectFlip(State* state, const DisplayList** cursor) { texRectCommon(state, cursor, true); }

}  // namespace GBI_KQOSTRA
}  // namespace Tessel
