/*
 * Holds the RSP's mode, viewport, light, look-at and fog setters and its conditional branches. A
 * setter changes the top of its stack or a plain field, then passes the change on: geometry mode
 * to the state's draw status, other mode and image addresses to the RDP, and the rest through
 * change flags. Pushes stay silent because the current value is unchanged, while pops that uncover
 * an older value announce it. The branches compare a vertex from the current workload with a limit
 * and move the display-list cursor.
 */
#include <cmath>
#include <cstring>

#include "tessel_rdp.h"
#include "tessel_rdram_record.h"
#include "tessel_rsp.h"
#include "tessel_state.h"

namespace Tessel {

void RSP::setGeometryMode(uint32_t bits) {
  geometryModeStack[geometryModeStackSize - 1] |= bits;
  state->updateDrawStatusAttribute(DrawAttribute::GeometryMode);
}

void RSP::clearGeometryMode(uint32_t bits) {
  geometryModeStack[geometryModeStackSize - 1] &= ~bits;
  state->updateDrawStatusAttribute(DrawAttribute::GeometryMode);
}

void RSP::modifyGeometryMode(uint32_t andMask, uint32_t orBits) {
  uint32_t& top = geometryModeStack[geometryModeStackSize - 1];
  // Bits are masked before new ones are added, so orBits wins where the two overlap: 0x0F with
  // mask 0x0C and bits 0x03 gives 0x0F again.
  top = (top & andMask) | orBits;
  state->updateDrawStatusAttribute(DrawAttribute::GeometryMode);
}

void RSP::pushGeometryMode() {
  // A full stack ignores the push, which keeps the write below inside the array.
  if (geometryModeStackSize > kModeStackDepth - 1) return;
  geometryModeStack[geometryModeStackSize] = geometryModeStack[geometryModeStackSize - 1];
  geometryModeStackSize++;
}

void RSP::popGeometryMode() {
  if (geometryModeStackSize <= 1) return;
  geometryModeStackSize--;
  state->updateDrawStatusAttribute(DrawAttribute::GeometryMode);
}

void RSP::setOtherMode(uint32_t high, uint32_t low) {
  // The low word comes first in this record, the reverse of the parameter order.
  otherModeStack[otherModeStackSize - 1] = {low, high};
  state->rdp().setOtherMode(high, low);
}

void RSP::pushOtherMode() {
  if (otherModeStackSize > kModeStackDepth - 1) return;
  otherModeStack[otherModeStackSize] = otherModeStack[otherModeStackSize - 1];
  otherModeStackSize++;
}

void RSP::popOtherMode() {
  if (otherModeStackSize <= 1) return;
  otherModeStackSize--;
  // The RDP is handed the mode on each change, so the restored one must be sent again.
  state->rdp().setOtherMode(otherMode().H, otherMode().L);
}

static uint32_t replaceBits(uint32_t word, uint32_t length, uint32_t shift, uint32_t data) {
  // In 64 bits so that a 32-bit field or shift is well defined; an
  // out-of-range shift from a command clears nothing.
  uint64_t field = length >= 64 ? ~0ull : ((1ull << length) - 1);
  uint64_t mask = shift >= 64 ? 0 : field << shift;
  // The data is added as it is, so it must already be shifted and lie within the field. Length 2
  // at shift 20 clears 0x00300000, and data 0x00100000 then sets the field to 1.
  return uint32_t((uint64_t(word) & ~mask) | data);
}

void RSP::setOtherModeL(uint32_t length, uint32_t shift, uint32_t data) {
  RDPOtherMode& top = otherModeStack[otherModeStackSize - 1];
  top.L = replaceBits(top.L, length, shift, data);
  state->rdp().setOtherMode(top.H, top.L);
}

void RSP::setOtherModeH(uint32_t length, uint32_t shift, uint32_t data) {
  RDPOtherMode& top = otherModeStack[otherModeStackSize - 1];
  top.H = replaceBits(top.H, length, shift, data);
  state->rdp().setOtherMode(top.H, top.L);
}

void RSP::setTexture(uint8_t tile, uint8_t levels, uint8_t on, uint16_t sc, uint16_t tc) {
  texture = {tile, uint8_t(levels + 1), on, sc, tc};
}

void RSP::setObjRenderMode(uint32_t mode) {
  objRenderMode = mode;
  state->updateDrawStatusAttribute(DrawAttribute::ObjRenderMode);
}

// Uses the stored alignment as it is now; changing it later does not move a viewport that has
// already been set.
void RSP::setViewport(uint32_t address) {
  setViewport(address, extended.viewportAlign.origin, extended.viewportAlign.offsetX, extended.viewportAlign.offsetY);
}

void RSP::setViewport(uint32_t address, uint16_t origin, int16_t offsetX, int16_t offsetY) {
  uint8_t r[16];
  state->rdram().copyOut(fromSegmentedMasked(address), r, 16, "viewport");
  int top = viewportStackSize - 1;
  interop::RSPViewport& vp = viewportStack[top];
  // X and y are in quarter units and z in 1/1024 units, so a raw scale of 640, 480, 511 becomes
  // 160, 120 and about 0.499. The half-words at offsets 6 and 14 are not used.
  vp.scale = float3(record::s16(r, 0) / 4.0f, record::s16(r, 2) / 4.0f, record::s16(r, 4) / 1024.0f);
  // Only x is moved relative to an origin by the RDP; y just takes its offset. Both offsets are
  // added before the division and so count in quarters.
  vp.translate = float3(float(state->rdp().movedFromOrigin(record::s16(r, 8), origin) + offsetX) / 4.0f,
                        float(record::s16(r, 10) + offsetY) / 4.0f, record::s16(r, 12) / 1024.0f);
  extended.viewportOrigins[top] = origin;
  viewportChanged = true;
}

void RSP::pushViewport() {
  if (viewportStackSize > kModeStackDepth - 1) return;
  viewportStack[viewportStackSize] = viewportStack[viewportStackSize - 1];
  // The origin is published together with the viewport, so the new level needs its own copy.
  extended.viewportOrigins[viewportStackSize] = extended.viewportOrigins[viewportStackSize - 1];
  viewportStackSize++;
}

void RSP::popViewport() {
  if (viewportStackSize <= 1) return;
  viewportStackSize--;
  // The uncovered viewport may differ from the last published one, so the next projection has to
  // add an entry.
  viewportChanged = true;
}

void RSP::setViewportAlign(uint16_t origin, int16_t offsetX, int16_t offsetY) {
  extended.viewportAlign = {origin, offsetX, offsetY};
}

void RSP::setClipRatioEdge(uint8_t index, int16_t value) {
  if (index >= 4) return;
  clipRatios[index] = value;
  viewportChanged = true;
}

void RSP::setClipRatioAll(int16_t r) {
  // A ratio of 2 gives 2, 2, -2, -2.
  clipRatios[0] = r, clipRatios[1] = r;
  clipRatios[2] = int16_t(-r), clipRatios[3] = int16_t(-r);
  viewportChanged = true;
}

void RSP::setLight(uint8_t index, uint32_t address) {
  if (index >= kLightSlots) return;
  // Copies the raw record straight into the slot; any part outside RDRAM leaves zeros there.
  state->rdram().copyOut(fromSegmentedMasked(address), lights[index], 16, "light");
  lightsChanged = true;
}

void RSP::setLightColor(uint8_t index, uint32_t colour) {
  if (index >= kLightSlots) return;
  // The command word holds red in its top byte; the record keeps red, green,
  // blue and the spare byte at offsets 0-3, as the game's own records do.
  for (uint32_t i = 0; i < 4; i++) {
    const uint8_t channel = uint8_t(colour >> (24 - 8 * i));
    // The colour is written twice, at bytes 0-3 and again at 4-7, and the bytes from 8 on stay as
    // they were. For 0xFF804000 both copies read FF 80 40 00.
    lights[index][i] = channel;
    lights[index][4 + i] = channel;
  }
  lightsChanged = true;
}

void RSP::setLightCount(uint8_t count) {
  lightCount = count;
  lightsChanged = true;
}

void RSP::setLookAt(uint8_t index, uint32_t address) {
  uint8_t r[16];
  state->rdram().copyOut(fromSegmentedMasked(address), r, 16, "look-at");
  float3 d(record::s8(r, 8), record::s8(r, 9), record::s8(r, 10));
  // A zero direction is kept as a default vector, because normalizing it would divide by zero.
  float3 v = (d.x == 0 && d.y == 0 && d.z == 0) ? float3() : normalize(d);
  // An index other than 1 selects the first vector.
  lookAt[index == 1 ? 1 : 0] = v;
  lookAtChanged = true;
}

void RSP::setLookAtVectors(const float3& x, const float3& y) {
  // The vectors are stored as given, without the normalizing that setLookAt does.
  lookAt[0] = x;
  lookAt[1] = y;
  lookAtChanged = true;
}

void RSP::setFog(int16_t mul, int16_t offset) {
  fog = {float(mul), float(offset)};
  fogChanged = true;
}

void RSP::setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
  // Image addresses are resolved without the alignment mask that record reads use.
  state->rdp().setColorImage(fmt, siz, width, fromSegmented(address));
}

void RSP::setDepthImage(uint32_t address) { state->rdp().setDepthImage(fromSegmented(address)); }

void RSP::setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
  state->rdp().setTextureImage(fmt, siz, width, fromSegmented(address));
}

void RSP::setNoN(bool value) {
  if (value == noN) return;
  // The flush must come before the assignment, so that it runs while noN still has its old value.
  // An unchanged value returns above and costs no flush.
  state->flush();
  noN = value;
}

// Checks the slot and then the vertex index it maps to, because a slot may point past the
// positions in the current workload. vertex is meaningful only when the result is true.
bool RSP::vertexSlotReadable(uint32_t slot, uint32_t& vertex) const {
  if (slot >= kVertexSlots) return false;
  vertex = slotToVertex[slot];
  return vertex < state->currentWorkload().drawData.screenPositions.size();
}

// A branch target: the host pointer of the first command less one command,
// so that the walk's advance lands on it; null when it is not in RDRAM.
static const DisplayList* branchTarget(State* state, uint32_t address) {
  const DisplayList* target = state->fromRDRAM(address);
  return target ? target - 1 : nullptr;
}

void RSP::branchZ(uint32_t address, uint16_t vertex, uint32_t z, const DisplayList** cursor) {
  bool taken = state->enhancementConfig.forceBranch || extended.forceBranch;
  uint32_t v;
  // z is a 16.16 number compared with the vertex depth times 1024. For a depth of 0.5 the limit is
  // 512, so 0x02010000 (513.0) branches and 0x02000000 does not. An unreadable vertex means no
  // branch unless one is forced.
  if (!taken && vertexSlotReadable(vertex, v))
    taken = float(z) / 65536.0f > 1024.0f * state->currentWorkload().drawData.screenPositions[v].z;
  // When the branch is not taken the cursor is untouched and the walk goes on with the next
  // command.
  if (taken) *cursor = branchTarget(state, fromSegmentedMasked(address));
}

void RSP::branchW(uint32_t address, uint16_t vertex, uint32_t w, const DisplayList** cursor) {
  bool taken = state->enhancementConfig.forceBranch || extended.forceBranch;
  uint32_t v;
  // Here the limit is a whole number compared directly with the clip-space w; equal values do not
  // branch.
  if (!taken && vertexSlotReadable(vertex, v))
    taken = float(w) > state->currentWorkload().drawData.clipPositions[v].w;
  if (taken) *cursor = branchTarget(state, fromSegmentedMasked(address));
}

}  // namespace Tessel
