// Decoders of the commands that every microcode passes straight to the RDP,
// in the display-list form (opcodes 0xC0..0xFF) and the raw form of RDP
// command buffers (0x00..0x3F).
#pragma once

#include <cstdint>
#include <vector>

#include "tessel_gbi.h"

namespace Tessel {
namespace GBI_RDP {

// Installs the decoders; displayList selects the form. Returns gbi.
GBI* setup(GBI* gbi, bool displayList);

// Records of the raw triangle whose first record has this raw opcode
// (0x08..0x0F), or 0 for another opcode.
uint32_t triangleRecords(uint32_t rawOpcode);
// Finds the triangle command at `command` within `limit` records: its
// address goes to `triangles` and `next` to the record after it; a triangle
// past the limit sets `incomplete` and leaves `next` at the command.
void getTrianglePointers(const DisplayList* command, uint32_t limit, const DisplayList** next,
                         std::vector<const DisplayList*>& triangles, bool& incomplete);
// Decodes and draws the triangle at `command`; returns the next address.
const DisplayList* decodeTriangles(State* state, const DisplayList* command, uint32_t limit);

void noOp(State* state, const DisplayList** cursor);
void tri(State* state, const DisplayList** cursor);
void texrect(State* state, const DisplayList** cursor);
void texrectFlip(State* state, const DisplayList** cursor);
void texrectLLE(State* state, const DisplayList** cursor);
void texrectFlipLLE(State* state, const DisplayList** cursor);
void loadSync(State* state, const DisplayList** cursor);
void pipeSync(State* state, const DisplayList** cursor);
void tileSync(State* state, const DisplayList** cursor);
void fullSync(State* state, const DisplayList** cursor);
void setKeyGB(State* state, const DisplayList** cursor);
void setKeyR(State* state, const DisplayList** cursor);
void setConvert(State* state, const DisplayList** cursor);
void setScissor(State* state, const DisplayList** cursor);
void setPrimDepth(State* state, const DisplayList** cursor);
void setOtherMode(State* state, const DisplayList** cursor);
void loadTLUT(State* state, const DisplayList** cursor);
void setTileSize(State* state, const DisplayList** cursor);
void loadBlock(State* state, const DisplayList** cursor);
void loadTile(State* state, const DisplayList** cursor);
void setTile(State* state, const DisplayList** cursor);
void fillRect(State* state, const DisplayList** cursor);
void setFillColor(State* state, const DisplayList** cursor);
void setFogColor(State* state, const DisplayList** cursor);
void setBlendColor(State* state, const DisplayList** cursor);
void setPrimColor(State* state, const DisplayList** cursor);
void setEnvColor(State* state, const DisplayList** cursor);
void setCombine(State* state, const DisplayList** cursor);
void setTextureImage(State* state, const DisplayList** cursor);
void setDepthImage(State* state, const DisplayList** cursor);
void setColorImage(State* state, const DisplayList** cursor);

}  // namespace GBI_RDP
}  // namespace Tessel
