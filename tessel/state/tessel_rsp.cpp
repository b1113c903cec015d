/*
 * Keeps the RSP's matrix stacks, segment table and transform groups, and publishes projections to
 * the workload. Matrix commands resolve a segmented address, read the record and change the top of
 * a stack, raising change flags rather than recomputing at once. addCurrentProjection turns raised
 * projection or viewport flags into new draw-data entries and clears them; computeModelViewProj
 * does the same for the combined matrix. setGBI has to run before matrix commands, because the
 * masks that decode their parameter bits start at zero.
 */
#include "tessel_rsp.h"

#include <cstring>

#include "tessel_fixed_matrix.h"
#include "tessel_math_utils.h"
#include "tessel_rdp.h"
#include "tessel_state.h"

namespace Tessel {

// Fills every projection stack level and transform group, since reset and clearExtended rewrite
// only the bottom entry of those stacks.
RSP::RSP(State* owner) : state(owner) {
  for (auto& m : modelMatrixStack) m = float4x4();
  for (int i = 0; i < kProjectionStackDepth; i++) {
    viewMatrixStack[i] = projMatrixStack[i] = viewProjMatrixStack[i] = invViewProjMatrixStack[i] = float4x4();
    projectionMatrixSegmentedAddressStack[i] = projectionMatrixPhysicalAddressStack[i] = 0;
  }
  for (auto& g : extended.modelTransformGroupStack.entries) g = TransformGroup();
  for (auto& g : extended.projTransformGroupStack.entries) g = TransformGroup();
  std::memset(vertices, 0, sizeof(vertices));
  std::memset(slotToVertex, 0, sizeof(slotToVertex));
  std::memset(usedVertexBits, 0, sizeof(usedVertexBits));
  std::memset(lights, 0, sizeof(lights));
  std::memset(segments, 0, sizeof(segments));
  // Set here and not in reset, so a later reset keeps the current object render mode.
  objRenderMode = 0;
  reset();
}

void RSP::reset() {
  modelMatrixStackSize = projectionMatrixStackSize = 1;
  viewportStackSize = otherModeStackSize = geometryModeStackSize = 1;
  for (int i = 0; i < kModelStackDepth; i++) {
    modelMatrixStack[i] = float4x4();
    modelMatrixSegmentedAddressStack[i] = modelMatrixPhysicalAddressStack[i] = 0;
  }
  viewMatrixStack[0] = projMatrixStack[0] = viewProjMatrixStack[0] = invViewProjMatrixStack[0] = float4x4();
  curViewProjIndex = curWorldIndex = curFogIndex = curLightIndex = curLookAtIndex = 0;
  curLightCount = 0;
  // No projection has been chosen in a framebuffer pair yet; addCurrentProjection replaces the -1.
  curPairProjectionIndex = -1;
  projectionMatrixChanged = invViewProjValid = modelViewProjChanged = modelViewProjInserted = false;
  viewportChanged = lightsChanged = false;
  fogChanged = lookAtChanged = true;
  modelViewProjMatrix = float4x4();
  std::memset(segments, 0, sizeof(segments));
  geometryModeStack[0] = 0x00800000;
  otherModeStack[0] = {0, 0x00080CFF};
  texture = Texture();
  viewportStack[0] = interop::RSPViewport();
  clipRatios[0] = 1, clipRatios[1] = 1, clipRatios[2] = -1, clipRatios[3] = -1;
  std::memset(lights, 0, sizeof(lights));
  lightCount = 0;
  fogIndex = lightIndex = publishedLightCount = lookAtIndex = 0;
  vertexColorPDAddress = 0;
  lookAt[0] = lookAt[1] = float3();
  fog = interop::RSPFog();
  std::memset(vertices, 0, sizeof(vertices));
  std::memset(slotToVertex, 0, sizeof(slotToVertex));
  std::memset(usedVertexBits, 0, sizeof(usedVertexBits));
  clearExtended();
}

void RSP::clearExtended() {
  for (TransformGroupStack* s : {&extended.modelTransformGroupStack, &extended.projTransformGroupStack}) {
    // Size 1, not 0: the top is read as entries[size - 1], so the bottom entry must exist at all
    // times.
    s->size = 1;
    s->entries[0] = TransformGroup();
    s->changed = false;
    s->curTransformGroupIndex = 0;
  }
  // With identity matrices here, the inverse products in addCurrentProjection leave the game's own
  // matrices as they are.
  extended.viewMatrix = extended.projMatrix = extended.viewProjMatrix = float4x4::identity();
  extended.invViewMatrix = extended.invProjMatrix = extended.invViewProjMatrix = float4x4::identity();
  extended.viewProjMatrix3x3 = float3x3::identity();
  extended.viewportAlign = ViewportAlign();
  extended.viewportOrigins[0] = 0x800;
  extended.vertexTestZ = 0;
  extended.vertexTestZIndex = 0;
  extended.vertexSegments[0] = extended.vertexSegments[1] = VertexSegment();
  extended.forceBranch = false;
}

// Caches the microcode's own bit values, which can differ between microcodes. A null GBI leaves
// the previous values in force.
void RSP::setGBI(const GBI* gbi) {
  if (!gbi) return;
  noN = gbi->flags.noN;
  cullBothMask = gbi->constant(F3DENUM::G_CULL_BOTH);
  cullFrontMask = gbi->constant(F3DENUM::G_CULL_FRONT);
  projectionMask = gbi->constant(F3DENUM::G_MTX_PROJECTION);
  loadMask = gbi->constant(F3DENUM::G_MTX_LOAD);
  pushMask = gbi->constant(F3DENUM::G_MTX_PUSH);
  shadingSmoothMask = gbi->constant(F3DENUM::G_SHADING_SMOOTH);
}

// Bits 24-27 pick the segment and the low 24 bits are the offset: with segments[6] at 0x00200000,
// 0x06001234 becomes 0x00201234. With extended RDRAM, an address with bit 31 set is already
// resolved and passes through unchanged.
uint32_t RSP::fromSegmented(uint32_t address) const {
  if (state->extendedRDRAM && (address & 0x80000000u)) return address;
  return (address & 0xFFFFFF) + segments[(address >> 24) & 0xF];
}

// In extended RDRAM, bit 31 on the address or on the segment sum marks a direct address, and only
// that bit is removed. Thus 0x81000010 becomes 0x01000010, where the 24-bit mask would have cut it
// down to 0x10. Addresses that take this route are not aligned by the mask either.
static uint32_t maskedSegmented(const RSP& rsp, uint32_t address, uint32_t mask) {
  uint32_t sum = (address & 0xFFFFFF) + rsp.segments[(address >> 24) & 0xF];
  if (!rsp.state->extendedRDRAM) return sum & mask;
  if (address & 0x80000000u) return address - 0x80000000u;
  if (sum & 0x80000000u) return sum - 0x80000000u;
  return sum & mask;
}

// This mask clears the low three bits for 8-byte alignment; the PD form clears two and so keeps
// 4-byte aligned addresses intact.
uint32_t RSP::fromSegmentedMasked(uint32_t address) const { return maskedSegmented(*this, address, 0xFFFFF8); }
uint32_t RSP::fromSegmentedMaskedPD(uint32_t address) const { return maskedSegmented(*this, address, 0xFFFFFC); }

void RSP::setSegment(uint32_t index, uint32_t base) {
  // The base is stored unmasked, because the masking happens on the sum when an address is
  // resolved.
  if (index < 16) segments[index] = base;
}

// Returns true in every case: a record outside RDRAM shows up as zeros in the matrix, not as a
// failure.
bool RSP::readFixedMatrix(uint32_t address, float4x4& m) {
  FixedMatrix fixed;
  // The record's words are copied as they lie; the halves keep the order the
  // fixed-point type expects.
  state->rdram().copyOut(address, &fixed, sizeof(fixed), "matrix");
  m = fixed.toMatrix4x4();
  return true;
}

// Reads sixteen host-order floats, row by row, 64 bytes in all.
void RSP::readFloatMatrix(uint32_t address, float4x4& m) {
  float f[16];
  state->rdram().copyOut(address, f, sizeof(f), "float matrix");
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) m[r][c] = f[r * 4 + c];
}

void RSP::matrix(uint32_t address, uint8_t params) {
  float4x4 m;
  readFixedMatrix(fromSegmentedMasked(address), m);
  // The unresolved address is passed on, since matrixCommon records both the segmented and the
  // physical form.
  matrixCommon(m, address, params);
}

void RSP::matrixFloat(uint32_t address, uint8_t params) {
  float4x4 m;
  readFloatMatrix(fromSegmentedMasked(address), m);
  matrixCommon(m, address, params);
}

// Applies a matrix that has already been read to the projection or the model stack. A new matrix
// is the left operand of each product, matching the model times view-projection order in
// computeModelViewProj. The push bit has no effect on the projection side.
void RSP::matrixCommon(const float4x4& m, uint32_t address, uint8_t params) {
  if (params & projectionMask) {
    int top = projectionMatrixStackSize - 1;
    if (params & loadMask) {
      viewProjMatrixStack[top] = m;
      // A loaded matrix may hold view and projection together, so it is split when the test
      // recognises that. Otherwise all of it counts as projection and the view becomes identity.
      if (isMatrixViewProj(m)) {
        matrixDecomposeViewProj(m, viewMatrixStack[top], projMatrixStack[top]);
      } else {
        projMatrixStack[top] = m;
        viewMatrixStack[top] = float4x4::identity();
      }
    } else {
      viewProjMatrixStack[top] = mul(m, viewProjMatrixStack[top]);
      // An affine, non-identity factor is taken as a camera change and goes to the view; anything
      // else goes to the projection. Loading a pure projection P and then multiplying by a camera
      // V leaves view V, projection P and combined V times P.
      if (isMatrixAffine(m) && !isMatrixIdentity(m))
        viewMatrixStack[top] = mul(m, viewMatrixStack[top]);
      else
        projMatrixStack[top] = mul(m, projMatrixStack[top]);
    }
    projectionMatrixSegmentedAddressStack[top] = address;
    projectionMatrixPhysicalAddressStack[top] = fromSegmentedMasked(address);
    projectionMatrixChanged = true;
    // The cached inverse belongs to the old matrix and must not be used again before it is
    // rebuilt.
    invViewProjValid = false;
  } else {
    // The copy is made before the load or multiply so that a later pop brings back the old matrix.
    // When the stack is full the push is dropped, but the matrix is still applied to the current
    // top.
    if ((params & pushMask) && modelMatrixStackSize < kModelStackDepth) {
      modelMatrixStackSize++;
      modelMatrixStack[modelMatrixStackSize - 1] = modelMatrixStack[modelMatrixStackSize - 2];
    }
    int top = modelMatrixStackSize - 1;
    if (params & loadMask)
      modelMatrixStack[top] = m;
    else
      modelMatrixStack[top] = mul(m, modelMatrixStack[top]);
    modelMatrixSegmentedAddressStack[top] = address;
    modelMatrixPhysicalAddressStack[top] = fromSegmentedMasked(address);
  }
  modelViewProjChanged = true;
}

// Clamps the count so that the bottom matrix stays: a count of 5 with three entries pops two. If
// nothing is popped, the combined matrix is not marked stale.
void RSP::popMatrix(uint32_t count) {
  uint32_t n = count < uint32_t(modelMatrixStackSize - 1) ? count : uint32_t(modelMatrixStackSize - 1);
  for (uint32_t i = 0; i < n; i++) {
    modelMatrixStackSize--;
    modelViewProjChanged = true;
  }
}

// Copies the top of all six parallel stacks; one left out would hold stale data at the new level.
// No flag is raised, because the current matrix keeps its value.
void RSP::pushProjectionMatrix() {
  if (projectionMatrixStackSize > kProjectionStackDepth - 1) return;
  int top = projectionMatrixStackSize - 1;
  viewMatrixStack[top + 1] = viewMatrixStack[top];
  projMatrixStack[top + 1] = projMatrixStack[top];
  viewProjMatrixStack[top + 1] = viewProjMatrixStack[top];
  invViewProjMatrixStack[top + 1] = invViewProjMatrixStack[top];
  projectionMatrixSegmentedAddressStack[top + 1] = projectionMatrixSegmentedAddressStack[top];
  projectionMatrixPhysicalAddressStack[top + 1] = projectionMatrixPhysicalAddressStack[top];
  projectionMatrixStackSize++;
}

void RSP::popProjectionMatrix() {
  if (projectionMatrixStackSize < 2) return;
  // The level uncovered here differs from what was last published, so both the combined matrix and
  // the projection entry must be renewed.
  modelViewProjChanged = true;
  projectionMatrixStackSize--;
  projectionMatrixChanged = true;
  invViewProjValid = false;
}

void RSP::insertMatrix(uint32_t offset, uint32_t value) {
  // Adding 128 in 16 bits folds negative offsets into one range. Offset 0xFF80 gives 0 and selects
  // the model matrix, 0xFFC0 gives 64 and selects the view-projection, and 0 gives 128 and selects
  // the combined matrix. Results above 191 lie past the third matrix.
  uint16_t c = uint16_t(offset + 128);
  if (c > 191) return;
  float4x4* target;
  uint32_t d;
  if (c >= 128) {
    target = &modelViewProjMatrix;
    d = c - 128;
    modelViewProjInserted = true;
  } else if (c >= 64) {
    target = &viewProjMatrixStack[projectionMatrixStackSize - 1];
    d = c - 64;
    projectionMatrixChanged = true;
    invViewProjValid = false;
  } else {
    target = &modelMatrixStack[modelMatrixStackSize - 1];
    d = c;
  }
  // An offset that is not word-aligned can name the last column as the
  // first half; its second half would fall outside the row and is dropped.
  if (d <= 31) {
    uint32_t row = d >> 3, col = (d >> 1) & 3;
    FixedMatrix::modifyMatrix4x4Integer(*target, row, col, int16_t(value >> 16));
    if (col < 3) FixedMatrix::modifyMatrix4x4Integer(*target, row, col + 1, int16_t(value & 0xFFFF));
  } else {
    uint32_t e = d - 32, row = e >> 3, col = (e >> 1) & 3;
    FixedMatrix::modifyMatrix4x4Fraction(*target, row, col, uint16_t(value >> 16));
    if (col < 3) FixedMatrix::modifyMatrix4x4Fraction(*target, row, col + 1, uint16_t(value & 0xFFFF));
  }
}

void RSP::forceMatrix(uint32_t address) {
  readFixedMatrix(fromSegmentedMasked(address), modelViewProjMatrix);
  // Clearing the flag keeps the forced matrix from being taken as stale. The next matrix command
  // raises it again.
  modelViewProjChanged = false;
  modelViewProjInserted = true;
}

// Rebuilds the combined matrix from the two stack tops, replacing whatever insertMatrix or
// forceMatrix put there.
void RSP::computeModelViewProj() {
  modelViewProjMatrix = mul(modelMatrixStack[modelMatrixStackSize - 1], viewProjMatrixStack[projectionMatrixStackSize - 1]);
  modelViewProjChanged = false;
  modelViewProjInserted = false;
}

// dst and dstInverse refer to members of extended, so both must be written before the products
// below, which read them back. Lights and look-at are marked changed along with the matrices.
void RSP::setExtendedMatrixFloat(uint32_t address, float4x4& dst, float4x4& dstInverse) {
  readFloatMatrix(fromSegmentedMasked(address), dst);
  dstInverse = inverse(dst);
  extended.viewProjMatrix = mul(extended.viewMatrix, extended.projMatrix);
  extended.viewProjMatrix3x3 = extract3x3(extended.viewProjMatrix);
  extended.invViewProjMatrix = inverse(extended.viewProjMatrix);
  projectionMatrixChanged = modelViewProjChanged = lightsChanged = lookAtChanged = true;
}

void RSP::setProjectionMatrixFloat(uint32_t address) {
  setExtendedMatrixFloat(address, extended.projMatrix, extended.invProjMatrix);
}

void RSP::setViewMatrixFloat(uint32_t address) {
  setExtendedMatrixFloat(address, extended.viewMatrix, extended.invViewMatrix);
}

Projection::Type RSP::getCurrentProjectionType() const {
  const float4x4& p = projMatrixStack[projectionMatrixStackSize - 1];
  // A perspective matrix has zero in the last diagonal element, where an orthographic one has 1.
  // The second test keeps an all-zero matrix, such as one read from outside RDRAM, from passing as
  // perspective.
  if (p[3][3] == 0.0f && std::fabs(p[1][1]) > 0.000001f) return Projection::Type::Perspective;
  return Projection::Type::Orthographic;
}

// Publishes the current projection state if it changed, then selects it in the current framebuffer
// pair under the given type.
void RSP::addCurrentProjection(Projection::Type type) {
  Workload& w = state->currentWorkload();
  DrawData& d = w.drawData;
  TransformGroupStack& pg = extended.projTransformGroupStack;
  // The group goes first, because the projection entry below stores its index.
  if (pg.changed) {
    pg.curTransformGroupIndex = int(d.transformGroups.size());
    d.transformGroups.push_back(pg.entries[pg.size - 1]);
    pg.changed = false;
  }
  if (projectionMatrixChanged || viewportChanged) {
    int top = projectionMatrixStackSize - 1;
    curViewProjIndex = uint16_t(d.viewTransforms.size());
    // The index is taken before the push_back below, so it names the entry about to be added.
    // matrixId later finds that entry through this address.
    w.worldAddressMap.emplace(projectionMatrixPhysicalAddressStack[top], uint32_t(d.projTransformGroupIndices.size()));
    // The inverse extended matrices multiply from the left, and the combined transform uses the
    // inverse of the combined extended matrix. The arrays here grow together, so curViewProjIndex
    // selects matching elements.
    d.viewTransforms.push_back(mul(extended.invViewMatrix, viewMatrixStack[top]));
    d.projTransforms.push_back(mul(extended.invProjMatrix, projMatrixStack[top]));
    d.viewProjTransforms.push_back(mul(extended.invViewProjMatrix, viewProjMatrixStack[top]));
    d.projTransformGroupIndices.push_back(uint32_t(pg.curTransformGroupIndex));
    d.viewports.push_back(viewport());
    d.viewportOrigins.push_back(extended.viewportOrigins[viewportStackSize - 1]);
    // Four values are appended for each projection entry, unlike the single element in the other
    // arrays.
    d.clipRatios.insert(d.clipRatios.end(), clipRatios, clipRatios + 4);
    projectionMatrixChanged = false;
    viewportChanged = false;
  }
  // Runs even when nothing was appended, so that an unchanged projection is still selected in the
  // current pair with its type.
  curPairProjectionIndex = int(w.currentFramebufferPair().changeProjection(curViewProjIndex, type));
}

// Either edits groups that were already published, found by matrix address, or sets the top of a
// group stack for later draws.
void RSP::matrixId(uint32_t id, bool push, bool proj, bool decompose, const uint8_t settings[12], bool editGroup,
                   bool byAddress) {
  if (editGroup && byAddress) {
    Workload& w = state->currentWorkload();
    DrawData& d = w.drawData;
    // In this mode id is a segmented matrix address, not an identifier. One address can have
    // several entries, as a matrix may be published more than once, and the loop visits them all.
    uint32_t key = fromSegmentedMasked(id);
    auto range = w.worldAddressMap.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
      uint32_t v = it->second, group;
      if (proj && v < d.projTransformGroupIndices.size())
        group = d.projTransformGroupIndices[v];
      else if (v < d.worldTransformGroupIndices.size())
        group = d.worldTransformGroupIndices[v];
      else
        continue;
      if (group >= d.transformGroups.size()) continue;
      TransformGroup& g = d.transformGroups[group];
      // A group accepts an edit only while byte 11 of its settings is 1. The copy below replaces
      // that byte too, so an edit can close the group to later ones.
      if (g.settings[11] != 1) continue;
      g.decompose = decompose;
      std::memcpy(g.settings, settings, 12);
    }
    return;
  }
  TransformGroupStack& s = proj ? extended.projTransformGroupStack : extended.modelTransformGroupStack;
  // Without a push, or with the stack full, the current top entry is overwritten in place.
  if (push && s.size < kTransformGroupDepth) s.size++;
  TransformGroup& top = s.entries[s.size - 1];
  top.matrixId = id;
  top.decompose = decompose;
  std::memcpy(top.settings, settings, 12);
  s.changed = true;
}

void RSP::popMatrixId(uint8_t count, bool proj) {
  TransformGroupStack& s = proj ? extended.projTransformGroupStack : extended.modelTransformGroupStack;
  // Stops at the bottom entry whatever the count, and marks the stack changed only if something
  // was popped.
  for (uint32_t i = 0; i < count && s.size > 1; i++) {
    s.size--;
    s.changed = true;
  }
}

}  // namespace Tessel
