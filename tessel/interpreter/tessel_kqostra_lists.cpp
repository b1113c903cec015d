// Walking ostra chunk chains: task start, chunk boundaries, calls, branches,
// returns and the data-stream start.
#include <cstdio>
#include <cstring>

#include "tessel_gbi_kqostra.h"
#include "tessel_kqostra_context.h"
#include "tessel_rdp.h"
#include "tessel_rsp.h"
#include "tessel_state.h"

namespace Tessel {
namespace GBI_KQOSTRA {

namespace {
// Moves the command cursor through chunks linked by the address in their first word, with a stack
// for calls. The top entry holds the current chunk's end, its successor and the cursor to return
// to; enterChunk fills the first two and pushSubDl the last. beginTask sets up the state a task
// starts from, and checkChunkBoundary follows the link when the cursor reaches the end. A null
// cursor means there is nothing left to walk.
GBIReset f3dReset = nullptr;
}

// Saves the existing reset before replacing it. Call it once: a second call would save ostraReset
// itself, which would then call itself without end.
void chainReset(GBI* gbi) {
  f3dReset = gbi->resetFromTask;
  gbi->resetFromTask = ostraReset;
}

bool validChunk(const State* state, uint32_t address) {
  address &= 0xFFFFFF;
  // The command slots run to base + 264: the whole chunk must be inside.
  return address != 0 && address <= kLastChunkBase && state->rdram().contains(address, kChunkBytes);
}

// Replaces the current stack entry's link and end but keeps its return cursor. Calls and branches
// start at the chunk's first slot, while a task start or a followed link skips the 8-byte link
// slot. An invalid address, including a link of 0, makes the cursor null.
void enterChunk(State* state, uint32_t address, const DisplayList** cursor, bool atHeader) {
  address &= 0xFFFFFF;
  if (!validChunk(state, address)) {
    *cursor = nullptr;
    return;
  }
  OstraContext& c = ostraContext();
  const uint8_t* base = state->rdram().base() + address;
  OstraStackEntry& entry = c.kqdlStack[c.kqdlDepth];
  entry.next = state->rdram().read32(address, "ostra chunk link") & 0xFFFFFF;
  entry.end = base + kChunkBytes;
  *cursor = reinterpret_cast<const DisplayList*>(atHeader ? base : base + 8);
}

void beginTask(State* state, uint32_t address, const DisplayList** cursor) {
  OstraContext& c = ostraContext();
  c.clearTaskValues();
  c.setDmemWord(0x11C, 0);
  c.setDmemWord(0x120, 0);
  c.setDmemWord(0x128, 0);
  c.setDmemWord(0x12C, 0);
  c.setDmemWord(0x158, 0xFFFFFFFF);
  c.setDmemWord(0x15C, 0xFFFFFFFF);
  c.setDmemWord(0x58C, 0);
  c.setDmemWord(0x5A8, 0xFFFFFFFF);
  c.setDmemWord(0x5B0, 0);
  c.setDmemWord(0x5B4, 0);
  uint16_t lights = 0x00FF;
  std::memcpy(c.dmem + 0x588, &lights, 2);
  c.dmem[0x37D] = 0;
  // Makes the first colour opaque white, so offset 0 is usable before a task loads colours.
  c.setDmemWord(0xD40, 0xFFFFFFFF);
  // Stops a triangle from drawing vertices left by an earlier task.
  for (OstraVertex& v : c.ostraVerts) v.valid = false;

  RSP& rsp = state->rsp();
  rsp.otherModeStack[rsp.otherModeStackSize - 1] = RDPOtherMode();
  state->rdp().setOtherMode(0, 0);
  rsp.geometryModeStack[0] = 0x40000000;
  rsp.modelMatrixStack[0] = float4x4::identity();
  rsp.viewMatrixStack[0] = float4x4::identity();
  rsp.projMatrixStack[0] = float4x4::identity();
  rsp.viewProjMatrixStack[0] = float4x4::identity();
  rsp.invViewProjMatrixStack[0] = float4x4::identity();
  rsp.projectionMatrixChanged = true;
  rsp.modelViewProjChanged = true;

  c.kqdlStack[0].returnCursor = nullptr;
  enterChunk(state, address, cursor, false);
}

// Returns true whenever the end was reached, even if the link was invalid and the cursor is now
// null, so callers must test the cursor again.
bool checkChunkBoundary(State* state, const DisplayList** cursor) {
  if (*cursor == nullptr) return false;
  OstraContext& c = ostraContext();
  const OstraStackEntry& entry = c.kqdlStack[c.kqdlDepth];
  if (reinterpret_cast<const uint8_t*>(*cursor) != entry.end) return false;
  enterChunk(state, entry.next, cursor, false);
  return true;
}

// False means the stack was full and the cursor did not move. True says only that an entry was
// pushed; a bad target still leaves the cursor null.
bool pushSubDl(State* state, const DisplayList** cursor, uint32_t address, const DisplayList* returnCursor) {
  OstraContext& c = ostraContext();
  if (c.kqdlDepth > kMaxDepth - 1) {
    std::fprintf(stderr, "[ostra-gbi] KQDL stack overflow at depth %d\n", c.kqdlDepth);
    std::fflush(stderr);
    return false;
  }
  // The depth grows before enterChunk, so the caller's link and end stay untouched in the entry
  // below.
  c.kqdlDepth++;
  c.kqdlStack[c.kqdlDepth].returnCursor = returnCursor;
  enterChunk(state, address, cursor, true);
  return true;
}

void noOp(State*, const DisplayList**) {}

// Returns to the call command itself, and the walk's own step then moves past it.
void runDl(State* state, const DisplayList** cursor) { pushSubDl(state, cursor, (*cursor)->w1, *cursor); }

// Stays at the same depth, so a later end returns to the original caller.
void branchDl(State* state, const DisplayList** cursor) { enterChunk(state, (*cursor)->w1, cursor, true); }

void jumpDl(State* state, const DisplayList** cursor) {
  OstraContext& c = ostraContext();
  enterChunk(state, c.kqdlStack[c.kqdlDepth].next, cursor, true);
}

// Ending at depth 0 finishes the walk.
void endDl(State*, const DisplayList** cursor) {
  OstraContext& c = ostraContext();
  if (c.kqdlDepth <= 0) {
    *cursor = nullptr;
    return;
  }
  *cursor = c.kqdlStack[c.kqdlDepth].returnCursor;
  c.kqdlDepth--;
}

void guardDrop(const char* what, uint32_t dst, uint32_t length, uint32_t source) {
  uint32_t n = ++ostraContext().guardCount;
  if (n <= 20) {
    std::fprintf(stderr, "[ostra-guard] DROP %s dst=0x%x len=0x%x srcPhys=0x%x (#%u)\n", what, dst, length, source, n);
    std::fflush(stderr);
  }
}

// Yields 0 for an address out of range and counts the drop.
uint32_t read32RDRAM(const State* state, uint32_t address) {
  address &= 0xFFFFFF;
  if (address + 4 > 0x7FFFFF || !state->rdram().contains(address, 4)) {
    guardDrop("rd32RDRAM", address, 4, address);
    return 0;
  }
  return state->rdram().read32(address, "ostra stream");
}

// Records where the data stream continues, its first word, and the low nine bits of w0.
void setDListAddr(State* state, const DisplayList** cursor) {
  OstraContext& c = ostraContext();
  uint32_t p = (*cursor)->w1 & 0xFFFFFF;
  c.setDmemWord(0xFD4, p + 8);
  c.setDmemWord(0xFD8, read32RDRAM(state, p));
  c.setDmemWord(0xFDC, (*cursor)->w0 & 0x1FF);
}

void logDeferred(const char* tag, uint32_t w0, uint32_t w1) {
  uint32_t key = 0;
  const char* p = tag;
  // Packs four characters into the key, so "05SP" becomes 0x30355350 and is counted apart from
  // other tags.
  for (int i = 0; i < 4; i++) {
    uint8_t ch = *p ? uint8_t(*p++) : 0;
    key = key << 8 | ch;
  }
  uint32_t n = ++ostraContext().deferredSeen[key];
  if (n <= 3 || n == 100 || n == 1000) {
    std::fprintf(stderr, "[ostra-gbi] deferred %s #%u w0=0x%08x w1=0x%08x\n", tag, n, w0, w1);
    std::fflush(stderr);
  }
}

void ostraBE(State*, const DisplayList** cursor) { logDeferred("0xBE", (*cursor)->w0, (*cursor)->w1); }

// Runs the saved reset first, if there is one, then clears the dialect's own task values.
void ostraReset(State* state) {
  if (f3dReset != nullptr) f3dReset(state);
  ostraContext().clearTaskValues();
}

}  // namespace GBI_KQOSTRA
}  // namespace Tessel
