/*
 * Turns extended display-list records into calls on the RSP, the RDP and the state. A tagged no-op
 * handled by noOpHook switches the set on under an opcode the list chooses; extendedOp then takes
 * the command number from the low 24 bits of w0 and looks up its handler in Map, which initialize
 * must have filled. Handlers share the walk's cursor: a command of several records leaves it on
 * its last record, because the walk itself steps on by one, and a null cursor ends the walk.
 */
#include "tessel_gbi_extended.h"

#include <cstdio>

#include "tessel_rdp.h"
#include "tessel_rsp.h"
#include "tessel_state.h"

namespace Tessel {
namespace GBI_EXTENDED {

namespace {

// Holds only nulls until initialize runs; until then extendedOp passes over every command without
// effect.
GBIFunction Map[kCommandCount] = {};

RSP& rsp(State* state) { return state->rsp(); }
RDP& rdp(State* state) { return state->rdp(); }
const DisplayList& cmd(const DisplayList** cursor) { return **cursor; }
// Reads the low half as signed, so 0xFFFF becomes -1. Callers shift right by 16 first to get the
// high half.
int16_t s16(uint32_t v) { return int16_t(v & 0xFFFF); }

// Moves the cursor onto the last record of a command of `records` records;
// false (and the walk ends) when they are not all inside RDRAM.
bool takeRecords(State* state, const DisplayList** cursor, uint32_t records) {
  const uint8_t* base = state->rdram().base();
  const uint8_t* at = reinterpret_cast<const uint8_t*>(*cursor);
  // The comparison with base comes first because a cursor below it would give a negative offset
  // that wraps in the uint32_t cast. The length is computed in 64 bits so that the product cannot
  // wrap.
  if (at < base || !state->rdram().contains(uint32_t(at - base), uint64_t(records) * sizeof(DisplayList))) {
    state->rdram().refuse("extended command", uint32_t(at - base), uint64_t(records) * sizeof(DisplayList));
    *cursor = nullptr;
    return false;
  }
  *cursor += records - 1;
  return true;
}

struct Rect {
  int32_t left, top, right, bottom;
};
// The high half of each word comes first: w0 = 0xFFF00010 gives left -16 and top 16, and w1 holds
// right and bottom the same way.
Rect rectOf(const DisplayList& r) {
  return {s16(r.w0 >> 16), s16(r.w0), s16(r.w1 >> 16), s16(r.w1)};
}

void noOp(State*, const DisplayList**) {}
void print(State*, const DisplayList**) {}

void texrectV1(State* state, const DisplayList** cursor) {
  // Saved before takeRecords moves the cursor; afterwards *cursor points at the last record, and
  // the fields must still be read from the first. The other handlers of several records do the
  // same.
  const DisplayList* first = *cursor;
  if (!takeRecords(state, cursor, 3)) return;
  ExtendedAlignment a;
  a.leftOrigin = uint16_t(first[0].p1(3, 12));
  a.rightOrigin = uint16_t(first[0].p1(15, 12));
  const Rect r = rectOf(first[1]);
  const bool flip = first[0].p1(7, 1);
  rdp(state).drawTexRect(r.left, r.top, r.right, r.bottom, uint8_t(first[0].p1(0, 3)), s16(first[2].w0 >> 16),
                         s16(first[2].w0), s16(first[2].w1 >> 16), s16(first[2].w1), flip, a);
}

void fillrectV1(State* state, const DisplayList** cursor) {
  const DisplayList* first = *cursor;
  if (!takeRecords(state, cursor, 2)) return;
  ExtendedAlignment a;
  // The two origins are 12-bit fields side by side: a w1 of 0x003002 gives left 2 and right 3.
  a.leftOrigin = uint16_t(first[0].p1(0, 12));
  a.rightOrigin = uint16_t(first[0].p1(12, 12));
  const Rect r = rectOf(first[1]);
  rdp(state).fillRect(r.left, r.top, r.right, r.bottom, a);
}

void setViewportV1(State* state, const DisplayList** cursor) {
  const DisplayList* first = *cursor;
  if (!takeRecords(state, cursor, 2)) return;
  rsp(state).setViewport(first[1].w1, uint16_t(first[0].p1(0, 12)), 0, 0);
}

void setScissorV1(State* state, const DisplayList** cursor) {
  const DisplayList* first = *cursor;
  if (!takeRecords(state, cursor, 2)) return;
  ExtendedAlignment a;
  // The origins start at bit 2 here, because the two lowest bits carry the value passed to
  // setScissor as its first argument.
  a.leftOrigin = uint16_t(first[0].p1(2, 12));
  a.rightOrigin = uint16_t(first[0].p1(14, 12));
  const Rect r = rectOf(first[1]);
  rdp(state).setScissor(uint8_t(first[0].p1(0, 2)), r.left, r.top, r.right, r.bottom, a);
}

// Reads the second record as well, so callers must first have had takeRecords accept at least two.
// The rectangle's four signed halves serve as offsets here, not as coordinates.
ExtendedAlignment alignmentOf(const DisplayList* first) {
  ExtendedAlignment a;
  a.leftOrigin = uint16_t(first[0].p1(0, 12));
  a.rightOrigin = uint16_t(first[0].p1(12, 12));
  const Rect r = rectOf(first[1]);
  a.leftOffset = r.left, a.topOffset = r.top, a.rightOffset = r.right, a.bottomOffset = r.bottom;
  return a;
}

void setRectAlignV1(State* state, const DisplayList** cursor) {
  const DisplayList* first = *cursor;
  if (!takeRecords(state, cursor, 2)) return;
  rdp(state).setRectAlign(alignmentOf(first));
}

void setViewportAlignV1(State* state, const DisplayList** cursor) {
  const DisplayList* first = *cursor;
  if (!takeRecords(state, cursor, 2)) return;
  rsp(state).setViewportAlign(uint16_t(first[0].p1(0, 12)), s16(first[1].w0 >> 16), s16(first[1].w0));
}

void setScissorAlignV1(State* state, const DisplayList** cursor) {
  const DisplayList* first = *cursor;
  if (!takeRecords(state, cursor, 3)) return;
  ExtendedAlignment a = alignmentOf(first);
  // The bounds are read without sign, unlike the offsets: 0xFFFF is 65535 here, where alignmentOf
  // would give -1.
  a.leftBound = int32_t(first[2].p0(16, 16));
  a.topBound = int32_t(first[2].p0(0, 16));
  a.rightBound = int32_t(first[2].p1(16, 16));
  a.bottomBound = int32_t(first[2].p1(0, 16));
  rdp(state).setScissorAlign(a);
}

void setRefreshRateV1(State* state, const DisplayList** c) { state->setRefreshRate(uint16_t(cmd(c).p1(0, 16))); }
void vertexZTestV1(State* state, const DisplayList** c) { rsp(state).vertexTestZ(uint8_t(cmd(c).p1(0, 8))); }
void endVertexZTestV1(State* state, const DisplayList**) { rsp(state).endVertexTestZ(); }

// Shared by the two matrix group commands, which differ only in the flags passed on. The first
// record gives the group's id or address in w1, the second packs all the settings into w0.
void matrixGroupCommand(State* state, const DisplayList** cursor, bool editGroup, bool byAddress) {
  const DisplayList* first = *cursor;
  if (!takeRecords(state, cursor, 2)) return;
  const DisplayList& r = first[1];
  // The array follows the order matrixId expects, not the bit order: entry 6 comes from bit 22 and
  // entry 7 from bit 15. Bits 0 to 2 are the separate flags passed below, and the fields fill bits
  // 3 to 25 without overlap.
  const uint8_t settings[12] = {uint8_t(r.p0(3, 2)),  uint8_t(r.p0(5, 2)),  uint8_t(r.p0(7, 2)),
                                uint8_t(r.p0(9, 2)),  uint8_t(r.p0(11, 2)), uint8_t(r.p0(13, 2)),
                                uint8_t(r.p0(22, 2)), uint8_t(r.p0(15, 2)), uint8_t(r.p0(24, 2)),
                                uint8_t(r.p0(17, 2)), uint8_t(r.p0(20, 2)), uint8_t(r.p0(19, 1))};
  rsp(state).matrixId(first[0].w1, r.p0(0, 1), r.p0(1, 1), r.p0(2, 1), settings, editGroup, byAddress);
}

void matrixGroupV1(State* state, const DisplayList** c) { matrixGroupCommand(state, c, false, false); }
void editGroupByAddressV1(State* state, const DisplayList** c) { matrixGroupCommand(state, c, true, true); }
void popMatrixGroupV1(State* state, const DisplayList** c) {
  rsp(state).popMatrixId(uint8_t(cmd(c).p1(0, 8)), cmd(c).p0(8, 1));
}
void forceUpscale2DV1(State* state, const DisplayList** c) { rdp(state).forceUpscale2D(cmd(c).p1(0, 1)); }
void forceTrueBilerpV1(State* state, const DisplayList** c) { rdp(state).forceTrueBilerp(uint8_t(cmd(c).p1(0, 2))); }
void forceScaleLODV1(State* state, const DisplayList** c) { rdp(state).forceScaleLOD(cmd(c).p1(0, 1)); }
void forceBranchV1(State* state, const DisplayList** c) { rsp(state).forceBranch(cmd(c).p1(0, 1)); }
void setRenderToRAMV1(State* state, const DisplayList** c) { state->setRenderToRAM(uint8_t(cmd(c).p1(0, 1))); }

void vertexV1(State* state, const DisplayList** cursor) {
  const DisplayList* first = *cursor;
  if (!takeRecords(state, cursor, 2)) return;
  rsp(state).setVertexEXV1(first[1].w1, first[0].p1(8, 8), first[0].p1(0, 8));
}

// The push and pop handlers from here on read nothing from their record and leave the cursor
// alone, since each command is a single record.
void pushViewportV1(State* s, const DisplayList**) { rsp(s).pushViewport(); }
void popViewportV1(State* s, const DisplayList**) { rsp(s).popViewport(); }
void pushScissorV1(State* s, const DisplayList**) { rdp(s).pushScissor(); }
void popScissorV1(State* s, const DisplayList**) { rdp(s).popScissor(); }
void pushOtherModeV1(State* s, const DisplayList**) { rsp(s).pushOtherMode(); }
void popOtherModeV1(State* s, const DisplayList**) { rsp(s).popOtherMode(); }
void pushCombineV1(State* s, const DisplayList**) { rdp(s).pushCombine(); }
void popCombineV1(State* s, const DisplayList**) { rdp(s).popCombine(); }
void pushProjectionMatrixV1(State* s, const DisplayList**) { rsp(s).pushProjectionMatrix(); }
void popProjectionMatrixV1(State* s, const DisplayList**) { rsp(s).popProjectionMatrix(); }
void pushEnvColorV1(State* s, const DisplayList**) { rdp(s).pushEnvColor(); }
void popEnvColorV1(State* s, const DisplayList**) { rdp(s).popEnvColor(); }
void pushBlendColorV1(State* s, const DisplayList**) { rdp(s).pushBlendColor(); }
void popBlendColorV1(State* s, const DisplayList**) { rdp(s).popBlendColor(); }
void pushFogColorV1(State* s, const DisplayList**) { rdp(s).pushFogColor(); }
void popFogColorV1(State* s, const DisplayList**) { rdp(s).popFogColor(); }
void pushFillColorV1(State* s, const DisplayList**) { rdp(s).pushFillColor(); }
void popFillColorV1(State* s, const DisplayList**) { rdp(s).popFillColor(); }
void pushPrimColorV1(State* s, const DisplayList**) { rdp(s).pushPrimColor(); }
void popPrimColorV1(State* s, const DisplayList**) { rdp(s).popPrimColor(); }
void pushGeometryModeV1(State* s, const DisplayList**) { rsp(s).pushGeometryMode(); }
void popGeometryModeV1(State* s, const DisplayList**) { rsp(s).popGeometryMode(); }
void setDitherNoiseStrengthV1(State* s, const DisplayList** c) {
  // The strength is fixed point with 10 fraction bits: 512 means 0.5, and the largest value,
  // 65535, is just under 64.
  s->setDitherNoiseStrength(float(cmd(c).p1(0, 16)) / 1024.0f);
}
void setRDRAMExtendedV1(State* s, const DisplayList** c) { s->setExtendedRDRAM(cmd(c).p1(0, 1)); }
void setProjectionMatrixFloatV1(State* s, const DisplayList** c) { rsp(s).setProjectionMatrixFloat(cmd(c).w1); }
void setViewMatrixFloatV1(State* s, const DisplayList** c) { rsp(s).setViewMatrixFloat(cmd(c).w1); }
// Inverted, because the command's bit asks for near clipping while setNoN takes the opposite
// sense: 1 in the record passes false.
void setNearClippingV1(State* s, const DisplayList** c) { rsp(s).setNoN(!cmd(c).p1(0, 1)); }

void matrixFloatV1(State* state, const DisplayList** cursor) {
  const DisplayList* first = *cursor;
  if (!takeRecords(state, cursor, 2)) return;
  // The XOR flips just the parameter bits that are set in the RSP's pushMask: 0x03 with a mask of
  // 0x01 becomes 0x02. The mask is read when the command runs, so it must already suit the active
  // microcode.
  rsp(state).matrixFloat(first[1].w1, uint8_t(first[0].p1(0, 8) ^ rsp(state).pushMask));
}

void setVertexSegmentV1(State* state, const DisplayList** cursor) {
  const DisplayList* first = *cursor;
  if (!takeRecords(state, cursor, 2)) return;
  // Bit 0 is a flag and bits 1 to 4 a number from 0 to 15; the second record supplies two whole
  // words.
  rsp(state).setVertexSegmentV1(first[0].p1(0, 1), first[0].p1(1, 4), first[1].w0, first[1].w1);
}

void setTexcoordWrapPointV1(State* s, const DisplayList** c) {
  s->setTexcoordWrapPoint(s16(cmd(c).w1 >> 16), s16(cmd(c).w1));
}
void setRectAspectV1(State* s, const DisplayList** c) { rdp(s).setRectAspect(uint8_t(cmd(c).p1(0, 2))); }
void setScissorAspectV1(State* s, const DisplayList** c) { rdp(s).setScissorAspect(uint8_t(cmd(c).p1(0, 2))); }

}  // namespace

// A handler's position in the table is its command number, so 2 reaches texrectV1 and 12
// matrixGroupV1. Reordering entries would change what existing lists mean. Slots without an entry
// stay null.
void initialize() {
  const GBIFunction table[kCommandCount] = {
      noOp, print, texrectV1, fillrectV1, setViewportV1, setScissorV1, setRectAlignV1, setViewportAlignV1,
      setScissorAlignV1, setRefreshRateV1, vertexZTestV1, endVertexZTestV1, matrixGroupV1, popMatrixGroupV1,
      forceUpscale2DV1, forceTrueBilerpV1, forceScaleLODV1, forceBranchV1, setRenderToRAMV1, editGroupByAddressV1,
      vertexV1, pushViewportV1, popViewportV1, pushScissorV1, popScissorV1, pushOtherModeV1, popOtherModeV1,
      pushCombineV1, popCombineV1, pushProjectionMatrixV1, popProjectionMatrixV1, pushEnvColorV1, popEnvColorV1,
      pushBlendColorV1, popBlendColorV1, pushFogColorV1, popFogColorV1, pushFillColorV1, popFillColorV1,
      pushPrimColorV1, popPrimColorV1, pushGeometryModeV1, popGeometryModeV1, setDitherNoiseStrengthV1,
      setRDRAMExtendedV1, setProjectionMatrixFloatV1, setViewMatrixFloatV1, setNearClippingV1, matrixFloatV1,
      setVertexSegmentV1, setTexcoordWrapPointV1, setRectAspectV1, setScissorAspectV1};
  for (uint32_t i = 0; i < kCommandCount; i++) Map[i] = table[i];
}

GBIFunction handler(uint32_t number) { return number < kCommandCount ? Map[number] : nullptr; }

// An unknown number is skipped with the cursor unmoved, so the walk goes on at the very next
// record, even if that record was meant as a parameter.
void extendedOp(State* state, const DisplayList** cursor) {
  if (GBIFunction h = handler((*cursor)->w0 & 0xFFFFFF)) h(state, cursor);
}

// No-ops without the tag are left alone. In a tagged one, the top four bits of w1 choose the
// action and the low 28 are its parameter: 0x10000064 enables the extended set under opcode 0x64.
void noOpHook(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  if ((c.w0 & 0xFFFFFF) != kNoOpTag) return;
  const uint32_t parameter = c.w1 & 0x0FFFFFFF;
  switch (c.w1 >> 28) {
    case 0:
      // The write goes through the bounded view, extended RDRAM included.
      state->rdram().write32(rsp(state).fromSegmentedMasked(parameter), 1, "renderer presence");
      break;
    case 1:
      state->enableExtendedGBI(uint8_t(parameter & 0xFF));
      break;
    case 2:
      state->disableExtendedGBI();
      break;
    case 3:
      // A call saves the current position before it jumps, then shares the branch code below. When
      // the return stack is full the list ends here, as jumping without a saved position would
      // lose the way back.
      if (!state->pushReturnAddress(*cursor)) {
        std::fprintf(stderr, "[extended] display-list calls nested past %zu: list ended\n", State::kReturnStackDepth);
        std::fflush(stderr);
        *cursor = nullptr;
        return;
      }
      [[fallthrough]];
    case 4: {
      // The mask rounds down to a whole 8-byte record, so 0x1005 becomes 0x1000. The cursor is set
      // one record before the target because the walk's own step then lands on it; a null target
      // ends the walk.
      const DisplayList* target = state->fromRDRAM(rsp(state).fromSegmentedMasked(parameter) & ~7u);
      *cursor = target ? target - 1 : nullptr;
      break;
    }
    default:
      break;
  }
}

}  // namespace GBI_EXTENDED
}  // namespace Tessel
