// Every value of the `ostra` decoder, grouped in one process-wide object:
// the chunk call stack, the mirrored DMEM image, the base-matrix and split
// state, the world-index cache, the decoder's vertex buffer, and the tables
// that the renderer bridge's hooks fill while the game builds a frame
// (matrix tags, camera slots, texture-rectangle stretch bits).
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "tessel_gbi.h"
#include "tessel_math.h"

namespace Tessel {

struct OstraStackEntry {
  // The link word of the chunk being walked at this depth (24 bits).
  uint32_t next = 0;
  // That chunk's host base + 264.
  const uint8_t* end = nullptr;
  // The command to return to when this level ends (null at depth 0).
  const DisplayList* returnCursor = nullptr;
};

struct OstraMatrixTag {
  uint32_t id = 0;       // 0 and 0xFFFFFFFF mean none
  uint32_t splitId = 0;  // a camera sequence number
  uint8_t hasSplit = 0;
  uint8_t splitFlag = 0;
  float split[16] = {};
};

struct OstraCamera {
  uint32_t seq = 0;
  uint32_t segment = 0;
  float view[16] = {};
  float proj[16] = {};
};

struct OstraWorldIndex {
  uint16_t worldIndex = 0;
  uint32_t tagId = 0;
};

// One vertex of the decoder's own vertex buffer.
struct OstraVertex {
  float3 position;
  uint16_t viewProjIndex = 0;
  uint16_t worldIndex = 0;
  float4 clip;
  float3 screen;
  bool valid = false;
};

struct OstraContext {
  static constexpr int kStackEntries = 64;
  static constexpr uint32_t kDMEMBytes = 4096;
  static constexpr uint32_t kVertexSlots = 32;
  static constexpr uint32_t kMatrixTagSlots = 131072;
  static constexpr uint32_t kCameraSlots = 256;
  static constexpr uint32_t kStretchWords = 131072;

  OstraContext();

  OstraStackEntry kqdlStack[kStackEntries];
  int32_t kqdlDepth = 0;
  uint32_t pendingCall = 0;
  alignas(8) uint8_t dmem[kDMEMBytes] = {};
  std::unordered_map<uint32_t, uint32_t> deferredSeen;
  std::unordered_map<uint32_t, uint32_t> moveWordSeen;
  // One count shared by every DMA guard line of the decoder.
  uint32_t guardCount = 0;

  float4x4 curBaseMvp = float4x4::identity();
  uint32_t curBaseMvpPhys = 0;
  bool curBaseMvpValid = false;
  int16_t curFoldedOff[3] = {};
  bool curSplitActive = false;
  uint32_t curSplitCamSlot = 0;
  uint32_t curPendingSplitId = 0;
  uint32_t curPendingSplitPhys = 0;

  std::unordered_map<uint32_t, OstraWorldIndex> taskWorldIdxCache;
  int32_t cacheWorkloadCursor = -1;
  uint64_t cacheWorldCount = 0;

  float4x4 mtxVtxGen = float4x4::identity();
  uint32_t mtxVtxGenAddr = 0;
  int32_t mtxStAdjust[16] = {};

  OstraVertex ostraVerts[kVertexSlots];

  // Large tables, one entry per 64-byte slot, per camera, per 8-byte command.
  std::unique_ptr<OstraMatrixTag[]> mtxTags;
  std::unique_ptr<OstraCamera[]> cams;
  uint32_t camNextSeq = 1;
  std::unique_ptr<uint32_t[]> texRectStretchBits;

  // DMEM words in host order at a 4-byte aligned offset.
  uint32_t dmemWord(uint32_t offset) const;
  void setDmemWord(uint32_t offset, uint32_t value);
  // Plain host reads at the given offset (masked into the image).
  int16_t dmemS16(uint32_t offset) const;
  uint16_t dmemU16(uint32_t offset) const;
  uint8_t dmemByte(uint32_t offset) const { return dmem[offset & 0xFFF]; }

  // The per-task values that the task start and the reset hook clear.
  void clearTaskValues();
};

// The process's decoder values.
OstraContext& ostraContext();
// Starts over with fresh values (process start); for tests.
void resetOstraContextForTests();

}  // namespace Tessel
