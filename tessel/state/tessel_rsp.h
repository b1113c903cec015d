// The renderer's model of the RSP running a graphics microcode: segments,
// matrix stacks and projections, modes, viewport, lights, look-at, fog, the
// vertex buffer and indexed triangles. It publishes its transform state into
// the current workload's draw data in the form the GPU vertex pass reads.
//
// Every RDRAM record is read through the state's bounded view: an address
// past RDRAM yields a zero record and a counted guard line.
#pragma once

#include <cstdint>

#include "tessel_draw_records.h"
#include "tessel_gbi.h"
#include "tessel_interop.h"
#include "tessel_math.h"
#include "tessel_rdp_types.h"

namespace Tessel {

// This header needs only a pointer to State, so a forward declaration is enough; the source files
// include the full type.
class State;

// Each stack pairs a fixed array with a size of at least 1, and its current entry is at size - 1.
// Pushes and pops must keep that range, because the accessors do not check it. Setters change the
// top entry and raise a flag or notify the state, so writing a member directly skips that step.
class RSP {
 public:
  // A push beyond this depth is dropped, so the pops that follow it uncover older entries than the
  // game intended.
  static constexpr int kModelStackDepth = 32;
  static constexpr int kProjectionStackDepth = 16;
  static constexpr int kModeStackDepth = 16;
  static constexpr int kTransformGroupDepth = 256;
  // Sizes the slot arrays and the bit set below, which needs 256 / 32 = 8 words.
  static constexpr uint32_t kVertexSlots = 256;
  static constexpr uint32_t kLightSlots = 8;

  struct Texture {
    // levels holds the command's value plus one, as setTexture stores it.
    uint8_t tile = 0, levels = 0, on = 0;
    uint16_t sc = 0, tc = 0;
  };
  // A stack of transform groups with its publishing state. For the projection stack, changed means
  // that the top is not yet in the draw data, and curTransformGroupIndex is the place in
  // transformGroups where it was last added.
  struct TransformGroupStack {
    TransformGroup entries[kTransformGroupDepth];
    int size = 1;
    bool changed = false;
    int curTransformGroupIndex = 0;
  };
  struct VertexSegment {
    uint32_t address = 0, baseAddress = 0;
    bool enabled = false;
  };
  // Defaults for viewports set without an explicit alignment. The offsets are added to the raw
  // record values before the division by four, so an offset of 4 moves the viewport by 1.0.
  struct ViewportAlign {
    uint16_t origin = 0x800;
    int16_t offsetX = 0, offsetY = 0;
  };
  // State set by the extended commands. clearExtended restores it separately from the rest, and
  // reset calls that as its last step.
  struct Extended {
    ViewportAlign viewportAlign;
    // Runs parallel to viewportStack and shares its size, so pushes must copy both.
    uint16_t viewportOrigins[kModeStackDepth] = {};
    uint8_t vertexTestZ = 0;
    uint32_t vertexTestZIndex = 0;
    TransformGroupStack modelTransformGroupStack, projTransformGroupStack;
    float4x4 viewMatrix, projMatrix, viewProjMatrix;
    float3x3 viewProjMatrix3x3;
    // These must be renewed whenever the matrices above change, since published projections are
    // multiplied by the inverses.
    float4x4 invViewMatrix, invProjMatrix, invViewProjMatrix;
    VertexSegment vertexSegments[2];
    bool forceBranch = false;
  };

  // Stores the pointer without taking ownership; the state must outlive this object.
  explicit RSP(State* state);
  void reset();
  void clearExtended();
  void setGBI(const GBI* gbi);

  // Segments.
  uint32_t fromSegmented(uint32_t address) const;
  // These two differ in the alignment they force, eight bytes here and four in the PD form.
  uint32_t fromSegmentedMasked(uint32_t address) const;
  uint32_t fromSegmentedMaskedPD(uint32_t address) const;
  // Decoders pass 0..15; a larger index is ignored.
  void setSegment(uint32_t index, uint32_t base);

  // Matrices.
  void matrix(uint32_t address, uint8_t params);
  void matrixFloat(uint32_t address, uint8_t params);
  // Shared by the fixed-point and float forms. The address is still segmented and serves as a
  // record of where the matrix came from; nothing is read from it here.
  void matrixCommon(const float4x4& m, uint32_t address, uint8_t params);
  void popMatrix(uint32_t count);
  void pushProjectionMatrix();
  void popProjectionMatrix();
  void insertMatrix(uint32_t offset, uint32_t value);
  void forceMatrix(uint32_t address);
  void computeModelViewProj();
  // Gives the same result as computeModelViewProj.
  void specialComputeModelViewProj() { computeModelViewProj(); }
  void setModelViewProjChanged(bool changed) { modelViewProjChanged = changed; }
  void setProjectionMatrixFloat(uint32_t address);
  void setViewMatrixFloat(uint32_t address);
  Projection::Type getCurrentProjectionType() const;
  void addCurrentProjection(Projection::Type type);
  void matrixId(uint32_t id, bool push, bool proj, bool decompose, const uint8_t settings[12], bool editGroup,
                bool byAddress);
  void popMatrixId(uint8_t count, bool proj);

  // Modes.
  void setGeometryMode(uint32_t bits);
  void clearGeometryMode(uint32_t bits);
  void modifyGeometryMode(uint32_t andMask, uint32_t orBits);
  void pushGeometryMode();
  void popGeometryMode();
  void setOtherMode(uint32_t high, uint32_t low);
  void pushOtherMode();
  void popOtherMode();
  void setOtherModeL(uint32_t length, uint32_t shift, uint32_t data);
  void setOtherModeH(uint32_t length, uint32_t shift, uint32_t data);
  void setTexture(uint8_t tile, uint8_t levels, uint8_t on, uint16_t sc, uint16_t tc);
  void setObjRenderMode(uint32_t mode);
  void setViewport(uint32_t address);
  // This form takes the alignment for one call and leaves the stored viewportAlign alone.
  void setViewport(uint32_t address, uint16_t origin, int16_t offsetX, int16_t offsetY);
  void pushViewport();
  void popViewport();
  void setViewportAlign(uint16_t origin, int16_t offsetX, int16_t offsetY);
  void setClipRatioEdge(uint8_t index, int16_t value);
  void setClipRatioAll(int16_t r);
  // Accepts the command and ignores its value.
  void setPerspNorm(uint32_t) {}
  void setLight(uint8_t index, uint32_t address);
  void setLightColor(uint8_t index, uint32_t colour);
  void setLightCount(uint8_t count);
  void setLookAt(uint8_t index, uint32_t address);
  void setLookAtVectors(const float3& x, const float3& y);
  void setFog(int16_t mul, int16_t offset);
  void setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
  void setDepthImage(uint32_t address);
  void setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
  void setNoN(bool noN);
  void forceBranch(bool force) { extended.forceBranch = force; }
  // Conditional branches: when taken, *cursor becomes the target's host
  // pointer less one command; a target outside RDRAM ends the walk (null).
  void branchZ(uint32_t address, uint16_t vertex, uint32_t z, const DisplayList** cursor);
  void branchW(uint32_t address, uint16_t vertex, uint32_t w, const DisplayList** cursor);

  // Vertices and triangles.
  void setVertex(uint32_t address, uint32_t count, uint32_t first);
  void setVertexPD(uint32_t address, uint32_t count, uint32_t first);
  void setVertexColorPD(uint32_t address);
  void setVertexEXV1(uint32_t address, uint32_t count, uint32_t first);
  void setVertexSegmentV1(bool enabled, uint32_t index, uint32_t address, uint32_t baseAddress);
  void drawIndexedTri(uint32_t a, uint32_t b, uint32_t c, bool raw = false);
  void vertexTestZ(uint8_t slot);
  void endVertexTestZ();
  void modifyVertex(uint16_t slot, uint16_t what, uint32_t value);

  // The raw 16-byte record of a light slot, each field at its own offset as
  // the game stores it; slots past the last read as the last slot.
  const uint8_t* lightRecord(uint32_t slot) const { return lights[slot < kLightSlots ? slot : kLightSlots - 1]; }
  uint32_t geometryMode() const { return geometryModeStack[geometryModeStackSize - 1]; }
  const RDPOtherMode& otherMode() const { return otherModeStack[otherModeStackSize - 1]; }
  const interop::RSPViewport& viewport() const { return viewportStack[viewportStackSize - 1]; }

  State* state;
  float4x4 modelMatrixStack[kModelStackDepth];
  // Both address stacks follow the matrix stack level by level: one keeps the address as the
  // command gave it, the other the resolved form.
  uint32_t modelMatrixSegmentedAddressStack[kModelStackDepth];
  uint32_t modelMatrixPhysicalAddressStack[kModelStackDepth];
  int modelMatrixStackSize = 1;
  float4x4 viewMatrixStack[kProjectionStackDepth];
  // The separate view and projection parts are kept beside the combined matrix, because all three
  // are published.
  float4x4 projMatrixStack[kProjectionStackDepth];
  float4x4 viewProjMatrixStack[kProjectionStackDepth];
  float4x4 invViewProjMatrixStack[kProjectionStackDepth];
  uint32_t projectionMatrixSegmentedAddressStack[kProjectionStackDepth];
  uint32_t projectionMatrixPhysicalAddressStack[kProjectionStackDepth];
  int projectionMatrixStackSize = 1;
  uint16_t curViewProjIndex = 0, curWorldIndex = 0, curFogIndex = 0, curLightIndex = 0, curLookAtIndex = 0;
  uint8_t curLightCount = 0;
  // Either projectionMatrixChanged or viewportChanged makes addCurrentProjection append a new
  // entry. invViewProjValid is false while the cached inverse may be out of date.
  bool projectionMatrixChanged = false, invViewProjValid = false, viewportChanged = false;
  float4x4 modelViewProjMatrix;
  // The first flag means that the combined matrix is older than the stacks. The second means that
  // it was written directly and does not follow from them.
  bool modelViewProjChanged = false, modelViewProjInserted = false;
  int curPairProjectionIndex = -1;
  interop::RSPViewport viewportStack[kModeStackDepth];
  int viewportStackSize = 1;
  // The first pair is positive and the second negative by default; setClipRatioAll keeps that
  // symmetry.
  int16_t clipRatios[4] = {1, 1, -1, -1};
  uint8_t vertices[kVertexSlots][16];
  // Maps a vertex slot to its index in the workload's draw data. The index needs a check against
  // the array size before use, as vertexSlotReadable does.
  uint32_t slotToVertex[kVertexSlots];
  uint32_t usedVertexBits[kVertexSlots / 32];
  uint8_t lights[kLightSlots][16];
  // Holds the count as given, up to 255, so it can exceed kLightSlots; lightRecord clamps the slot
  // for that reason.
  int lightCount = 0;
  int fogIndex = 0, lightIndex = 0, publishedLightCount = 0, lookAtIndex = 0;
  uint32_t vertexColorPDAddress = 0;
  bool fogChanged = true, lightsChanged = false, lookAtChanged = true;
  float3 lookAt[2];
  RDPOtherMode otherModeStack[kModeStackDepth];
  int otherModeStackSize = 1;
  uint32_t geometryModeStack[kModeStackDepth];
  int geometryModeStackSize = 1;
  Texture texture;
  uint32_t objRenderMode = 0;
  interop::RSPFog fog;
  bool noN = false;
  // Parameter bits taken from the active microcode. They are zero until setGBI runs, and then no
  // matrix command would be seen as a projection or a load.
  uint32_t cullBothMask = 0, cullFrontMask = 0, projectionMask = 0, loadMask = 0, pushMask = 0,
           shadingSmoothMask = 0;
  // Sixteen entries match the four-bit index taken from an address, so that lookup cannot run past
  // the end.
  uint32_t segments[16];
  Extended extended;

 private:
  template <bool defaultVelocities, uint32_t stride>
  void setVertexCommon(uint32_t address, uint32_t first, uint32_t end);
  void readExtendedVertexSegment(uint32_t segment, uint32_t stride, uint32_t address, uint32_t first, uint32_t end,
                                 uint32_t base, std::vector<float>& list);
  bool readFixedMatrix(uint32_t address, float4x4& m);
  void readFloatMatrix(uint32_t address, float4x4& m);
  void setExtendedMatrixFloat(uint32_t address, float4x4& dst, float4x4& dstInverse);
  bool vertexSlotReadable(uint32_t slot, uint32_t& vertex) const;
};

}  // namespace Tessel
