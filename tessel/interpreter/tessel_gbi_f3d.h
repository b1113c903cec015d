// Command tables of the standard microcodes: F3D, F3DEX, F3DEX2 and their
// relatives. The handlers pick fields out of the command words and call one
// RSP or state operation.
#pragma once

#include "tessel_gbi.h"

namespace Tessel {

namespace GBI_F3D {
void setup(GBI* gbi);
void reset(State* state);
void matrix(State* state, const DisplayList** cursor);
void moveMem(State* state, const DisplayList** cursor);
void vertex(State* state, const DisplayList** cursor);
void runDl(State* state, const DisplayList** cursor);
void endDl(State* state, const DisplayList** cursor);
void sprite2DBase(State* state, const DisplayList** cursor);
// The half-word commands keep their w1 in the draw call's first and last
// word (branch targets, microcode data addresses), which the state itself
// never reads.
void rdpHalf1(State* state, const DisplayList** cursor);
void rdpHalf2(State* state, const DisplayList** cursor);
void quad(State* state, const DisplayList** cursor);
void clearGeometryMode(State* state, const DisplayList** cursor);
void setGeometryMode(State* state, const DisplayList** cursor);
void setOtherModeL(State* state, const DisplayList** cursor);
void setOtherModeH(State* state, const DisplayList** cursor);
void texture(State* state, const DisplayList** cursor);
void moveWord(State* state, const DisplayList** cursor);
void popMatrix(State* state, const DisplayList** cursor);
void cullDl(State* state, const DisplayList** cursor);
void tri1(State* state, const DisplayList** cursor);
void setTextureImage(State* state, const DisplayList** cursor);
void setDepthImage(State* state, const DisplayList** cursor);
void setColorImage(State* state, const DisplayList** cursor);
}  // namespace GBI_F3D

namespace GBI_F3DEX {
void setup(GBI* gbi);
void vertex(State* state, const DisplayList** cursor);
void loadUCode(State* state, const DisplayList** cursor);
void branchZ(State* state, const DisplayList** cursor);
void tri1(State* state, const DisplayList** cursor);
void tri2(State* state, const DisplayList** cursor);
void quad(State* state, const DisplayList** cursor);
void modifyVertex(State* state, const DisplayList** cursor);
void cullDl(State* state, const DisplayList** cursor);
}  // namespace GBI_F3DEX

namespace GBI_F3DEX2 {
void setup(GBI* gbi);
void reset(State* state);
void vertex(State* state, const DisplayList** cursor);
void tri1(State* state, const DisplayList** cursor);
void tri2(State* state, const DisplayList** cursor);
void line3D(State* state, const DisplayList** cursor);
void special1(State* state, const DisplayList** cursor);
void dmaIO(State* state, const DisplayList** cursor);
void texture(State* state, const DisplayList** cursor);
void popMatrix(State* state, const DisplayList** cursor);
void geometryMode(State* state, const DisplayList** cursor);
void matrix(State* state, const DisplayList** cursor);
void moveWord(State* state, const DisplayList** cursor);
void moveMem(State* state, const DisplayList** cursor);
void setOtherModeL(State* state, const DisplayList** cursor);
void setOtherModeH(State* state, const DisplayList** cursor);
void setOtherMode(State* state, const DisplayList** cursor);
}  // namespace GBI_F3DEX2

namespace GBI_F3DZEX2 {
void setup(GBI* gbi);
void branchW(State* state, const DisplayList** cursor);
}  // namespace GBI_F3DZEX2

namespace GBI_L3DEX2 {
void setup(GBI* gbi);
}  // namespace GBI_L3DEX2

namespace GBI_F3DGOLDEN {
void setup(GBI* gbi);
void triX(State* state, const DisplayList** cursor);
}  // namespace GBI_F3DGOLDEN

namespace GBI_F3DPD {
void setup(GBI* gbi);
void vertex(State* state, const DisplayList** cursor);
void vertexColor(State* state, const DisplayList** cursor);
}  // namespace GBI_F3DPD

namespace GBI_F3DWAVE {
void setup(GBI* gbi);
void vertex(State* state, const DisplayList** cursor);
void tri1(State* state, const DisplayList** cursor);
void tri2(State* state, const DisplayList** cursor);
void quad(State* state, const DisplayList** cursor);
}  // namespace GBI_F3DWAVE

}  // namespace Tessel
