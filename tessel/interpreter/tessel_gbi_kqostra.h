// The decoder of the game maker's own microcode dialect, `ostra`. Its display
// lists are chains of 264-byte chunks: a link word to the next chunk, a word
// the decoder does not read, then 32 command slots. Calls between lists go
// through the decoder's own stack of chunk contexts. Every value the decoder
// keeps lives in the process-wide OstraContext.
#pragma once

#include <cstdint>

#include "tessel_gbi.h"
#include "tessel_kqostra_context.h"

namespace Tessel {
struct DrawData;
namespace GBI_KQOSTRA {

constexpr uint32_t kChunkBytes = 264;
// Chunk addresses are reduced to 24 bits; a base past this leaves no room for
// the link word and the first slot.
constexpr uint32_t kLastChunkBase = 0x7FFFF7;
constexpr int32_t kMaxDepth = 63;

// Fills a GBI record with the dialect's command table.
void setup(GBI* gbi);

// List walking.
// Prepares the decoder for a task whose chunk chain starts at `address` and
// points the cursor at its first command (null when the address is invalid).
void beginTask(State* state, uint32_t address, const DisplayList** cursor);
// Before every command: moves the cursor into the next chunk when it stands on
// the end of the current one; true when it moved (the cursor may be null).
bool checkChunkBoundary(State* state, const DisplayList** cursor);
// Whether a chunk at this 24-bit address lies wholly inside RDRAM.
bool validChunk(const State* state, uint32_t address);
// Makes the chunk at `address` the current chunk of the current depth; the
// cursor goes to its base (atHeader) or its first slot; null when invalid.
void enterChunk(State* state, uint32_t address, const DisplayList** cursor, bool atHeader);
// A call with an explicit return point; false (cursor unchanged, one line)
// when the stack is full, and the caller then steps over its whole command.
bool pushSubDl(State* state, const DisplayList** cursor, uint32_t address, const DisplayList* returnCursor);
// The throttled "deferred" line: the 1st, 2nd, 3rd, 100th and 1000th time a
// tag is seen.
void logDeferred(const char* tag, uint32_t w0, uint32_t w1);
// The shared DMA guard: counts one dropped access and prints the first 20.
void guardDrop(const char* what, uint32_t dst, uint32_t length, uint32_t source);
// The 32-bit RDRAM word at a 24-bit address; 0 and a guard line when it does
// not lie below 0x800000 inside RDRAM.
uint32_t read32RDRAM(const State* state, uint32_t address);

void noOp(State* state, const DisplayList** cursor);
void setDListAddr(State* state, const DisplayList** cursor);
void runDl(State* state, const DisplayList** cursor);
void branchDl(State* state, const DisplayList** cursor);
void jumpDl(State* state, const DisplayList** cursor);
void endDl(State* state, const DisplayList** cursor);
void ostraBE(State* state, const DisplayList** cursor);
// The task reset hook: the F3D reset, then the decoder's per-task values.
void ostraReset(State* state);
// DMEM image, word writes and loads.
void moveWord(State* state, const DisplayList** cursor);
void moveMem(State* state, const DisplayList** cursor);

// Hooks of the renderer bridge, called while the game builds a frame (never
// during a walk). Addresses are RDRAM offsets; those with bit 23 set are
// ignored.
// Stores a camera; returns its sequence number (never 0).
uint32_t setCameraSegment(uint32_t segment, const float view[16], const float proj[16]);
void setMatrixTag(uint32_t address, uint32_t id);
void setMatrixSplit(uint32_t address, uint32_t id, uint32_t splitId, const float matrix[16], bool flag);
void setTexRectStretch(uint32_t address, bool stretch);
// The stretch bit of the command at an RDRAM offset.
bool texRectStretch(uint32_t address);

// Transform state.
// The tag id of the matrix at an RDRAM address (0 for none).
uint32_t matrixTagId(uint32_t address);
// Tags the top of the RSP's projection or model transform-group stack.
void tagProjectionGroup(State* state, uint32_t id);
void tagModelGroup(State* state, uint32_t id);
// Publishes the world transform and the projection of the current RSP state
// into the workload before vertices are made.
void ensureTransformAndProjection(State* state);
// Empties the world-index cache when it belongs to another workload (or the
// workload's world list shrank or holds at most one transform).
void refreshWorldIndexCache(State* state);
// The world index the current workload already holds for the split matrix at
// `address` with tag id `tagId` (the cache brought up to date first); false
// when there is none.
bool cachedSplitWorldIndex(State* state, uint32_t address, uint32_t tagId, uint16_t* worldIndex);
// Puts a tag's split matrix on top of the model stack (its address in both
// address stacks) with an already published world index.
void useSplitMatrix(State* state, const OstraMatrixTag& tag, uint32_t address, uint16_t worldIndex);

// Geometry.
// Appends one draw-data vertex; returns its index.
uint32_t emitDrawDataVertex(DrawData& data, const OstraVertex& v, uint8_t r, uint8_t g, uint8_t b, uint8_t a, float s,
                            float t, uint16_t fogIndex);
// Generated texture coordinates of `count` (3 or 4) vertices of a triangle
// command whose four words pairs lie at `command`.
void calcST(const DisplayList* command, uint32_t count, uint32_t out[4]);
void tri1(State* state, const DisplayList** cursor);
void tri2(State* state, const DisplayList** cursor);
void geometryGen(State* state, const DisplayList** cursor);
void genVertices(State* state, uint32_t w0, uint32_t w1);
// Runs a pending call before a command of `slots` slots: true when the call
// was made (the command runs again on return). A call refused for depth
// steps over the whole command and also answers true.
bool runPendingCall(State* state, const DisplayList** cursor, uint32_t slots);
// Whether the command at the cursor has `slots` slots inside RDRAM; when not,
// the walk ends (the cursor becomes null).
bool slotsInside(State* state, const DisplayList** cursor, uint32_t slots);

// Modes and texture rectangles.
void texture(State* state, const DisplayList** cursor);
void setOtherModeL(State* state, const DisplayList** cursor);
void setOtherModeH(State* state, const DisplayList** cursor);
void setGeometryMode(State* state, const DisplayList** cursor);
void clearGeometryMode(State* state, const DisplayList** cursor);
void texRect(State* state, const DisplayList** cursor);
void texRectFlip(State* state, const DisplayList** cursor);
void texRectCommon(State* state, const DisplayList** cursor, bool flip);

// Puts ostraReset in place of the record's task reset, which it then runs
// first.
void chainReset(GBI* gbi);

}  // namespace GBI_KQOSTRA
}  // namespace Tessel
