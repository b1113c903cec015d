/*
 * Keeps the decoder's single context object, created on first use, and gives masked access to its
 * DMEM image. A reset replaces the object, so references obtained earlier from ostraContext must
 * not be kept across it.
 */
#include "tessel_kqostra_context.h"

#include <cstring>

namespace Tessel {

namespace {
std::unique_ptr<OstraContext> context;
}

OstraContext::OstraContext()
    : mtxTags(new OstraMatrixTag[kMatrixTagSlots]()),
      cams(new OstraCamera[kCameraSlots]()),
      texRectStretchBits(new uint32_t[kStretchWords]()) {}

uint32_t OstraContext::dmemWord(uint32_t offset) const {
  // The mask wraps at 4096 and rounds down to a word, so 0x1003 reads offset 0.
  uint32_t v;
  std::memcpy(&v, dmem + (offset & 0xFFC), 4);
  return v;
}

void OstraContext::setDmemWord(uint32_t offset, uint32_t value) { std::memcpy(dmem + (offset & 0xFFC), &value, 4); }

int16_t OstraContext::dmemS16(uint32_t offset) const { return int16_t(dmemU16(offset)); }

uint16_t OstraContext::dmemU16(uint32_t offset) const {
  uint16_t v;
  std::memcpy(&v, dmem + (offset & 0xFFE), 2);
  return v;
}

// DMEM, matrix tags, cameras and vertices are left alone and carry over between tasks.
void OstraContext::clearTaskValues() {
  curBaseMvpValid = false;
  curFoldedOff[0] = curFoldedOff[1] = curFoldedOff[2] = 0;
  kqdlDepth = 0;
  pendingCall = 0;
  curPendingSplitId = 0;
  curPendingSplitPhys = 0;
  curSplitCamSlot = 0;
  curSplitActive = false;
  taskWorldIdxCache.clear();
  cacheWorkloadCursor = -1;
  cacheWorldCount = 0;
}

OstraContext& ostraContext() {
  if (!context) context = std::make_unique<OstraContext>();
  return *context;
}

void resetOstraContextForTests() { context = std::make_unique<OstraContext>(); }

}  // namespace Tessel
