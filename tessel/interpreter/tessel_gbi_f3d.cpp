/*
 * Decodes the commands of the F3D family of microcodes and builds the handler table of each
 * variant. A setup function fills the constants, the reset hooks and the opcode slots of a GBI;
 * the variants call the setup of their base first and then overwrite the slots that differ, so
 * that order matters. A handler reads bit fields from the command at *cursor and passes them on,
 * in most cases to the RSP. Handlers that change the flow move *cursor themselves: the caller
 * steps one command on afterwards, and a null cursor ends the list. Half-word commands leave a
 * value in the draw call that a later branch or microcode load picks up.
 */
#include "tessel_gbi_f3d.h"

#include <cstdio>

#include "tessel_gbi_extended.h"
#include "tessel_gbi_rdp.h"
#include "tessel_interpreter.h"
#include "tessel_rsp.h"
#include "tessel_state.h"

namespace Tessel {

namespace {

RSP& rsp(State* state) { return state->rsp(); }
const DisplayList& cmd(const DisplayList** cursor) { return **cursor; }
void tri(State* state, uint32_t a, uint32_t b, uint32_t c) { rsp(state).drawIndexedTri(a, b, c); }

// Replaces the constants as a whole, so a GBI set up again for another microcode keeps none of the
// earlier ones.
void fillConstants(GBI* gbi, const GBI& set) {
  gbi->constants.clear();
  gbi->constants = set.constants;
}

// Whether a command and `extra` commands after it lie inside RDRAM.
bool commandsInside(State* state, const DisplayList* at, uint32_t extra) {
  // The test against base comes first because the subtraction below would wrap for a pointer
  // before RDRAM. The command itself counts too: an extra of 3 asks for four commands.
  const uint8_t* base = state->rdram().base();
  const uint8_t* p = reinterpret_cast<const uint8_t*>(at);
  return p >= base && state->rdram().contains(uint32_t(p - base), uint64_t(extra + 1) * sizeof(DisplayList));
}

}  // namespace

namespace GBI_F3D {

// Default look-at vectors and a fog of multiplier 256 and offset 0. F3D runs this for a new task
// only; F3DEX also runs it when a list loads the microcode.
void reset(State* state) {
  rsp(state).setLookAtVectors({0, 1, 0}, {1, 0, 0});
  rsp(state).setFog(256, 0);
}

void matrix(State* state, const DisplayList** cursor) { rsp(state).matrix(cmd(cursor).w1, uint8_t(cmd(cursor).p0(16, 8))); }

// The index in bits 16 to 23 picks the target, and other indices are ignored. Lights sit at even
// indices from 0x86 to 0x94, so 0x8A gives (0x8A - 0x86) / 2 = slot 2 and 0x94 gives slot 7.
void moveMem(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  const uint32_t index = c.p0(16, 8);
  if (index == 0x80) {
    rsp(state).setViewport(c.w1);
  } else if (index == 0x82) {
    rsp(state).setLookAt(1, c.w1);
  } else if (index == 0x84) {
    rsp(state).setLookAt(0, c.w1);
  } else if (index >= 0x86 && index <= 0x94 && !(index & 1)) {
    rsp(state).setLight(uint8_t((index - 0x86) / 2), c.w1);
  } else if (index == 0x9E) {
    rsp(state).forceMatrix(c.w1);
    // The other three quarters of the forced matrix follow as commands.
    if (!commandsInside(state, *cursor, 3)) {
      *cursor = nullptr;
      // The null cursor set above must survive, so the advance by three is skipped. That advance
      // covers the three trailing commands, and the caller's own step then passes the first one.
      return;
    }
    *cursor += 3;
  }
}

// The count is stored less one and the first slot follows it: a byte of 0x72 loads 7 + 1 = 8
// vertices from slot 2.
void vertex(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  rsp(state).setVertex(c.w1, c.p0(20, 4) + 1, c.p0(16, 4));
}

// With bit 16 clear this is a call, with it set a plain branch that leaves the return stack alone.
// The position pushed is that of the call itself, not of the next command. The new cursor is one
// before the target because the caller steps on after the handler; an address that does not
// resolve gives null and ends the list. The mask rounds down, so 0x12345 becomes 0x12340.
void runDl(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  if (!c.p0(16, 1) && !state->pushReturnAddress(*cursor)) {
    // The return stack is bounded: a call nested past it ends the list.
    std::fprintf(stderr, "[f3d] display-list calls nested past %zu: list ended\n", State::kReturnStackDepth);
    std::fflush(stderr);
    *cursor = nullptr;
    return;
  }
  // The RSP fetches lists in 8-byte units.
  const DisplayList* target = state->fromRDRAM(rsp(state).fromSegmentedMasked(c.w1) & ~7u);
  *cursor = target ? target - 1 : nullptr;
}

void endDl(State* state, const DisplayList** cursor) { *cursor = state->popReturnAddress(); }
void sprite2DBase(State*, const DisplayList**) {}
// branchZ, branchW and loadUCode read this word back, so the command has to come before them in
// the list.
void rdpHalf1(State* state, const DisplayList** cursor) { state->drawCall.firstWord = cmd(cursor).w1; }
void rdpHalf2(State* state, const DisplayList** cursor) { state->drawCall.lastWord = cmd(cursor).w1; }

// Indices are stored times 10. A w1 of 0x000A141E holds corners 0, 1, 2 and 3, drawn as triangles
// 0-1-2 and 0-2-3, which share the diagonal from the first corner to the third.
void quad(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  const uint32_t a = c.p1(24, 8) / 10, b = c.p1(16, 8) / 10, cc = c.p1(8, 8) / 10, d = c.p1(0, 8) / 10;
  tri(state, a, b, cc);
  tri(state, a, cc, d);
}

void clearGeometryMode(State* state, const DisplayList** cursor) { rsp(state).clearGeometryMode(cmd(cursor).w1); }
void setGeometryMode(State* state, const DisplayList** cursor) { rsp(state).setGeometryMode(cmd(cursor).w1); }

// Length and shift are stored here as the RSP call takes them. F3DEX2 packs both differently and
// converts them in setOtherModeCommon.
void setOtherModeL(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  rsp(state).setOtherModeL(c.p0(0, 8), c.p0(8, 8), c.w1);
}

void setOtherModeH(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  rsp(state).setOtherModeH(c.p0(0, 8), c.p0(8, 8), c.w1);
}

// Bits 8 to 10 of w0 hold the tile, bits 11 to 13 the level and the low byte the on value; w1
// holds the S scale in its high half and the T scale in its low half.
void texture(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  rsp(state).setTexture(uint8_t(c.p0(8, 3)), uint8_t(c.p0(11, 3)), uint8_t(c.p0(0, 8)), uint16_t(c.p1(16, 16)),
                        uint16_t(c.p1(0, 16)));
}

// The low byte of w0 picks the value to write and the 16 bits above it are an offset into that
// value's table. Other low bytes are ignored.
void moveWord(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  const uint32_t offset = c.p0(8, 16);
  switch (c.p0(0, 8)) {
    case 0x02:
      // The word is 0x80000000 plus 32 for each light and one more. For two lights, 0x80000060
      // wraps to 0x60 on the addition, the shift gives 3, and taking one off leaves 2.
      rsp(state).setLightCount(uint8_t((((c.w1 + 0x80000000u) >> 5) - 1) & 0xFF));
      break;
    case 0x04:
      // The four edges lie 8 bytes apart from offset 4, so offsets 4, 12, 20 and 28 give edges 0
      // to 3.
      rsp(state).setClipRatioEdge(uint8_t((offset - 4) >> 3), int16_t(c.w1));
      break;
    case 0x06:
      // The field starts two bits into the offset, which divides it by 4: offset 0x18 is segment
      // 6.
      rsp(state).setSegment(c.p0(10, 4), c.w1);
      break;
    case 0x08:
      rsp(state).setFog(int16_t(c.w1 >> 16), int16_t(c.w1));
      break;
    case 0x0A:
      // Lights are 32 bytes apart, so offsets 0x40 and 0x44 both mean slot 2. Offsets beyond the
      // last slot are dropped.
      if ((offset >> 5) < RSP::kLightSlots) rsp(state).setLightColor(uint8_t(offset >> 5), c.w1);
      break;
    case 0x0C:
      // A vertex takes 40 bytes here: offset 96 is byte 16 of vertex 2.
      rsp(state).modifyVertex(uint16_t(offset / 40), uint16_t(offset % 40), c.w1);
      break;
  }
}

// Pops a single matrix, and only for a zero w1. F3DEX2 takes a count instead.
void popMatrix(State* state, const DisplayList** cursor) {
  if (cmd(cursor).w1 == 0) rsp(state).popMatrix(1);
}

void cullDl(State*, const DisplayList**) {}

void tri1(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  tri(state, c.p1(16, 8) / 10, c.p1(8, 8) / 10, c.p1(0, 8) / 10);
}

// The width is stored less one in 12 bits: 0x13F means 320, and the range is 1 to 4096. The colour
// image command uses the same layout.
void setTextureImage(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  rsp(state).setTextureImage(uint8_t(c.p0(21, 3)), uint8_t(c.p0(19, 2)), uint16_t(c.p0(0, 12) + 1), c.w1);
}

void setDepthImage(State* state, const DisplayList** cursor) { rsp(state).setDepthImage(cmd(cursor).w1); }

void setColorImage(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  rsp(state).setColorImage(uint8_t(c.p0(21, 3)), uint8_t(c.p0(19, 2)), uint16_t(c.p0(0, 12) + 1), c.w1);
}

// Only the slots named here are written; the rest of the table stays as the caller left it. The
// variants built on F3D run this first, since it would undo their own entries if it came last.
void setup(GBI* gbi) {
  fillConstants(gbi, GBI::f3d(gbi->ucode));
  gbi->resetFromTask = reset;
  gbi->resetFromLoad = nullptr;
  GBIFunction* h = gbi->handlers;
  h[0x00] = GBI_EXTENDED::noOpHook;
  h[0x01] = matrix;
  h[0x03] = moveMem;
  h[0x04] = vertex;
  h[0x06] = runDl;
  h[0x09] = sprite2DBase;
  h[0xB3] = rdpHalf2;
  h[0xB4] = rdpHalf1;
  h[0xB5] = quad;
  h[0xB6] = clearGeometryMode;
  h[0xB7] = setGeometryMode;
  h[0xB8] = endDl;
  h[0xB9] = setOtherModeL;
  h[0xBA] = setOtherModeH;
  h[0xBB] = texture;
  h[0xBC] = moveWord;
  h[0xBD] = popMatrix;
  h[0xBE] = cullDl;
  h[0xBF] = tri1;
  h[0xC0] = GBI_RDP::noOp;
  h[0xFD] = setTextureImage;
  h[0xFE] = setDepthImage;
  h[0xFF] = setColorImage;
}

}  // namespace GBI_F3D

namespace GBI_F3DEX {

// Unlike in F3D the count is stored as it is, and the first slot is stored doubled, so its field
// starts at bit 17. A zero count reaches the RSP as zero.
void vertex(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  rsp(state).setVertex(c.w1, c.p0(10, 6), c.p0(17, 7));
}

// Takes one address from w1 and the other from the word kept by rdpHalf1. A state without an
// interpreter ignores the command.
void loadUCode(State* state, const DisplayList** cursor) {
  if (Interpreter* interpreter = Interpreter::of(state)) {
    interpreter->loadUCodeGBI(cmd(cursor).w1, state->drawCall.firstWord, false);
  }
}

// The branch target is the word kept by rdpHalf1, w1 is the depth to compare with, and the vertex
// index is stored doubled. The cursor is passed along so that the RSP can redirect the list.
void branchZ(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  rsp(state).branchZ(state->drawCall.firstWord, uint16_t(c.p0(1, 11)), c.w1, cursor);
}

// Indices are stored doubled, so each field skips the lowest bit of its byte: 0x0A is vertex 5.
void tri1(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  tri(state, c.p1(17, 7), c.p1(9, 7), c.p1(1, 7));
}

void tri2(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  tri(state, c.p0(17, 7), c.p0(9, 7), c.p0(1, 7));
  tri(state, c.p1(17, 7), c.p1(9, 7), c.p1(1, 7));
}

void quad(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  const uint32_t a = c.p1(25, 7), b = c.p1(17, 7), cc = c.p1(9, 7), d = c.p1(1, 7);
  tri(state, a, b, cc);
  tri(state, a, cc, d);
}

// Index and field offset come separately here, where F3D's moveWord has to split them out of one
// offset.
void modifyVertex(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  rsp(state).modifyVertex(uint16_t(c.p0(1, 15)), uint16_t(c.p0(16, 8)), c.w1);
}

void cullDl(State*, const DisplayList**) {}

void setup(GBI* gbi) {
  GBI_F3D::setup(gbi);
  gbi->resetFromLoad = GBI_F3D::reset;
  GBIFunction* h = gbi->handlers;
  h[0x04] = vertex;
  h[0xAF] = loadUCode;
  h[0xB0] = branchZ;
  h[0xB1] = tri2;
  h[0xB2] = modifyVertex;
  h[0xB5] = quad;
  h[0xBE] = cullDl;
  h[0xBF] = tri1;
}

}  // namespace GBI_F3DEX

namespace GBI_F3DEX2 {

void reset(State* state) { rsp(state).setClipRatioAll(2); }

// The command stores the slot after the last vertex, not the first one: a count of 8 with an end
// of 10 loads slots 2 to 9.
void vertex(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  const uint32_t count = c.p0(12, 8), end = c.p0(1, 7);
  // A count past the end names slots before the buffer: nothing is loaded.
  if (count > end) return;
  rsp(state).setVertex(c.w1, count, end - count);
}

void tri1(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  tri(state, c.p0(17, 7), c.p0(9, 7), c.p0(1, 7));
}

void tri2(State* state, const DisplayList** cursor) { GBI_F3DEX::tri2(state, cursor); }
void line3D(State*, const DisplayList**) {}

// Works only for a microcode whose specialMVP flag is set and a low byte of 1; otherwise the
// command does nothing.
void special1(State* state, const DisplayList** cursor) {
  const GBI* gbi = state->currentGBI();
  if (cmd(cursor).p0(0, 8) == 1 && gbi != nullptr && gbi->flags.specialMVP) rsp(state).specialComputeModelViewProj();
}

void dmaIO(State*, const DisplayList**) {}

void texture(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  rsp(state).setTexture(uint8_t(c.p0(8, 3)), uint8_t(c.p0(11, 3)), uint8_t(c.p0(1, 7)), uint16_t(c.p1(16, 16)),
                        uint16_t(c.p1(0, 16)));
}

// w1 is a size in bytes at 64 to a matrix, so 128 pops two.
void popMatrix(State* state, const DisplayList** cursor) { rsp(state).popMatrix(cmd(cursor).w1 >> 6); }

// One command for both of F3D's: the low 24 bits of w0 are the mode bits to keep and w1 the bits
// to set.
void geometryMode(State* state, const DisplayList** cursor) {
  rsp(state).modifyGeometryMode(cmd(cursor).p0(0, 24), cmd(cursor).w1);
}

// F3DEX2 stores the push bit inverted. The XOR turns it into the form F3D uses and leaves the
// other parameter bits alone.
void matrix(State* state, const DisplayList** cursor) {
  rsp(state).matrix(cmd(cursor).w1, uint8_t(cmd(cursor).p0(0, 8) ^ rsp(state).pushMask));
}

// Index and offset have traded places against F3D: the index is in bits 16 to 23 and the offset in
// the low 16. Lights are 24 bytes apart, so a w1 of 48 counts two lights and a colour offset of 48
// is slot 2.
void moveWord(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  const uint32_t offset = c.p0(0, 16);
  switch (c.p0(16, 8)) {
    case 0x00:
      rsp(state).insertMatrix(offset, c.w1);
      break;
    case 0x02:
      rsp(state).setLightCount(uint8_t(c.w1 / 24));
      break;
    case 0x04:
      rsp(state).setClipRatioEdge(uint8_t((offset - 4) >> 3), int16_t(c.w1));
      break;
    case 0x06:
      rsp(state).setSegment(c.p0(2, 4), c.w1);
      break;
    case 0x08:
      rsp(state).setFog(int16_t(c.w1 >> 16), int16_t(c.w1));
      break;
    case 0x0A:
      if (offset / 24 < RSP::kLightSlots) rsp(state).setLightColor(uint8_t(offset / 24), c.w1);
      break;
    case 0x0C:
      // A zero word marks the combined matrix as changed; any other value clears that mark.
      rsp(state).setModelViewProjChanged(c.w1 == 0);
      break;
    case 0x0E:
      rsp(state).setPerspNorm(c.w1);
      break;
  }
}

void moveMem(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  switch (c.p0(0, 8)) {
    case 0x0A: {
      // The offset is stored in units of 8, and multiplying by 171 and shifting by 12 divides it
      // by 24. The first two entries are the look-at vectors and the lights follow: a stored 9
      // gives o = 72, k = 3 and light slot 1. Past 47, k is at least 2, so k - 2 cannot wrap.
      const uint32_t o = (c.p0(8, 8) * 8) & 0xFF, k = (o * 171) >> 12;
      if (o <= 47)
        rsp(state).setLookAt(uint8_t(k), c.w1);
      else if (k - 2 < RSP::kLightSlots)
        rsp(state).setLight(uint8_t(k - 2), c.w1);
      break;
    }
    case 0x0E:
      rsp(state).forceMatrix(c.w1);
      break;
    case 0x08:
      rsp(state).setViewport(c.w1);
      break;
  }
}

// The low byte is the length less one and the next byte is 32 - shift - length. Bytes 1 and 10
// give length 2 and shift 32 - 10 - 2 = 20. The sum is signed so that a start byte too large shows
// as negative and is held at 0.
void setOtherModeCommon(State* state, const DisplayList** cursor, bool low) {
  const DisplayList& c = cmd(cursor);
  const int32_t length = int32_t(c.p0(0, 8)) + 1;
  int32_t shift = 32 - int32_t(c.p0(8, 8)) - length;
  if (shift < 0) shift = 0;
  if (low)
    rsp(state).setOtherModeL(uint32_t(length), uint32_t(shift), c.w1);
  else
    rsp(state).setOtherModeH(uint32_t(length), uint32_t(shift), c.w1);
}

void setOtherModeL(State* state, const DisplayList** cursor) { setOtherModeCommon(state, cursor, true); }
void setOtherModeH(State* state, const DisplayList** cursor) { setOtherModeCommon(state, cursor, false); }
void setOtherMode(State* state, const DisplayList** cursor) {
  rsp(state).setOtherMode(cmd(cursor).p0(0, 24), cmd(cursor).w1);
}

// Fills its table without F3D's setup, because the opcodes are numbered differently, and borrows
// the handlers whose layout is the same. Slots 0x06 and 0x07 share tri2, as both carry two
// triangles.
void setup(GBI* gbi) {
  fillConstants(gbi, GBI::f3dex2(gbi->ucode));
  gbi->resetFromTask = reset;
  gbi->resetFromLoad = reset;
  GBIFunction* h = gbi->handlers;
  h[0x01] = vertex;
  h[0x02] = GBI_F3DEX::modifyVertex;
  h[0x03] = GBI_F3DEX::cullDl;
  h[0x04] = GBI_F3DEX::branchZ;
  h[0x05] = tri1;
  h[0x06] = tri2;
  h[0x07] = tri2;
  h[0x08] = line3D;
  h[0xD5] = special1;
  h[0xD6] = dmaIO;
  h[0xD7] = texture;
  h[0xD8] = popMatrix;
  h[0xD9] = geometryMode;
  h[0xDA] = matrix;
  h[0xDB] = moveWord;
  h[0xDC] = moveMem;
  h[0xDD] = GBI_F3DEX::loadUCode;
  h[0xDE] = GBI_F3D::runDl;
  h[0xDF] = GBI_F3D::endDl;
  h[0xE0] = GBI_EXTENDED::noOpHook;
  h[0xE1] = GBI_F3D::rdpHalf1;
  h[0xE2] = setOtherModeL;
  h[0xE3] = setOtherModeH;
  h[0xEF] = setOtherMode;
  h[0xF1] = GBI_F3D::rdpHalf2;
  h[0xFD] = GBI_F3D::setTextureImage;
  h[0xFE] = GBI_F3D::setDepthImage;
  h[0xFF] = GBI_F3D::setColorImage;
}

}  // namespace GBI_F3DEX2

namespace GBI_F3DZEX2 {
// Laid out like branchZ, but with a 7-bit vertex index, and the RSP compares W instead of depth.
void branchW(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  rsp(state).branchW(state->drawCall.firstWord, uint16_t(c.p0(1, 7)), c.w1, cursor);
}
void setup(GBI* gbi) {
  GBI_F3DEX2::setup(gbi);
  gbi->handlers[0x04] = branchW;
}
}  // namespace GBI_F3DZEX2

namespace GBI_L3DEX2 {
void setup(GBI* gbi) {
  GBI_F3DEX2::setup(gbi);
  gbi->handlers[0x08] = GBI_F3DEX2::line3D;
}
}  // namespace GBI_L3DEX2

namespace GBI_F3DGOLDEN {
// Draws up to four triangles, lowest bits first: w1 gives two corners of each and w0 the third.
// With w1 = 0x4310 and w0 ending in 0x52 it draws 0-1-2 and 3-4-5. It stops once the rest of w1 is
// zero, and w0 is read no higher than its low 16 bits.
void triX(State* state, const DisplayList** cursor) {
  uint32_t a = cmd(cursor).w1, b = cmd(cursor).w0;
  while (a != 0) {
    tri(state, a & 0xF, (a >> 4) & 0xF, b & 0xF);
    a >>= 8;
    b >>= 4;
  }
}
// Slot 0xBD held popMatrix after F3D's setup, so this set has no matrix pop there.
void setup(GBI* gbi) {
  GBI_F3D::setup(gbi);
  gbi->handlers[0xB1] = triX;
  gbi->handlers[0xBD] = GBI_F3D::moveWord;
}
}  // namespace GBI_F3DGOLDEN

namespace GBI_F3DPD {
void vertex(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  rsp(state).setVertexPD(c.w1, c.p0(20, 4) + 1, c.p0(16, 4));
}
void vertexColor(State* state, const DisplayList** cursor) { rsp(state).setVertexColorPD(cmd(cursor).w1); }
void setup(GBI* gbi) {
  GBI_F3D::setup(gbi);
  gbi->handlers[0x04] = vertex;
  gbi->handlers[0x07] = vertexColor;
  gbi->handlers[0xB1] = GBI_F3DGOLDEN::triX;
}
}  // namespace GBI_F3DPD

namespace GBI_F3DWAVE {
// Indices are stored times 5 in this variant, so 20 means slot 4, and the count is stored as it
// is.
void vertex(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  rsp(state).setVertex(c.w1, c.p0(9, 7), c.p0(16, 8) / 5);
}
void tri1(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  tri(state, c.p1(16, 8) / 5, c.p1(8, 8) / 5, c.p1(0, 8) / 5);
}
void tri2(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  tri(state, c.p0(16, 8) / 5, c.p0(8, 8) / 5, c.p0(0, 8) / 5);
  tri(state, c.p1(16, 8) / 5, c.p1(8, 8) / 5, c.p1(0, 8) / 5);
}
void quad(State* state, const DisplayList** cursor) {
  const DisplayList& c = cmd(cursor);
  const uint32_t a = c.p1(24, 8) / 5, b = c.p1(16, 8) / 5, cc = c.p1(8, 8) / 5, d = c.p1(0, 8) / 5;
  tri(state, a, b, cc);
  tri(state, a, cc, d);
}
// The half-word commands sit one opcode lower than in F3D. Slot 0xB4 is cleared because F3D's
// setup left rdpHalf1 in it.
void setup(GBI* gbi) {
  GBI_F3D::setup(gbi);
  GBIFunction* h = gbi->handlers;
  h[0x04] = vertex;
  h[0xB1] = tri2;
  h[0xB2] = GBI_F3D::rdpHalf2;
  h[0xB3] = GBI_F3D::rdpHalf1;
  h[0xB4] = nullptr;
  h[0xB5] = quad;
  h[0xBF] = tri1;
}
}  // namespace GBI_F3DWAVE

}  // namespace Tessel
