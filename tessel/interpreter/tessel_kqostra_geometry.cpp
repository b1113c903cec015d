// The dialect's geometry: triangles and quads over the decoder's own vertex
// buffer, generated texture coordinates, and the geometry command 0x05.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "tessel_gbi_kqostra.h"
#include "tessel_kqostra_context.h"
#include "tessel_picture_widening.h"
#include "tessel_rdp.h"
#include "tessel_rsp.h"
#include "tessel_state.h"

namespace Tessel {
namespace GBI_KQOSTRA {

namespace {

// Turns the dialect's geometry commands into triangles and texture rectangles. genVertices
// transforms 16-bit points held in DMEM into as many as 32 decoder vertices; tri1 and tri2 then
// find them by DMEM address and copy them into the workload, so a vertex has to be generated
// before a triangle can name it. geometryGen handles the command whose low six bits choose vertex
// generation, a sprite, point sprites or a particle step. Commands longer than one slot are
// checked against RDRAM first and leave the cursor on their last slot, because the walk itself
// steps one further.
constexpr uint32_t kFogBit = 0x10000;

// Returns a 1-based index into the workload's fog list, with 0 meaning no fog. A new entry is
// stored only when the fog changed or the list is empty, so later triangles share it: the first
// entry has position 0 and returns 1.
uint16_t triangleFogIndex(State* state) {
  RSP& rsp = state->rsp();
  if (!(rsp.geometryMode() & kFogBit)) {
    rsp.curFogIndex = 0;
    return 0;
  }
  DrawData& d = state->currentWorkload().drawData;
  if (rsp.fogChanged || d.fogs.empty()) {
    rsp.fogIndex = int(d.fogs.size());
    d.fogs.push_back(rsp.fog);
    rsp.fogChanged = false;
  }
  rsp.curFogIndex = uint16_t(rsp.fogIndex + 1);
  return rsp.curFogIndex;
}

// The vertex named by a DMEM slot address, or null.
const OstraVertex* vertexAt(uint32_t address) {
  // The 1280 bytes from 0x600 hold 32 vertices of 40 bytes, so 0x628 gives vertex 1. An address
  // inside a vertex rounds down to that vertex.
  if (address < 0x600 || address - 0x600 >= 1280) return nullptr;
  const OstraVertex& v = ostraContext().ostraVerts[(address - 0x600) / 40];
  // A slot counts only after genVertices has filled it in this task; beginTask clears the flags.
  return v.valid ? &v : nullptr;
}

// The offset counts bytes, not colours, from 0xD40. A read that would pass the end of the
// 4096-byte DMEM gives opaque white instead.
void colourAt(uint32_t offset, uint8_t out[4]) {
  const OstraContext& c = ostraContext();
  if (0xD40 + offset + 4 > 4096) {
    out[0] = out[1] = out[2] = out[3] = 255;
    return;
  }
  std::memcpy(out, c.dmem + 0xD40 + offset, 4);
}

// Draws 3 or 4 vertices (a quad as (0, 1, 2) and (0, 2, 3)) of the triangle
// command at `first`.
void drawPolygon(State* state, const DisplayList* first, const uint32_t address[4], const uint32_t colour[4],
                 uint32_t count) {
  const uint32_t h = state->rdp().otherMode.H;
  // Bits 20 and 21 are the RDP cycle type, and 2 is copy mode, in which no polygon is drawn.
  if (((h >> 20) & 3) == 2) return;
  const OstraVertex* v[4] = {};
  for (uint32_t k = 0; k < count; k++) {
    // One missing vertex drops the whole polygon. This is settled before anything is added to the
    // fog or vertex lists, so a dropped polygon leaves no trace there.
    if ((v[k] = vertexAt(address[k])) == nullptr) return;
  }
  uint32_t st[4] = {};
  // The same bit makes triangleSlots return 4, which is why the coordinate words at first + 2 lie
  // inside the range the caller has checked.
  const bool textured = (first->w0 >> 9) & 1;
  if (textured) {
    // Bit 11 selects generated coordinates; otherwise the words hold s in the upper half and t in
    // the lower. calcST returns the same packing, so the code below treats both alike.
    if ((first->w0 >> 11) & 1) {
      calcST(first, count, st);
    } else {
      const uint32_t* words = reinterpret_cast<const uint32_t*>(first + 2);
      for (uint32_t k = 0; k < count; k++) st[k] = words[k];
    }
  }
  // Bit 19 is texture perspective. A stored s of 64 becomes 2.0 with it set and 4.0 with it clear.
  const float f = ((h >> 19) & 1) ? 1.0f / 32.0f : 1.0f / 16.0f;
  const uint16_t fogIndex = triangleFogIndex(state);
  DrawData& d = state->currentWorkload().drawData;
  uint32_t index[4];
  for (uint32_t k = 0; k < count; k++) {
    uint8_t rgba[4];
    colourAt(colour[k], rgba);
    const float s = textured ? float(int16_t(st[k] >> 16)) * f : 0.0f;
    const float t = textured ? float(int16_t(st[k] & 0xFFFF)) * f : 0.0f;
    index[k] = emitDrawDataVertex(d, *v[k], rgba[0], rgba[1], rgba[2], rgba[3], s, t, fogIndex);
  }
  state->rsp().drawIndexedTri(index[0], index[1], index[2], true);
  if (count == 4) state->rsp().drawIndexedTri(index[0], index[2], index[3], true);
}

// Reads the command's first word, so at least one slot has to be checked before calling it.
uint32_t triangleSlots(const DisplayList* first) { return ((first->w0 >> 9) & 1) ? 4 : 2; }

}  // namespace

// Checks that the command and its following slots lie in RDRAM. On failure it reports the range
// and sets the cursor to null, so callers must return at once and not advance it.
bool slotsInside(State* state, const DisplayList** cursor, uint32_t slots) {
  const uint8_t* base = state->rdram().base();
  const uint8_t* at = reinterpret_cast<const uint8_t*>(*cursor);
  const uint64_t offset = uint64_t(at - base);
  // The comparison with the base comes first because a pointer below it would make the offset wrap
  // to a huge value.
  if (at >= base && state->rdram().contains(uint32_t(offset), uint64_t(slots) * sizeof(DisplayList))) return true;
  state->rdram().refuse("ostra command slots", uint32_t(offset), uint64_t(slots) * sizeof(DisplayList));
  *cursor = nullptr;
  return false;
}

// Starts a call that was left waiting, before the current command is carried out. True means the
// caller must return without drawing. When the call stack is full the call is dropped and the
// cursor moves to the command's last slot, so the command is skipped too.
bool runPendingCall(State* state, const DisplayList** cursor, uint32_t slots) {
  OstraContext& c = ostraContext();
  if (c.pendingCall == 0) return false;
  const uint32_t target = c.pendingCall;
  // Both copies of the target are cleared before the call is pushed. The command is met again
  // after the return, and a target still set would start the same call again without end.
  c.setDmemWord(0x58C, 0);
  c.pendingCall = 0;
  // The call returns to the command before this one, so that the walk meets
  // this command again and draws it.
  if (!pushSubDl(state, cursor, target, *cursor - 1)) *cursor += slots - 1;
  return true;
}

// Adds one vertex to the workload's parallel arrays and returns its index. Every array must grow
// by exactly one vertex's worth, such as three floats of position or four bytes of colour, since
// the index is taken from worldIndices alone and a skipped array would shift the data of later
// vertices.
uint32_t emitDrawDataVertex(DrawData& d, const OstraVertex& v, uint8_t r, uint8_t g, uint8_t b, uint8_t a, float s,
                            float t, uint16_t fogIndex) {
  const uint32_t index = uint32_t(d.worldIndices.size());
  d.positions.insert(d.positions.end(), {v.position.x, v.position.y, v.position.z});
  d.velocities.insert(d.velocities.end(), {0.0f, 0.0f, 0.0f});
  d.texcoords.insert(d.texcoords.end(), {s, t});
  d.texcoordVelocities.insert(d.texcoordVelocities.end(), {0.0f, 0.0f});
  d.colors.insert(d.colors.end(), {r, g, b, a});
  d.viewProjIndices.push_back(v.viewProjIndex);
  d.worldIndices.push_back(v.worldIndex);
  d.fogIndices.push_back(fogIndex);
  d.lightIndices.push_back(0);
  d.lightCounts.push_back(0);
  d.lookAtIndices.push_back(0);
  // Clip and screen positions come from genVertices, so the matrix that was current at generation
  // counts, not the one current at the triangle.
  d.clipPositions.push_back(v.clip);
  d.screenPositions.push_back(float4(v.screen, 0.0f));
  return index;
}

// Derives texture coordinates from the direction between a fixed origin and the transformed point.
// Points and origin are handled in 16.16; the direction is normalised to a length of about one
// third, then scaled by S and T. The result has s in the upper half and t in the lower.
void calcST(const DisplayList* command, uint32_t count, uint32_t out[4]) {
  const OstraContext& c = ostraContext();
  const uint32_t* words = reinterpret_cast<const uint32_t*>(command + 2);
  const int32_t* m = c.mtxStAdjust;
  // The origin is shifted into 16.16 as unsigned, which keeps negative values well defined: 0xFFFF
  // becomes -65536.
  const int32_t ex = int32_t(uint32_t(c.dmemU16(0xF0)) << 16), ey = int32_t(uint32_t(c.dmemU16(0xF2)) << 16),
                ez = int32_t(uint32_t(c.dmemU16(0xF4)) << 16);
  const int32_t S = c.dmemS16(0xEE), T = c.dmemS16(0xEC);
  for (uint32_t k = 0; k < count; k++) {
    // The low byte is a byte offset into the points at 0x170, so 8 names the second point. The
    // 0xFFE mask below keeps the reads even and inside DMEM.
    const uint32_t b = words[k] & 0xFF;
    const int32_t x = c.dmemS16((0x170 + b) & 0xFFE), y = c.dmemS16((0x172 + b) & 0xFFE),
                  z = c.dmemS16((0x174 + b) & 0xFFE);
    // Keeps the low 32 bits, so sums that leave the range wrap around instead of saturating.
    auto wrap = [](int64_t v) { return int32_t(uint32_t(uint64_t(v))); };
    const int32_t X = wrap(int64_t(uint32_t(m[0] * int64_t(x) + m[4] * int64_t(y) + m[8] * int64_t(z) + m[12])) - ex);
    const int32_t Y = wrap(int64_t(uint32_t(m[1] * int64_t(x) + m[5] * int64_t(y) + m[9] * int64_t(z) + m[13])) - ey);
    const int32_t Z = wrap(int64_t(uint32_t(m[2] * int64_t(x) + m[6] * int64_t(y) + m[10] * int64_t(z) + m[14])) - ez);
    // Squaring a 16.16 value and dropping 16 bits gives 16.16 again; the root of the sum is
    // therefore the length times 256.
    uint64_t d = uint64_t((int64_t(X) * X) >> 16) + uint64_t((int64_t(Y) * Y) >> 16) + uint64_t((int64_t(Z) * Z) >> 16);
    // A sum beyond 32 bits gets an upper half of 0x7FFF and keeps its low 16 bits.
    if (d > 0xFFFFFFFFull) d = (d & 0xFFFF) | 0x7FFF0000;
    // For the vector (1, 0, 0), X is 65536, d is 65536, the root is 256 and L is 196608. Then q is
    // 21845 and X * q >> 16 is 21845, a third in 16.16. With S = 300 the product's upper half
    // gives s = 99.
    const uint64_t L = uint64_t(std::sqrt(double(d))) * 768;
    // A point at the origin has length 0 and no direction; it gets coordinates 0 instead of a
    // division by zero.
    if (L == 0 || L > 0xFFFFFFFFull) {
      out[k] = 0;
      continue;
    }
    const uint32_t q = uint32_t(0xFFFFFFFFu / uint32_t(L));
    // Wrapping 64-bit products, as the microcode's accumulators wrap.
    auto wrapMul = [](int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); };
    const int64_t sx = wrapMul(wrapMul(X, q) >> 16, S), ty = wrapMul(wrapMul(Y, q) >> 16, T);
    out[k] = (uint32_t(uint64_t(sx)) & 0xFFFF0000u) | uint32_t(uint64_t(ty) >> 16 & 0xFFFF);
  }
}

// The order matters: one slot is checked so that the first word can be read, that word gives the
// full length, and the full length is checked before anything else is read. A waiting call runs
// next and may postpone the triangle.
void tri1(State* state, const DisplayList** cursor) {
  if (!slotsInside(state, cursor, 1)) return;
  const uint32_t slots = triangleSlots(*cursor);
  if (!slotsInside(state, cursor, slots)) return;
  if (runPendingCall(state, cursor, slots)) return;
  // Keeps the start of the command, since the cursor is moved to the last slot before the fields
  // are read.
  const DisplayList* first = *cursor;
  *cursor += slots - 1;
  // Vertex addresses are 12 bits wide: a first w1 of 0x06000628 names 0x600 and 0x628, vertices 0
  // and 1.
  const uint32_t address[4] = {(first[0].w1 >> 16) & 0xFFF, first[0].w1 & 0xFFF, (first[1].w1 >> 16) & 0xFFF, 0};
  const uint32_t colour[4] = {(first[1].w0 >> 16) & 0xFF, (first[1].w0 >> 8) & 0xFF, first[1].w0 & 0xFF, 0};
  drawPolygon(state, first, address, colour, 3);
}

// Draws a quad by the same steps as tri1; the fourth address sits in the low half of the second
// slot's w1, which tri1 leaves unread.
void tri2(State* state, const DisplayList** cursor) {
  if (!slotsInside(state, cursor, 1)) return;
  const uint32_t slots = triangleSlots(*cursor);
  if (!slotsInside(state, cursor, slots)) return;
  if (runPendingCall(state, cursor, slots)) return;
  const DisplayList* first = *cursor;
  *cursor += slots - 1;
  const uint32_t address[4] = {(first[0].w1 >> 16) & 0xFFF, first[0].w1 & 0xFFF, (first[1].w1 >> 16) & 0xFFF,
                               first[1].w1 & 0xFFF};
  // The first three colour offsets run from bit 16 down to bit 0, and the fourth takes the top
  // byte, so the byte order is not the vertex order.
  const uint32_t colour[4] = {(first[1].w0 >> 16) & 0xFF, (first[1].w0 >> 8) & 0xFF, first[1].w0 & 0xFF,
                              (first[1].w0 >> 24) & 0xFF};
  drawPolygon(state, first, address, colour, 4);
}

// Transforms the points selected by a mask and stores them as decoder vertices. The generation
// matrix is loaded into the RSP for a moment so that the workload records its transforms, and the
// earlier state is then put back.
void genVertices(State* state, uint32_t w0, uint32_t w1) {
  // Vertices 0 to 15 come from the low half of w0 and 16 to 31 from the high half of w1. Halves of
  // 0x0005 and 0x0001 select vertices 0, 2 and 16.
  const uint32_t mask = (w1 & 0xFFFF0000) | (w0 & 0xFFFF);
  if (mask == 0) return;
  OstraContext& c = ostraContext();
  RSP& rsp = state->rsp();
  const int top = rsp.modelMatrixStackSize - 1;
  // Everything the generation changes in the RSP is put back afterwards.
  const float4x4 model = rsp.modelMatrixStack[top];
  const uint32_t modelSegmented = rsp.modelMatrixSegmentedAddressStack[top];
  const uint32_t modelPhysical = rsp.modelMatrixPhysicalAddressStack[top];
  const float4x4 mvp = rsp.modelViewProjMatrix;
  const bool mvpChanged = rsp.modelViewProjChanged, projChanged = rsp.projectionMatrixChanged;
  const uint16_t viewProjIndex = rsp.curViewProjIndex, worldIndex = rsp.curWorldIndex;
  RSP::TransformGroupStack& mg = rsp.extended.modelTransformGroupStack;
  RSP::TransformGroupStack& pg = rsp.extended.projTransformGroupStack;
  const TransformGroup modelGroup = mg.entries[mg.size - 1], projGroup = pg.entries[pg.size - 1];
  const bool modelGroupChanged = mg.changed;
  const int modelGroupIndex = mg.curTransformGroupIndex;
  const uint32_t pendingId = c.curPendingSplitId, pendingPhys = c.curPendingSplitPhys;
  const int ptop = rsp.projectionMatrixStackSize - 1;
  const float4x4 view = rsp.viewMatrixStack[ptop], proj = rsp.projMatrixStack[ptop],
                 viewProj = rsp.viewProjMatrixStack[ptop], invViewProj = rsp.invViewProjMatrixStack[ptop];
  const uint32_t projSegmented = rsp.projectionMatrixSegmentedAddressStack[ptop],
                 projPhysical = rsp.projectionMatrixPhysicalAddressStack[ptop];

  const uint32_t a = c.mtxVtxGenAddr;
  // One tag covers 64 bytes, so the index is made of address bits 6 to 22. Bit 23 is lost in the
  // mask, which is why cameraForm tests it separately.
  const OstraMatrixTag& tag = c.mtxTags[(a >> 6) & 0x1FFFF];
  // True when the matrix has a world part stored for the camera now in use. That part can then be
  // loaded as the model matrix alone; otherwise the combined matrix has to go in as a projection.
  const bool cameraForm = c.curSplitActive && tag.hasSplit && tag.splitId == c.curSplitCamSlot && !(a & 0x800000);
  // Remembered because ensureTransformAndProjection may move to another projection, and both get
  // the scissor merged below.
  const int previousProjection = rsp.curPairProjectionIndex;
  uint16_t cached;
  if (cameraForm && cachedSplitWorldIndex(state, a, tag.id, &cached)) {
    // The workload already holds this matrix's world transform.
    useSplitMatrix(state, tag, a, cached);
  } else if (cameraForm) {
    tagModelGroup(state, tag.id);
    float4x4 split;
    for (int i = 0; i < 16; i++) split[i / 4][i % 4] = tag.split[i];
    rsp.matrixCommon(split, a, uint8_t(rsp.loadMask));
    c.curPendingSplitPhys = a;
    c.curPendingSplitId = tag.id;
  } else {
    // The combined matrix is about to be loaded as the projection, so an active split's model
    // matrix is first replaced by the identity; otherwise it would be multiplied in as well.
    if (c.curSplitActive) {
      tagModelGroup(state, 0);
      rsp.matrixCommon(float4x4::identity(), 0, uint8_t(rsp.loadMask));
      c.curPendingSplitId = 0;
      c.curPendingSplitPhys = 0;
    }
    tagProjectionGroup(state, matrixTagId(a));
    rsp.matrixCommon(c.mtxVtxGen, a, uint8_t(rsp.loadMask | rsp.projectionMask));
  }
  // Has to run after the matrices are loaded and before the loop, which reads the combined matrix
  // and the two transform indices.
  ensureTransformAndProjection(state);
  Workload& w = state->currentWorkload();
  const FixedRect& scissor = state->rdp().scissor();
  if (!scissor.isNull() && w.fbPairCount > 0) {
    FramebufferPair& pair = w.currentFramebufferPair();
    for (int index : {previousProjection, rsp.curPairProjectionIndex}) {
      // The index can be negative or past the current pair's list, so it is tested before use.
      if (index >= 0 && uint32_t(index) < pair.projectionCount) pair.projections[index].scissorRect.merge(scissor);
    }
  }
  const interop::RSPViewport& vp = rsp.viewport();
  const float4x4& m = rsp.modelViewProjMatrix;
  for (uint32_t i = 0; i < 32; i++) {
    if (!((mask >> i) & 1)) continue;
    // A point takes 8 bytes, of which the first three halfwords are x, y and z.
    const float3 p(c.dmemS16(0x170 + 8 * i), c.dmemS16(0x172 + 8 * i), c.dmemS16(0x174 + 8 * i));
    OstraVertex& v = c.ostraVerts[i];
    v.position = p;
    // The indices are stored with the vertex because the RSP's own values are restored below,
    // before a triangle uses them.
    v.viewProjIndex = rsp.curViewProjIndex;
    v.worldIndex = rsp.curWorldIndex;
    // Row vector times matrix with an implied w of 1, so row 3 is added unscaled.
    for (int col = 0; col < 4; col++) v.clip[col] = p.x * m[0][col] + p.y * m[1][col] + p.z * m[2][col] + m[3][col];
    // A w of exactly 0 is replaced by a tiny value to avoid dividing by zero; the stored clip
    // position keeps the 0.
    const float wc = v.clip.w == 0.0f ? 0.000001f : v.clip.w;
    // The y term is negated because clip space points up and screen rows count down.
    v.screen = {v.clip.x / wc * vp.scale.x + vp.translate.x, -v.clip.y / wc * vp.scale.y + vp.translate.y,
                v.clip.z / wc * vp.scale.z + vp.translate.z};
    v.valid = true;
  }
  rsp.modelMatrixStack[top] = model;
  rsp.modelMatrixSegmentedAddressStack[top] = modelSegmented;
  rsp.modelMatrixPhysicalAddressStack[top] = modelPhysical;
  rsp.modelViewProjMatrix = mvp;
  rsp.modelViewProjChanged = mvpChanged;
  rsp.curWorldIndex = worldIndex;
  mg.entries[mg.size - 1] = modelGroup;
  // Only the combined form replaced the projection with the generation matrix, so only then are
  // the projection values put back. In the camera form they stay as ensureTransformAndProjection
  // left them.
  if (!cameraForm) {
    rsp.viewMatrixStack[ptop] = view;
    rsp.projMatrixStack[ptop] = proj;
    rsp.viewProjMatrixStack[ptop] = viewProj;
    rsp.invViewProjMatrixStack[ptop] = invViewProj;
    rsp.projectionMatrixSegmentedAddressStack[ptop] = projSegmented;
    rsp.projectionMatrixPhysicalAddressStack[ptop] = projPhysical;
    rsp.projectionMatrixChanged = projChanged;
    rsp.curViewProjIndex = viewProjIndex;
    pg.entries[pg.size - 1] = projGroup;
  }
  mg.changed = modelGroupChanged;
  mg.curTransformGroupIndex = modelGroupIndex;
  // Both the camera form and the combined form may have overwritten these, so they return to the
  // values held before the generation.
  c.curPendingSplitId = pendingId;
  c.curPendingSplitPhys = pendingPhys;
}

namespace {

// Converts pixels to quarter pixels, cutting toward zero: 10.3 becomes 41. Converting a float
// outside the int range is undefined in C++, so large values are limited first.
int32_t toQuarterPixels(float v) {
  const float q = v * 4.0f;
  // Written as a negated comparison so that NaN also takes this branch.
  if (!(q > -2147483520.0f)) return INT32_MIN + 128;
  if (q > 2147483520.0f) return INT32_MAX - 128;
  return int32_t(q);
}

// A sprite rectangle as drawn, in quarter pixels, with its texture starts.
struct SpritePlacement {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t sStart = 0, tStart = 0;
  bool stretch = false;
};

// Places a sprite rectangle on the screen. On a widened picture the sprite
// keeps its left edge and is stretched with the picture; otherwise both
// edges stop at the screen's left and the texture starts where the clipped
// part ends. False when nothing is left to draw.
bool placeSprite(const State* state, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t s0, int32_t t0,
                 int32_t dsdx, int32_t dtdy, bool flip, SpritePlacement& out) {
  const bool stretch = pictureWidened(state);
  const int32_t unclippedLeft = left;
  // Clamping both edges turns a sprite wholly left of the screen into an empty one: -8 and -4 both
  // become 0, and the next test rejects it.
  if (!stretch) {
    left = std::max(left, 0);
    right = std::max(right, 0);
  }
  if (bottom <= 0 || right <= left || bottom <= std::max(top, 0)) return false;
  // Holds how far the sprite reached past the left and top edges, as negative quarter pixels. The
  // left part is 0 on a widened picture, where that edge was not moved.
  const int64_t sc = (!stretch && unclippedLeft < 0) ? unclippedLeft : 0, tc = std::min(top, 0);
  auto start = [](int32_t origin, int32_t step, int64_t clip) {
    // Moves the texture start past the clipped part, then back half a texel. With a step of 1024
    // (one texel per pixel), a clip of -8 (two pixels) and origin 0, the shift gives 8, times 8 is
    // 64 (two texels), and the result is 48.
    return int32_t(origin + 8 * ((-(int64_t(step) * 64) * clip) >> 16) - 16);
  };
  out.left = left, out.top = std::max(top, 0), out.right = right, out.bottom = bottom;
  // In a flipped rectangle s runs down the screen, so it is advanced by the top clip and t by the
  // left clip.
  out.sStart = start(s0, dsdx, flip ? tc : sc);
  out.tStart = start(t0, dtdy, flip ? sc : tc);
  out.stretch = stretch;
  return true;
}

// Draws a placed sprite; a stretched one draws with the scissor aspect 1,
// which is put back afterwards.
void drawSprite(State* state, const SpritePlacement& p, uint8_t tile, int32_t dsdx, int32_t dtdy, bool flip) {
  RDP& rdp = state->rdp();
  const uint8_t scissorAspect = rdp.scissorAspect;
  if (p.stretch) rdp.setScissorAspect(1);
  rdp.drawTexRect(p.left, p.top, p.right, p.bottom, tile, int16_t(p.sStart), int16_t(p.tStart), int16_t(dsdx),
                  int16_t(dtdy), flip);
  if (p.stretch) rdp.setScissorAspect(scissorAspect);
}

// Kind 21: a screen-facing rectangle at one transformed vertex.
void sprite(State* state, const DisplayList* s) {
  const OstraContext& c = ostraContext();
  RSP& rsp = state->rsp();
  const uint32_t index = (s[0].w0 >> 8) & 0xFF;
  // The index counts 8-byte units and a vertex has five of them, so 160 is the end of the 32
  // vertices and index 10 means vertex 2.
  if (index >= 160) return;
  const OstraVertex& v = c.ostraVerts[index / 5];
  // A vertex with w at or below 0 is not in front of the eye, and the divisions below need a
  // positive w.
  if (!v.valid || !(v.clip.w > 0.0f)) return;
  const uint32_t viewportWord = c.dmemWord(0x130);
  const uint64_t sx = viewportWord >> 16, sy = viewportWord & 0xFFFF;
  // Large values are limited before the integer conversion, and a w below 1, which cuts to 0, is
  // divided as 1.
  const uint64_t wTrunc = v.clip.w >= 4294967295.0f ? 0xFFFFFFFFull : uint64_t(v.clip.w);
  const uint64_t w = wTrunc == 0 ? 1 : wTrunc;
  const bool flip = s[0].w0 & 1;
  uint64_t h1 = s[1].w1 >> 16, h2 = s[1].w1 & 0xFFFF;
  if (flip) std::swap(h1, h2);
  // Width and height are 16.16 numbers split over two words. With 0x00020003 and 0x80004000, the
  // width is 0x00028000 (2.5) and the height 0x00034000 (3.25).
  const uint64_t width = (s[2].w1 & 0xFFFF0000u) | (s[3].w0 >> 16);
  const uint64_t height = (uint64_t(s[2].w1) << 16 & 0xFFFF0000u) | (s[3].w0 & 0xFFFF);
  // The size on each side of the centre, in quarter pixels. The factors have at most 15, 32 and 16
  // bits, so the product fits in 64 bits.
  const uint64_t g = ((sx >> 1) * width * h1) / w >> 16;
  const uint64_t e = (((sy >> 1) & 0x7FFF) * height * h2) / w >> 16;
  if (g == 0 || e == 0) return;
  const interop::RSPViewport& vp = rsp.viewport();
  const float cx = v.clip.x / v.clip.w * vp.scale.x + vp.translate.x;
  const float cy = -v.clip.y / v.clip.w * vp.scale.y + vp.translate.y;
  // A g of 40 puts the edges 10 pixels left and right of the centre.
  const float fl = cx - float(g) / 4.0f, fr = cx + float(g) / 4.0f;
  const float ft = cy - float(e) / 4.0f, fb = cy + float(e) / 4.0f;
  // Also rejects NaN, and a size too small to change a very large centre coordinate.
  if (!(fl < fr) || !(ft < fb)) return;
  const int32_t left = toQuarterPixels(fl), right = toQuarterPixels(fr);
  const int32_t top = toQuarterPixels(ft), bottom = toQuarterPixels(fb);
  // The steps divide by the size in 32 bits: a size whose low 32 bits are 0
  // gives no sprite rather than a division by zero.
  const uint32_t o = s[2].w0;
  // A flipped sprite steps s along its height, so the divisors change places.
  const uint32_t divS = uint32_t(flip ? e : g), divT = uint32_t(flip ? g : e);
  if (divS == 0 || divT == 0) return;
  // Texture size over screen size: an upper half of 1024 (32 texels) with g = 64 (32 pixels wide)
  // gives 67108864 / 64 >> 10 = 1024, one texel per pixel.
  int32_t dsdx = int32_t(((o & 0xFFFF0000u) / divS) >> 10);
  int32_t dtdy = int32_t(((o << 16) / divT) >> 10);
  int32_t s0 = 0, t0 = 0;
  // Mirrors s: the step turns negative and the start moves to the far end of the texture. The next
  // line does the same for t.
  if (s[0].w0 & 2) dsdx = -dsdx, s0 = int32_t(o >> 16);
  if (s[0].w0 & 4) dtdy = -dtdy, t0 = int32_t(o & 0xFFFF);
  SpritePlacement placed;
  if (!placeSprite(state, left, top, right, bottom, s0, t0, dsdx, dtdy, flip, placed)) return;
  const float depth = (v.clip.z / v.clip.w * vp.scale.z + vp.translate.z) * 32768.0f;
  RDP& rdp = state->rdp();
  // Depth, colour and fog are RDP state that the rectangle picks up, so they are set before
  // drawSprite.
  rdp.setPrimDepth(uint16_t(std::clamp(depth, 0.0f, 32767.0f)), 0);
  rdp.setPrimColor(0, 0, s[3].w1);
  if (rsp.geometryMode() & kFogBit) {
    const float f = v.clip.z / v.clip.w * rsp.fog.mul + rsp.fog.offset;
    // The fog amount at this vertex replaces the low byte, the alpha, of the given fog colour.
    rdp.setFogColor((s[1].w0 & ~0xFFu) | uint32_t(std::clamp(f, 0.0f, 255.0f)));
  }
  drawSprite(state, placed, rsp.texture.tile, dsdx, dtdy, flip);
}

// Kind 36: up to 255 blocks of 32 points read from RDRAM, each drawn as a
// small textured rectangle at its transformed position.
void pointSprites(State* state, const DisplayList* s) {
  // Brings the combined matrix up to date, since the points are transformed here and not taken
  // from genVertices.
  ensureTransformAndProjection(state);
  const OstraContext& c = ostraContext();
  RSP& rsp = state->rsp();
  RDP& rdp = state->rdp();
  const RDRAMView& rdram = state->rdram();
  using u128 = unsigned __int128;
  const uint64_t viewportWord = c.dmemWord(0x130);
  const uint64_t sx = viewportWord >> 16, sy = viewportWord & 0xFFFF;
  const uint64_t widthCap = ((s[0].w0 & 0xFFFF) * (sx >> 1)) >> 16;
  const uint64_t heightCap = ((s[0].w1 >> 16) * ((sy >> 1) & 0x7FFF)) >> 16;
  // A 32-bit size times a 16-bit and a 15-bit factor stays within 64 bits. The size is again split
  // into whole and fractional halves.
  const uint64_t L = ((uint64_t(s[2].w0) & 0xFFFF0000u) | (s[2].w1 >> 16)) * ((s[3].w1 >> 16) * (sx >> 1));
  const uint64_t M =
      ((uint64_t(s[2].w0) << 16 & 0xFFFF0000u) | (s[2].w1 & 0xFFFF)) * (((sy >> 1) & 0x7FFF) * (s[3].w1 & 0xFFFF));
  const uint32_t word5C8 = c.dmemWord(0x5C8);
  const uint64_t numS = (s[3].w0 & 0xFFFF0000u) | (word5C8 >> 16);
  const uint64_t numT = (uint64_t(s[3].w0) << 16 & 0xFFFF0000u) | (word5C8 & 0xFFFF);
  const interop::RSPViewport& vp = rsp.viewport();
  const float4x4& m = rsp.modelViewProjMatrix;
  const uint32_t blocks = (s[0].w0 >> 16) & 0xFF, base = s[1].w0 & 0xFFFFFF;
  for (uint32_t b = 0; b < blocks; b++) {
    const uint32_t block = base + 256 * b;
    // The first block out of range ends the command; later blocks are not tried.
    if (block + 256 > 0x7FFFFF || !rdram.contains(block, 256)) break;
    uint32_t visible = s[4].w0;
    auto point = [&](uint32_t k, uint32_t axis) { return int16_t(rdram.read16(block + 8 * k + 2 * axis, "points")); };
    // The second condition stops at the end of DMEM, which leaves room for 61 boxes of 16 bytes
    // from 0xC28.
    for (uint32_t j = 0; j < (s[4].w1 & 0xFF) && 0xC28 + 16 * j + 16 <= 4096; j++) {
      const uint32_t box = 0xC28 + 16 * j;
      for (uint32_t k = 0; k < 32; k++) {
        bool inside = true;
        for (uint32_t axis = 0; axis < 3; axis++) {
          const int16_t v = point(k, axis);
          // A box includes its minimum and excludes its maximum, which starts 8 bytes into the
          // record.
          inside = inside && c.dmemS16(box + 2 * axis) <= v && v < c.dmemS16(box + 8 + 2 * axis);
        }
        // A point inside one of the boxes is hidden; the boxes cut points out rather than let them
        // through.
        if (inside) visible &= ~(1u << k);
      }
    }
    for (uint32_t k = 0; k < 32; k++) {
      if (!((visible >> k) & 1)) continue;
      const float3 p(point(k, 0), point(k, 1), point(k, 2));
      float4 clip;
      for (int col = 0; col < 4; col++) clip[col] = p.x * m[0][col] + p.y * m[1][col] + p.z * m[2][col] + m[3][col];
      if (!(clip.w > 0.0f)) continue;
      const float nx = clip.x / clip.w, ny = clip.y / clip.w, nz = clip.z / clip.w;
      // Centres are accepted up to twice the clip range in x and y, because a rectangle centred
      // off the screen can still reach into it. NaN fails the test and is skipped.
      if (!(nx >= -2 && nx <= 2 && ny >= -2 && ny <= 2 && nz >= -1 && nz <= 1)) continue;
      const uint8_t sizeIndex = rdram.read8(block + 8 * k + 6, "points") & ~1u;
      const uint8_t colourIndex = rdram.read8(block + 8 * k + 7, "points");
      const uint64_t wTrunc = clip.w >= 4294967295.0f ? 0xFFFFFFFFull : uint64_t(clip.w);
      // The reciprocal of w as a 32-bit fraction, so that dividing becomes a multiplication and a
      // shift in half.
      const uint64_t q = 0xFFFFFFFFull / (wTrunc == 0 ? 1 : wTrunc);
      auto half = [&](uint64_t term, uint32_t table, uint64_t cap) {
        // The 63-bit term times the 32-bit reciprocal needs more than 64 bits.
        const u128 v = ((u128(term) * q) >> 32) * c.dmemU16(table + sizeIndex) >> 32;
        // The result is never below 4, one pixel on each side, which also keeps the divisions by
        // hw and hh away from zero.
        if (v <= 3) return uint64_t(4);
        return uint64_t(std::min<u128>(v, std::max<uint64_t>(cap, 4)));
      };
      // Width and height factors alternate in the table, and sizeIndex is even: an index of 4
      // reads 0x484 for the width and 0x486 for the height.
      const uint64_t hw = half(L, 0x480, widthCap), hh = half(M, 0x482, heightCap);
      const float cx = nx * vp.scale.x + vp.translate.x, cy = -ny * vp.scale.y + vp.translate.y;
      const int32_t left = toQuarterPixels(cx - float(hw) / 4.0f), right = toQuarterPixels(cx + float(hw) / 4.0f);
      const int32_t top = toQuarterPixels(cy - float(hh) / 4.0f), bottom = toQuarterPixels(cy + float(hh) / 4.0f);
      const int32_t dsdx = int32_t(((numS << 6) / hw) >> 16), dtdy = int32_t((numT * 64 / hh) >> 16);
      SpritePlacement placed;
      if (!placeSprite(state, left, top, right, bottom, 0, 0, dsdx, dtdy, false, placed)) continue;
      const float depth = (nz * vp.scale.z + vp.translate.z) * 32768.0f;
      rdp.setPrimDepth(uint16_t(std::clamp(depth, 0.0f, 32767.0f)), 0);
      uint32_t colour = 0;
      for (int b2 = 0; b2 < 4; b2++) {
        const uint32_t byteValue = c.dmemByte(0x380 + colourIndex + uint32_t(b2));
        // Multiplies the table colour by the command's colour byte by byte, from the top down. Two
        // bytes of 255 give 65025 >> 8 = 254, not 255.
        colour |= ((byteValue * ((s[1].w1 >> (24 - 8 * b2)) & 0xFF)) >> 8) << (24 - 8 * b2);
      }
      rdp.setPrimColor(0, 0, colour);
      drawSprite(state, placed, 0, dsdx, dtdy, false);
    }
  }
}

// Seed for the respawn positions. It persists between commands and grows only when a step finds a
// living particle.
uint32_t particleClock = 0;

// Copies DMEM bytes to RDRAM when the range lies wholly inside it.
void copyToRDRAM(State* state, uint32_t address, const uint8_t* bytes, uint32_t length) {
  if (uint8_t* to = state->rdram().span(address, length, "ostra particles")) std::memcpy(to, bytes, length);
}

// Kind 39: ages, respawns and moves up to 32 particles in RDRAM.
void particleStep(State* state, const DisplayList* s) {
  // Works on DMEM copies of the header and the 32 points and writes them back at the end. The age
  // records at 0xB00 are not loaded here, so they must already be in DMEM.
  OstraContext& c = ostraContext();
  const uint32_t a = s[1].w1 & 0xFFFFFF, p = s[1].w0 & 0xFFFFFF;
  if (a + 8 > 0x7FFFFF || p + 256 > 0x7FFFFF) return;
  state->rdram().copyOut(a, c.dmem + 0xC10, 8, "ostra particles");
  uint32_t alive;
  std::memcpy(&alive, c.dmem + 0xC14, 4);
  if (alive == 0) return;
  // Only bits of the lower half are tested as flags; the upper half is the z velocity used further
  // down.
  const uint32_t flags = s[2].w1, dt = s[0].w0 & 0xFFFF;
  state->rdram().copyOut(p, c.dmem + 0x170, 256, "ostra particles");
  particleClock += 137;
  uint32_t dead = 0;
  auto put16 = [&](uint32_t offset, uint16_t v) { std::memcpy(c.dmem + offset, &v, 2); };
  for (uint32_t j = 0; j < 32; j++) {
    if (!((alive >> j) & 1)) continue;
    const uint32_t particle = 0x170 + 8 * j, ageRecord = 0xB00 + 8 * j;
    const uint32_t r = particleClock * 1664525u + j * 1013904223u;
    const uint32_t age = c.dmemU16(ageRecord), step = c.dmemU16(ageRecord + 2);
    // An age of 4096 is a whole life. With dt = 4096 and a step of 256 the age grows by 256, so a
    // life lasts 16 steps.
    const uint32_t inc = (dt * step) >> 12;
    const uint32_t aged = (age + inc) & 0xFFFF;
    uint32_t g = aged;
    bool stored = false;
    if (flags & 0x2000) {
      // The age is neither tested nor stored.
    } else if (int16_t(uint16_t(aged - 4096)) >= 0) {
      // Without the respawn flag an expired particle gets age 0 and is marked dead, and it is not
      // moved.
      if (!(flags & 0x4000)) {
        put16(ageRecord, 0);
        dead |= 1u << j;
        continue;
      }
      // Random bits under a mask plus a base: a mask of 0x00FF and a base of 100 give 100 to 355.
      // The shifts give the three axes different bits of r.
      put16(particle, uint16_t((c.dmemU16(0xC18) & r) + c.dmemU16(0xC20)));
      put16(particle + 2, uint16_t((c.dmemU16(0xC1A) & (r >> 3)) + c.dmemU16(0xC22)));
      put16(particle + 4, uint16_t((c.dmemU16(0xC1C) & (r >> 9)) + c.dmemU16(0xC24)));
      // True when a single step is longer than a whole life; the new age is then 0 instead of the
      // increment.
      const bool again = int16_t(uint16_t(inc - 4096)) >= 0;
      for (int k = 0; k < (again ? 8 : 1); k++) {
        put16(particle + 6, uint16_t((c.dmemU16(particle + 6) & c.dmemU16(0xC1E)) + c.dmemU16(0xC26)));
      }
      g = again ? 0 : inc;
      put16(ageRecord, uint16_t(g));
      stored = true;
    } else {
      put16(ageRecord, uint16_t(aged));
      stored = true;
    }
    if (stored) {
      // Scales the age to a byte in steps of 4, so 2048 of 4096 gives 128.
      if (flags & 0x40) c.dmem[particle + 6] = uint8_t((g >> 4) & 0xFC);
      if (flags & 0x20) c.dmem[particle + 7] = uint8_t((g >> 4) & 0xFC);
    }
    int64_t add[3] = {0, 0, 0};
    if (flags & 0x380) {
      // Picks an 8-byte table entry by particle number, by age or by a byte in the age record, in
      // that priority. An age of 2048 gives offset 128, entry 16.
      const uint32_t e = (flags & 0x200) ? 8 * j : (flags & 0x80) ? ((g >> 4) & 0xF8) : 8u * c.dmem[ageRecord + 4];
      for (uint32_t k = 0; k < 3; k++) add[k] += int64_t(dt) * c.dmemS16(0x380 + e + 2 * k);
    }
    if (flags & 0x1C00) {
      const uint32_t e = (flags & 0x1000) ? 8 * j : (flags & 0x400) ? ((g >> 4) & 0xF8) : 8u * c.dmem[ageRecord + 5];
      for (uint32_t k = 0; k < 3; k++) add[k] += int64_t(dt) * c.dmemS16(0x480 + e + 2 * k);
    }
    const int16_t velocity[3] = {int16_t(s[2].w0 >> 16), int16_t(s[2].w0 & 0xFFFF), int16_t(s[2].w1 >> 16)};
    for (uint32_t k = 0; k < 3; k++) {
      const int64_t v = c.dmemS16(particle + 2 * k);
      // Positions gain 12 fractional bits for the sum: dt = 2048 and a velocity of 10 move the
      // point by 5. The result wraps to 16 bits.
      int16_t moved = int16_t(uint16_t(uint64_t((v * 4096 + int64_t(dt) * velocity[k] + add[k]) >> 12)));
      if (flags & 8) {
        const int16_t minimum = c.dmemS16(0xC00 + 2 * k), size = c.dmemS16(0xC08 + 2 * k);
        // Wraps the point to the other side of its box, by one box size at most. With minimum -100
        // and size 200, 105 becomes -95 and -103 becomes 97.
        if (moved < minimum)
          moved = int16_t(moved + size);
        else if (moved >= minimum + size)
          moved = int16_t(moved - size);
      }
      put16(particle + 2 * k, uint16_t(moved));
    }
  }
  copyToRDRAM(state, p, c.dmem + 0x170, 256);
  // With flag 4 set only the positions are written back; the living mask and the ages in RDRAM
  // stay as they were.
  if (!(flags & 4)) {
    const uint32_t kept = alive & ~dead;
    if (uint8_t* to = state->rdram().span(a + 4, 4, "ostra particles")) std::memcpy(to, &kept, 4);
    if (s[0].w1 < 0x7FFF0000) copyToRDRAM(state, s[0].w1 >> 8, c.dmem + 0xB00, 256);
  }
}

}  // namespace

// Finds the command's length from its kind, checks it, then runs or logs it. An unknown kind
// counts as one slot and is logged.
void geometryGen(State* state, const DisplayList** cursor) {
  const uint32_t w0 = (*cursor)->w0, w1 = (*cursor)->w1;
  const uint32_t kind = w1 & 0x3F;
  uint32_t slots = 1;
  const char* tag = "05??";
  switch (kind) {
    case 9: slots = 3, tag = "05G9"; break;
    case 12: slots = 3, tag = "05GC"; break;
    case 15:
      // beginTask clears this byte, so a task starts with the 8-slot form.
      slots = ostraContext().dmemByte(0x37D) ? 2 : 8;
      tag = ostraContext().dmemByte(0x37D) ? "05FF" : "0500";
      break;
    case 21: slots = 4, tag = "05SP"; break;
    case 24: slots = 1, tag = nullptr; break;
    case 36: slots = 5, tag = "05PS"; break;
    case 39: slots = 3, tag = "05PT"; break;
  }
  if (!slotsInside(state, cursor, slots)) return;
  // Only the two kinds that draw let a waiting call run first; generating vertices and moving
  // particles leave it waiting.
  if ((kind == 21 || kind == 36) && runPendingCall(state, cursor, slots)) return;
  // Has to return before logDeferred, which reads the characters of the tag, and this kind's tag
  // is null.
  if (kind == 24) {
    genVertices(state, w0, w1);
    return;
  }
  if (kind == 21 || kind == 36 || kind == 39) {
    if (kind == 21)
      sprite(state, *cursor);
    else if (kind == 36)
      pointSprites(state, *cursor);
    else
      particleStep(state, *cursor);
    *cursor += slots - 1;
    return;
  }
  logDeferred(tag, w0, w1);
  *cursor += slots - 1;
}

}  // namespace GBI_KQOSTRA
}  // namespace Tessel
