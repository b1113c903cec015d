// The tables the renderer bridge fills while the game builds a frame: matrix
// tags and splits, camera slots and texture-rectangle stretch bits. They are
// keyed by RDRAM offset in the first 8 MiB and persist across frames.
#include <cstring>

#include "tessel_gbi_kqostra.h"
#include "tessel_kqostra_context.h"

namespace Tessel {
namespace GBI_KQOSTRA {

namespace {
bool ignored(uint32_t address) { return (address & 0x800000) != 0 || address >= 0x800000; }
uint32_t tagSlot(uint32_t address) { return (address >> 6) & 0x1FFFF; }
}  // namespace

uint32_t setCameraSegment(uint32_t segment, const float view[16], const float proj[16]) {
  OstraContext& c = ostraContext();
  uint32_t seq = c.camNextSeq;
  if (seq == 0) seq = 1;
  c.camNextSeq = seq + 1;
  OstraCamera& cam = c.cams[seq & 0xFF];
  cam.seq = seq;
  cam.segment = segment;
  std::memcpy(cam.view, view, sizeof cam.view);
  std::memcpy(cam.proj, proj, sizeof cam.proj);
  return seq;
}

void setMatrixTag(uint32_t address, uint32_t id) {
  if (ignored(address)) return;
  OstraMatrixTag& t = ostraContext().mtxTags[tagSlot(address)];
  t.id = id;
  t.hasSplit = 0;
  t.splitFlag = 0;
}

void setMatrixSplit(uint32_t address, uint32_t id, uint32_t splitId, const float matrix[16], bool flag) {
  if (ignored(address)) return;
  OstraMatrixTag& t = ostraContext().mtxTags[tagSlot(address)];
  t.id = id;
  t.splitId = splitId;
  t.hasSplit = 1;
  t.splitFlag = flag ? 1 : 0;
  std::memcpy(t.split, matrix, sizeof t.split);
}

void setTexRectStretch(uint32_t address, bool stretch) {
  if (ignored(address)) return;
  uint32_t& word = ostraContext().texRectStretchBits[(address >> 8) & 0xFFFF];
  uint32_t bit = 1u << ((address >> 3) & 31);
  word = stretch ? (word | bit) : (word & ~bit);
}

bool texRectStretch(uint32_t address) {
  if (ignored(address)) return false;
  return (ostraContext().texRectStretchBits[(address >> 8) & 0xFFFF] >> ((address >> 3) & 31)) & 1;
}

uint32_t matrixTagId(uint32_t address) {
  if (ignored(address)) return 0;
  return ostraContext().mtxTags[tagSlot(address)].id;
}

}  // namespace GBI_KQOSTRA
}  // namespace Tessel
