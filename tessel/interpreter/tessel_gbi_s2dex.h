// The sprite microcodes S2DEX (1.x) and S2DEX2 (2.x): background copies,
// object texture loads and the object render mode, on top of the F3D (S2DEX)
// or F3DEX2 (S2DEX2) commands they share.
#pragma once

#include <cstdint>

#include "tessel_gbi.h"

namespace Tessel {

namespace GBI_S2DEX {

// Object texture load record (24 bytes in RDRAM).
struct uObjTxtr {
  uint32_t type, image;
  uint16_t tmem, tsize, tline, sid;
  uint32_t flag, mask;
};

// The object buffer and status words the object commands use.
struct ObjectState {
  static constexpr uint32_t kBufferBytes = 256;
  static constexpr uint32_t kStatusWords = 4;
  uint8_t buffer[kBufferBytes] = {};
  uint32_t status[kStatusWords] = {};
};
ObjectState& objectState();

void setup(GBI* gbi);
void reset(State* state);
void objRenderMode(State* state, const DisplayList** cursor);
void moveWord(State* state, const DisplayList** cursor);
void rdpHalf0(State* state, const DisplayList** cursor);
void objLoadTxtr(State* state, const DisplayList** cursor);
void objLoadTxSprite(State* state, const DisplayList** cursor);
void objLoadTxRect(State* state, const DisplayList** cursor);
void objLoadTxRectR(State* state, const DisplayList** cursor);
void bgCopy(State* state, const DisplayList** cursor);
void bg1Cyc(State* state, const DisplayList** cursor);
// Copies `bytes` of the structure at a segmented address into the object
// buffer, as they lie in RDRAM.
void readS2DStruct(State* state, uint32_t address, uint32_t bytes);
void doLoadTxtr(State* state, const uObjTxtr& txtr);

}  // namespace GBI_S2DEX

namespace GBI_S2DEX2 {
void setup(GBI* gbi);
void reset(State* state);
void resetFromLoad(State* state);
void moveWord(State* state, const DisplayList** cursor);
void rdpHalf0(State* state, const DisplayList** cursor);
}  // namespace GBI_S2DEX2

}  // namespace Tessel
