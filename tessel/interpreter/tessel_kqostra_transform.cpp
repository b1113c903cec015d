// Transform groups and the publication of the current transform state before
// the decoder makes vertices.
#include "tessel_gbi_kqostra.h"
#include "tessel_kqostra_context.h"
#include "tessel_rdp.h"
#include "tessel_rsp.h"
#include "tessel_state.h"

namespace Tessel {
namespace GBI_KQOSTRA {

namespace {
// Zero and all ones both mean that no identity was given.
bool validId(uint32_t id) { return id != 0 && id != 0xFFFFFFFF; }
}  // namespace

// Rebuilds the top projection group from defaults, so nothing of the previous tag survives.
// Without a valid id only setting 10 differs from the defaults.
void tagProjectionGroup(State* state, uint32_t id) {
  RSP::TransformGroupStack& stack = state->rsp().extended.projTransformGroupStack;
  TransformGroup& g = stack.entries[stack.size - 1];
  g = TransformGroup();
  if (validId(id)) {
    g.matrixId = id;
    for (int i = 0; i < 5; i++) g.settings[i] = 1;
  }
  g.settings[10] = 2;
  stack.changed = true;
}

// Rebuilds the top model group in the same way. The changed flag makes
// ensureTransformAndProjection append the group to the draw data before the next vertices.
void tagModelGroup(State* state, uint32_t id) {
  RSP::TransformGroupStack& stack = state->rsp().extended.modelTransformGroupStack;
  TransformGroup& g = stack.entries[stack.size - 1];
  g = TransformGroup();
  if (validId(id)) {
    g.matrixId = id;
    for (int i = 0; i < 5; i++) g.settings[i] = 1;
    g.settings[9] = 0;
  }
  stack.changed = true;
}

// Empties the index cache when its entries may no longer match the world transform list: another
// workload, a list shorter than the last recorded count (5 before, 3 now), or a list of at most
// one entry.
void refreshWorldIndexCache(State* state) {
  OstraContext& c = ostraContext();
  Workload& w = state->currentWorkload();
  const uint64_t n = w.drawData.worldTransforms.size();
  const int32_t cursor = int32_t(w.workloadId);
  // Cached indexes belong to one workload.
  if (cursor != c.cacheWorkloadCursor || n < c.cacheWorldCount || n <= 1) {
    c.taskWorldIdxCache.clear();
    c.cacheWorkloadCursor = cursor;
    c.cacheWorldCount = n;
  }
}

// A hit needs the same address, the same tag id and an index still inside the list. On a miss
// worldIndex is left unwritten, so the caller must check the result.
bool cachedSplitWorldIndex(State* state, uint32_t address, uint32_t tagId, uint16_t* worldIndex) {
  refreshWorldIndexCache(state);
  const OstraContext& c = ostraContext();
  const auto cached = c.taskWorldIdxCache.find(address);
  if (cached == c.taskWorldIdxCache.end() || cached->second.tagId != tagId ||
      cached->second.worldIndex >= state->currentWorkload().drawData.worldTransforms.size()) {
    return false;
  }
  *worldIndex = cached->second.worldIndex;
  return true;
}

// Puts an already split matrix on top of the model stack and points at an existing world transform
// instead of appending one. The 16 values are row by row: element 6 goes to row 1, column 2.
void useSplitMatrix(State* state, const OstraMatrixTag& tag, uint32_t address, uint16_t worldIndex) {
  RSP& rsp = state->rsp();
  const int top = rsp.modelMatrixStackSize - 1;
  for (int i = 0; i < 16; i++) rsp.modelMatrixStack[top][i / 4][i % 4] = tag.split[i];
  rsp.modelMatrixSegmentedAddressStack[top] = address;
  rsp.modelMatrixPhysicalAddressStack[top] = address;
  rsp.curWorldIndex = worldIndex;
  rsp.computeModelViewProj();
}

void ensureTransformAndProjection(State* state) {
  OstraContext& c = ostraContext();
  RSP& rsp = state->rsp();
  state->rdp().checkFramebufferPair();
  Workload& w = state->currentWorkload();
  DrawData& d = w.drawData;
  refreshWorldIndexCache(state);
  RSP::TransformGroupStack& mg = rsp.extended.modelTransformGroupStack;
  // Runs before the world transform is appended, because that records the current group index. The
  // index is the list's size before the push, so with 4 groups present the new one is 4.
  if (mg.changed) {
    mg.curTransformGroupIndex = int(d.transformGroups.size());
    d.transformGroups.push_back(mg.entries[mg.size - 1]);
    mg.changed = false;
  }
  // The empty test covers a workload that has no world transform yet although the matrices have
  // not changed.
  if (rsp.modelViewProjChanged || d.worldTransforms.empty()) {
    rsp.computeModelViewProj();
    const int top = rsp.modelMatrixStackSize - 1;
    // Taken before the push, so it names the new entry. The world lists below must each gain one
    // entry here, or their indexes drift apart.
    rsp.curWorldIndex = uint16_t(d.worldTransforms.size());
    d.worldTransforms.push_back(mul(rsp.modelMatrixStack[top], rsp.extended.viewProjMatrix));
    w.worldAddressMap.emplace(rsp.modelMatrixPhysicalAddressStack[top], uint32_t(d.worldTransformGroupIndices.size()));
    d.worldTransformGroupIndices.push_back(uint32_t(mg.curTransformGroupIndex));
    d.worldSegmentedAddresses.push_back(rsp.modelMatrixSegmentedAddressStack[top]);
    d.worldPhysicalAddresses.push_back(rsp.modelMatrixPhysicalAddressStack[top]);
    d.worldVertexStarts.push_back(uint32_t(d.worldIndices.size()));
    // A pending split tag is tied to the transform just appended, for cachedSplitWorldIndex to
    // find, then cleared so that it is not tied to a later one as well.
    if (c.curPendingSplitPhys != 0 && c.curPendingSplitId != 0) {
      c.taskWorldIdxCache[c.curPendingSplitPhys] = {rsp.curWorldIndex, c.curPendingSplitId};
      c.curPendingSplitPhys = 0;
      c.curPendingSplitId = 0;
    }
  }
  // Recorded after the append, so the next refresh compares against the current length.
  c.cacheWorldCount = d.worldTransforms.size();
  if (rsp.curPairProjectionIndex < 0 || rsp.projectionMatrixChanged || rsp.viewportChanged ||
      d.viewTransforms.empty()) {
    // The flush precedes the new projection, so that pending work is not left until after the
    // switch.
    state->flush();
    rsp.addCurrentProjection(rsp.getCurrentProjectionType());
  }
}

}  // namespace GBI_KQOSTRA
}  // namespace Tessel
